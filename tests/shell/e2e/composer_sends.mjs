// Sending through the open chat's composer as its user does, for journeys that need a conversation
// of every kind: a video and a file pasted into the field and sent from the send dialog, a reply
// started by a double click on a message, and plain texts.
import { until } from './live_login.mjs';

/** Types `text` into the composer's field (React reads it through the native setter) and sends it. */
export async function sendText(page, text) {
  await until(page, `!!document.querySelector('.composer-field')`, 'the composer');
  await page.evaluate(`(() => {
    const field = document.querySelector('.composer-field');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(field, ${JSON.stringify(text)});
    field.dispatchEvent(new Event('input', { bubbles: true }));
  })()`);
  await until(page, `!!document.querySelector('.composer .send-btn')`, 'the send button');
  await page.evaluate(`document.querySelector('.composer .send-btn').click()`);
  await untilSent(page, text);
}

/** Until the feed's last tile shows `text` with the number the server gave it. */
async function untilSent(page, text) {
  await until(
    page,
    `(() => {
      const tiles = document.querySelectorAll('.feed .tile');
      const last = tiles[tiles.length - 1];
      return !!last && last.textContent.includes(${JSON.stringify(text)}) && last.hasAttribute('data-seq');
    })()`,
    `the message "${text}" in the feed`,
    30000,
  );
}

/**
 * Pastes a file made in the page by `makeFile` (an expression that resolves to a File) into the
 * composer and sends it from the send dialog.
 */
export async function pasteIntoComposer(page, makeFile) {
  await until(page, `!!document.querySelector('.composer-field')`, 'the composer');
  await page.evaluate(`(async () => {
    const data = new DataTransfer();
    data.items.add(await (${makeFile}));
    const field = document.querySelector('.composer-field');
    field.focus();
    field.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  })()`);
  await until(page, `!!document.querySelector('.media-send-dialog .pending-file')`, 'the send dialog with the pasted file');
  await page.evaluate(`document.querySelector('.media-send-dialog .send-btn').click()`);
}

/** Pastes and sends a file, then waits until the feed holds `shown` with nothing left uploading. */
async function pasteAndSend(page, makeFile, shown) {
  await pasteIntoComposer(page, makeFile);
  await until(page, `!document.querySelector('.media-send-dialog')`, 'the send dialog to close');
  await until(page, `!!document.querySelector(${JSON.stringify(shown)}) && !document.querySelector('.feed .upload-ring')`, `${shown} sent`, 30000);
}

/** A second of a moving picture recorded from a canvas by the engine itself: a real, playable video. */
const RECORDED_VIDEO = `new Promise((resolve, reject) => {
  const canvas = document.createElement('canvas');
  canvas.width = 640;
  canvas.height = 360;
  const context = canvas.getContext('2d');
  let frame = 0;
  const draw = setInterval(() => {
    context.fillStyle = 'hsl(' + (frame++ * 12) % 360 + ', 70%, 50%)';
    context.fillRect(0, 0, 640, 360);
  }, 40);
  const recorder = new MediaRecorder(canvas.captureStream(25), { mimeType: 'video/webm' });
  const chunks = [];
  recorder.ondataavailable = (event) => chunks.push(event.data);
  recorder.onerror = (event) => reject(event.error);
  recorder.onstop = () => {
    clearInterval(draw);
    resolve(new File(chunks, 'clip.webm', { type: 'video/webm' }));
  };
  recorder.start();
  setTimeout(() => recorder.stop(), 1000);
})`;

export const sendVideo = (page) => pasteAndSend(page, RECORDED_VIDEO, '.feed .media-tile video');

export const sendFile = (page, name) =>
  pasteAndSend(page, `Promise.resolve(new File(['plan for the weekend\\n'.repeat(200)], ${JSON.stringify(name)}, { type: 'application/pdf' }))`, '.feed .file-row');

/** Answers the message tile that `tileSelector` finds with `text`, started by a double click. */
export async function sendReply(page, tileSelector, text) {
  await until(page, `!!document.querySelector(${JSON.stringify(tileSelector)})`, 'the message to answer');
  await page.evaluate(`document.querySelector(${JSON.stringify(tileSelector)}).dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`);
  await until(page, `!!document.querySelector('.composer .composer-context')`, 'the reply context');
  await sendText(page, text);
  await until(page, `!![...document.querySelectorAll('.feed .tile')].at(-1).querySelector('.quote')`, 'the reply with its quote');
}
