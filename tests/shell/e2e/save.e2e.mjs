// Saving received files in the program: in an encrypted chat a second user in Chromium sends a
// picture and a file; the user keeps the picture from the media viewer and the file from the feed,
// and finds both, with their bytes, in the download folder, the file a second time beside the first.
//
//   node --experimental-websocket save.e2e.mjs <path of velmor-desktop-local>
// Remote debugging: 9358 (the program); Chromium is driven over a pipe.
import { createRequire } from 'node:module';
import { readFileSync, readdirSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connectToPage } from './cdp.mjs';
import { assert, assertEqual, check, journey, until } from './checks.mjs';
import { encryptedChatWithPeer, launchChromium, openSignedIn, serveLocalBuild } from './chromium_peer.mjs';
import { signInAndOpen, startFakeServer, stopShellAndServer, until as untilPage } from './live_login.mjs';
import { makeProfile, startShell, traceLines, waitForTrace } from './shell_process.mjs';

const executable = process.argv[2];
const DEBUG_PORT = 9358;
const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const sharp = createRequire(join(repo, 'web', 'package.json'))('sharp');

const server = await startFakeServer();
const profile = makeProfile();
const downloads = join(profile.home, 'Downloads');  // the standard download folder of the profile's home
let shell;
let browser;
let site;

/** Runs `act` in the program and returns the path of the file the shell saved because of it. */
async function savedBy(act) {
  const mark = traceLines(profile).length;
  await act();
  const saved = await waitForTrace(profile, /^download (saved|failed|refused) /, { after: mark, timeoutMs: 20000 });
  assert(saved.text.startsWith('download saved '), saved.text);
  return saved.text.slice('download saved '.length);
}

await journey(async () => {
  const { me, peer, chatId, published } = await encryptedChatWithPeer('+996555000555');
  shell = startShell(executable, profile, { debugPort: DEBUG_PORT });
  browser = await launchChromium(profile);
  site = await serveLocalBuild();
  const app = await connectToPage(DEBUG_PORT);
  await signInAndOpen(app, me.id, `/chat/${chatId}`);
  await until(() => published(me.id), "the program's device on the server", 20000);

  const picture = await sharp({ create: { width: 640, height: 480, channels: 3, background: '#3a7' } }).png().toBuffer();
  const report = Buffer.from('квартальный отчёт\n'.repeat(500));
  const other = await openSignedIn(browser, peer.id, `${site.url}/chat/${chatId}`);
  await until(() => published(peer.id), "the peer's device on the server", 20000);
  for (const [entry, file] of [
    [0, { name: 'mountains.png', mimeType: 'image/png', buffer: picture }],
    [1, { name: 'отчёт: май?.txt', mimeType: 'text/plain', buffer: report }],
  ]) {
    await other.getByRole('button', { name: 'Attach' }).click();
    await other.locator('.attach-menu input[type=file]').nth(entry).setInputFiles(file);
    await other.locator('.media-send-dialog').getByRole('button', { name: 'Send' }).click();
    // The picture's ring may not be drawn yet when this wait starts, so the file's send can begin
    // while the picture still uploads: two rings then, and the wait is for none.
    await other.locator('.upload-ring').first().waitFor({ state: 'detached', timeout: 15000 });
  }

  await check('the received encrypted picture is saved from the media viewer with its bytes', async () => {
    await untilPage(app, `!!document.querySelector('.media-tile img')`, 'the picture in the feed', 30000);
    await app.evaluate(`document.querySelector('.media-tile img').click()`);
    const link = `document.querySelector('.media-viewer .mv-btn[aria-label=download]')`;
    await untilPage(app, `${link}?.href.startsWith('blob:')`, 'the decrypted picture in the viewer', 20000);
    const path = await savedBy(() => app.evaluate(`${link}.click()`));
    assertEqual(dirname(path), downloads, 'folder');
    assert(readFileSync(path).equals(picture), `the saved picture ${path} differs from the sent one`);
    await app.evaluate(`document.querySelector('.media-viewer .mv-btn[aria-label=close]').click()`);
  });

  await check('the file is saved from the feed twice, under a safe name that overwrites nothing', async () => {
    const row = `document.querySelector('button.file-row')`;
    await untilPage(app, `!!${row}`, 'the file in the feed', 30000);
    const first = await savedBy(() => app.evaluate(`${row}.click()`));
    const second = await savedBy(() => app.evaluate(`${row}.click()`));
    for (const path of [first, second]) {
      assertEqual(dirname(path), downloads, 'folder');
      assert(!/[:?]/.test(basename(path)) && basename(path).includes('отчёт'), `a safe name: ${basename(path)}`);
      assert(readFileSync(path).equals(report), `the saved file ${path} differs from the sent one`);
    }
    assertEqual(basename(second), basename(first).replace(/\.txt$/, ' (1).txt'), 'the second name');
    assertEqual(readdirSync(downloads).length, 3, 'files in the download folder');
  });
  app.close();
}, async () => {
  await browser?.close();
  await site?.close();
  await stopShellAndServer(shell, server);
});
