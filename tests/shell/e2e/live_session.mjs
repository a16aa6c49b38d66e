// Helpers for journeys of the local variant against the fake messaging server on port 8787: the
// server in its own process, its test controls, waiting on the page, and signing the page in with
// a session the server issued (as a login would have stored it).
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const SERVER = 'http://127.0.0.1:8787'; // the local variant's policy admits this server
const here = dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** The fake server in its own process group (stop it with `process.kill(-child.pid)`). */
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
  return child;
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
  for (;;) {
    // A navigation in between destroys the context an evaluation ran in: try again.
    if (await page.evaluate(expression).catch(() => false)) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** Stores a fresh session of the user in the page and opens `path` (a chat opens its composer). */
export async function signInAndOpen(page, userId, path) {
  const tokens = await control('POST', '/test/sessions', { user_id: userId });
  const session = JSON.stringify({
    userId,
    access: tokens.access_token,
    refresh: tokens.refresh_token,
    expiresAt: Date.now() + tokens.expires_in * 1000,
  });
  await until(page, `document.readyState === 'complete'`, 'the first page');
  await page.evaluate(`localStorage.setItem('velmor.session', ${JSON.stringify(session)}); location.assign(${JSON.stringify(path)})`);
  await sleep(300);
  await until(page, `!!document.querySelector('[data-page="messenger"]')`, 'the messenger page');
}
