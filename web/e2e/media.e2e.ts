// Attachments between two people against the fake server: a photo and a 20 MiB file sent with
// upload progress and received with a thumbnail, a photo in an encrypted chat (encrypted here,
// decrypted there, its thumbnail made by the sender), and a voice note recorded from Chromium's fake
// microphone, sent and played on the other side.
import { writeFileSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import sharp from 'sharp';
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { ContentType } from '../../tests/server/wire';
import { control, openSignedIn, startLiveHarness, type LiveHarness, type LivePage } from './liveHarness';

let harness: LiveHarness;
let files: string;
const opened: LivePage[] = [];

beforeAll(async () => {
  harness = await startLiveHarness({ fakeMedia: true });
  files = mkdtempSync(join(tmpdir(), 'velmor-media-'));
}, 90_000);
afterAll(async () => {
  await harness?.stop();
  rmSync(files, { recursive: true, force: true });
});
afterEach(async () => {
  const problems = opened.flatMap((p) => p.problems);
  await Promise.all(opened.map((p) => p.context.close()));
  opened.length = 0;
  expect(problems).toEqual([]);
});

/** A page of `userId`, signed in, with `chatId` open and connected. */
async function signedIn(userId: string, chatId: string): Promise<Page> {
  const live = await openSignedIn(harness, userId);
  opened.push(live);
  await live.page.goto(`/chat/${chatId}`);
  await live.page.locator('.composer-field').waitFor();
  for (let tries = 0; harness.server.realtime.socketsOf(userId).length === 0; tries++) {
    if (tries > 200) throw new Error('the page never connected');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return live.page;
}

async function pair(chatId?: string) {
  const aida = (await control(harness, 'POST', '/test/users', { name: 'Aida' })) as { id: string };
  const bakyt = (await control(harness, 'POST', '/test/users', { name: 'Bakyt' })) as { id: string };
  const chat = (await control(harness, 'POST', '/test/chats', { id: chatId, type: 1, members: [aida.id, bakyt.id] })) as { id: string };
  return { aida, bakyt, chatId: chat.id };
}

/** A 2400 × 1600 JPEG in the test's folder. */
async function picture(name: string): Promise<string> {
  const path = join(files, name);
  await sharp({ create: { width: 2400, height: 1600, channels: 3, background: '#4a8' } }).jpeg().toFile(path);
  return path;
}

/** Picks files through the attach menu's chooser ("media" or "file") and sends them from the dialog. */
async function attach(page: Page, entry: 'media' | 'file', paths: string[]) {
  await page.getByRole('button', { name: 'Attach' }).click();
  await page.locator('.attach-menu input[type=file]').nth(entry === 'media' ? 0 : 1).setInputFiles(paths);
  await page.locator('.media-send-dialog').getByRole('button', { name: 'Send' }).click();
}

it('a photo and a 20 MiB file reach the other side, the photo as a thumbnail, the upload with its progress', async () => {
  const { aida, bakyt } = await pair('c-media');
  const photo = await picture('mountains.jpg');
  const big = join(files, 'archive.zip');
  writeFileSync(big, Buffer.alloc(20 * 1024 * 1024, 0x5a));

  const sender = await signedIn(aida.id, 'c-media');
  const receiver = await signedIn(bakyt.id, 'c-media');

  await attach(sender, 'media', [photo]);
  const thumb = receiver.locator('.media-tile img');
  await thumb.waitFor();
  expect(await thumb.getAttribute('src')).toContain('/thumb?');
  await expect.poll(() => thumb.evaluate((img: HTMLImageElement) => [img.naturalWidth, img.naturalHeight])).toEqual([512, 341]);

  // About two seconds of upload: the ring shows a share between the start and the end.
  await control(harness, 'POST', '/test/media/settings', { upload_bytes_per_sec: 10 * 1024 * 1024 });
  await attach(sender, 'file', [big]);
  const ring = sender.locator('.upload-ring[role=progressbar]');
  await expect.poll(async () => Number(await ring.getAttribute('aria-valuenow').catch(() => '0')), { timeout: 10_000 }).toBeGreaterThan(5);
  await ring.waitFor({ state: 'detached', timeout: 15_000 });
  await control(harness, 'POST', '/test/media/settings', { upload_bytes_per_sec: 0 });

  const row = receiver.locator('.file-row', { hasText: 'archive.zip' });
  await row.waitFor();
  expect(await row.textContent()).toContain('20');
  // A click saves the file, fetched from the media host, under its own name.
  const [download] = await Promise.all([receiver.waitForEvent('download'), row.click()]);
  expect(download.suggestedFilename()).toBe('archive.zip');
  expect(statSync((await download.path())!).size).toBe(20 * 1024 * 1024);
}, 60_000);

it('in an encrypted chat the server keeps only ciphertext; the other side shows the thumbnail the sender made and the full picture', async () => {
  await control(harness, 'POST', '/test/mls', { enabled: true });
  try {
    const { aida, bakyt, chatId } = await pair();
    const sender = await signedIn(aida.id, chatId);
    const receiver = await signedIn(bakyt.id, chatId);
    // Both devices have published their key packages before the first message.
    const devices = () => [...harness.server.state.mls.devices.values()].filter((d) => d.keyPackages.length > 0).length;
    await expect.poll(devices, { timeout: 20_000 }).toBeGreaterThanOrEqual(2);

    await attach(sender, 'media', [await picture('secret.jpg')]);
    const thumb = receiver.locator('.media-tile img');
    await thumb.waitFor({ timeout: 20_000 });
    expect(await thumb.getAttribute('src')).toMatch(/^blob:/);
    await expect.poll(() => thumb.evaluate((img: HTMLImageElement) => [img.naturalWidth, img.naturalHeight])).toEqual([512, 341]);

    const [stored] = harness.server.state.chats.chats.get(chatId)!.messages.filter((m) => m.attachments.length > 0);
    expect(stored.contentType).toBe(ContentType.MLS);
    expect(stored.attachments.map((a) => [a.encrypted, a.mime, a.name, a.width])).toEqual([[true, 'application/octet-stream', '', 0]]);

    await thumb.click();
    const full = receiver.locator('.media-viewer img');
    await expect.poll(() => full.evaluate((img: HTMLImageElement) => [img.src.startsWith('blob:'), img.naturalWidth]).catch(() => null)).toEqual([true, 2400]);
  } finally {
    await control(harness, 'POST', '/test/mls', { enabled: false });
  }
}, 60_000);

it('a voice note recorded from the microphone is sent and plays on the other side', async () => {
  const { aida, bakyt } = await pair('c-voice');
  const sender = await signedIn(aida.id, 'c-voice');
  const receiver = await signedIn(bakyt.id, 'c-voice');

  await sender.getByRole('button', { name: 'Record a voice message' }).click();
  await sender.locator('.recording-bar').waitFor();
  await sender.waitForTimeout(1_600);
  await sender.locator('.send-btn').click();

  const play = receiver.locator('.voice-player .voice-play');
  await play.waitFor({ timeout: 15_000 });
  expect(await receiver.locator('.voice-player .voice-time').textContent()).toMatch(/^0:0[12]$/);
  await play.click();
  await expect.poll(() => play.getAttribute('aria-pressed')).toBe('true');
  await expect.poll(() => receiver.locator('.voice-bars .lit').count()).toBeGreaterThan(0);
}, 40_000);
