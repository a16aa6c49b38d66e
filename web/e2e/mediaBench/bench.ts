// A measuring page for attachment transfer, carried only by the local variant: the real upload,
// download and cache code of the client, signed in with the stored session, against the fake
// server. It uploads and downloads a 25 MiB file plainly and through the page's attachment
// cipher, and times a thumbnail shown from the offline cache. Figures land in `window.__mediaBench`.
import { initSession, uploadPlain } from '../../session';
import { fetchMediaBytes, loadAttachment, MediaCache, startMediaTransfer, uploadEncrypted } from '../../chats/media';
import { create } from '@bufbuild/protobuf';
import { AttachmentSchema } from '../../session';

const MiB = 1024 * 1024;
const SIZE = 25 * MiB;
const RUNS = 3;
const out = document.getElementById('out')!;
const figures: Record<string, number> = {};
const log = (line: string) => (out.textContent = `${out.textContent === 'running…' ? '' : out.textContent}${line}\n`);

function randomFile(size: number, name: string, type: string): File {
  const bytes = new Uint8Array(size);
  for (let at = 0; at < size; at += 65_536) crypto.getRandomValues(bytes.subarray(at, Math.min(size, at + 65_536)));
  return new File([bytes], name, { type });
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function timed<T>(work: () => Promise<T>): Promise<{ ms: number; result: T }> {
  const started = performance.now();
  const result = await work();
  return { ms: performance.now() - started, result };
}

async function measure(name: string, work: () => Promise<unknown>): Promise<void> {
  const times: number[] = [];
  for (let i = 0; i < RUNS; i++) times.push((await timed(work)).ms);
  const ms = median(times);
  figures[`${name}_ms`] = Math.round(ms);
  figures[`${name}_MiBps`] = Math.round((SIZE / MiB / (ms / 1000)) * 10) / 10;
  log(`${name}: ${Math.round(ms)} ms, ${figures[`${name}_MiBps`]} MiB/s (median of ${RUNS})`);
}

async function picture(): Promise<File> {
  const canvas = document.createElement('canvas');
  canvas.width = 2400;
  canvas.height = 1600;
  const context = canvas.getContext('2d')!;
  const gradient = context.createLinearGradient(0, 0, 2400, 1600);
  gradient.addColorStop(0, '#2a6');
  gradient.addColorStop(1, '#26a');
  context.fillStyle = gradient;
  context.fillRect(0, 0, 2400, 1600);
  const blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), 'image/jpeg', 0.9));
  return new File([blob], 'picture.jpg', { type: 'image/jpeg' });
}

async function showTime(url: string): Promise<void> {
  const img = new Image();
  img.src = url;
  document.body.append(img);
  await img.decode();
}

async function run(): Promise<void> {
  initSession();
  let stop = startMediaTransfer();
  const signal = new AbortController().signal;
  const file = randomFile(SIZE, 'bench.bin', 'application/zip');

  let plain = await uploadPlain(file, {}, () => undefined, signal);
  await measure('plain_upload', async () => (plain = await uploadPlain(file, {}, () => undefined, signal)));
  await measure('plain_download', async () => {
    if ((await fetchMediaBytes(plain.url)).byteLength !== SIZE) throw new Error('short download');
  });

  let sealed = await uploadEncrypted(file, 'file', {}, () => undefined, signal);
  await measure('encrypted_upload', async () => (sealed = await uploadEncrypted(file, 'file', {}, () => undefined, signal)));
  const encrypted = () => create(AttachmentSchema, { ...sealed.sealed, id: sealed.attachment.id, url: sealed.attachment.url });
  await measure('encrypted_download', async () => {
    stop(); // a fresh page state: no shared address, so every run downloads and decrypts
    stop = startMediaTransfer();
    await loadAttachment(encrypted());
  });

  // A thumbnail: its first showing downloads it and fills the cache; later showings read the cache.
  const photo = await uploadEncrypted(await picture(), 'image', { width: 2400, height: 1600 }, () => undefined, signal);
  const thumb = () => create(AttachmentSchema, { ...photo.sealed, id: photo.attachment.id, thumbUrl: photo.attachment.thumbUrl });
  const first = await timed(async () => showTime(await loadAttachment(thumb(), true)));
  figures.thumb_network_ms = Math.round(first.ms * 10) / 10;
  await new Promise((resolve) => setTimeout(resolve, 500)); // the cache write behind the first showing
  const cachedTimes: number[] = [];
  for (let i = 0; i < 5; i++) {
    stop();
    stop = startMediaTransfer();
    cachedTimes.push((await timed(async () => showTime(await loadAttachment(thumb(), true)))).ms);
  }
  figures.thumb_cache_ms = Math.round(median(cachedTimes) * 10) / 10;
  // Proof that the later showings came from the cache: the thumbnail was downloaded once.
  figures.thumb_downloads = performance.getEntriesByType('resource').filter((entry) => entry.name.includes('/thumb?')).length;
  const reads: number[] = [];
  for (let i = 0; i < 5; i++) reads.push((await timed(() => MediaCache.get(`${photo.attachment.id}:t`))).ms);
  figures.thumb_cache_read_ms = Math.round(median(reads) * 10) / 10;
  log(`thumbnail shown: ${figures.thumb_network_ms} ms from the server, ${figures.thumb_cache_ms} ms from the cache (median of 5, ${figures.thumb_cache_read_ms} ms of it the database read)`);
  stop();
}

run().then(
  () => ((window as unknown as { __mediaBench: unknown }).__mediaBench = figures),
  (error: unknown) => ((window as unknown as { __mediaBench: unknown }).__mediaBench = { error: String(error) }),
);
