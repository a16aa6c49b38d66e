// Measures the built program started headless: time from process start to the page's app_ready
// (the window reveal), resident memory of the whole process tree once the page has loaded, and the
// time to serve the largest asset of the table. Then, with the local variant logged in against the
// fake messaging server (1,000 chats of 50 messages): the memory that logging in adds (per
// process), the size of the profile's IndexedDB folder after login and after minutes of pushed
// messages, the time to the first chat rows from the offline snapshot (in the shell and in Debian's
// Chromium) and from the network, and how many rows render when one message arrives. Prints the
// figures; asserts nothing.
//
//   tests/shell/port_lock.sh node --experimental-websocket bench/shell.mjs [build folder] [web client folder]
//
// The web client folder (default web/dist-local) is what Chromium loads; it must be built against
// the fake server on port 8787, as the local variant's is. BENCH_PUSH_MINUTES (default 3) and
// BENCH_PUSH_RATE (messages per second, default 20) set the pushes, BENCH_CHATS (default 1000) the
// number of chats. Remote-debugging ports: 9370-9373. Every profile a run makes is deleted when it
// ends, on failure and on Ctrl-C too.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize, relative, dirname, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connectToPage } from '../tests/shell/e2e/cdp.mjs';
import { makeProfile, startShell, waitForTrace } from '../tests/shell/e2e/shell_process.mjs';
import { control, phoneLogin, sleep, startFakeServer, until } from '../tests/shell/e2e/live_login.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const build = process.argv[2] ?? join(root, 'build');
const webClient = process.argv[3] ?? join(root, 'web', 'dist-local');
const executable = join(build, 'src', 'velmor-desktop');
const RUNS = 5;
const REVEAL_PORTS = [9370, 9371];
const PUSH_MINUTES = Number(process.env.BENCH_PUSH_MINUTES ?? 3);
const PUSH_RATE = Number(process.env.BENCH_PUSH_RATE ?? 20);

// Profiles are deleted as soon as their run ends; whatever is left goes when this process exits,
// also after a failure or Ctrl-C (a logged-in profile may hold gigabytes).
process.setMaxListeners(50); // one exit listener per profile made
const leftovers = new Set();
const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
  for (const dir of leftovers) rmSync(dir, { recursive: true, force: true });
});
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => process.exit(130));

function newProfile() {
  const profile = makeProfile();
  leftovers.add(profile.home);
  return profile;
}
function dropProfile(profile) {
  rmSync(profile.home, { recursive: true, force: true });
  leftovers.delete(profile.home);
}
function launch(exe, profile, debugPort) {
  const shell = startShell(exe, profile, { debugPort });
  running.add(shell.child);
  void shell.exited.then(() => running.delete(shell.child));
  return shell;
}
async function quit(shell) {
  shell.child.kill('SIGTERM');
  await shell.exited;
}

function largestAsset(dist) {
  let best = { size: -1, path: '' };
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      const stat = statSync(path);
      if (stat.isDirectory()) walk(path);
      else if (stat.size > best.size) best = { size: stat.size, path: '/' + relative(dist, path) };
    }
  };
  walk(dist);
  return best;
}

/** A process's part in the web engine: the shell's own process is Chromium's browser process. */
function processRole(pid, top) {
  if (pid === top) return 'browser';
  let args = [];
  try {
    // A process forked by the zygote rewrites its title: its arguments then come space-separated.
    args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
  } catch {
    return 'gone';
  }
  const type = args.find((a) => a.startsWith('--type='))?.slice(7) ?? 'other';
  const sub = args.find((a) => a.startsWith('--utility-sub-type='))?.slice(19).replace(/\.mojom\./, ':');
  return sub ? `${type} (${sub})` : type;
}

// Resident memory of a process and its descendants, in KiB: RSS counts pages that the processes
// share once per process, PSS divides them among the sharers (the fair total). `roles` sums PSS by
// the web engine's process kinds.
function treeMemoryKiB(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const ppid = Number(/PPid:\s+(\d+)/.exec(readFileSync(`/proc/${entry}/status`, 'utf8'))[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  const total = { rss: 0, pss: 0, roles: {} };
  const visit = (p) => {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const pss = Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      total.rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      total.pss += pss;
      const role = processRole(p, pid);
      total.roles[role] = (total.roles[role] ?? 0) + pss;
    } catch {
      // ended
    }
    for (const child of children.get(p) ?? []) visit(child);
  };
  visit(pid);
  return total;
}

/** Bytes under a folder (0 when it is not there). */
function folderBytes(dir) {
  let sum = 0;
  let entries = [];
  try {
    entries = readdirSync(dir, { withFileTypes: true });
  } catch {
    return 0;
  }
  for (const entry of entries) {
    const path = join(dir, entry.name);
    try {
      sum += entry.isDirectory() ? folderBytes(path) : statSync(path).size;
    } catch {
      // removed meanwhile
    }
  }
  return sum;
}

/**
 * What the web engine stores under a profile, in bytes: its IndexedDB folders, and its blob storage
 * (large values on their way into IndexedDB wait there). Qt and Chromium both use these names.
 */
function storageBytes(home) {
  const sizes = { idb: 0, blobs: 0 };
  const walk = (dir, depth) => {
    let entries = [];
    try {
      entries = readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) {
      if (!entry.isDirectory()) continue;
      if (entry.name === 'IndexedDB') sizes.idb += folderBytes(join(dir, entry.name));
      else if (entry.name === 'blob_storage') sizes.blobs += folderBytes(join(dir, entry.name));
      else if (depth < 6) walk(join(dir, entry.name), depth + 1);
    }
  };
  walk(home, 0);
  return sizes;
}
const storage = (home) => {
  const { idb, blobs } = storageBytes(home);
  return `IndexedDB folder ${mb(idb)} MB, blob storage ${mb(blobs)} MB`;
};

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const asset = largestAsset(join(root, 'web', 'dist'));
const reveal = [];
const memory = [];
const serve = [];
for (let run = 0; run < RUNS; run++) {
  const profile = newProfile();
  const port = REVEAL_PORTS[run % REVEAL_PORTS.length];
  const shell = launch(executable, profile, port);
  const shown = await waitForTrace(profile, /^window main shown$/, { timeoutMs: 30000 });
  reveal.push(shown.at - shell.startedAt);
  const page = await connectToPage(port);
  await page.evaluate(`new Promise((r) => document.readyState === 'complete' ? r() : addEventListener('load', () => r()))`);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  memory.push(treeMemoryKiB(shell.child.pid));
  serve.push(await page.evaluate(`(async () => {
    const started = performance.now();
    const bytes = await (await fetch(${JSON.stringify(asset.path)}, { cache: 'no-store' })).arrayBuffer();
    return bytes.byteLength === ${asset.size} ? performance.now() - started : -1;
  })()`));
  page.close();
  await quit(shell);
  dropProfile(profile);
}
console.log(`runs: ${RUNS}, headless (offscreen), ${executable}`);
console.log(`process start to app_ready (window shown): median ${median(reveal)} ms  [${reveal.join(', ')}]`);
const mib = (kib) => (kib / 1024).toFixed(0);
const mb = (bytes) => (bytes / 1_048_576).toFixed(1);
/** PSS by process kind, largest first: "browser 120, renderer 140, …" (MiB). */
const byRole = (memory) =>
  Object.entries(memory.roles).sort((a, b) => b[1] - a[1]).map(([role, kib]) => `${role} ${mib(kib)}`).join(', ');
console.log(`memory of the process tree after load: PSS median ${mib(median(memory.map((m) => m.pss)))} MiB, ` +
  `RSS summed median ${mib(median(memory.map((m) => m.rss)))} MiB  [PSS ${memory.map((m) => mib(m.pss)).join(', ')}]`);
console.log(`serving the largest asset ${asset.path} (${asset.size} bytes): median ${median(serve).toFixed(1)} ms  [${serve.map((s) => s.toFixed(1)).join(', ')}]`);

// ---- Logged in against the fake messaging server ----

const localExecutable = join(build, 'src', 'velmor-desktop-local');
const LOGIN_PORT = 9372;
const CHROMIUM_PORT = 9373;
const CHATS = Number(process.env.BENCH_CHATS ?? 1000);
const MESSAGES = 50;
const ROWS = `.chat-list button.row[data-chat-id]`;

// Installed before the page's own scripts: the time of the first frame that shows chat rows, and a
// stand-in for React's developer-tools hook that counts the chat rows rendered in each commit (a
// chat row is the memoised component whose element is the row button with its chat id).
const PROBE = `(() => {
  const probe = { firstRows: null, rowRenders: 0, rowMounts: 0, commits: 0 };
  window.__benchProbe = probe;
  const watch = new MutationObserver(() => {
    if (probe.firstRows !== null || !document.querySelector(${JSON.stringify(ROWS)})) return;
    probe.firstRows = -1;
    watch.disconnect();
    requestAnimationFrame(() => { probe.firstRows = performance.now(); });
  });
  watch.observe(document, { childList: true, subtree: true });
  const seen = new Map();
  const rowOf = (fiber) => {
    const host = fiber.child;
    return (fiber.tag === 0 || fiber.tag === 15) && host && host.tag === 5 && host.type === 'button' &&
      host.memoizedProps && typeof host.memoizedProps['data-chat-id'] === 'string' ? host.memoizedProps['data-chat-id'] : null;
  };
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject: () => 1,
    checkDCE() {},
    onScheduleFiberRoot() {},
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    onCommitFiberRoot(_id, root) {
      probe.commits += 1;
      const stack = [root.current];
      while (stack.length > 0) {
        const fiber = stack.pop();
        const chatId = rowOf(fiber);
        // A fiber object that did not change since the last commit was not visited; a visited one
        // rendered when React marked it as having performed work.
        if (chatId !== null) {
          if (seen.get(chatId) !== fiber && (fiber.flags & 1) === 1) {
            probe.rowRenders += 1;
            if (fiber.alternate === null) probe.rowMounts += 1;
          }
          seen.set(chatId, fiber);
        }
        if (fiber.sibling) stack.push(fiber.sibling);
        if (fiber.child) stack.push(fiber.child);
      }
    },
  };
})();`;

async function withProbe(page) {
  await page.send('Page.enable');
  await page.send('Page.addScriptToEvaluateOnNewDocument', { source: PROBE });
}

const FIRST_ROWS_TIMEOUT_MS = 90000;

/**
 * Reloads the page with the probe and answers the first-rows time from the document's start, or
 * null when no rows showed within 90 s.
 */
async function reloadForFirstRows(page) {
  await withProbe(page);
  await page.evaluate(`location.reload()`).catch(() => undefined);
  await sleep(200);
  const deadline = Date.now() + FIRST_ROWS_TIMEOUT_MS;
  for (;;) {
    const at = await page.evaluate(`window.__benchProbe ? window.__benchProbe.firstRows : null`).catch(() => null);
    if (typeof at === 'number' && at > 0) return at;
    if (Date.now() > deadline) return null;
    await sleep(20);
  }
}

/** "median 212 ms  [230, 212, 198]" of the times that were measured; a time out shows as "none". */
function times(list) {
  const measured = list.filter((t) => t !== null);
  const shown = list.map((t) => (t === null ? `none in ${FIRST_ROWS_TIMEOUT_MS / 1000} s` : t.toFixed(0))).join(', ');
  return `median ${measured.length > 0 ? median(measured).toFixed(0) : '-'} ms  [${shown}]`;
}

// Each chat's last message and when it came (seeded chat c is c minutes old; pushes are newer): the
// oldest chat is the one at the end of the list.
const latest = Array.from({ length: CHATS }, (_, c) => ({ text: `Peer ${c} says hello`, at: -c }));
const oldestText = () => latest.reduce((a, b) => (b.at < a.at ? b : a)).text;

// Synced: the oldest chat, at the end of the list's scroll, shows its last message (the list renders
// only the rows in view). The scroll event is sent at once: a headless page may deliver it only with
// its next frame.
const allSynced = () => `(() => {
  const list = document.querySelector('.chat-list');
  if (!list) return false;
  const scroll = (top) => { list.scrollTo(0, top); list.dispatchEvent(new Event('scroll')); };
  scroll(list.scrollHeight);
  const rows = list.querySelectorAll('button.row[data-chat-id]');
  const done = rows.length > 0 && rows[rows.length - 1].querySelector('.row-preview').textContent === ${JSON.stringify(oldestText())};
  if (done) scroll(0);
  return done;
})()`;

/** The page's JS heap in use after a full garbage collection, in MB. */
async function jsHeapMb(page) {
  await page.send('HeapProfiler.collectGarbage');
  const { usedSize } = await page.send('Runtime.getHeapUsage');
  return mb(usedSize);
}

const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

/** A fixed pseudo-random sequence, so that every run pushes the same messages. */
function seeded(seed) {
  let state = seed;
  return () => {
    state = (Math.imul(state, 1_664_525) + 1_013_904_223) >>> 0;
    return state / 2 ** 32;
  };
}

/**
 * Messages from the peers into random chats at `rate` per second for `minutes`; `sample` runs after
 * every minute with the minute's number.
 */
async function pushMessages(chatIds, peerIds, minutes, rate, sample) {
  const random = seeded(7);
  const started = Date.now();
  let sent = 0;
  let due = started;
  for (let minute = 1; minute <= minutes; minute++) {
    const end = started + minute * 60_000;
    while (Date.now() < end) {
      const i = Math.floor(random() * chatIds.length);
      const text = `pushed ${sent}`;
      await control('POST', '/test/messages', { chat_id: chatIds[i], sender_id: peerIds[i], text });
      sent += 1;
      latest[i] = { text, at: sent };
      // A steady rate: a late message is not made up for by a burst.
      due = Math.max(due + 1000 / rate, Date.now());
      await sleep(due - Date.now());
    }
    await sample(minute, sent);
  }
}

/** Serves a built web client the way the shell does: a file when the path names one, else the entry document. */
async function serveWebClient(dir) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.svg': 'image/svg+xml', '.webp': 'image/webp', '.wasm': 'application/wasm', '.woff2': 'font/woff2' };
  const server = createServer(async (request, response) => {
    const path = normalize(join(dir, decodeURIComponent(new URL(request.url, 'http://local').pathname)));
    let file = join(dir, 'index.html');
    try {
      if (path.startsWith(dir + sep) && statSync(path).isFile()) file = path;
    } catch {
      // not a file: the entry document
    }
    response.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' });
    response.end(await readFile(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

/** Debian's Chromium, headless, with a profile of its own under `home`. */
function startChromium(home) {
  const child = spawn('/usr/bin/chromium', [
    '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-sync',
    '--disable-background-networking', '--disable-component-update',
    `--remote-debugging-port=${CHROMIUM_PORT}`, `--user-data-dir=${join(home, 'chromium')}`, 'about:blank',
  ], { stdio: 'ignore', env: { ...process.env, HOME: home } });
  running.add(child);
  const exited = new Promise((resolve) => child.on('exit', resolve));
  void exited.then(() => running.delete(child));
  return { child, exited };
}

const server = await startFakeServer();
let shell = null;
let web = null;
try {
  const seedStarted = Date.now();
  const me = await control('POST', '/test/users', { phone: '+996555000999', name: 'Bench' });
  const { chat_ids: chatIds, peer_ids: peerIds } = await control('POST', '/test/seed-chats', {
    user_id: me.id, count: CHATS, messages_per_chat: MESSAGES,
  });
  console.log(`\nlogged in against the fake server: ${CHATS} chats × ${MESSAGES} messages (seeded in ${Date.now() - seedStarted} ms), load average before: ${loadAverage()}`);

  // 1. The login page alone, then the same process logged in by phone number with the chats synced.
  const profile = newProfile();
  shell = launch(localExecutable, profile, LOGIN_PORT);
  let page = await connectToPage(LOGIN_PORT);
  await until(page, `!!document.querySelector('.auth-switch')`, 'the login page', 30000);
  await sleep(3000);
  const loginPage = treeMemoryKiB(shell.child.pid);
  const loginHeap = await jsHeapMb(page);
  const loginCollected = treeMemoryKiB(shell.child.pid);
  const loginStarted = Date.now();
  await phoneLogin(page, '555000999', '2468');
  await until(page, `!!document.querySelector(${JSON.stringify(ROWS)})`, 'the chat rows', 60000);
  const rowsAfterLogin = Date.now() - loginStarted;
  await until(page, allSynced(), 'every chat synced', 120000);
  const syncedAfterLogin = Date.now() - loginStarted;
  /** PSS now, against the login page's: the total, what logging in added, and per process. */
  const memoryLine = (memory, base) =>
    `PSS ${mib(memory.pss)} MiB, +${mib(memory.pss - base.pss)} MiB over the login page (${byRole(memory)})`;
  console.log(`login page: PSS ${mib(loginPage.pss)} MiB (${byRole(loginPage)}); after a forced garbage collection ` +
    `PSS ${mib(loginCollected.pss)} MiB, JS heap ${loginHeap} MB`);
  console.log(`phone login to the first chat rows: ${rowsAfterLogin} ms; to every chat synced: ${syncedAfterLogin} ms`);
  await sleep(4000);
  console.log(`logged in, 4 s after the sync: ${memoryLine(treeMemoryKiB(shell.child.pid), loginPage)}; ${storage(profile.home)}`);
  await sleep(26000);
  console.log(`logged in, 30 s after the sync: ${memoryLine(treeMemoryKiB(shell.child.pid), loginPage)}`);
  const heap = await jsHeapMb(page);
  console.log(`logged in, after a forced garbage collection: ${memoryLine(treeMemoryKiB(shell.child.pid), loginCollected)}; JS heap ${heap} MB`);

  // 2. Minutes of messages pushed into random chats: memory and the IndexedDB folder over time.
  await pushMessages(chatIds, peerIds, PUSH_MINUTES, PUSH_RATE, async (minute, sent) => {
    console.log(`  pushes, minute ${minute}: ${sent} messages; ${memoryLine(treeMemoryKiB(shell.child.pid), loginPage)}; ${storage(profile.home)}`);
  });
  if (PUSH_MINUTES > 0) {
    await sleep(3000);
    const pushedHeap = await jsHeapMb(page);
    console.log(`after ${PUSH_MINUTES} min of pushes at ${PUSH_RATE}/s and a forced garbage collection: ` +
      `${memoryLine(treeMemoryKiB(shell.child.pid), loginCollected)}; JS heap ${pushedHeap} MB; ${storage(profile.home)}`);
  }

  // 3. First rows from the offline snapshot: a reload of the logged-in page, and a new process.
  const fromSnapshot = [];
  for (let i = 0; i < 3; i++) fromSnapshot.push(await reloadForFirstRows(page));
  console.log(`page start to first chat rows from the offline snapshot (reload): ${times(fromSnapshot)}`);

  // 4. Rows rendered when one message arrives in one chat (the page is synced and idle).
  await until(page, allSynced(), 'every chat synced after the reload', 120000);
  // Back at the top of the list, with the rows of the top in place before counting.
  await until(page, `!!document.querySelector(${JSON.stringify(ROWS)}) && document.querySelector('.chat-list').scrollTop === 0`, 'the top of the list');
  await sleep(2000);
  await page.evaluate(`(() => { __benchProbe.rowRenders = 0; __benchProbe.rowMounts = 0; __benchProbe.commits = 0; })()`);
  const target = 500;
  await control('POST', '/test/messages', { chat_id: chatIds[target], sender_id: peerIds[target], text: 'one more message' });
  latest[target] = { text: 'one more message', at: Number.MAX_SAFE_INTEGER };
  await until(page, `document.querySelector('.chat-list .row[data-chat-id="${chatIds[target]}"] .row-preview')?.textContent === 'one more message'`, 'the new message in its row');
  await sleep(1000);
  const renders = await page.evaluate(`({ rows: __benchProbe.rowRenders, mounts: __benchProbe.rowMounts, commits: __benchProbe.commits })`);
  const moved = await page.evaluate(`document.querySelector(${JSON.stringify(ROWS)}).dataset.chatId === ${JSON.stringify(chatIds[target])}`);
  console.log(`one message into one of ${CHATS} chats: ${renders.rows} chat row(s) rendered (${renders.mounts} of them mounted as they came into view) over ${renders.commits} commit(s); the chat moved to the top: ${moved}`);
  page.close();
  await quit(shell);

  const restarted = [];
  for (let i = 0; i < 3; i++) {
    shell = launch(localExecutable, profile, LOGIN_PORT);
    page = await connectToPage(LOGIN_PORT);
    let seen = null;
    while (seen === null && Date.now() - shell.startedAt < FIRST_ROWS_TIMEOUT_MS) {
      if (await page.evaluate(`!!document.querySelector(${JSON.stringify(ROWS)})`).catch(() => false)) seen = Date.now();
      else await sleep(10);
    }
    restarted.push(seen === null ? null : seen - shell.startedAt);
    page.close();
    await quit(shell);
  }
  console.log(`process start to first chat rows from the offline snapshot (new process, polled every 10 ms): ${times(restarted)}`);
  dropProfile(profile);

  // 5. First rows from the network: a new profile signed in without a snapshot.
  const login = await control('POST', '/test/sessions', { user_id: me.id });
  const session = JSON.stringify({ userId: me.id, access: login.access_token, refresh: login.refresh_token, expiresAt: Date.now() + 3600000 });
  const fromNetwork = [];
  for (let i = 0; i < 3; i++) {
    const fresh = newProfile();
    shell = launch(localExecutable, fresh, LOGIN_PORT);
    page = await connectToPage(LOGIN_PORT);
    await until(page, `!!document.querySelector('.auth-switch')`, 'the login page', 30000);
    await page.evaluate(`localStorage.setItem('velmor.session', ${JSON.stringify(session)})`);
    fromNetwork.push(await reloadForFirstRows(page));
    page.close();
    await quit(shell);
    dropProfile(fresh);
  }
  console.log(`page start to first chat rows from the network (no snapshot): ${times(fromNetwork)}`);
  shell = null;

  // 6. The same client in Debian's Chromium: signed in, synced, then reloaded from its snapshot.
  web = await serveWebClient(webClient);
  const home = mkdtempSync(join(tmpdir(), 'velmor-bench-chromium-'));
  leftovers.add(home);
  const chromium = startChromium(home);
  page = await connectToPage(CHROMIUM_PORT, { match: (url) => url === 'about:blank' || url.startsWith(web.url), timeoutMs: 30000 });
  await page.send('Page.enable');
  await page.send('Page.navigate', { url: `${web.url}/` });
  await until(page, `location.href.startsWith(${JSON.stringify(web.url)}) && document.readyState !== 'loading'`, 'the page in Chromium', 30000);
  await page.evaluate(`(() => { localStorage.setItem('velmor.session', ${JSON.stringify(session)}); localStorage.setItem('velmor.locale', 'en'); })()`);
  await page.evaluate(`location.reload()`).catch(() => undefined);
  await sleep(500);
  await until(page, `!!document.querySelector(${JSON.stringify(ROWS)})`, 'the chat rows in Chromium', 60000);
  await until(page, allSynced(), 'every chat synced in Chromium', 120000);
  await sleep(4000);
  const inChromium = [];
  for (let i = 0; i < 3; i++) inChromium.push(await reloadForFirstRows(page));
  console.log(`Chromium (${webClient}): page start to first chat rows from the offline snapshot (reload): ${times(inChromium)}; ${storage(home)}`);
  page.close();
  chromium.child.kill('SIGTERM');
  await chromium.exited;
  rmSync(home, { recursive: true, force: true });
  leftovers.delete(home);
  console.log(`load average after: ${loadAverage()}`);
} finally {
  // A program left running would answer the next run on its debugging port.
  shell?.child.kill('SIGKILL');
  web?.close();
  process.kill(-server.pid, 'SIGTERM');
}
