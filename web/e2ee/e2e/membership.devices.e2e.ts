import { afterEach, beforeEach, expect, it } from 'vitest';
import { startDeviceWorld, textOf, until, type DeviceWorld } from './devices';

let world: DeviceWorld;
beforeEach(async () => {
  world = await startDeviceWorld();
});
afterEach(async () => world.stop());

it('the first encrypted send creates the group; both devices of the peer join by welcome and read it', async () => {
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const chatId = world.addChat([a, b]);
  const b1 = await world.device(b);
  const b2 = await world.device(b);
  const a1 = await world.device(a);

  const { seq } = await world.send(a1, chatId, 'salam');
  await until(() => b1.shown.has(seq) && b2.shown.has(seq));
  expect(textOf(b1.shown.get(seq))).toBe('salam');
  expect(textOf(b2.shown.get(seq))).toBe('salam');
});
