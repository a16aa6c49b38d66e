// Starts the built program with a profile of its own and reads what it did from its trace file.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function makeProfile() {
  const home = mkdtempSync(join(tmpdir(), 'velmor-e2e-'));
  for (const dir of ['data', 'config', 'runtime']) mkdirSync(join(home, dir), { mode: 0o700 });
  return {
    home,
    env: {
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_RUNTIME_DIR: join(home, 'runtime'),
      VELMOR_TRACE: join(home, 'trace'),
    },
    appData: join(home, 'data', 'kg.velmor.desktop'),
    tracePath: join(home, 'trace'),
  };
}

export function traceLines(profile) {
  if (!existsSync(profile.tracePath)) return [];
  return readFileSync(profile.tracePath, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const match = /^\[(\d+)\] (.*)$/.exec(line);
      return { at: Number(match[1]), text: match[2] };
    });
}

export async function waitForTrace(profile, pattern, { after = 0, timeoutMs = 15000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const found = traceLines(profile).slice(after).find((line) => pattern.test(line.text));
    if (found) return found;
    if (Date.now() > deadline) {
      throw new Error(`no trace line matching ${pattern} within ${timeoutMs} ms:\n` +
        traceLines(profile).map((l) => l.text).join('\n'));
    }
    await sleep(50);
  }
}

export function startShell(executable, profile, { args = [], debugPort } = {}) {
  const env = { ...process.env, ...profile.env };
  if (debugPort) env.QTWEBENGINE_REMOTE_DEBUGGING = `127.0.0.1:${debugPort}`;
  const startedAt = Date.now();
  const child = spawn(executable, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, startedAt, exited, stderr: () => stderr };
}
