// A user's own messages as her devices show them, through the messenger page in Debian's Chromium:
// a new device joining a chat's group (its commit is a row of the chat under her name) leaves her
// unread messages unread and shows the sender no read ticks; a photo she has just sent into an
// encrypted chat forwards like any other, and a plain photo she forwards into an encrypted chat
// shows as a photo in her own copy too.
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import sharp from 'sharp';
import type { Page } from 'playwright-core';
import { ContentType } from '../../session';
import { readOn, say, startScreens, tile, until, type Device, type ScreensWorld } from './screens';

let world: ScreensWorld;
let devices: Device[] = [];
let files: string;

beforeAll(async () => {
  world = await startScreens();
  files = mkdtempSync(join(tmpdir(), 'velmor-forward-'));
}, 120_000);
afterAll(async () => {
  await world?.stop();
  rmSync(files, { recursive: true, force: true });
});
afterEach(async () => {
  const problems = devices.flatMap((d) => d.problems);
  await Promise.all(devices.map((d) => d.context.close()));
  devices = [];
  expect(problems).toEqual([]);
});

async function open(userId: string, chatId: string): Promise<Device> {
  const device = await world.device(userId, chatId);
  devices.push(device);
  return device;
}

const picture = (width: number, height: number) => sharp({ create: { width, height, channels: 3, background: '#3a7' } }).jpeg().toBuffer();

/** Forwards the tile to the chat named `to` through the message menu; answers the notice shown. */
async function forward(page: Page, from: ReturnType<typeof tile>, to: string): Promise<string> {
  await from.click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Forward' }).click();
  const dialog = page.locator('.forward-dialog');
  await dialog.getByRole('checkbox', { name: to }).click();
  await dialog.getByRole('button', { name: 'Forward' }).click();
  const notice = page.locator('.toast', { hasText: /forward/i });
  await notice.waitFor();
  return (await notice.textContent()) ?? '';
}

const photoTile = (page: Page, caption: string) => page.locator('.tile', { has: page.locator('.msg-text', { hasText: caption }) });

it('a photo just sent into an encrypted chat forwards: the other chat gets the photo', async () => {
  const aida = world.addUser('Aida');
  const bakyt = world.addUser('Bakyt');
  const cholpon = world.addUser('Cholpon');
  const withBakyt = world.addChat([aida, bakyt]);
  const withCholpon = world.addChat([aida, cholpon]);
  const da = await open(aida, withBakyt);
  await open(bakyt, withBakyt);
  const dc = await open(cholpon, withCholpon);
  await say(da.page, 'salam');

  const photo = join(files, 'lake.jpg');
  await sharp(await picture(640, 480)).toFile(photo);
  await da.page.getByRole('button', { name: 'Attach' }).click();
  await da.page.locator('.attach-menu input[type=file]').nth(0).setInputFiles([photo]);
  await da.page.locator('.media-send-dialog').getByRole('textbox', { name: 'Caption' }).fill('the lake');
  await da.page.locator('.media-send-dialog').getByRole('button', { name: 'Send' }).click();
  const sent = da.page.locator('.tile.out[data-seq]', { has: da.page.locator('.msg-text', { hasText: 'the lake' }) });
  await sent.waitFor();
  await until('the photo sealed on the server', () =>
    world.stored(withBakyt).some((m) => m.contentType === ContentType.MLS && m.attachments.length === 1),
  );

  expect(await forward(da.page, sent, 'Cholpon')).toBe('Message forwarded');
  await photoTile(dc.page, 'the lake').locator('img').first().waitFor();
}, 120_000);

it('a plain photo forwarded into an encrypted chat shows as a photo in the sender\'s own copy', async () => {
  const aida = world.addUser('Aida');
  const bakyt = world.addUser('Bakyt');
  const dana = world.addUser('Dana');
  const encrypted = world.addChat([aida, bakyt]);
  const plain = world.addChat([aida, dana]);
  // Dana has no device: her chat stays plain, and her photo comes as a plain file.
  const { state } = world.server;
  const bytes = await picture(320, 200);
  const reservation = state.media.reserve(dana, world.server.url, { size: bytes.length, mime: 'image/jpeg', name: 'pass.jpg', width: 320, height: 200 });
  if (typeof reservation === 'string') throw new Error(reservation);
  state.media.put(reservation.attachment_id, 'file', bytes);
  await state.media.complete(reservation.attachment_id, dana);
  state.chats.addMessage({
    chatId: plain,
    senderId: dana,
    contentType: ContentType.IMAGE,
    content: new TextEncoder().encode('the pass'),
    attachmentIds: [reservation.attachment_id],
  });
  const da = await open(aida, encrypted);
  const db = await open(bakyt, encrypted);
  await say(da.page, 'salam');
  await readOn([db.page], 'salam');

  await da.page.goto(`/chat/${plain}`);
  const received = photoTile(da.page, 'the pass');
  await received.locator('img').first().waitFor();
  expect(await forward(da.page, received, 'Bakyt')).toBe('Message forwarded');

  await photoTile(db.page, 'the pass').locator('img').first().waitFor();
  await da.page.goto(`/chat/${encrypted}`);
  const ownCopy = da.page.locator('.tile.out', { has: da.page.locator('.msg-text', { hasText: 'the pass' }) });
  await ownCopy.waitFor();
  await ownCopy.locator('img').first().waitFor();
}, 120_000);

it('a new device of a member joins the group: her unread message stays unread there after a restart, and its sender sees no read ticks', async () => {
  const aida = world.addUser('Aida');
  const bakyt = world.addUser('Bakyt');
  const chatId = world.addChat([aida, bakyt]);
  const elsewhere = world.addChat([aida, world.addUser('Cholpon')]);
  const first = await open(aida, chatId);
  const bakytsDevice = await open(bakyt, chatId);
  await say(first.page, 'salam');
  await readOn([bakytsDevice.page], 'salam');
  await first.context.close();
  devices = devices.filter((d) => d !== first);

  const unread = await say(bakytsDevice.page, 'read me later');
  // Aida signs in on a new device, another chat open: the device joins the chat's group by itself.
  const second = await open(aida, elsewhere);
  await until('the new device joined the group', () =>
    world.stored(chatId).some((m) => m.contentType === ContentType.MLS_COMMIT && m.senderId === aida && Number(m.seq) > unread),
    30_000,
  );

  await second.page.reload();
  await second.page.locator(`[data-chat-id="${chatId}"] .badge`, { hasText: '1' }).waitFor();
  await bakytsDevice.page.reload();
  const sent = tile(bakytsDevice.page, 'read me later');
  await sent.locator('.ticks').waitFor();
  expect(await sent.locator('.ticks.read').count()).toBe(0);
}, 90_000);
