// End-to-end encryption between the program and a second user in Chromium, through the screens:
// the user logs in by phone in the shell's window; the peer, in Debian's Chromium, runs the same
// local build of the messenger page. The peer's first message creates the chat's group; the
// program's device joins it and the user reads the message in the conversation view and answers
// in the composer; the peer reads the answer. The server keeps ciphertext only.
//
//   node --experimental-websocket e2ee.e2e.mjs <path of velmor-desktop-local>
// Remote debugging: 9354 (the program); Chromium is driven over a pipe.
import { connectToPage } from './cdp.mjs';
import { assert, check, journey, until } from './checks.mjs';
import { encryptedChatWithPeer, launchChromium, openSignedIn, serveLocalBuild } from './chromium_peer.mjs';
import { control, phoneLogin, startFakeServer, stopShellAndServer, until as untilPage } from './live_login.mjs';
import { makeProfile, startShell } from './shell_process.mjs';

const executable = process.argv[2];

/** The stored messages of a chat on the server, content decoded. */
async function storedRows(chatId) {
  const { messages } = await control('GET', `/test/chats/${chatId}`);
  return messages.map((m) => ({ seq: Number(m.seq), type: m.content_type, content: Buffer.from(m.content ?? '', 'base64') }));
}

/** An expression true once the conversation view shows a message with this text. */
const shows = (text) =>
  `[...document.querySelectorAll('.tile .msg-text')].some((el) => el.textContent === ${JSON.stringify(text)})`;

const server = await startFakeServer();
const profile = makeProfile();
let shell;
let browser;
let site;
await journey(async () => {
  const { me, peer, chatId, published } = await encryptedChatWithPeer('+996555000444');
  shell = startShell(executable, profile, { debugPort: 9354 });
  browser = await launchChromium(profile);
  site = await serveLocalBuild();
  const app = await connectToPage(9354);

  await check('the user logs in in the program and its encryption device is published', async () => {
    await phoneLogin(app, '555000444', '2468');
    await until(() => published(me.id), "the program's device on the server", 20000);
  });

  let other;
  await check('the peer in Chromium writes first in the composer: the user opens the chat and reads it', async () => {
    other = await openSignedIn(browser, peer.id, `${site.url}/chat/${chatId}`);
    await until(() => published(peer.id), "the peer's device on the server", 20000);
    const field = other.getByRole('textbox', { name: 'Message' });
    await field.fill('salam from Chromium');
    await field.press('Enter');
    await other.locator('.tile.out[data-seq]', { hasText: 'salam from Chromium' }).waitFor();
    const rows = await storedRows(chatId);
    assert(rows.at(-1).type === 'CONTENT_TYPE_MLS', `the stored message is sealed: ${rows.at(-1).type}`);

    const row = `document.querySelector('.chat-list .row[data-chat-id=${JSON.stringify(chatId)}]')`;
    await untilPage(app, `!!${row}`, 'the chat in the list');
    await app.evaluate(`${row}.click()`);
    await untilPage(app, shows('salam from Chromium'), 'the message in the conversation view', 20000);
  });

  await check('the user answers in the composer: the peer reads it', async () => {
    await untilPage(app, `!!document.querySelector('.composer-field')`, 'the composer');
    await app.evaluate(`document.querySelector('.composer-field').focus()`);
    // Typed and sent as key input to the web view.
    await app.send('Input.insertText', { text: 'salam from the program' });
    for (const type of ['keyDown', 'keyUp']) {
      await app.send('Input.dispatchKeyEvent', { type, key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, nativeVirtualKeyCode: 13 });
    }
    await other.locator('.tile:not(.out) .msg-text', { hasText: 'salam from the program' }).waitFor({ timeout: 30000 });
    const answer = (await storedRows(chatId)).at(-1);
    assert(answer.type === 'CONTENT_TYPE_MLS', `the answer is sealed: ${answer.type}`);
    await untilPage(app, `!!document.querySelector('.tile.out[data-seq="${answer.seq}"]')`, 'the answer confirmed in the program');
  });

  await check('the server holds neither text', async () => {
    const held = (await storedRows(chatId)).map((row) => row.content.toString('latin1'));
    for (const text of ['salam from Chromium', 'salam from the program']) assert(!held.some((h) => h.includes(text)), `"${text}" stored in the clear`);
  });
  app.close();
}, async () => {
  await browser?.close();
  await site?.close();
  await stopShellAndServer(shell, server);
});
