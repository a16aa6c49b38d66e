// End-to-end test of the local variant against the fake messaging server: log in by phone number
// in the shell's own window, then a message pushed into a chat that is not open puts "(1)" in the
// page title and the unread count into the tray tooltip.
//
//   node --experimental-websocket login_tray.e2e.mjs <path of velmor-desktop-local>
// The executable must embed a web client built with VELMOR_API_BASE=http://127.0.0.1:8787.
import { connectToPage } from './cdp.mjs';
import { check, journey } from './checks.mjs';
import { control, phoneLogin, startFakeServer, stopShellAndServer, until } from './live_login.mjs';
import { makeProfile, startShell, waitForTrace } from './shell_process.mjs';

const executable = process.argv[2];

const server = await startFakeServer();
const profile = makeProfile();
const shell = startShell(executable, profile, { debugPort: 9346 });
await journey(async () => {
  const me = await control('POST', '/test/users', { phone: '+996555000222', name: 'Aida' });
  const peer = await control('POST', '/test/users', { name: 'Bakyt' });
  await control('POST', '/test/chats', { id: 'c-open', title: 'Family', type: 2, members: [me.id, peer.id] });
  await control('POST', '/test/chats', { id: 'c-other', title: 'Work', type: 2, members: [me.id, peer.id] });

  const page = await connectToPage(9346);
  await check('phone login in the shell; the tray tooltip reads "Velmor"', async () => {
    await phoneLogin(page, '555000222', '1357');
    await waitForTrace(profile, /^tray main tooltip Velmor$/);
  });

  await check('a message pushed into a chat that is not open reaches the title and the tray tooltip', async () => {
    await until(page, `!!document.querySelector('.chat-list .row[data-chat-id="c-open"]')`, 'the chat list');
    await page.evaluate(`document.querySelector('.chat-list .row[data-chat-id="c-open"]').click()`);
    await until(page, `location.pathname === '/chat/c-open'`, 'the open chat');
    // Pushed live once the realtime connection is open, or brought by its first sync otherwise.
    await control('POST', '/test/messages', { chat_id: 'c-other', sender_id: peer.id, text: 'hello' });
    await until(page, `document.title === '(1) Velmor Web'`, 'the title "(1) Velmor Web"');
    await waitForTrace(profile, /^tray main tooltip Velmor — непрочитанных чатов: 1$/);
  });
  page.close();
}, () => stopShellAndServer(shell, server));
