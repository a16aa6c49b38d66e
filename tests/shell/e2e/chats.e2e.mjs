// End-to-end journey of the local variant: log in by phone number in the shell's own window and
// see the seeded chats in their order, the pinned one on top.
//
//   node --experimental-websocket chats.e2e.mjs <path of velmor-desktop-local>
// The executable must embed a web client built with VELMOR_API_BASE=http://127.0.0.1:8787.
import { connectToPage } from './cdp.mjs';
import { assertEqual, check, journey } from './checks.mjs';
import { control, phoneLogin, startFakeServer, stopShellAndServer, until } from './live_login.mjs';
import { makeProfile, startShell } from './shell_process.mjs';

const executable = process.argv[2];
const DEBUG_PORT = 9350;
const CHATS = 60;

const server = await startFakeServer();
const profile = makeProfile();
const shell = startShell(executable, profile, { debugPort: DEBUG_PORT });
await journey(async () => {
  const me = await control('POST', '/test/users', { phone: '+996555000333', name: 'Aida' });
  const { chat_ids: chatIds } = await control('POST', '/test/seed-chats', { user_id: me.id, count: CHATS, messages_per_chat: 5 });
  await control('POST', '/test/chat-flags', { chat_id: chatIds[42], user_id: me.id, pinned_at_ms: Date.now() });

  const page = await connectToPage(DEBUG_PORT);
  await check(`phone login in the shell shows the ${CHATS} seeded chats in order, the pinned one on top`, async () => {
    await phoneLogin(page, '555000333', '4321');
    const rowIds = `[...document.querySelectorAll('.chat-list button.row[data-chat-id]')].map((row) => row.dataset.chatId)`;
    await until(page, `${rowIds}.length > 5`, 'the chat rows');
    assertEqual(await page.evaluate(`${rowIds}.slice(0, 4)`), [chatIds[42], chatIds[0], chatIds[1], chatIds[2]], 'the top rows');
    // The list renders the rows in view; at the end of its scroll is the oldest chat.
    await page.evaluate(`(() => { const list = document.querySelector('.chat-list'); list.scrollTo(0, list.scrollHeight); })()`);
    await until(page, `${rowIds}.at(-1) === ${JSON.stringify(chatIds[CHATS - 1])}`, 'the oldest chat at the end of the list');
    await page.evaluate(`document.querySelector('.chat-list').scrollTo(0, 0)`);
    // The newest messages arrive with the first sync.
    await until(
      page,
      `document.querySelector('.chat-list .row[data-chat-id="${chatIds[0]}"] .row-preview')?.textContent === 'Peer 0 says hello'`,
      'the last message in the first row',
    );
  });
  page.close();
}, () => stopShellAndServer(shell, server));
