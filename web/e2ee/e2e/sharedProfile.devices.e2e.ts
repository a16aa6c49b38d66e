// One browser profile, two users in turn: a user's decrypted messages outlive her encryption
// device, whoever signed in between.
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { rowKey } from '../core';
import { startDeviceWorld, until, type DeviceWorld } from './devices';

let world: DeviceWorld;
beforeEach(async () => {
  world = await startDeviceWorld();
});
afterEach(async () => world.stop());

it.each([
  ['straight after her last one', false],
  ['after another user signed in and out on the profile', true],
])('a new device of the same user opens %s with her decrypted messages', async (_name, otherUserBetween) => {
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const chatId = world.addChat([a, b]);
  const profile = new IDBFactory();
  const first = await world.device(a, { factory: profile });
  const peer = await world.device(b);
  const { seq } = await world.send(peer, chatId, 'for Aida');
  await world.handOver(first, chatId);
  await until(() => first.manager.state.opened.get(rowKey(chatId, seq))?.s === 'ok');
  first.close();

  if (otherUserBetween) {
    // Bakyt on the same profile: his device opens without her messages, and his sign-out erases his.
    const other = await world.device(b, { factory: profile, closed: true });
    expect(await other.manager.init()).toBe(true);
    expect(other.manager.state.opened.has(rowKey(chatId, seq))).toBe(false);
    await other.manager.wipe();
  }

  const again = await world.device(a, { factory: profile, closed: true });
  expect(again.deviceId).not.toBe(first.deviceId);
  expect(await again.manager.init()).toBe(true);
  expect(again.manager.state.opened.get(rowKey(chatId, seq))?.s).toBe('ok');
});

it('her own sign-out erases what was set aside for her', async () => {
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const chatId = world.addChat([a, b]);
  const profile = new IDBFactory();
  const first = await world.device(a, { factory: profile });
  const { seq } = await world.send(await world.device(b), chatId, 'for Aida');
  await world.handOver(first, chatId);
  await until(() => first.manager.state.opened.get(rowKey(chatId, seq))?.s === 'ok');
  first.close();
  const other = await world.device(b, { factory: profile, closed: true });
  expect(await other.manager.init()).toBe(true);
  other.close();

  const again = await world.device(a, { factory: profile, closed: true });
  await again.manager.wipe();
  const last = await world.device(a, { factory: profile, closed: true });
  expect(await last.manager.init()).toBe(true);
  expect(last.manager.state.opened.has(rowKey(chatId, seq))).toBe(false);
});
