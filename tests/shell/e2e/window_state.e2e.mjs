// The main window comes back where the user left it, under a real window manager (openbox) on a
// virtual X server: start, move, close, start again, same place; a maximized window comes back
// maximized over the same normal placement; the theme the page chose tints the next start; the
// page's full screen takes the whole screen and gives the window back as it was.
//
//   node --experimental-websocket window_state.e2e.mjs <path of velmor-desktop>
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { assert, assertEqual, check, finish, until } from './checks.mjs';
import { connectToPage } from './cdp.mjs';
import {
  makeProfile, startShell, startWindowManager, traceLines, waitForTrace, windowGeometry, x11Window,
} from './shell_process.mjs';

const executable = process.argv[2];
const DEBUG_PORT = 9348;
const profile = makeProfile();
const windowManager = await startWindowManager(profile.home);

// Starts the program and waits for its window; a --hidden start is brought forward by a second copy,
// as when the user starts the program again while it sits in the tray.
async function start({ hidden = false } = {}) {
  const mark = traceLines(profile).length;
  const shell = startShell(executable, profile, { debugPort: DEBUG_PORT, args: hidden ? ['--hidden'] : [] });
  if (hidden) {
    await waitForTrace(profile, /^setup done$/, { after: mark });
    await startShell(executable, profile).exited;
  }
  await waitForTrace(profile, /^window main shown$/, { after: mark });
  const page = await connectToPage(DEBUG_PORT);
  const bridge = (command) => page.evaluate(`window.__VELMOR_BRIDGE__.invoke(${JSON.stringify(command)})`);
  await until(async () => windowGeometry().width > 0, 'the mapped window');
  return { shell, page, bridge, mark };
}

async function closeAndEnd({ shell, page }) {
  const mark = traceLines(profile).length;
  assertEqual(x11Window('close'), '1', 'windows asked to close');
  await waitForTrace(profile, /^window state saved$/, { after: mark });  // the close saves the state
  page.close();
  shell.child.kill('SIGKILL');
  await shell.exited;
}

const savedState = () => JSON.parse(readFileSync(join(profile.appData, '.window-state.json'), 'utf8')).main;

let first = await start();
let placed;
await check('a moved window is saved by its client area', async () => {
  await first.page.evaluate(`document.documentElement.setAttribute('data-theme-mode', 'dark');
    document.documentElement.setAttribute('data-theme', 'dark'); true`);
  await waitForTrace(profile, /^window main theme dark$/, { after: first.mark });
  x11Window('move', 210, 140);
  placed = await until(() => {
    const geometry = windowGeometry();
    return geometry.frameX === 210 && geometry.frameY === 140 && geometry;
  }, 'the frame at 210, 140');
  assert(placed.y > placed.frameY, `a title bar above the client area: ${JSON.stringify(placed)}`);
  await closeAndEnd(first);
  const saved = savedState();
  assertEqual([saved.x, saved.y, saved.width, saved.height], [placed.x, placed.y, placed.width, placed.height], 'saved');
});

let second = await start();
await check('the next start puts the window where it was, tinted with the saved theme', async () => {
  const startup = traceLines(profile).slice(second.mark).map((l) => l.text);
  const setup = startup.indexOf('setup done');
  assert(startup.indexOf('window main theme dark') >= 0 && startup.indexOf('window main theme dark') < setup, startup.join('\n'));
  assert(startup.includes('window main background 10,10,10,255'), startup.join('\n'));
  const again = await until(() => {
    const geometry = windowGeometry();
    return geometry.frameX === placed.frameX && geometry.frameY === placed.frameY && geometry;
  }, `the frame back at ${placed.frameX}, ${placed.frameY} (now ${JSON.stringify(windowGeometry())})`, 5000);
  assertEqual(again, placed, 'geometry after the restart');
  assertEqual(await second.bridge('plugin:window|is_maximized'), false, 'maximized');
  await closeAndEnd(second);
});

await check('a window started hidden and brought forward later comes back at the same place', async () => {
  const shownLater = await start({ hidden: true });
  const geometry = await until(() => {
    const now = windowGeometry();
    return now.frameX === placed.frameX && now.frameY === placed.frameY && now;
  }, `the frame back at ${placed.frameX}, ${placed.frameY} (now ${JSON.stringify(windowGeometry())})`, 5000);
  assertEqual(geometry, placed, 'geometry after a hidden start');
  second = shownLater;
});

await check('a maximized window comes back maximized over the same normal placement', async () => {
  x11Window('maximize');
  await until(async () => (await second.bridge('plugin:window|is_maximized')) === true, 'the maximized window');
  await closeAndEnd(second);
  const saved = savedState();
  assertEqual([saved.maximized, saved.x, saved.y], [true, placed.x, placed.y], 'saved maximized state');
  const third = await start();
  await until(async () => (await third.bridge('plugin:window|is_maximized')) === true, 'maximized after the restart', 5000);
  const size = await third.bridge('plugin:window|inner_size');
  assert(size.width > placed.width, `maximized width ${size.width} over ${placed.width}`);
  await closeAndEnd(third);
});

await check("the page's full screen covers the screen and gives the maximized window back on Escape and on the page's exit, also to the next start", async () => {
  const fourth = await start();
  await until(async () => (await fourth.bridge('plugin:window|is_maximized')) === true, 'the maximized window', 5000);
  const maximized = windowGeometry();
  const fullScreen = async () => {
    const mark = traceLines(profile).length;
    assertEqual(await fourth.page.evaluate(`document.documentElement.requestFullscreen().then(() => 'resolved', (e) => String(e))`),
      'resolved', 'requestFullscreen');
    await waitForTrace(profile, /^window main full screen$/, { after: mark });
    await until(() => {
      const now = windowGeometry();
      return now.x === 0 && now.y === 0 && now.width === 1600 && now.height === 1000;
    }, `the window over the whole screen (now ${JSON.stringify(windowGeometry())})`, 5000);
    assertEqual(await fourth.page.evaluate('document.fullscreenElement === document.documentElement'), true, 'the page is full screen');
  };
  const backMaximized = async (how) => {
    await until(async () => (await fourth.page.evaluate('document.fullscreenElement')) === null, `the page out of full screen by ${how}`, 5000);
    await until(() => JSON.stringify(windowGeometry()) === JSON.stringify(maximized),
      `the maximized window back after ${how} (now ${JSON.stringify(windowGeometry())})`, 5000);
    assertEqual(await fourth.bridge('plugin:window|is_maximized'), true, `maximized after ${how}`);
  };
  await fullScreen();
  x11Window('key', 'Escape');
  await backMaximized('Escape');
  await fullScreen();
  await fourth.page.evaluate('document.exitFullscreen()');
  await backMaximized("the page's exit");
  // Closed while the page is full screen: the next start comes back as the user had the window.
  await fullScreen();
  await closeAndEnd(fourth);
  assertEqual([savedState().maximized, savedState().fullscreen], [true, false], 'saved state');
});

windowManager.kill('SIGTERM');
finish();
