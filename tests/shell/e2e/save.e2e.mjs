// Saving received files in the program. In an encrypted chat a second user in Chromium sends a
// picture and a file; the user keeps the picture from the media viewer and the file from the feed,
// and finds both, with their bytes, in the download folder, the file a second time beside the first.
// In a plain chat (the files on the media host) the same user sends a picture, a file and a video:
// the viewer's control, the feed's file row and the video player's own Download entry save them
// the same way, each with the notice. Then, with the interface in Russian, the Open dialog of the
// composer speaks Russian and starts in the home folder.
//
//   node --experimental-websocket save.e2e.mjs <path of velmor-desktop-local>
// Remote debugging: 9358 (the program); Chromium is driven over a pipe.
import { createRequire } from 'node:module';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connectToPage } from './cdp.mjs';
import { assert, assertEqual, check, journey, until } from './checks.mjs';
import { encryptedChatWithPeer, launchChromium, openSignedIn, serveLocalBuild } from './chromium_peer.mjs';
import { control, SERVER, signInAndOpen, startFakeServer, stopShellAndServer, until as untilPage } from './live_login.mjs';
import { makeProfile, startShell, traceLines, waitForTrace, x11WindowTitled } from './shell_process.mjs';
import { recordTestVideo } from './test_video.mjs';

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
let reportName = 'отчёт_ май_.txt';  // as the first save names it

/**
 * Runs `act` in the program and returns the path of the file the shell saved because of it, once
 * the notice that says where it went has been shown.
 */
async function savedBy(act) {
  const mark = traceLines(profile).length;
  await act();
  const saved = await waitForTrace(profile, /^download (saved|failed|refused) /, { after: mark, timeoutMs: 20000 });
  assert(saved.text.startsWith('download saved '), saved.text);
  const path = saved.text.slice('download saved '.length);
  const notice = `notification Файл сохранён | ${basename(path)} — в папке ${dirname(path)}`;
  await waitForTrace(profile, { test: (line) => line === notice }, { after: mark });
  return path;
}

/** Sends `files` ({name, mimeType, buffer}, each through the attach menu's entry `entry`) from `page`. */
async function sendFiles(page, files) {
  for (const [entry, file] of files) {
    await page.getByRole('button', { name: 'Attach' }).click();
    await page.locator('.attach-menu input[type=file]').nth(entry).setInputFiles(file);
    await page.locator('.media-send-dialog').getByRole('button', { name: 'Send' }).click();
    // The previous file's ring may not be drawn yet when this wait starts, so this send can begin
    // while that one still uploads: two rings then, and the wait is for none.
    await page.locator('.upload-ring').first().waitFor({ state: 'detached', timeout: 15000 });
  }
}

/** The first node under `node` (shadow roots of the engine's own controls included) that `test` accepts. */
function findNode(node, test) {
  if (test(node)) return node;
  for (const child of [...(node.children ?? []), ...(node.shadowRoots ?? [])]) {
    const found = findNode(child, test);
    if (found) return found;
  }
  return null;
}

/**
 * Clicks, with the mouse as a user would, the part of the web engine's own video controls that
 * carries `pseudo` (an element of their closed shadow tree; its list item when it sits in the
 * overflow menu), once it is shown and stays where it is (the feed may still scroll, the menu
 * still open).
 */
async function clickVideoControl(app, pseudo) {
  let last = '';
  const box = await until(async () => {
    const found = await shownBox(app, pseudo);
    const same = found && JSON.stringify(found) === last;
    last = JSON.stringify(found);
    return same ? found : null;
  }, `${pseudo} shown`, 10000);
  const x = (box[0] + box[4]) / 2;
  const y = (box[1] + box[5]) / 2;
  await app.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
  for (const type of ['mousePressed', 'mouseReleased']) {
    await app.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
  }
}

/** The border box of the control carrying `pseudo`, or of its list item; null while neither is shown. */
async function shownBox(app, pseudo) {
  const { root } = await app.send('DOM.getDocument', { depth: -1, pierce: true });
  const control = findNode(root, (node) => {
    const attributes = node.attributes ?? [];
    return attributes.some((value, i) => i % 2 === 0 && value === 'pseudo' && attributes[i + 1] === pseudo);
  });
  if (!control) return null;
  const parent = findNode(root, (node) => (node.children ?? []).includes(control));
  for (const node of [control, parent].filter(Boolean)) {
    const model = await app.send('DOM.getBoxModel', { nodeId: node.nodeId }).then((r) => r.model, () => null);
    if (model && model.width > 0 && model.height > 0) return model.border;
  }
  return null;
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
  const pictureFile = { name: 'mountains.png', mimeType: 'image/png', buffer: picture };
  const reportFile = { name: 'отчёт: май?.txt', mimeType: 'text/plain', buffer: report };
  await sendFiles(other, [[0, pictureFile], [1, reportFile]]);

  await check('the received encrypted picture is saved from the media viewer with its bytes', async () => {
    await untilPage(app, `!!document.querySelector('.media-tile img')`, 'the picture in the feed', 30000);
    await app.evaluate(`document.querySelector('.media-tile img').click()`);
    await untilPage(app, `document.querySelector('.media-viewer img')?.src.startsWith('blob:')`, 'the decrypted picture in the viewer', 20000);
    const path = await savedBy(() => app.evaluate(`document.querySelector('.media-viewer .mv-btn[aria-label=download]').click()`));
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
    reportName = basename(first);
  });

  const { id: plainId } = await control('POST', '/test/chats', { type: 4, members: [me.id, peer.id] });
  const clip = await recordTestVideo(other);
  await other.goto(`${site.url}/chat/${plainId}`);
  await sendFiles(other, [[0, pictureFile], [1, reportFile], [0, { name: 'clip.webm', mimeType: 'video/webm', buffer: clip }]]);
  // The plain chat, with the interface in Russian from this load on; evaluations in between may
  // meet the old document going away.
  await app.evaluate(`localStorage.setItem('velmor.locale', 'ru'); location.assign('/chat/${plainId}')`).catch(() => undefined);
  const inPlainChat = `document.documentElement.lang === 'ru' && location.pathname === '/chat/${plainId}' &&
    document.querySelectorAll('.media-tile').length === 2 && !!document.querySelector('.file-row')`;
  await until(() => app.evaluate(inPlainChat).catch(() => false), 'the plain chat with its three files, in Russian', 30000);

  await check('in a plain chat the media viewer saves the picture from the media host', async () => {
    await untilPage(app, `!!document.querySelector('.media-tile img')?.complete`, 'the picture in the feed', 20000);
    await app.evaluate(`document.querySelector('.media-tile img').click()`);
    await untilPage(app, `document.querySelector('.media-viewer img')?.src.startsWith('${SERVER}/')`, 'the picture in the viewer');
    try {
      const path = await savedBy(() => app.evaluate(`document.querySelector('.media-viewer .mv-btn[aria-label=download]').click()`));
      assertEqual(dirname(path), downloads, 'folder');
      assertEqual(basename(path), 'mountains (1).png', 'a name beside the encrypted picture saved before');
      assert(readFileSync(path).equals(picture), `the saved picture ${path} differs from the sent one`);
    } finally {
      // The viewer would cover the feed of the next checks.
      await app.evaluate(`document.querySelector('.media-viewer .mv-btn[aria-label=close]')?.click()`);
    }
  });

  await check('in a plain chat the file row saves the file from the media host', async () => {
    const path = await savedBy(() => app.evaluate(`document.querySelector('.file-row').click()`));
    assertEqual(dirname(path), downloads, 'folder');
    assertEqual(basename(path), reportName.replace(/\.txt$/, ' (2).txt'), 'the third name');
    assert(readFileSync(path).equals(report), `the saved file ${path} differs from the sent one`);
  });

  await check("in a plain chat the video player's own Download entry saves the video", async () => {
    const video = `document.querySelector('.media-tile video')`;
    await untilPage(app, `${video}?.readyState >= 1 && Number.isFinite(${video}.duration)`, 'the video with its length', 20000);
    await app.evaluate(`${video}.scrollIntoView({ block: 'center' })`);
    await clickVideoControl(app, '-internal-media-controls-overflow-button');
    const path = await savedBy(() => clickVideoControl(app, '-internal-media-controls-download-button'));
    assertEqual(dirname(path), downloads, 'folder');
    assert(!/[:?*"<>|\\]/.test(basename(path)), `a safe name: ${basename(path)}`);
    assert(readFileSync(path).equals(clip), `the saved video ${path} differs from the sent one`);
    assertEqual(readdirSync(downloads).length, 6, 'files in the download folder');
  });

  await check('a save the program refuses says so', async () => {
    // The page's own entry document, saved through a link: not a file the program keeps.
    const mark = traceLines(profile).length;
    await app.evaluate(`Object.assign(document.createElement('a'), { href: '/index.html', download: 'page.html' }).click()`);
    await waitForTrace(profile, /^download refused velmor:\/\/velmor\.localhost\/index\.html$/, { after: mark });
    const notice = 'notification Не удалось сохранить файл | page.html: адрес не из хранилища Velmor';
    await waitForTrace(profile, { test: (line) => line === notice }, { after: mark });
    assertEqual(readdirSync(downloads).length, 6, 'files in the download folder');
  });

  await check('under a Russian interface the Open dialog speaks Russian and starts in the home folder', async () => {
    writeFileSync(join(profile.home, 'probe.txt'), 'a file in the home folder');
    await app.evaluate(`document.querySelector('.composer-attach > button').click()`);
    await untilPage(app, `document.querySelectorAll('.attach-menu input[type=file]').length === 2`, 'the attach menu');
    await app.evaluate(`document.querySelectorAll('.attach-menu input[type=file]')[1].click()`);
    await until(() => x11WindowTitled('Открыть', 'geometry') !== '', 'the Open dialog titled "Открыть"').catch((error) => {
      const english = x11WindowTitled('Open', 'geometry') !== '';
      throw new Error(`${error.message}${english ? ' (a dialog titled "Open" is there)' : ''}`);
    });
    // A bare name is looked up in the folder the dialog shows.
    x11WindowTitled('Открыть', 'type', 'probe.txt');
    await untilPage(app, `document.querySelector('.media-send-dialog .file-name')?.textContent === 'probe.txt'`,
      'the file of the home folder in the page');
  });
  app.close();
}, async () => {
  await browser?.close();
  await site?.close();
  await stopShellAndServer(shell, server);
});
