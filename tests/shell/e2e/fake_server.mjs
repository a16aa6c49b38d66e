// The fake messaging server for the local variant's journeys (port 8787, which the variant's
// policy admits), its test controls, and the phone login in the shell's own window.
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const SERVER = 'http://127.0.0.1:8787';
const here = dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Starts the server in a process group of its own, so that stopping it also stops the runner's child. */
export async function startFakeServer() {
  const child = spawn('npx', ['tsx', 'server/main.ts', '--port', '8787'], {
    cwd: join(here, '..', '..'),
    stdio: ['ignore', 'pipe', 'inherit'],
    detached: true,
  });
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => String(chunk).includes('listening') && resolve());
    child.on('exit', (code) => reject(new Error(`fake server exited with ${code}`)));
  });
  return { stop: () => process.kill(-child.pid, 'SIGTERM') };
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

/** Waits until `expression` is truthy in the page. */
export async function untilPage(page, expression, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await page.evaluate(expression))) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** Logs in by phone number (national digits) and the code, through the login screens. */
export async function loginByPhone(page, digits, code) {
  await untilPage(page, `!!document.querySelector('.auth-switch')`, 'the login page');
  // React reads typed text through the native value setter and an input event.
  await page.evaluate(`(() => {
    const type = (input, text) => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    };
    window.__type = type;
    document.querySelector('.auth-switch').click();
  })()`);
  await untilPage(page, `!!document.querySelector('.phone-input')`, 'the phone screen');
  await page.evaluate(`(() => { __type(document.querySelector('.phone-input'), ${JSON.stringify(digits)}); })()`);
  await untilPage(page, `!document.querySelector('.auth-next').disabled`, 'a complete number');
  await page.evaluate(`document.querySelector('.auth-next').click()`);
  await untilPage(page, `document.querySelectorAll('.code-cell').length === ${code.length}`, 'the code screen');
  await page.evaluate(`__type(document.querySelector('.code-cell'), ${JSON.stringify(code)})`);
  await untilPage(page, `!!document.querySelector('[data-page="messenger"] nav.rail')`, 'the messenger frame');
}
