// Settings and message notifications in the program (local variant) against the fake messaging
// server: the settings open without any work-account entry, the language and theme switch (the
// theme file follows), and with the window in the tray an incoming message becomes a system
// notification through the shell's bridge.
//
//   node --experimental-websocket settings_notify.e2e.mjs <path of velmor-desktop-local>
// The executable must embed a web client built with VELMOR_API_BASE=http://127.0.0.1:8787.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { connectToPage } from './cdp.mjs';
import { assertEqual, check, journey } from './checks.mjs';
import { control, phoneLogin, sleep, startFakeServer, stopShellAndServer, until } from './live_login.mjs';
import { makeProfile, startShell, traceLines, waitForTrace, x11Window } from './shell_process.mjs';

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

const server = await startFakeServer();
const profile = makeProfile();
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
    await control('POST', '/test/messages', { chat_id: 'family', sender_id: peer.id, text: 'hello' });
    await waitForTrace(profile, /^notification Family \| Bakyt: hello$/, { after: mark });
  });
  page.close();
}, () => stopShellAndServer(shell, server));
