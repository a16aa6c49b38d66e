// The world of `./scripts/run.sh --local` in the program: the fake server seeded as the try-out
// starts it (main.ts --seed), the seeded user logs in by phone in the shell's window, and what the
// user writes to a seeded person through the composer goes out encrypted: the program's device
// joins the chat's group, which the person's device made, and the server keeps ciphertext only.
//
//   node --experimental-websocket try_out.e2e.mjs <path of velmor-desktop-local>
// Remote debugging: 9374.
import { connectToPage } from './cdp.mjs';
import { assert, check, journey } from './checks.mjs';
import { control, phoneLogin, startFakeServer, stopShellAndServer, until } from './live_login.mjs';
import { makeProfile, startShell } from './shell_process.mjs';

const executable = process.argv[2];
const DEBUG_PORT = 9374;
const SEEDED_NUMBER = '555123456'; // the seeded user's national digits (tests/server/localWorld.ts)
const TEXT = 'Salam, Bakyt! Sent from the try-out';

const server = await startFakeServer(['--seed']);
const profile = makeProfile();
const shell = startShell(executable, profile, { debugPort: DEBUG_PORT });
await journey(async () => {
  const page = await connectToPage(DEBUG_PORT);
  await phoneLogin(page, SEEDED_NUMBER, '2468');

  await check("a message to a seeded person goes out encrypted in the chat's group", async () => {
    const row = `[...document.querySelectorAll('.chat-list button.row')].find((r) => r.querySelector('.row-name')?.textContent === 'Bakyt Osmonov')`;
    await until(page, `!!${row}`, "Bakyt's chat in the list", 20000);
    const chatId = await page.evaluate(`${row}.dataset.chatId`);
    await page.evaluate(`${row}.click()`);
    await until(page, `!!document.querySelector('.composer-field')`, 'the composer');
    await page.evaluate(`document.querySelector('.composer-field').focus()`);
    await page.send('Input.insertText', { text: TEXT });
    for (const type of ['keyDown', 'keyUp']) {
      await page.send('Input.dispatchKeyEvent', { type, key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, nativeVirtualKeyCode: 13 });
    }
    const stored = async () => (await control('GET', `/test/chats/${chatId}`)).messages;
    const sent = async () => (await stored()).filter((m) => m.content_type === 'CONTENT_TYPE_MLS');
    const deadline = Date.now() + 30000;
    while ((await sent()).length === 0) {
      assert(Date.now() < deadline, `no sealed message in the chat: ${(await stored()).map((m) => m.content_type).join(', ')}`);
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    const [message] = await sent();
    await until(page, `!!document.querySelector('.tile.out[data-seq="${Number(message.seq)}"]')`, 'the message confirmed in the program', 20000);
    const held = (await stored()).map((m) => Buffer.from(m.content ?? '', 'base64').toString('latin1'));
    assert(!held.some((text) => text.includes(TEXT)), 'the text is stored in the clear');
    const state = await control('GET', `/test/mls/chats/${chatId}`);
    assert(state.group?.members.length === 2, `the group holds Bakyt's device and the program's: ${JSON.stringify(state.group)}`);
  });
  page.close();
}, () => stopShellAndServer(shell, server));
