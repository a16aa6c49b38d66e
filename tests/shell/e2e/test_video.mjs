// A short video for journeys that send one: recorded from a drawn canvas by the MediaRecorder of a
// Chromium page, with its length written into the file. The recorder leaves the length out, and
// the web engine treats a video without one as an endless stream (no seeking, no download entry).

/** WebM bytes of about `ms` milliseconds of a moving square, 320 × 240, recorded in `page`. */
export async function recordTestVideo(page, ms = 1000) {
  const { base64, length } = await page.evaluate(async (duration) => {
    const canvas = Object.assign(document.createElement('canvas'), { width: 320, height: 240 });
    const context = canvas.getContext('2d');
    let frame = 0;
    const draw = () => {
      context.fillStyle = '#224';
      context.fillRect(0, 0, 320, 240);
      context.fillStyle = '#fc3';
      context.fillRect((frame++ * 8) % 280, 100, 40, 40);
    };
    draw();
    const painter = setInterval(draw, 40);
    const recorder = new MediaRecorder(canvas.captureStream(25), { mimeType: 'video/webm;codecs=vp8' });
    const chunks = [];
    recorder.ondataavailable = (event) => chunks.push(event.data);
    const stopped = new Promise((resolve) => (recorder.onstop = resolve));
    const started = performance.now();
    recorder.start();
    await new Promise((resolve) => setTimeout(resolve, duration));
    recorder.stop();
    await stopped;
    clearInterval(painter);
    const bytes = new Uint8Array(await new Blob(chunks).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { base64: btoa(text), length: performance.now() - started };
  }, ms);
  return withDuration(Buffer.from(base64, 'base64'), length);
}

/** An EBML element's id or size at `at`: its value, its length in bytes and, for sizes, the value without the marker. */
function readVint(bytes, at) {
  const first = bytes[at];
  let length = 1;
  while (length <= 8 && !(first & (0x80 >> (length - 1)))) length++;
  if (length > 8) throw new Error(`not an EBML number at ${at}`);
  let raw = first;
  let value = first & (0xff >> length);
  for (let i = 1; i < length; i++) {
    raw = raw * 256 + bytes[at + i];
    value = value * 256 + bytes[at + i];
  }
  return { raw, value, length };
}

const SEGMENT = 0x18538067;
const INFO = 0x1549a966;
const DURATION = 0x4489;

/** The WebM with a Duration (in milliseconds, the default time scale) added to its segment information. */
export function withDuration(webm, ms) {
  let at = 0;
  const header = readVint(webm, at);
  at += header.length;
  const headerSize = readVint(webm, at);
  at += headerSize.length + headerSize.value;
  const segment = readVint(webm, at);
  if (segment.raw !== SEGMENT) throw new Error('no segment after the EBML header');
  at += segment.length + readVint(webm, at + segment.length).length;
  for (;;) {
    const id = readVint(webm, at);
    const size = readVint(webm, at + id.length);
    const body = at + id.length + size.length;
    if (id.raw === INFO) {
      const duration = Buffer.alloc(11);
      duration.writeUInt16BE(DURATION, 0);
      duration[2] = 0x88;  // eight bytes follow
      duration.writeDoubleBE(ms, 3);
      const newSize = Buffer.alloc(8);
      newSize[0] = 0x01;  // an eight-byte size
      newSize.writeUIntBE(size.value + duration.length, 2, 6);
      return Buffer.concat([webm.subarray(0, at + id.length), newSize, webm.subarray(body, body + size.value), duration,
        webm.subarray(body + size.value)]);
    }
    at = body + size.value;
    if (at >= webm.length) throw new Error('no segment information in the WebM');
  }
}
