// Starts the built program with a profile of its own, reads what it did from its trace file, and
// acts on its window through the X server as a user would.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

// A fake microphone and camera for the program's web engine (Chromium 102 inside Qt 6.4), for
// journeys that record voice notes or place calls. The engine reads Chromium switches from
// QTWEBENGINE_CHROMIUM_FLAGS (the program appends its own to what is there):
//   --use-fake-device-for-media-stream      a fake "Fake Default Audio Input" (a beep every second)
//                                           and a fake camera "fake_device_0" (a moving test picture)
//   --use-file-for-fake-audio-capture=PATH  optional: the fake microphone plays this WAV file instead
// The program still answers every permission request itself (only its own page gets the devices).
// Never add --use-fake-ui-for-media-stream: it grants every request inside the engine, past that answer.
export const FAKE_MEDIA_DEVICES = '--use-fake-device-for-media-stream';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function makeProfile() {
  const home = mkdtempSync(join(tmpdir(), 'velmor-e2e-'));
  process.on('exit', () => rmSync(home, { recursive: true, force: true }));
  for (const dir of ['data', 'config', 'runtime']) mkdirSync(join(home, dir), { mode: 0o700 });
  return {
    home,
    env: {
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_RUNTIME_DIR: join(home, 'runtime'),
      VELMOR_TRACE: join(home, 'trace'),
      // A session bus that is not there: no notification service answers, as on a bare machine.
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(home, 'runtime', 'no-bus')}`,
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

export function startShell(executable, profile, { args = [], debugPort, fakeMedia = false } = {}) {
  const env = { ...process.env, ...profile.env };
  if (debugPort) env.QTWEBENGINE_REMOTE_DEBUGGING = `127.0.0.1:${debugPort}`;
  if (fakeMedia) env.QTWEBENGINE_CHROMIUM_FLAGS = `${env.QTWEBENGINE_CHROMIUM_FLAGS ?? ''} ${FAKE_MEDIA_DEVICES}`.trim();
  const startedAt = Date.now();
  const child = spawn(executable, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, startedAt, exited, stderr: () => stderr };
}

// x11_window.py: close, move X Y, maximize, key, type or geometry of the windows titled `title`.
export function x11WindowTitled(title, command, ...args) {
  return execFileSync('/usr/bin/python3', [join(here, 'x11_window.py'), command, title, ...args.map(String)], {
    encoding: 'utf8',
  }).trim();
}

// Clicks the message balloon of the tray icon, as a user does; the number of balloons clicked.
export const clickTrayMessage = () =>
  execFileSync('/usr/bin/python3', [join(here, 'x11_desktop.py'), 'click-message'], { encoding: 'utf8' }).trim();

// The same for the program's main window, titled "Velmor".
export const x11Window = (command, ...args) => x11WindowTitled('Velmor', command, ...args);

// The client area and frame of the main window: { x, y, width, height, frameX, frameY }.
export function windowGeometry() {
  const [x, y, width, height, frameX, frameY] = x11Window('geometry').split(/\s+/).map(Number);
  return { x, y, width, height, frameX, frameY };
}

// Starts Debian's openbox on the display (a real window manager: frames, title bars, maximizing)
// with a home of its own, and waits until it manages the screen.
export async function startWindowManager(home) {
  const child = spawn('openbox', ['--sm-disable'], { env: { ...process.env, HOME: home }, stdio: 'ignore' });
  const deadline = Date.now() + 10000;
  while (!execFileSync('/usr/bin/python3', [join(here, 'x11_window.py'), 'wm', '-'], { encoding: 'utf8' }).trim()) {
    if (Date.now() > deadline) throw new Error('openbox did not start');
    await sleep(100);
  }
  return child;
}

// x11_desktop.py: what the desktop around the program holds.
const desktop = (...args) => execFileSync('/usr/bin/python3', [join(here, 'x11_desktop.py'), ...args], { encoding: 'utf8' });

/** The text on the X server's clipboard (empty when nothing holds it). */
export const clipboardText = () => desktop('clipboard');

/**
 * A system tray on the display, as a desktop panel offers one (it shows no icons): the program
 * then closes its window to the tray. Without it, closing the window quits the program.
 */
export async function startTray() {
  const child = spawn('/usr/bin/python3', [join(here, 'x11_desktop.py'), 'tray'], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => String(chunk).includes('tray') && resolve());
    child.on('exit', (code) => reject(new Error(`the tray ended with ${code}`)));
  });
  process.on('exit', () => child.kill());
  return child;
}
