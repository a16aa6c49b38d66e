// The program on a desktop without a tray (a bare window manager): closing the window quits it,
// since a hidden window could never come back; and however it ends, closed, by TERM (a session's
// end, `kill`) or by INT (Ctrl-C in a terminal), it removes its single-instance socket and lock
// file, so that the next start finds nothing of it and starts afresh.
//
//   node --experimental-websocket no_tray.e2e.mjs <path of velmor-desktop>
import { mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { assert, assertEqual, check, finish, until } from './checks.mjs';
import {
  makeProfile, startShell, startWindowManager, traceLines, waitForTrace, windowGeometry, x11Window,
} from './shell_process.mjs';

const executable = process.argv[2];
const IDENTIFIER = 'kg.velmor.desktop';
const profile = makeProfile();
// The program's temporary folder is the profile's own, so that only this run's files are there.
profile.env.TMPDIR = join(profile.home, 'tmp');
mkdirSync(profile.env.TMPDIR, { mode: 0o700 });
const windowManager = await startWindowManager(profile.home);

/** The single-instance files of the program (socket and lock) in its temporary and runtime folders. */
const instanceFiles = () =>
  [profile.env.TMPDIR, profile.env.XDG_RUNTIME_DIR].flatMap((folder) =>
    readdirSync(folder).filter((name) => name.includes(IDENTIFIER)).map((name) => join(folder, name)));

/** Starts the program and waits for its window and its single-instance files. */
async function start() {
  const mark = traceLines(profile).length;
  const shell = startShell(executable, profile);
  await waitForTrace(profile, /^window main shown$/, { after: mark });
  // Shown by the program is not yet mapped by the X server and its window manager.
  await until(async () => windowGeometry().width > 0, 'the mapped window');
  assert(instanceFiles().length > 0, 'the running copy holds a socket and a lock file');
  return { shell, mark };
}

/** Waits (bounded) for the program to end; answers its exit. */
async function ended(shell) {
  const timeout = new Promise((resolve) => setTimeout(() => resolve(null), 15000));
  const exit = await Promise.race([shell.exited, timeout]);
  if (!exit) {
    shell.child.kill('SIGKILL');
    throw new Error('the program did not end within 15 s');
  }
  return exit;
}

await check('without a tray, closing the window quits the program and leaves no instance files', async () => {
  const { shell, mark } = await start();
  assertEqual(x11Window('close'), '1', 'windows asked to close');
  assertEqual(await ended(shell), { code: 0, signal: null }, 'exit');
  assert(traceLines(profile).slice(mark).some((line) => line.text === 'exit 0'), 'the program quit by itself');
  assert(!traceLines(profile).slice(mark).some((line) => line.text === 'window main hidden'), 'the window was hidden');
  assertEqual(instanceFiles(), [], 'files left behind');
});

for (const [name, number] of [['SIGTERM', 15], ['SIGINT', 2]]) {
  await check(`${name} quits cleanly: the window state is saved, no instance files are left`, async () => {
    const { shell, mark } = await start();
    shell.child.kill(name);
    assertEqual(await ended(shell), { code: 0, signal: null }, 'exit');
    const lines = traceLines(profile).slice(mark).map((line) => line.text);
    for (const expected of [`signal ${number}`, 'window state saved', 'exit 0']) {
      assert(lines.includes(expected), `trace "${expected}" in:\n${lines.join('\n')}`);
    }
    assertEqual(instanceFiles(), [], 'files left behind');
  });
}

windowManager.kill();
finish();
