// Encryption journeys in Debian's Chromium: every user a browser context of its own, the engine
// and the manager running in the page against the fake server.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { items, send, startPages, waitForItem, type PageWorld } from './pages';

let world: PageWorld;
beforeAll(async () => {
  world = await startPages();
}, 120_000);
afterAll(async () => world?.stop());

it('a first message creates the group; both devices of the peer read it, the answer is read back; the server holds no plaintext', async () => {
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const chatId = world.addChat([a, b]);
  const b1 = await world.device(b);
  const b2 = await world.device(b);
  const a1 = await world.device(a);

  await send(a1.page, chatId, 'salam from Aida');
  const first = (await items(a1.page, chatId)).at(-1)!;
  expect(first).toMatchObject({ text: 'salam from Aida', status: null });
  for (const d of [b1, b2]) await waitForItem(d.page, chatId, first.seq, (i) => i.text === 'salam from Aida');

  await send(b2.page, chatId, 'salam, Aida');
  const answer = (await items(b2.page, chatId)).at(-1)!;
  await waitForItem(a1.page, chatId, answer.seq, (i) => i.text === 'salam, Aida');
  await waitForItem(b1.page, chatId, answer.seq, (i) => i.text === 'salam, Aida');

  const stored = world.server.state.chats.chats.get(chatId)!.messages;
  expect(stored.map((m) => m.contentType)).toEqual(expect.arrayContaining([15, 16]));
  const haystack = [...stored.map((m) => m.content), ...world.server.state.mls.allBytes()].map((b) => Buffer.from(b).toString('latin1'));
  for (const text of ['salam from Aida', 'salam, Aida']) expect(haystack.some((h) => h.includes(text))).toBe(false);
  for (const d of [a1, b1, b2]) expect(d.problems).toEqual([]);
});
