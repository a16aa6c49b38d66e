// Measures the built program started headless: time from process start to the page's app_ready
// (the window reveal), resident memory of the whole process tree once the page has loaded, and the
// time to serve the largest asset of the table. Then, with the local variant logged in against the
// fake messaging server (1,000 chats of 50 messages): the memory that logging in adds, the time to
// the first chat rows from the offline snapshot and from the network, and how many rows render
// when one message arrives. Prints the figures; asserts nothing.
//
//   flock /tmp/velmor-port-8787.lock node --experimental-websocket bench/shell.mjs [build folder]
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connectToPage } from '../tests/shell/e2e/cdp.mjs';
import { makeProfile, startShell, waitForTrace } from '../tests/shell/e2e/shell_process.mjs';
import { control, phoneLogin, sleep, startFakeServer, until } from '../tests/shell/e2e/live_login.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const build = process.argv[2] ?? join(root, 'build');
const executable = join(build, 'src', 'velmor-desktop');
const RUNS = 5;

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

// Resident memory of a process and its descendants, in KiB: RSS counts pages that the processes
// share once per process, PSS divides them among the sharers (the fair total).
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
  const total = { rss: 0, pss: 0 };
  const visit = (p) => {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      total.rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      total.pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // ended
    }
    for (const child of children.get(p) ?? []) visit(child);
  };
  visit(pid);
  return total;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const asset = largestAsset(join(root, 'web', 'dist'));
const reveal = [];
const memory = [];
const serve = [];
for (let run = 0; run < RUNS; run++) {
  const profile = makeProfile();
  const shell = startShell(executable, profile, { debugPort: 9400 + run });
  const shown = await waitForTrace(profile, /^window main shown$/, { timeoutMs: 30000 });
  reveal.push(shown.at - shell.startedAt);
  const page = await connectToPage(9400 + run);
  await page.evaluate(`new Promise((r) => document.readyState === 'complete' ? r() : addEventListener('load', () => r()))`);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  memory.push(treeMemoryKiB(shell.child.pid));
  serve.push(await page.evaluate(`(async () => {
    const started = performance.now();
    const bytes = await (await fetch(${JSON.stringify(asset.path)}, { cache: 'no-store' })).arrayBuffer();
    return bytes.byteLength === ${asset.size} ? performance.now() - started : -1;
  })()`));
  page.close();
  shell.child.kill('SIGTERM');
  await shell.exited;
}
console.log(`runs: ${RUNS}, headless (offscreen), ${executable}`);
console.log(`process start to app_ready (window shown): median ${median(reveal)} ms  [${reveal.join(', ')}]`);
const mib = (kib) => (kib / 1024).toFixed(0);
console.log(`memory of the process tree after load: PSS median ${mib(median(memory.map((m) => m.pss)))} MiB, ` +
  `RSS summed median ${mib(median(memory.map((m) => m.rss)))} MiB  [PSS ${memory.map((m) => mib(m.pss)).join(', ')}]`);
console.log(`serving the largest asset ${asset.path} (${asset.size} bytes): median ${median(serve).toFixed(1)} ms  [${serve.map((s) => s.toFixed(1)).join(', ')}]`);

// ---- Logged in against the fake messaging server ----

const localExecutable = join(build, 'src', 'velmor-desktop-local');
const LOGIN_PORT = 9351;
const CHATS = 1000;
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

/** Reloads the page with the probe and answers the first-rows time from the document's start. */
async function reloadForFirstRows(page) {
  await withProbe(page);
  await page.evaluate(`location.reload()`).catch(() => undefined);
  await sleep(200);
  const deadline = Date.now() + 30000;
  for (;;) {
    const at = await page.evaluate(`window.__benchProbe ? window.__benchProbe.firstRows : null`).catch(() => null);
    if (typeof at === 'number' && at > 0) return at;
    if (Date.now() > deadline) throw new Error('no chat rows after the reload');
    await sleep(20);
  }
}

// Synced: the oldest chat, at the end of the list's scroll, shows its last message (the list renders
// only the rows in view). The scroll event is sent at once: a headless page may deliver it only with
// its next frame.
const allSynced = `(() => {
  const list = document.querySelector('.chat-list');
  const scroll = (top) => { list.scrollTo(0, top); list.dispatchEvent(new Event('scroll')); };
  scroll(list.scrollHeight);
  const rows = list.querySelectorAll('button.row[data-chat-id]');
  const done = rows.length > 0 && rows[rows.length - 1].querySelector('.row-preview').textContent === 'Peer ${CHATS - 1} says hello';
  if (done) scroll(0);
  return done;
})()`;

const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const server = await startFakeServer();
let shell = null;
try {
  const seedStarted = Date.now();
  const me = await control('POST', '/test/users', { phone: '+996555000999', name: 'Bench' });
  const { chat_ids: chatIds, peer_ids: peerIds } = await control('POST', '/test/seed-chats', {
    user_id: me.id, count: CHATS, messages_per_chat: MESSAGES,
  });
  console.log(`\nlogged in against the fake server: ${CHATS} chats × ${MESSAGES} messages (seeded in ${Date.now() - seedStarted} ms), load average before: ${loadAverage()}`);

  // 1. The login page alone, then the same process logged in by phone number with the chats synced.
  const profile = makeProfile();
  shell = startShell(localExecutable, profile, { debugPort: LOGIN_PORT });
  let page = await connectToPage(LOGIN_PORT);
  await until(page, `!!document.querySelector('.auth-switch')`, 'the login page', 30000);
  await sleep(3000);
  const loginPage = treeMemoryKiB(shell.child.pid);
  const loginStarted = Date.now();
  await phoneLogin(page, '555000999', '2468');
  await until(page, `!!document.querySelector(${JSON.stringify(ROWS)})`, 'the chat rows', 60000);
  const rowsAfterLogin = Date.now() - loginStarted;
  await until(page, allSynced, 'every chat synced', 120000);
  const syncedAfterLogin = Date.now() - loginStarted;
  await sleep(4000);
  const loggedIn = treeMemoryKiB(shell.child.pid);
  console.log(`login page PSS ${mib(loginPage.pss)} MiB; logged in and synced PSS ${mib(loggedIn.pss)} MiB: ` +
    `+${mib(loggedIn.pss - loginPage.pss)} MiB (RSS summed ${mib(loginPage.rss)} -> ${mib(loggedIn.rss)} MiB)`);
  console.log(`phone login to the first chat rows: ${rowsAfterLogin} ms; to every chat synced: ${syncedAfterLogin} ms`);

  // 2. First rows from the offline snapshot: a reload of the logged-in page, and a new process.
  const fromSnapshot = [];
  for (let i = 0; i < 3; i++) fromSnapshot.push(await reloadForFirstRows(page));
  console.log(`page start to first chat rows from the offline snapshot (reload): median ${median(fromSnapshot).toFixed(0)} ms  [${fromSnapshot.map((t) => t.toFixed(0)).join(', ')}]`);

  // 3. Rows rendered when one message arrives in one chat (the page is synced and idle).
  await until(page, allSynced, 'every chat synced after the reload', 120000);
  // Back at the top of the list, with the rows of the top in place before counting.
  await until(page, `document.querySelector(${JSON.stringify(ROWS)})?.dataset.chatId === ${JSON.stringify(chatIds[0])}`, 'the top of the list');
  await sleep(2000);
  await page.evaluate(`(() => { __benchProbe.rowRenders = 0; __benchProbe.rowMounts = 0; __benchProbe.commits = 0; })()`);
  await control('POST', '/test/messages', { chat_id: chatIds[500], sender_id: peerIds[500], text: 'one more message' });
  await until(page, `document.querySelector('.chat-list .row[data-chat-id="${chatIds[500]}"] .row-preview')?.textContent === 'one more message'`, 'the new message in its row');
  await sleep(1000);
  const renders = await page.evaluate(`({ rows: __benchProbe.rowRenders, mounts: __benchProbe.rowMounts, commits: __benchProbe.commits })`);
  const moved = await page.evaluate(`document.querySelector(${JSON.stringify(ROWS)}).dataset.chatId === ${JSON.stringify(chatIds[500])}`);
  console.log(`one message into one of ${CHATS} chats: ${renders.rows} chat row(s) rendered (${renders.mounts} of them mounted as they came into view) over ${renders.commits} commit(s); the chat moved to the top: ${moved}`);
  page.close();
  shell.child.kill('SIGTERM');
  await shell.exited;

  const restarted = [];
  for (let i = 0; i < 3; i++) {
    shell = startShell(localExecutable, profile, { debugPort: LOGIN_PORT });
    page = await connectToPage(LOGIN_PORT);
    let seen = null;
    while (seen === null) {
      if (await page.evaluate(`!!document.querySelector(${JSON.stringify(ROWS)})`).catch(() => false)) seen = Date.now();
      else if (Date.now() - shell.startedAt > 30000) throw new Error('no chat rows after a restart');
      else await sleep(10);
    }
    restarted.push(seen - shell.startedAt);
    page.close();
    shell.child.kill('SIGTERM');
    await shell.exited;
  }
  console.log(`process start to first chat rows from the offline snapshot (new process, polled every 10 ms): median ${median(restarted)} ms  [${restarted.join(', ')}]`);

  // 4. First rows from the network: a new profile signed in without a snapshot.
  const fromNetwork = [];
  for (let i = 0; i < 3; i++) {
    const fresh = makeProfile();
    shell = startShell(localExecutable, fresh, { debugPort: LOGIN_PORT });
    page = await connectToPage(LOGIN_PORT);
    await until(page, `!!document.querySelector('.auth-switch')`, 'the login page', 30000);
    const login = await control('POST', '/test/sessions', { user_id: me.id });
    const session = { userId: me.id, access: login.access_token, refresh: login.refresh_token, expiresAt: Date.now() + 3600000 };
    await page.evaluate(`localStorage.setItem('velmor.session', ${JSON.stringify(JSON.stringify(session))})`);
    fromNetwork.push(await reloadForFirstRows(page));
    page.close();
    shell.child.kill('SIGTERM');
    await shell.exited;
  }
  console.log(`page start to first chat rows from the network (no snapshot): median ${median(fromNetwork).toFixed(0)} ms  [${fromNetwork.map((t) => t.toFixed(0)).join(', ')}]`);
  console.log(`load average after: ${loadAverage()}`);
} finally {
  // A program left running would answer the next run on its debugging port.
  shell?.child.kill('SIGKILL');
  process.kill(-server.pid, 'SIGTERM');
}
