// End-to-end encryption between the program and a second user in Chromium: the user logs in by
// phone in the shell's window; the peer, in Debian's Chromium, runs the web client's engine and
// encryption manager (the probe page, no screens); the peer's first message creates the chat's
// group, the program's device joins it and opens the message, and the program's answer (sent
// through the outbox, as the screens will hand it over) is opened by the peer. The server keeps
// ciphertext only.
//
//   node --experimental-websocket e2ee.e2e.mjs <path of velmor-desktop-local>
// Remote debugging: 9354 (the program), 9355 (Chromium).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connectToPage } from './cdp.mjs';
import { assert, check, finish, until } from './checks.mjs';
import { SERVER, control, phoneLogin, startFakeServer, until as untilPage } from './live_login.mjs';
import { makeProfile, startShell } from './shell_process.mjs';

const executable = process.argv[2];
const webRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'web');
const PROBE = '/e2ee/e2e/probe/';

function buildProbe(outDir) {
  const result = spawnSync(
    'npx',
    ['vite', 'build', '--config', 'e2ee/e2e/probe/vite.config.ts', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'error'],
    { cwd: webRoot, env: { ...process.env, VELMOR_API_BASE: SERVER, VELMOR_MEDIA_HOST: SERVER, VITE_CONFIG_NATIVE_IGNORE_WARNING: 'true' }, encoding: 'utf8' },
  );
  if (result.status !== 0) throw new Error(`probe build failed:\n${result.stdout}\n${result.stderr}`);
}

/** Serves the probe build under the same script policy as the shell's pages. */
async function serveProbe(root) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
  const policy = `default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; connect-src 'self' ${SERVER} ${SERVER.replace('http', 'ws')}`;
  const server = createServer((request, response) => {
    let path = normalize(join(root, decodeURIComponent(new URL(request.url, 'http://x').pathname)));
    if (!path.startsWith(root + sep)) return response.writeHead(404).end();
    try {
      if (statSync(path).isDirectory()) path = join(path, 'index.html');
      const type = types[extname(path)] ?? 'application/octet-stream';
      response.writeHead(200, { 'Content-Type': type, ...(type === 'text/html' ? { 'Content-Security-Policy': policy } : {}) });
      response.end(readFileSync(path));
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

function startChromium(profileDir) {
  return spawn(
    process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', `--user-data-dir=${profileDir}`, '--remote-debugging-port=9355', 'about:blank'],
    // Its own process group: stopping it stops its helper processes with it.
    { stdio: 'ignore', detached: true },
  );
}

/** The stored messages of a chat on the server, content decoded. */
async function storedRows(chatId) {
  const { messages } = await control('GET', `/test/chats/${chatId}`);
  return messages.map((m) => ({ seq: Number(m.seq), type: m.content_type, content: Buffer.from(m.content ?? '', 'base64') }));
}

const work = mkdtempSync(join(tmpdir(), 'velmor-e2ee-shell-'));
const server = await startFakeServer();
const profile = makeProfile();
let shell;
let chromium;
let site;
try {
  await control('POST', '/test/mls', { enabled: true });
  const me = await control('POST', '/test/users', { phone: '+996555000444', name: 'Aida' });
  const peer = await control('POST', '/test/users', { name: 'Bakyt' });
  const { id: chatId } = await control('POST', '/test/chats', { type: 1, members: [me.id, peer.id] });
  await control('POST', '/test/auth/settings', { fixed_code: '2468', code_length: 4 });
  buildProbe(join(work, 'site'));
  site = await serveProbe(join(work, 'site'));
  chromium = startChromium(join(work, 'chromium'));
  shell = startShell(executable, profile, { debugPort: 9354 });
  const published = async (userId) =>
    (await control('GET', `/test/mls/chats/${chatId}`)).devices.some((d) => d.user_id === userId && d.key_packages > 0);

  const app = await connectToPage(9354);
  const browser = await connectToPage(9355, { match: (url) => url === 'about:blank' });
  const probe = (expression) => browser.evaluate(`(async () => { const probe = window.probe; return ${expression}; })()`);

  await check('the user logs in in the program and its encryption device is published', async () => {
    await phoneLogin(app, '555000444', '2468');
    await until(() => published(me.id), "the program's device on the server", 20000);
  });

  await check('the peer in Chromium sends the first message: the program opens it', async () => {
    const login = await control('POST', '/test/sessions', { user_id: peer.id });
    const session = JSON.stringify({ userId: peer.id, access: login.access_token, refresh: login.refresh_token, expiresAt: Date.now() + 3_600_000 });
    await browser.send('Page.enable');
    await browser.send('Page.addScriptToEvaluateOnNewDocument', { source: `localStorage.getItem('velmor.session') || localStorage.setItem('velmor.session', ${JSON.stringify(session)});` });
    await browser.send('Page.navigate', { url: site.url + PROBE });
    await untilPage(browser, `window.probe?.status() === 'ready' && window.probe.connection() === 'online'`, "the peer's page");
    await until(() => published(peer.id), "the peer's device on the server");
    await probe(`probe.send(${JSON.stringify(chatId)}, 'salam from Chromium')`);
    const rows = await storedRows(chatId);
    assert(rows.at(-1).type === 'CONTENT_TYPE_MLS', `the stored message is sealed: ${rows.at(-1).type}`);
    // The program's device joined by its welcome and keeps the opened message in its own storage.
    await untilPage(app, `(async () => {
      const db = await new Promise((ok, no) => { const r = indexedDB.open('velmor-e2e', 1); r.onsuccess = () => ok(r.result); r.onerror = () => no(r.error); });
      const records = await new Promise((ok) => { const r = db.transaction('opened').objectStore('opened').getAll(); r.onsuccess = () => ok(r.result); });
      db.close();
      return records.some((rec) => rec.s === 'ok' && new TextDecoder().decode(rec.m).includes('salam from Chromium'));
    })()`, 'the opened message in the program', 20000);
  });

  await check('the program answers: the peer opens it', async () => {
    // The outbox holds the answer as the composer leaves it; after the reload it is sent sealed.
    await app.evaluate(`(async () => {
      const me = JSON.parse(localStorage.getItem('velmor.session')).userId;
      const db = await new Promise((ok, no) => { const r = indexedDB.open('velmor-offline', 1); r.onsuccess = () => ok(r.result); r.onerror = () => no(r.error); });
      const clientMsgId = crypto.randomUUID();
      const item = { key: 'c' + clientMsgId, chatId: ${JSON.stringify(chatId)}, seq: 0, id: '', senderId: me, senderName: 'Aida',
        clientMsgId, type: 1, content: new TextEncoder().encode('salam from the program'), text: 'salam from the program',
        replyToSeq: 0, createdAt: Date.now(), editedAt: 0, deleted: false, attachments: [], forwarded: false, forwardCount: 0,
        reactions: [], votes: [], status: 'sending' };
      await new Promise((ok, no) => { const tx = db.transaction('snap', 'readwrite'); tx.objectStore('snap').put([item], 'outbox:' + me); tx.oncomplete = ok; tx.onerror = () => no(tx.error); });
      db.close();
      setTimeout(() => location.reload(), 0);
    })()`);
    await until(async () => (await storedRows(chatId)).length >= 3, 'the answer on the server', 30000);
    const answer = (await storedRows(chatId)).at(-1);
    assert(answer.type === 'CONTENT_TYPE_MLS', `the answer is sealed: ${answer.type}`);
    await until(
      async () => (await probe(`probe.items(${JSON.stringify(chatId)})`)).some((i) => i.seq === answer.seq && i.text === 'salam from the program'),
      'the answer opened in Chromium',
      20000,
    );
  });

  await check('the server holds neither text', async () => {
    const held = (await storedRows(chatId)).map((row) => row.content.toString('latin1'));
    for (const text of ['salam from Chromium', 'salam from the program']) assert(!held.some((h) => h.includes(text)), `"${text}" stored in the clear`);
  });
  app.close();
  browser.close();
} catch (error) {
  await check('the journey runs', () => Promise.reject(error));
} finally {
  shell?.child.kill('SIGKILL');
  if (chromium) {
    const gone = new Promise((resolve) => chromium.once('exit', resolve));
    process.kill(-chromium.pid, 'SIGKILL');
    await gone;
  }
  site?.close();
  process.kill(-server.pid, 'SIGTERM');
  try {
    rmSync(work, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  } catch (error) {
    console.log(`note: ${work} left behind (${error.code})`);
  }
}
finish();
