// Read marks across a user's devices in Debian's Chromium: a new device that joins a chat's group
// (its commit is a row of the chat under her name) leaves her unread messages unread and shows the
// sender no read ticks.
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import { ContentType } from '../../session';
import { readOn, say, startScreens, tile, until, type Device, type ScreensWorld } from './screens';

let world: ScreensWorld;
let devices: Device[] = [];

beforeAll(async () => {
  world = await startScreens();
}, 120_000);
afterAll(async () => world?.stop());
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
