// Helpers for journeys of the local variant against the fake messaging server on port 8787: the
// server in its own process, its test controls, waiting on the page, a phone login typed into
// the shell's own window, or a session put in place of one.
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { anyFailed } from './checks.mjs';

export const SERVER = 'http://127.0.0.1:8787'; // the local variant's policy admits this server
const here = dirname(fileURLToPath(import.meta.url));
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * The fake server in its own process group, so that stopping it (`process.kill(-child.pid)`) also
 * stops the runner's child and a LiveKit server it started (`extraArgs` = ['--livekit']).
 */
export async function startFakeServer(extraArgs = []) {
  // Its standard input stays open for as long as this process lives: if a time-out kills the
  // journey, the server sees the pipe close and frees the port for the next journey.
  const child = spawn('npx', ['tsx', 'server/main.ts', '--port', '8787', '--stop-with-stdin', ...extraArgs], {
    cwd: join(here, '..', '..'),
    stdio: ['pipe', 'pipe', 'inherit'],
    detached: true,
  });
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => String(chunk).includes('fake server listening') && resolve());
    child.on('exit', (code) => reject(new Error(`fake server exited with ${code}`)));
  });
  return child;
}

/**
 * Ends a journey of the local variant: stops the program (at once, or with `gracefully` by SIGTERM
 * so that it ends its calls and closes its files itself) and waits for it to exit, then stops the
 * fake server's process group and waits for it too, so that the port is free for the next journey.
 * After a failed check the program's own error output follows, for whoever reads the failure.
 */
export async function stopShellAndServer(shell, server, { gracefully = false } = {}) {
  if (shell) {
    shell.child.kill(gracefully ? 'SIGTERM' : 'SIGKILL');
    await shell.exited;
    if (anyFailed() && shell.stderr()) console.error(`the program's error output:\n${shell.stderr()}`);
  }
  if (server.exitCode !== null || server.signalCode !== null) return;
  const exited = new Promise((resolve) => server.once('exit', resolve));
  process.kill(-server.pid, 'SIGTERM');
  await exited;
}

export async function control(method, path, body) {
  const response = await fetch(SERVER + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status}`);
  return response.status === 204 ? undefined : response.json();
}

export async function until(page, expression, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await page.evaluate(expression))) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** Logs in on the login page by phone number (national digits) and the fixed code of the server. */
export async function phoneLogin(page, digits, code) {
  await control('POST', '/test/auth/settings', { fixed_code: code, code_length: code.length });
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
  await page.evaluate(`__type(document.querySelector('.phone-input'), ${JSON.stringify(digits)})`);
  await until(page, `!document.querySelector('.auth-next').disabled`, 'a complete number');
  await page.evaluate(`document.querySelector('.auth-next').click()`);
  await until(page, `document.querySelectorAll('.code-cell').length === ${code.length}`, 'the code screen');
  await page.evaluate(`__type(document.querySelector('.code-cell'), ${JSON.stringify(code)})`);
  await until(page, `!!document.querySelector('[data-page="messenger"] nav.rail')`, 'the messenger frame');
}

/** A session the server issued to `userId`, as the page keeps it in its storage ("velmor.session"). */
export async function sessionFor(userId) {
  const tokens = await control('POST', '/test/sessions', { user_id: userId });
  return JSON.stringify({
    userId,
    access: tokens.access_token,
    refresh: tokens.refresh_token,
    expiresAt: Date.now() + tokens.expires_in * 1000,
  });
}

/**
 * Signs the page in as a login would have left it (a session the server issued, in the page's
 * storage) and opens `path`, without typing a login; for journeys about what comes after.
 */
export async function signInAndOpen(page, userId, path) {
  const session = await sessionFor(userId);
  await until(page, `document.readyState === 'complete'`, 'the first page');
  await page.evaluate(`localStorage.setItem('velmor.session', ${JSON.stringify(session)}); location.assign(${JSON.stringify(path)})`);
  // The evaluations in between may meet the old document going away.
  const deadline = Date.now() + 15000;
  while (!(await page.evaluate(`!!document.querySelector('[data-page="messenger"]')`).catch(() => false))) {
    if (Date.now() > deadline) throw new Error('timed out waiting for the messenger page');
    await sleep(100);
  }
}
