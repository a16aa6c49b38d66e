// End-to-end test of the local variant against the fake messaging server: log in by phone number
// in the shell's own window, then a message pushed into a chat that is not open puts "(1)" in the
// page title and the unread count into the tray tooltip.
//
//   node --experimental-websocket login_tray.e2e.mjs <path of velmor-desktop-local>
// The executable must embed a web client built with VELMOR_API_BASE=http://127.0.0.1:8787.
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connectToPage } from './cdp.mjs';
import { makeProfile, startShell, waitForTrace } from './shell_process.mjs';

const executable = process.argv[2];
const here = dirname(fileURLToPath(import.meta.url));
const SERVER = 'http://127.0.0.1:8787'; // the local variant's policy admits this server
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function startFakeServer() {
  const testsDir = join(here, '..', '..');
  // In its own process group, so that stopping it also stops the runner's child process.
  const child = spawn('npx', ['tsx', 'server/main.ts', '--port', '8787'], {
    cwd: testsDir,
    stdio: ['ignore', 'pipe', 'inherit'],
    detached: true,
  });
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => String(chunk).includes('listening') && resolve());
    child.on('exit', (code) => reject(new Error(`fake server exited with ${code}`)));
  });
  return child;
}

async function control(method, path, body) {
  const response = await fetch(SERVER + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status}`);
  return response.status === 204 ? undefined : response.json();
}

async function until(page, expression, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await page.evaluate(expression))) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const server = await startFakeServer();
const profile = makeProfile();
const shell = startShell(executable, profile, { debugPort: 9346 });
let failed = false;
try {
  const me = await control('POST', '/test/users', { phone: '+996555000222', name: 'Aida' });
  const peer = await control('POST', '/test/users', { name: 'Bakyt' });
  await control('POST', '/test/chats', { id: 'c-open', title: 'Family', type: 2, members: [me.id, peer.id] });
  await control('POST', '/test/chats', { id: 'c-other', title: 'Work', type: 2, members: [me.id, peer.id] });
  await control('POST', '/test/auth/settings', { fixed_code: '1357', code_length: 4 });

  const page = await connectToPage(9346);
  await until(page, `!!document.querySelector('.auth-switch')`, 'the login page');
  // React reads typed text through the native value setter and an input event.
  await page.evaluate(`(() => {
    const type = (input, text) => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    };
    window.__type = type;
    document.querySelector('.auth-switch').click();
  })()`);
  await until(page, `!!document.querySelector('.phone-input')`, 'the phone screen');
  await page.evaluate(`(() => { __type(document.querySelector('.phone-input'), '555000222'); })()`);
  await until(page, `!document.querySelector('.auth-next').disabled`, 'a complete number');
  await page.evaluate(`document.querySelector('.auth-next').click()`);
  await until(page, `document.querySelectorAll('.code-cell').length === 4`, 'the code screen');
  await page.evaluate(`__type(document.querySelector('.code-cell'), '1357')`);
  await until(page, `!!document.querySelector('[data-page="messenger"] nav.rail')`, 'the messenger frame');
  await waitForTrace(profile, /^tray main tooltip Velmor$/);

  await until(page, `!!document.querySelector('.chat-list .row[data-chat-id="c-open"]')`, 'the chat list');
  await page.evaluate(`document.querySelector('.chat-list .row[data-chat-id="c-open"]').click()`);
  await until(page, `location.pathname === '/chat/c-open'`, 'the open chat');
  // Pushed live once the realtime connection is open, or brought by its first sync otherwise.
  await control('POST', '/test/messages', { chat_id: 'c-other', sender_id: peer.id, text: 'hello' });
  await until(page, `document.title === '(1) Velmor Web'`, 'the title "(1) Velmor Web"');
  await waitForTrace(profile, /^tray main tooltip Velmor — непрочитанных чатов: 1$/);
  console.log('ok   phone login in the shell; a pushed message reaches the title and the tray tooltip');
  page.close();
} catch (error) {
  failed = true;
  console.log(`FAIL ${String(error.stack || error)}`);
} finally {
  shell.child.kill('SIGKILL');
  process.kill(-server.pid, 'SIGTERM');
}
process.exit(failed ? 1 : 0);
