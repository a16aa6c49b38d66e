// A call from the desktop shell to a user in Debian's Chromium, through the fake messaging server
// (port 8787, the local variant's server, its MLS delivery service on) and a real LiveKit server:
// the shell user opens the chat and places an encrypted one-to-one call from the conversation
// header, the Chromium user answers, both show the same verification code, and audio from the
// Chromium user is decrypted in the shell. Both sides run the local variant's messenger page with
// the real encryption manager, and fake camera and microphone.
//
//   node --experimental-websocket call.e2e.mjs <path of velmor-desktop-local> [--bench]
// With --bench the call is a video call that goes on for 60 s, and the CPU time of the shell's
// process tree over that minute is printed.
import { readFileSync, readdirSync } from 'node:fs';
import { connectToPage } from './cdp.mjs';
import { assert, check, journey, sleep, until as untilValue } from './checks.mjs';
import { launchChromium, openSignedIn, serveLocalBuild } from './chromium_peer.mjs';
import { control, signInAndOpen, startFakeServer, stopShellAndServer } from './live_login.mjs';
import { makeProfile, startShell } from './shell_process.mjs';

const executable = process.argv[2];
const bench = process.argv.includes('--bench');
const DEBUG_PORT = 9356;
// The Chromium peer takes every device request; the program answers its own (its page only).
const FAKE_MEDIA = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required'];
// A call takes longer to set up than a page to show.
const until = (probe, what) => untilValue(probe, what, 20000);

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

// Media counts of the remote tracks from the media library's statistics (the local variant carries
// the end-to-end hooks).
const callStats = `window.__velmorCalls.stats()`;

const server = await startFakeServer(['--livekit']);
const profile = makeProfile();
process.env.QTWEBENGINE_CHROMIUM_FLAGS = '--autoplay-policy=no-user-gesture-required';
const shell = startShell(executable, profile, { debugPort: DEBUG_PORT, fakeMedia: true });
let browser;
let site;
await journey(async () => {
  browser = await launchChromium(profile, FAKE_MEDIA);
  await control('POST', '/test/mls', { enabled: true });
  const me = await control('POST', '/test/users', { name: 'Aida' });
  const peer = await control('POST', '/test/users', { name: 'Bakyt' });
  const { id: chatId } = await control('POST', '/test/chats', { type: 1, members: [me.id, peer.id] });
  const callButton = `.chat-head [data-call-button="${bench ? 'video' : 'voice'}"]`;

  // The Chromium user, on the same build served by a small static server.
  site = await serveLocalBuild();
  const other = await openSignedIn(browser, peer.id, `${site.url}/chat/${chatId}`, { permissions: ['microphone', 'camera'] });

  // The shell user, signed in on its own page, in the chat.
  const page = await connectToPage(DEBUG_PORT);
  await signInAndOpen(page, me.id, `/chat/${chatId}`);
  await until(() => page.evaluate(`!!document.querySelector(${JSON.stringify(callButton)})`).catch(() => false), 'the chat header in the shell');
  // Both connected, and both devices published, so the caller can make the chat's group.
  await until(async () => {
    const { sockets } = await control('GET', '/test/stats');
    const { devices } = await control('GET', `/test/mls/chats/${chatId}`);
    const ready = (userId) => (sockets[userId] ?? 0) > 0 && devices.some((d) => d.user_id === userId && d.key_packages > 0);
    return ready(me.id) && ready(peer.id);
  }, 'both pages online with their encryption devices');

  await check('the shell calls, the Chromium user answers: both show one code and the shell decrypts their audio', async () => {
    const started = Date.now();
    await page.evaluate(`document.querySelector(${JSON.stringify(callButton)}).click()`);
    await other.getByRole('dialog', { name: 'Call' }).getByRole('button', { name: 'Accept' }).click();
    await until(() => page.evaluate(`!!document.querySelector('.call-key')`), 'the code in the shell');
    await other.locator('.call-key').waitFor({ timeout: 20000 });
    const shellCode = await page.evaluate(`document.querySelector('.call-key').dataset.callCode`);
    const chromiumCode = await other.locator('.call-key').getAttribute('data-call-code');
    assert(/^\d+,\d+,\d+,\d+$/.test(shellCode) && shellCode === chromiumCode, `codes differ: shell ${shellCode}, chromium ${chromiumCode}`);
    await until(async () => (await page.evaluate(callStats)).audioEnergy > 0, 'decrypted audio in the shell');
    console.log(`shell call: both show ${shellCode}; decrypted audio in the shell after ${Date.now() - started} ms`);
  });

  if (bench) {
    await check('a minute of encrypted video in the shell (its CPU printed)', async () => {
      await until(async () => (await page.evaluate(callStats)).videoFrames > 10, 'decrypted video in the shell');
      const hz = 100;
      const before = treeTicks(shell.child.pid);
      const t0 = Date.now();
      await sleep(60_000);
      const used = (treeTicks(shell.child.pid) - before) / hz;
      const seconds = (Date.now() - t0) / 1000;
      const frames = (await page.evaluate(callStats)).videoFrames;
      console.log(`shell CPU during a ${seconds.toFixed(0)} s encrypted one-to-one video call: ${used.toFixed(1)} CPU-s = ${((used / seconds) * 100).toFixed(0)} % of one core (process tree); ${frames} video frames decoded`);
    });
  }

  await check("the shell ends the call: the call's message reaches the Chromium user's chat", async () => {
    await page.evaluate(`document.querySelector('.call-control.end').click()`);
    await other.locator('.msg-call').waitFor({ timeout: 15000 });
  });
  page.close();
}, async () => {
  await site?.close();
  await browser?.close();
  await stopShellAndServer(shell, server, { gracefully: true });
});
