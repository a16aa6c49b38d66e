// Settings and message notifications in the program (local variant) against the fake messaging
// server: the settings open without any work-account entry, the language and theme switch (the
// theme file follows), and with the window in the tray an incoming message becomes a system
// notification through the shell's bridge: pushed live, the first of a chat the page does not
// know yet, and one that came while the realtime connection was down.
//
//   node --experimental-websocket settings_notify.e2e.mjs <path of velmor-desktop-local>
// The executable must embed a web client built with VELMOR_API_BASE=http://127.0.0.1:8787.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { connectToPage } from './cdp.mjs';
import { assertEqual, check, journey } from './checks.mjs';
import { control, phoneLogin, sleep, startFakeServer, stopShellAndServer, until } from './live_login.mjs';
import { clickTrayMessage, makeProfile, startShell, startTray, traceLines, waitForTrace, x11Window } from './shell_process.mjs';

const executable = process.argv[2];
const DEBUG_PORT = 9360;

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

/** Until the user's page has its realtime connection open, so that a message is pushed to it. */
async function untilOnline(userId, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (((await control('GET', '/test/stats')).sockets[userId] ?? 0) === 0) {
    if (Date.now() > deadline) throw new Error('the page never opened its realtime connection');
    await sleep(100);
  }
}

const server = await startFakeServer();
const profile = makeProfile();
// The desktop offers a tray, to which the closed window goes.
const tray = await startTray();
const shell = startShell(executable, profile, { debugPort: DEBUG_PORT });
await journey(async () => {
  const me = await control('POST', '/test/users', { phone: '+996555000333', name: 'Aida' });
  const peer = await control('POST', '/test/users', { name: 'Bakyt' });
  await control('POST', '/test/chats', { id: 'family', title: 'Family', type: 2, members: [me.id, peer.id] });

  const page = await connectToPage(DEBUG_PORT);
  await phoneLogin(page, '555000333', '1357');

  await check('the settings open in the shell without work-account entries', async () => {
    // In the shell there is no control panel, so no work-account entry anywhere.
    await page.evaluate(`document.querySelector('.rail-menu').click()`);
    await until(page, `!!document.querySelector('[data-screen="settings"]')`, 'the settings panel');
    assertEqual(
      await page.evaluate(`[!!document.querySelector('.account-switcher'), !!document.querySelector('.account-row, .account-add-row')]`),
      [false, false],
      'switcher and accounts card in the shell',
    );
  });

  await check('the language switches to Russian', async () => {
    await until(page, clickText('.seg[role="radiogroup"] button', 'RU'), 'the language switch');
    await until(page, `document.documentElement.lang === 'ru' && document.querySelector('.settings-panel h3').textContent === 'Настройки'`, 'Russian');
    assertEqual(await page.evaluate(`localStorage.getItem('velmor.locale')`), 'ru', 'stored language');
  });

  await check('the theme switches and the theme file follows', async () => {
    const themeFile = join(profile.appData, 'theme');
    await until(page, clickText('.seg[role="radiogroup"] button', 'Тёмная'), 'the theme switch');
    await untilFile(themeFile, 'dark:dark');
    await until(page, clickText('.seg[role="radiogroup"] button', 'Светлая'), 'the theme switch');
    await untilFile(themeFile, 'light:light');
  });

  await check('a message arriving while the window is in the tray shows a system notification', async () => {
    // Closed to the tray the page is hidden; an incoming message becomes a system notification.
    await until(page, `!!document.querySelector('.chat-list .row[data-chat-id="family"]')`, 'the chat list');
    const mark = traceLines(profile).length;
    assertEqual(x11Window('close'), '1', 'windows asked to close');
    await waitForTrace(profile, /^window main hidden$/, { after: mark });
    await until(page, `document.visibilityState === 'hidden'`, 'the page to be hidden in the tray');
    await untilOnline(me.id);
    await control('POST', '/test/messages', { chat_id: 'family', sender_id: peer.id, text: 'hello' });
    await waitForTrace(profile, /^notification Family \| Bakyt: hello$/, { after: mark });
  });

  await check('a click on the notification shows the window with that chat open', async () => {
    const mark = traceLines(profile).length;
    assertEqual(await page.evaluate(`location.pathname.includes('family')`), false, 'the chat is not open yet');
    assertEqual(clickTrayMessage(), '1', 'message balloons clicked');
    await waitForTrace(profile, /^window main shown$/, { after: mark });
    await until(page, `document.visibilityState === 'visible'`, 'the page to be visible');
    await until(page, `location.pathname.includes('family')`, 'the chat to open');
    // Back to the tray for the notifications that follow.
    const hidden = traceLines(profile).length;
    assertEqual(x11Window('close'), '1', 'windows asked to close');
    await waitForTrace(profile, /^window main hidden$/, { after: hidden });
    await until(page, `document.visibilityState === 'hidden'`, 'the page to be hidden in the tray');
  });

  await check('the first message of a chat the page does not know yet shows a notification', async () => {
    const mark = traceLines(profile).length;
    const stranger = await control('POST', '/test/users', { name: 'Chynara' });
    await control('POST', '/test/chats', { id: 'neighbours', title: 'Neighbours', type: 2, members: [me.id, stranger.id] });
    await control('POST', '/test/messages', { chat_id: 'neighbours', sender_id: stranger.id, text: 'hi there' });
    await waitForTrace(profile, /^notification Neighbours \| Chynara: hi there$/, { after: mark, timeoutMs: 30000 });
  });

  await check('a message that came while the connection was down shows a notification after the reconnection', async () => {
    const mark = traceLines(profile).length;
    await control('POST', '/test/messages', { chat_id: 'family', sender_id: peer.id, text: 'while you were away', push: false });
    await control('POST', '/test/drop-sockets', { user_id: me.id });
    await waitForTrace(profile, /^notification Family \| Bakyt: while you were away$/, { after: mark, timeoutMs: 30000 });
  });
  page.close();
}, async () => {
  await stopShellAndServer(shell, server);
  tray.kill();
});
