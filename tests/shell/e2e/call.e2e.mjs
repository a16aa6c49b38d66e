// A call from the desktop shell to a user in Debian's Chromium, through the fake messaging server
// (port 8787, the local variant's server) and a real LiveKit server: the shell user places an
// encrypted one-to-one call from the calls lab page that the local variant carries, the Chromium
// user answers, and both show the same verification code; media frames are decrypted in the
// shell. Both sides run with fake camera and microphone.
//
//   node --experimental-websocket call.e2e.mjs <path of velmor-desktop-local> [--bench]
// With --bench the call goes on as a video call for 60 s and the CPU time of the shell's process
// tree over that minute is printed.
import { readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connectToPage } from './cdp.mjs';
import { control, startFakeServer } from './live_login.mjs';
import { makeProfile, startShell } from './shell_process.mjs';

const executable = process.argv[2];
const bench = process.argv.includes('--bench');
const here = dirname(fileURLToPath(import.meta.url));
const repo = join(here, '..', '..', '..');
const DEBUG_PORT = 9356;
// The Chromium peer takes every device request; the program answers its own (its page only).
const FAKE_MEDIA = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required'];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const { chromium } = createRequire(join(repo, 'web', 'package.json'))('playwright-core');

async function until(check, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

async function sessionFor(userId) {
  const login = await control('POST', '/test/sessions', { user_id: userId });
  return JSON.stringify({ userId, access: login.access_token, refresh: login.refresh_token, expiresAt: Date.now() + login.expires_in * 1000 });
}

/** CPU time (user + system, clock ticks) of a process and all its descendants. */
function treeTicks(rootPid) {
  const children = new Map();
  const ticks = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const ppid = Number(fields[1]);
      ticks.set(Number(name), Number(fields[11]) + Number(fields[12]));
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  const stack = [rootPid];
  while (stack.length) {
    const pid = stack.pop();
    total += ticks.get(pid) ?? 0;
    stack.push(...(children.get(pid) ?? []));
  }
  return total;
}

const labStats = `(async () => {
  const room = window.__lab.controller.currentMedia?.room;
  let video = 0, energy = 0;
  for (const p of room ? room.remoteParticipants.values() : []) for (const pub of p.trackPublications.values()) {
    const report = await pub.track?.getRTCStatsReport?.();
    report?.forEach((e) => { if (e.type === 'inbound-rtp') { if (e.kind === 'video') video += e.framesDecoded ?? 0; else energy += e.totalAudioEnergy ?? 0; } });
  }
  return { video, energy };
})()`;

const server = await startFakeServer(['--livekit']);
const profile = makeProfile();
process.env.QTWEBENGINE_CHROMIUM_FLAGS = '--autoplay-policy=no-user-gesture-required';
const shell = startShell(executable, profile, { debugPort: DEBUG_PORT, fakeMedia: true });
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', ...FAKE_MEDIA],
  env: { ...process.env, HOME: profile.home },
});
let failed = false;
try {
  const me = await control('POST', '/test/users', { name: 'Aida' });
  const peer = await control('POST', '/test/users', { name: 'Bakyt' });
  await control('POST', '/test/chats', { id: 'c-shell', type: 1, members: [me.id, peer.id] });
  const chatSelector = `[data-lab-chat="c-shell"] [data-call-button="${bench ? 'video' : 'voice'}"]`;

  // The Chromium user on the lab page served by a tiny static server of the same build.
  const context = await browser.newContext();
  await context.grantPermissions(['microphone', 'camera']);
  const other = await context.newPage();
  const peerSession = await sessionFor(peer.id);
  await other.addInitScript(([session, chat]) => {
    localStorage.setItem('velmor.session', session);
    localStorage.setItem('velmor.locale', 'en');
    window.__labEncrypted = [chat];
  }, [peerSession, 'c-shell']);
  const { startStatic } = await import(join(here, 'static_site.mjs'));
  const site = await startStatic(join(repo, 'web', 'dist-local'));
  await other.goto(`${site.url}/calls/e2e/lab/`);

  // The shell user: the session goes into the shell's storage, then the lab page of its own assets.
  const page = await connectToPage(DEBUG_PORT);
  const mySession = await sessionFor(me.id);
  await until(() => page.evaluate('document.readyState === "complete"'), 'the shell page');
  await page.evaluate(`(() => {
    localStorage.setItem('velmor.session', ${JSON.stringify(mySession)});
    localStorage.setItem('velmor.locale', 'en');
    location.href = '/calls/e2e/lab/';
  })()`);
  await sleep(500);
  await until(async () => {
    try {
      return await page.evaluate(`!!document.querySelector(${JSON.stringify(chatSelector)})`);
    } catch {
      return false;
    }
  }, 'the lab page in the shell');
  await page.evaluate(`window.__labEncrypted = ['c-shell']`);
  // Both pages must hold their realtime connection before the call is placed.
  await until(async () => {
    const { sockets } = await control('GET', '/test/stats');
    return (sockets[me.id] ?? 0) > 0 && (sockets[peer.id] ?? 0) > 0;
  }, 'both realtime connections');

  const started = Date.now();
  await page.evaluate(`document.querySelector(${JSON.stringify(chatSelector)}).click()`);
  await other.getByRole('button', { name: 'Accept' }).click();
  await until(() => page.evaluate(`!!document.querySelector('.call-key')`), 'the code in the shell');
  await other.locator('.call-key').waitFor({ timeout: 20000 });
  const shellCode = await page.evaluate(`document.querySelector('.call-key').dataset.callCode`);
  const chromiumCode = await other.locator('.call-key').getAttribute('data-call-code');
  if (!/^\d+,\d+,\d+,\d+$/.test(shellCode) || shellCode !== chromiumCode) {
    throw new Error(`codes differ: shell ${shellCode}, chromium ${chromiumCode}`);
  }
  await until(async () => (await page.evaluate(labStats)).energy > 0, 'decrypted audio in the shell');
  console.log(`shell call: both show ${shellCode}; decrypted audio in the shell after ${Date.now() - started} ms`);

  if (bench) {
    await until(async () => (await page.evaluate(labStats)).video > 10, 'decrypted video in the shell');
    const hz = 100;
    const before = treeTicks(shell.child.pid);
    const t0 = Date.now();
    await sleep(60_000);
    const used = (treeTicks(shell.child.pid) - before) / hz;
    const seconds = (Date.now() - t0) / 1000;
    const frames = (await page.evaluate(labStats)).video;
    console.log(`shell CPU during a ${seconds.toFixed(0)} s encrypted one-to-one video call: ${used.toFixed(1)} CPU-s = ${((used / seconds) * 100).toFixed(0)} % of one core (process tree); ${frames} video frames decoded`);
  }
  await page.evaluate(`document.querySelector('[aria-label="End call"]').click()`);
  await other.locator('.call-row').first().waitFor({ timeout: 15000 });
  page.close();
  await site.close();
} catch (error) {
  failed = true;
  console.error(error);
  console.error(shell.stderr());
} finally {
  await browser.close();
  shell.child.kill('SIGTERM');
  await shell.exited;
  process.kill(-server.pid, 'SIGTERM');
}
console.log(failed ? 'shell call: FAILED' : 'shell call: passed');
process.exit(failed ? 1 : 0);
