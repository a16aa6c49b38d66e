// Encryption journeys in Debian's Chromium: every device a browser context of its own, the engine
// and the manager running in the page against the fake server.
import { toJson } from '@bufbuild/protobuf';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { ChatType, ContentType, MessageSchema } from '../../session';
import { control, items, lastItem, pageUntil, send, startPages, waitForItem, type Device, type PageWorld } from './pages';

let world: PageWorld;
beforeAll(async () => {
  world = await startPages();
}, 120_000);
afterAll(async () => world?.stop());

const stored = (chatId: string) => world.server.state.chats.chats.get(chatId)!.messages;
const commits = (chatId: string) => stored(chatId).filter((m) => m.contentType === ContentType.MLS_COMMIT).length;
/** The stored row at seq went through the server sealed. */
const sealedOnServer = (chatId: string, seq: number) =>
  expect(stored(chatId).find((m) => Number(m.seq) === seq)?.contentType).toBe(ContentType.MLS);
const noProblems = (...devices: Device[]) => expect(devices.flatMap((d) => d.problems)).toEqual([]);

/** Two users, a direct chat between them and one device each. */
async function pair(first: string, second: string) {
  const a = world.addUser(first);
  const b = world.addUser(second);
  const chatId = world.addChat([a, b]);
  const da = await world.device(a);
  const db = await world.device(b);
  return { a, b, chatId, da, db };
}

async function readsEverywhere(chatId: string, seq: number, text: string, devices: Device[]) {
  for (const d of devices) await waitForItem(d.page, chatId, seq, (i) => i.text === text);
}

it('a first message creates the group; both devices of the peer read it, the answer is read back; the server holds no plaintext', async () => {
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const chatId = world.addChat([a, b]);
  const b1 = await world.device(b);
  const b2 = await world.device(b);
  const a1 = await world.device(a);

  await send(a1.page, chatId, 'salam from Aida');
  const first = await lastItem(a1.page, chatId);
  expect(first).toMatchObject({ text: 'salam from Aida', status: null });
  await readsEverywhere(chatId, first.seq, 'salam from Aida', [b1, b2]);

  await send(b2.page, chatId, 'salam, Aida');
  const answer = await lastItem(b2.page, chatId);
  await readsEverywhere(chatId, answer.seq, 'salam, Aida', [a1, b1]);

  const rows = stored(chatId);
  expect(rows.map((m) => m.contentType)).toEqual([ContentType.MLS_COMMIT, ContentType.MLS, ContentType.MLS]);
  const held = [...rows.map((m) => m.content), ...world.server.state.mls.allBytes()].map((bytes) => Buffer.from(bytes).toString('latin1'));
  for (const text of ['salam from Aida', 'salam, Aida']) expect(held.some((h) => h.includes(text))).toBe(false);
  noProblems(a1, b1, b2);
});

it('in a group of four a removed member cannot open the next message; the others read it', async () => {
  const [a, b, c, d] = ['Aibek', 'Baktygul', 'Cholpon', 'Dastan'].map((name) => world.addUser(name));
  const chatId = world.addChat([a, b, c, d], ChatType.GROUP);
  const devices = await Promise.all([a, b, c, d].map((u) => world.device(u)));
  const [da, db, dc, dd] = devices;

  await send(da.page, chatId, 'four of us');
  const first = await lastItem(da.page, chatId);
  await readsEverywhere(chatId, first.seq, 'four of us', [db, dc, dd]);

  await control(world, '/test/chat-members', { chat_id: chatId, remove: [d] });
  await pageUntil(dd.page, (id) => !window.probe.chats().includes(id), chatId);
  await send(db.page, chatId, 'three of us');
  const next = await lastItem(db.page, chatId);
  await readsEverywhere(chatId, next.seq, 'three of us', [da, dc]);
  sealedOnServer(chatId, next.seq);
  expect(world.server.state.mls.groups.get(chatId)!.members.has(dd.deviceId)).toBe(false);

  // Even handed the removal commit and the message, the removed device opens nothing.
  const rows = stored(chatId)
    .filter((m) => Number(m.seq) > first.seq)
    .map((m) => toJson(MessageSchema, m) as unknown);
  const shown = await dd.page.evaluate((list) => window.probe.receive(list), rows);
  await dd.page.waitForTimeout(500);
  expect(await dd.page.evaluate(([id, seq]) => window.probe.decrypted(id, seq), [chatId, next.seq] as const)).toBeNull();
  expect(shown.find((row) => row.seq === next.seq)?.mls).not.toBeNull();
  expect(await dd.page.evaluate((id) => window.probe.group(id), chatId)).toBeNull();
  noProblems(...devices);
});

it('a device offline through two commits catches up and reads what followed', async () => {
  const [a, b, c] = ['Asel', 'Bolot', 'Chynara'].map((name) => world.addUser(name));
  const chatId = world.addChat([a, b, c], ChatType.GROUP);
  const [da, db, dc1] = await Promise.all([a, b, c].map((u) => world.device(u)));
  await send(da.page, chatId, 'before');
  await readsEverywhere(chatId, (await lastItem(da.page, chatId)).seq, 'before', [db]);
  const epochBefore = (await db.page.evaluate((id) => window.probe.group(id), chatId))!.epoch;

  await db.page.close();
  // Two more devices of C arrive while B is away: each joins the group by a commit of its own.
  const dc2 = await world.device(c);
  for (let i = 0; commits(chatId) < 2 && i < 200; i++) await new Promise((r) => setTimeout(r, 50));
  const dc3 = await world.device(c);
  for (let i = 0; commits(chatId) < 3 && i < 200; i++) await new Promise((r) => setTimeout(r, 50));
  expect(commits(chatId)).toBe(3);
  await send(dc3.page, chatId, 'after two commits');
  const after = await lastItem(dc3.page, chatId);

  const back = await db.tab();
  await pageUntil(back, () => window.probe.status() === 'ready', null);
  await waitForItem(back, chatId, after.seq, (i) => i.text === 'after two commits');
  sealedOnServer(chatId, after.seq);
  expect((await back.evaluate((id) => window.probe.group(id), chatId))!.epoch).toBe(epochBefore + 2);
  noProblems(da, db, dc1, dc2, dc3);
});

it('a reload continues the group from IndexedDB: history stays readable and nothing is joined again', async () => {
  const { chatId, da, db } = await pair('Ainura', 'Beksultan');
  await send(da.page, chatId, 'kept across reloads');
  const first = await lastItem(da.page, chatId);
  await readsEverywhere(chatId, first.seq, 'kept across reloads', [db]);
  sealedOnServer(chatId, first.seq);
  const before = { commits: commits(chatId), group: await da.page.evaluate((id) => window.probe.group(id), chatId) };

  for (const d of [da, db]) {
    await d.page.reload();
    await pageUntil(d.page, () => window.probe.status() === 'ready' && window.probe.connection() === 'online', null);
    await waitForItem(d.page, chatId, first.seq, (i) => i.text === 'kept across reloads');
  }
  expect(await da.page.evaluate((id) => window.probe.group(id), chatId)).toEqual(before.group);
  await send(da.page, chatId, 'after the reload');
  await readsEverywhere(chatId, (await lastItem(da.page, chatId)).seq, 'after the reload', [db]);
  expect(commits(chatId)).toBe(before.commits);
  noProblems(da, db);
});

it('a second tab waits while the first holds the device, takes it over, and hands it back', async () => {
  const { a, chatId, da, db } = await pair('Alina', 'Bermet');
  const socketsOfA = () => world.server.realtime.socketsOf(a).length;

  const second = await da.tab();
  await pageUntil(second, () => window.probe.status() === 'elsewhere', null);
  expect(await second.evaluate(() => window.probe.connection())).toBe('offline');
  expect(socketsOfA()).toBe(1);

  await second.evaluate(() => window.probe.takeover());
  await pageUntil(second, () => window.probe.status() === 'ready' && window.probe.connection() === 'online', null);
  await pageUntil(da.page, () => window.probe.status() === 'elsewhere' && window.probe.connection() === 'offline', null);
  await send(db.page, chatId, 'to the second tab');
  const toSecond = await lastItem(db.page, chatId);
  await waitForItem(second, chatId, toSecond.seq, (i) => i.text === 'to the second tab');
  sealedOnServer(chatId, toSecond.seq);

  // The owner closes; the first tab takes the device back at once.
  await second.close();
  await da.page.evaluate(() => window.probe.takeover());
  await pageUntil(da.page, () => window.probe.status() === 'ready' && window.probe.connection() === 'online', null);
  await send(da.page, chatId, 'from the first tab again');
  await readsEverywhere(chatId, (await lastItem(da.page, chatId)).seq, 'from the first tab again', [db]);
  noProblems(da, db);
});

it('a row the device cannot open shows its placeholder and the queue goes on; plaintext after encryption is refused', async () => {
  const { a, chatId, da, db } = await pair('Adilet', 'Bubusara');
  await send(da.page, chatId, 'first');
  await readsEverywhere(chatId, (await lastItem(da.page, chatId)).seq, 'first', [db]);

  const garbage = (await control(world, '/test/messages', {
    chat_id: chatId,
    sender_id: a,
    content_base64: Buffer.from('not an mls message at all').toString('base64'),
    content_type: ContentType.MLS,
  })) as { seq: string };
  const plain = (await control(world, '/test/messages', { chat_id: chatId, sender_id: a, text: 'sneaked in plaintext' })) as { seq: string };
  await send(da.page, chatId, 'still readable');
  const next = await lastItem(da.page, chatId);

  await waitForItem(db.page, chatId, next.seq, (i) => i.text === 'still readable');
  await waitForItem(db.page, chatId, Number(garbage.seq), (i) => i.mls === 'failed');
  await waitForItem(db.page, chatId, Number(plain.seq), (i) => i.mls === 'refused' && i.text === '');
  expect((await items(db.page, chatId)).some((i) => i.text.includes('sneaked'))).toBe(false);
  noProblems(da, db);
});
