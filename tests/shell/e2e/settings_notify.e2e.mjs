// Settings and message notifications in the program (local variant) against the fake messaging
// server: the settings open without any work-account entry, the language and theme switch (the
// theme file follows), and with the window in the tray an incoming message becomes a system
// notification through the shell's bridge.
//
//   node --experimental-websocket settings_notify.e2e.mjs <path of velmor-desktop-local>
// The executable must embed a web client built with VELMOR_API_BASE=http://127.0.0.1:8787.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connectToPage } from './cdp.mjs';
import { assertEqual, sleep } from './checks.mjs';
import { makeProfile, startShell, traceLines, waitForTrace, x11Window } from './shell_process.mjs';

const executable = process.argv[2];
const here = dirname(fileURLToPath(import.meta.url));
const SERVER = 'http://127.0.0.1:8787'; // the local variant's policy admits this server
const DEBUG_PORT = 9360;

async function startFakeServer() {
  const child = spawn('npx', ['tsx', 'server/main.ts', '--port', '8787'], {
    cwd: join(here, '..', '..'),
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

async function untilFile(path, content, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (!existsSync(path) || readFileSync(path, 'utf8') !== content) {
    if (Date.now() > deadline) throw new Error(`${path} never read ${JSON.stringify(content)}`);
    await sleep(50);
  }
}

/** A click on the button of a settings control, found by its text. */
const clickText = (scope, text) => `(() => {
  const button = [...document.querySelectorAll(${JSON.stringify(scope)})].find((b) => b.textContent.trim() === ${JSON.stringify(text)});
  if (!button) return false;
  button.click();
  return true;
})()`;

async function logIn(page, localNumber, code) {
  await until(page, `!!document.querySelector('.auth-switch')`, 'the login page');
  // React reads typed text through the native value setter and an input event.
  await page.evaluate(`(() => {
    window.__type = (input, text) => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    };
    document.querySelector('.auth-switch').click();
  })()`);
  await until(page, `!!document.querySelector('.phone-input')`, 'the phone screen');
  await page.evaluate(`__type(document.querySelector('.phone-input'), ${JSON.stringify(localNumber)})`);
  await until(page, `!document.querySelector('.auth-next').disabled`, 'a complete number');
  await page.evaluate(`document.querySelector('.auth-next').click()`);
  await until(page, `document.querySelectorAll('.code-cell').length === ${code.length}`, 'the code screen');
  await page.evaluate(`__type(document.querySelector('.code-cell'), ${JSON.stringify(code)})`);
  await until(page, `!!document.querySelector('[data-page="messenger"] nav.rail')`, 'the messenger frame');
}

const server = await startFakeServer();
const profile = makeProfile();
const shell = startShell(executable, profile, { debugPort: DEBUG_PORT });
let failed = false;
try {
  const me = await control('POST', '/test/users', { phone: '+996555000333', name: 'Aida' });
  const peer = await control('POST', '/test/users', { name: 'Bakyt' });
  await control('POST', '/test/chats', { id: 'family', title: 'Family', type: 2, members: [me.id, peer.id] });
  await control('POST', '/test/auth/settings', { fixed_code: '1357', code_length: 4 });

  const page = await connectToPage(DEBUG_PORT);
  await logIn(page, '555000333', '1357');

  // The settings open; in the shell there is no control panel, so no work-account entry anywhere.
  await page.evaluate(`document.querySelector('.rail-menu').click()`);
  await until(page, `!!document.querySelector('[data-screen="settings"]')`, 'the settings panel');
  assertEqual(
    await page.evaluate(`[!!document.querySelector('.account-switcher'), !!document.querySelector('.account-row, .account-add-row')]`),
    [false, false],
    'switcher and accounts card in the shell',
  );
  console.log('ok   the settings open in the shell without work-account entries');

  await until(page, clickText('.seg[role="radiogroup"] button', 'RU'), 'the language switch');
  await until(page, `document.documentElement.lang === 'ru' && document.querySelector('.settings-panel h3').textContent === 'Настройки'`, 'Russian');
  assertEqual(await page.evaluate(`localStorage.getItem('velmor.locale')`), 'ru', 'stored language');
  console.log('ok   the language switches to Russian');

  const themeFile = join(profile.appData, 'theme');
  await until(page, clickText('.seg[role="radiogroup"] button', 'Тёмная'), 'the theme switch');
  await untilFile(themeFile, 'dark:dark');
  await until(page, clickText('.seg[role="radiogroup"] button', 'Светлая'), 'the theme switch');
  await untilFile(themeFile, 'light:light');
  console.log('ok   the theme switches and the theme file follows');

  // Closed to the tray the page is hidden; an incoming message becomes a system notification.
  await until(page, `!!document.querySelector('.chat-list .row[data-chat-id="family"]')`, 'the chat list');
  const mark = traceLines(profile).length;
  assertEqual(x11Window('close'), '1', 'windows asked to close');
  await waitForTrace(profile, /^window main hidden$/, { after: mark });
  await until(page, `document.visibilityState === 'hidden'`, 'the page to be hidden in the tray');
  await control('POST', '/test/messages', { chat_id: 'family', sender_id: peer.id, text: 'hello' });
  await waitForTrace(profile, /^notification Family \| Bakyt: hello$/, { after: mark });
  console.log('ok   a message arriving while the window is in the tray shows a system notification');
  page.close();
} catch (error) {
  failed = true;
  console.log(`FAIL ${String(error.stack || error)}`);
} finally {
  shell.child.kill('SIGKILL');
  process.kill(-server.pid, 'SIGTERM');
}
process.exit(failed ? 1 : 0);
