// The message menu in the program, in the try-out's seeded world (main.ts --seed): Copy puts the
// message's text on the system clipboard, and a message forwarded to another chat shows there at
// once, as a sent message does (the server's push skips the sending connection).
//
//   node --experimental-websocket message_actions.e2e.mjs <path of velmor-desktop-local>
// Remote debugging: 9376.
import { connectToPage } from './cdp.mjs';
import { assert, check, journey, until as untilTrue } from './checks.mjs';
import { control, phoneLogin, startFakeServer, stopShellAndServer, until } from './live_login.mjs';
import { clipboardText, makeProfile, startShell, startWindowManager } from './shell_process.mjs';

const executable = process.argv[2];
const DEBUG_PORT = 9376;
const SEEDED_NUMBER = '555123456'; // the seeded user's national digits (tests/server/localWorld.ts)
const TEXT = 'Just got home. The pass was covered in snow 🏔️'; // Bakyt's seeded message
// The menu's entries in the interface's first language, Kyrgyz.
const COPY = 'Көчүрүү';
const FORWARD = 'Багыттоо';

const server = await startFakeServer(['--seed']);
const profile = makeProfile();
// A window manager gives the program's window the focus, which the page's clipboard access needs.
const windowManager = await startWindowManager(profile.home);
const shell = startShell(executable, profile, { debugPort: DEBUG_PORT });
await journey(async () => {
  const page = await connectToPage(DEBUG_PORT);
  await phoneLogin(page, SEEDED_NUMBER, '2468');
  const rowOf = (name) =>
    `[...document.querySelectorAll('.chat-list button.row')].find((r) => r.querySelector('.row-name')?.textContent === ${JSON.stringify(name)})`;
  await until(page, `!!${rowOf('Bakyt Osmonov')} && !!${rowOf('Cholpon Ismailova')}`, 'the seeded chats', 20000);
  const cholpon = await page.evaluate(`${rowOf('Cholpon Ismailova')}.dataset.chatId`);
  await page.evaluate(`${rowOf('Bakyt Osmonov')}.click()`);
  const tile = `[...document.querySelectorAll('.tile[data-seq]')].find((t) => t.querySelector('.bubble')?.textContent.includes(${JSON.stringify(TEXT)}))`;
  await until(page, `!!${tile}`, "Bakyt's message", 20000);

  // A right click on the message, as the mouse gives it, then an entry of the menu.
  const fromMenu = async (entry) => {
    const { x, y } = await page.evaluate(`(() => { const box = ${tile}.querySelector('.bubble').getBoundingClientRect();
      return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) }; })()`);
    for (const type of ['mousePressed', 'mouseReleased']) {
      await page.send('Input.dispatchMouseEvent', { type, x, y, button: 'right', buttons: type === 'mousePressed' ? 2 : 0, clickCount: 1 });
    }
    const item = `[...document.querySelectorAll('.msg-menu-item')].find((b) => b.textContent.trim() === ${JSON.stringify(entry)})`;
    await until(page, `!!${item}`, `the menu's entry ${entry}`);
    await page.evaluate(`${item}.click()`);
  };

  await check("Copy puts the message's text on the system clipboard", async () => {
    await fromMenu(COPY);
    await untilTrue(() => clipboardText() === TEXT, `the text on the clipboard (it holds ${JSON.stringify(clipboardText())})`, 10000);
  });

  await check('a forwarded message shows at once in the chat it went to, and in that chat\'s row', async () => {
    const held = async () => (await control('GET', `/test/chats/${cholpon}`)).messages.length;
    const before = await held();
    await fromMenu(FORWARD);
    await until(page, `!!document.querySelector('.forward-dialog .forward-list .row[data-chat-id="${cholpon}"]')`, 'the forward dialog');
    await page.evaluate(`document.querySelector('.forward-dialog .forward-list .row[data-chat-id="${cholpon}"]').click()`);
    await page.evaluate(`document.querySelector('.forward-dialog .dialog-foot .btn-primary').click()`);
    await untilTrue(async () => (await held()) > before, 'the copy on the server');
    const forwarded = `[...document.querySelectorAll('.tile.out[data-seq]')].find((t) =>
      t.querySelector('.forwarded-mark') && t.querySelector('.bubble').textContent.includes(${JSON.stringify(TEXT)}))`;
    // The program opened the target chat; nothing else happens that could bring the copy in.
    await until(page, `location.pathname.includes(${JSON.stringify(cholpon)}) && !!${forwarded}`, 'the forwarded copy in the open chat', 10000);
    const preview = await page.evaluate(`${rowOf('Cholpon Ismailova')}.querySelector('.row-preview')?.textContent ?? ''`);
    assert(preview.includes(TEXT), `the chat's row shows the copy: ${JSON.stringify(preview)}`);
  });
  page.close();
}, async () => {
  await stopShellAndServer(shell, server);
  windowManager.kill();
});
