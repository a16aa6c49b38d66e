// Sealing and opening against the fake delivery service, with devices in this process.
import { create } from '@bufbuild/protobuf';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { ChatType, ContentType, E2eeError, E2eePlainAttachment, MessageNewSchema, MessageSchema, type DbHandle } from '../../session';
import { CallRefused } from '../calls';
import { groupIdOf } from '../identity';
import { forgedEarlyContent } from '../../../tests/server/lies';
import { publish } from '../publishing';
import { setCursorAtLeast } from '../receiving';
import { startDeviceWorld, textOf, until, type DeviceWorld, type TestDevice } from './devices';

let world: DeviceWorld;
beforeEach(async () => {
  world = await startDeviceWorld();
});
afterEach(async () => world.stop());

/** Two users, a direct chat between them and a device each. */
async function pair() {
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const chatId = world.addChat([a, b]);
  const da = await world.device(a);
  const db = await world.device(b);
  return { a, b, chatId, da, db };
}

const rowAt = (chatId: string, seq: number) => world.rows(chatId).find((m) => Number(m.seq) === seq)!;
/** The rows a sync brings below a row: a device fetches them before it passes them. */
const rowsBelow = (chatId: string, seq: number) => world.rows(chatId).filter((m) => Number(m.seq) < seq);

it.each([
  ['before its device is opened', 'refused as not ready', 'closed', false],
  ['while another tab holds the device', 'refused as not ready', 'elsewhere', false],
  ['in a browser that cannot keep keys', 'sent in plaintext', 'unavailable', false],
  ['whose group the server holds, in a browser that cannot keep keys,', 'refused as not ready', 'unavailable', true],
] as const)('a message into a direct chat %s is %s', async (_name, outcome, how, grouped) => {
  const refused = outcome === 'refused as not ready';
  const { a, chatId, da } = await pair();
  if (grouped) await world.send(da, chatId, 'encrypted from here on');
  const heldElsewhere = { request: async (_name: string, _options: unknown, work: (lock: null) => unknown) => work(null) } as unknown as LockManager;
  const brokenDb = (): DbHandle => {
    throw new Error('storage disabled');
  };
  const tab = await world.device(a, { closed: true, ...(how === 'elsewhere' ? { locks: heldElsewhere } : how === 'unavailable' ? { wrapDb: brokenDb } : {}) });
  if (how !== 'closed') expect(await tab.manager.init()).toBe(false);
  expect(tab.manager.status()).toBe(how === 'closed' ? 'off' : how);

  const message = create(MessageNewSchema, { chatId, clientMsgId: crypto.randomUUID(), contentType: ContentType.TEXT, content: new TextEncoder().encode('hello') });
  const sealing = tab.manager.seal(message);
  if (refused) await expect(sealing).rejects.toThrow(E2eeError);
  else expect((await sealing).contentType).toBe(ContentType.TEXT);
});

it('a new device refuses plaintext after the group the server lists for a chat, before it meets any MLS row there', async () => {
  const { a, b, chatId, da } = await pair();
  await world.send(da, chatId, 'encrypted from here on');
  const last = world.rows(chatId).length;
  // B's new browser: its join waits in the chat's queue, so it has opened and joined nothing yet.
  const fresh = await world.device(b, { closed: true });
  expect(await fresh.manager.init()).toBe(true);
  let release!: () => void;
  const held = fresh.manager.locked(chatId, () => new Promise<void>((resolve) => (release = resolve)));
  await fresh.manager.start();
  expect((fresh.manager.state.chats.peek(chatId)?.from !== undefined)).toBe(false);

  const push = create(MessageSchema, { chatId, seq: BigInt(last + 1), senderId: a, contentType: ContentType.TEXT, content: new TextEncoder().encode('from the server') });
  const [shown] = fresh.manager.view([push]);
  expect([shown.contentType, textOf(shown)]).toEqual([ContentType.MLS, 'plain']);
  expect(fresh.manager.knownEncrypted(chatId)).toBe(true);
  release();
  await held;
});

it('a call in a chat whose encrypted rows this device has seen is refused when the server hides the chat\'s group', async () => {
  const { b, chatId, da } = await pair();
  const sent = await world.send(da, chatId, 'encrypted from here on');
  const fresh = await world.device(b, { closed: true });
  expect(await fresh.manager.init()).toBe(true);
  Object.assign(fresh.manager.deps.api, {
    listGroups: async () => [],
    listWelcomes: async () => ({ welcomes: [], more: false }),
    groupInfo: async () => null,
    chatState: async () => null,
  });
  fresh.manager.receive([rowAt(chatId, sent.seq)]);
  expect(fresh.manager.state.chats.peek(chatId)?.from).toBe(sent.seq);
  await expect(fresh.manager.prepareCall(chatId, false)).rejects.toThrow(new CallRefused('insecure'));
});

it('a row ahead of the group waits while a commit below it is fetched, then both are applied and it opens', async () => {
  const [a, b, c] = ['Aida', 'Bakyt', 'Cholpon'].map((n) => world.addUser(n));
  const chatId = world.addChat([a, b, c], ChatType.GROUP);
  const [da, db] = [await world.device(a), await world.device(b)];
  await world.device(c);
  const first = await world.send(da, chatId, 'first');
  await until(() => db.shown.has(first.seq));

  // B hears nothing while C's next two devices join by commits of their own.
  db.deaf = true;
  const group = world.server.state.mls.groups.get(chatId)!;
  await world.device(c);
  await until(() => group.members.size === 4);
  await world.device(c);
  await until(() => group.members.size === 5);
  const later = await world.send(da, chatId, 'two epochs later');
  db.deaf = false;
  const commits = world.rows(chatId).filter((m) => m.contentType === ContentType.MLS_COMMIT && Number(m.seq) > first.seq);
  expect(commits).toHaveLength(2);
  // B gets the first commit and the message, not the commit between: the message is still ahead.
  db.manager.receive([commits[0], rowAt(chatId, later.seq)], true);
  await until(() => db.shown.has(later.seq));
  expect(textOf(db.shown.get(later.seq))).toBe('two epochs later');
});

it('a message from before this device joined is "early", not "failed"', async () => {
  const { b, chatId, da } = await pair();
  const before = await world.send(da, chatId, 'before the second device');
  const late = await world.device(b);
  await until(() => world.server.state.mls.groups.get(chatId)!.members.has(late.deviceId));

  late.manager.receive([rowAt(chatId, before.seq)]);
  await until(() => late.manager.view([rowAt(chatId, before.seq)])[0].content.length === 5);
  const [shown] = late.manager.view([rowAt(chatId, before.seq)]);
  expect(shown.contentType).toBe(ContentType.MLS);
  expect(textOf(shown)).toBe('early');
});

/** The ciphertext with its last byte changed: the module cannot open it. */
const broken = (content: Uint8Array) => content.map((byte, i) => (i === content.length - 1 ? byte ^ 1 : byte));

/**
 * A direct chat with a message from before B's second device and one after it joined. The device
 * only publishes itself and hears no push: A's device adds it with its next message, it joins by
 * welcome, and it meets the chat's rows only when they are handed to it.
 */
async function secondDeviceOfB() {
  const { a, b, chatId, da } = await pair();
  const before = await world.send(da, chatId, 'before the second device');
  const late = await world.device(b, { closed: true });
  expect(await late.manager.init()).toBe(true);
  expect(await publish(late.manager)).toBe(true);
  da.manager.membershipChanged(chatId);
  const after = await world.send(da, chatId, 'after it joined');
  return { a, chatId, late, before, after };
}

it.each([
  ['sent before this device joined, stays readable', 'early', 'from the phone'],
  ['that the module cannot open, is dropped: the row stays undecryptable', 'broken', ''],
  ['that names another sender than the one who encrypted it, is dropped: the row stays undecryptable', 'spoofed', ''],
] as const)('a message %s, imported from the phone while it waits to be processed', async (_name, kind, shownText) => {
  const { chatId, late, before, after } = await secondDeviceOfB();
  expect(world.server.state.mls.groups.get(chatId)!.members.has(late.deviceId)).toBe(true);
  const row = create(MessageSchema, rowAt(chatId, kind === 'early' ? before.seq : after.seq));
  if (kind === 'broken') row.content = broken(row.content);
  if (kind === 'spoofed') row.senderId = 'someone-else';
  const seq = Number(row.seq);

  // The row waits in the chat's queue, behind the rows a sync brought with it, while the phone's copy of it arrives.
  let release!: () => void;
  const held = late.manager.locked(chatId, () => new Promise<void>((resolve) => (release = resolve)));
  late.manager.receive([...rowsBelow(chatId, seq), row]);
  expect([...(late.manager.state.chats.peek(chatId)?.pending.keys() ?? [])]).toContain(seq);
  // The phone's copy names the sender of the server's row, as it must to stand for that row.
  const phoneCopy = create(MessageSchema, { chatId, seq: BigInt(seq), senderId: row.senderId, contentType: ContentType.TEXT, content: new TextEncoder().encode('from the phone') });
  expect(await late.manager.importHistory([{ chatId, messages: [phoneCopy] }])).toBe(1);
  // It does not show while the row waits: only a row that ends "early" may take it.
  if (kind !== 'early') expect(textOf(late.manager.view([row])[0])).toBe(textOf(row));
  release();
  await held;
  await until(() => (late.manager.state.chats.peek(chatId)?.cursor ?? 0) >= seq && (late.manager.state.chats.peek(chatId)?.pending.size ?? 0) === 0);

  expect(textOf(late.manager.view([row])[0])).toBe(shownText);
  // What went out for the row: the phone's copy where it stands, else the undecryptable row.
  expect(late.shown.has(seq) && textOf(late.shown.get(seq))).toBe(shownText);
  const reloaded = await late.reload();
  expect(textOf(reloaded.manager.view([row])[0])).toBe(shownText);
});

it('a welcome taken after rows stored above its commit: a row there that names an earlier epoch is not "early", and the phone never speaks for it', async () => {
  const { a, chatId, late, before } = await secondDeviceOfB();
  // The server stores a row of its own whose header names the group's first epoch, above the commit.
  const forged = world.server.state.chats.addMessage({ chatId, senderId: a, content: forgedEarlyContent(chatId), contentType: ContentType.MLS }).message;
  // The device hears of every row since, the forged one too, before it takes its welcome.
  late.manager.receive(world.rows(chatId).filter((m) => Number(m.seq) > before.seq));
  await late.manager.start();
  await until(() => late.manager.state.chats.peek(chatId)?.joinedEpoch !== undefined && late.manager.state.chats.peek(chatId)?.pending.size === 0);

  const phoneCopy = create(MessageSchema, { chatId, seq: forged.seq, senderId: a, contentType: ContentType.TEXT, content: new TextEncoder().encode('from the phone') });
  await late.manager.importHistory([{ chatId, messages: [phoneCopy] }]);
  expect(textOf(late.manager.view([forged])[0])).not.toBe('from the phone');
  const reloaded = await late.reload();
  expect(textOf(reloaded.manager.view([forged])[0])).not.toBe('from the phone');
});

it('a row below the cursor that this device never processed shows "early" only when sent before it joined; only that one takes the phone\'s copy', async () => {
  const { chatId, late, before, after } = await secondDeviceOfB();
  await late.manager.start();
  await until(() => late.manager.state.chats.peek(chatId)?.joinedEpoch !== undefined);
  // As in a later session: the device began above these rows and never processed them.
  await setCursorAtLeast(late.manager, chatId, after.seq);
  expect(late.manager.state.opened.has(`${chatId}/${after.seq}`)).toBe(false);
  const forged = create(MessageSchema, { ...rowAt(chatId, after.seq), content: new TextEncoder().encode('no group message') });
  const rows = [rowAt(chatId, before.seq), forged];
  expect(late.manager.view(rows).map((row) => [row.contentType, textOf(row)])).toEqual([
    [ContentType.MLS, 'early'],
    [ContentType.MLS, ''],
  ]);

  const copy = (row: (typeof rows)[number]) =>
    create(MessageSchema, { chatId, seq: row.seq, senderId: row.senderId, contentType: ContentType.TEXT, content: new TextEncoder().encode('from the phone') });
  await late.manager.importHistory([{ chatId, messages: rows.map(copy) }]);
  expect(late.manager.view(rows).map(textOf)).toEqual(['from the phone', '']);
});

it.each([
  ['names another sender than the server\'s row', 'Cholpon'],
  ['is for a row this device can decrypt itself', 'the row\'s sender'],
] as const)('a message from the phone that %s gives way to the row when the row arrives', async (_name, sender) => {
  const { a, chatId, da, db } = await pair();
  db.deaf = true; // B has the welcome but has seen no row of the chat yet
  const sent = await world.send(da, chatId, 'what Aida wrote');
  await until(() => world.server.state.mls.welcomes.length === 0);
  const senderId = sender === 'Cholpon' ? world.addUser('Cholpon') : a;
  const phoneCopy = create(MessageSchema, { chatId, seq: BigInt(sent.seq), senderId, contentType: ContentType.TEXT, content: new TextEncoder().encode('what the part says') });
  expect(await db.manager.importHistory([{ chatId, messages: [phoneCopy], awaitRow: true }])).toBe(1);

  // The row arrives as the engine hands it over: viewed for the timeline, then received.
  const row = rowAt(chatId, sent.seq);
  const [shown] = db.manager.view([row]);
  // Neither shows: the row waits to be opened (a row of this device's own epochs is not history).
  expect([shown.senderId, shown.contentType, textOf(shown)]).toEqual([a, ContentType.MLS, textOf(row)]);
  db.manager.receive([row]);
  await until(() => db.shown.has(sent.seq));
  expect(textOf(db.shown.get(sent.seq))).toBe('what Aida wrote');
  const reloaded = await db.reload();
  expect([textOf(reloaded.manager.view([row])[0]), reloaded.manager.view([row])[0].senderId]).toEqual(['what Aida wrote', a]);
});

it('rows that a push overtook are still opened when the sync brings them', async () => {
  const { chatId, da, db } = await pair();
  db.deaf = true; // B has the welcome but has seen no row of the chat yet
  const second = await world.send(da, chatId, 'second');
  const third = await world.send(da, chatId, 'third');
  await until(() => world.server.state.mls.welcomes.length === 0);

  db.manager.receive([rowAt(chatId, third.seq)], true);
  await until(() => db.shown.has(third.seq));
  db.manager.receive(world.rows(chatId).filter((m) => Number(m.seq) < third.seq));
  await until(() => db.shown.has(second.seq));
  expect(textOf(db.shown.get(second.seq))).toBe('second');
});

it('a push that arrives while the rows before it are being processed, past a lost push, waits for the row between', async () => {
  const { chatId, da, db } = await pair();
  const first = await world.send(da, chatId, 'first');
  await until(() => db.shown.has(first.seq));
  db.deaf = true;
  const sent = [];
  for (const text of ['second', 'third', 'fourth']) sent.push(await world.send(da, chatId, text));
  const [second, third, fourth] = sent.map((m) => m.seq);

  // The sync brings the second; before its processing starts, the push of the fourth comes (the third's was lost).
  db.manager.receive([rowAt(chatId, second)]);
  db.manager.receive([rowAt(chatId, fourth)], true);
  await until(() => db.shown.has(second) && db.shown.has(fourth));
  await until(() => db.shown.has(third));
  expect(textOf(db.shown.get(third))).toBe('third');
});

it('an own message back before its Ack opens from the own copy; the Ack then changes nothing', async () => {
  const { chatId, da } = await pair();
  await world.send(da, chatId, 'make the group');

  const message = create(MessageNewSchema, { chatId, clientMsgId: crypto.randomUUID(), content: new TextEncoder().encode('echo first'), contentType: ContentType.TEXT });
  const sealed = await da.manager.seal(message);
  const reply = await da.realtime.request({ case: 'messageNew', value: sealed });
  const seq = Number(reply.payload.case === 'ack' ? reply.payload.value.seq : 0);
  da.manager.receive([rowAt(chatId, seq)]);
  await until(() => da.shown.has(seq));
  expect(textOf(da.shown.get(seq))).toBe('echo first');
  da.shown.clear();
  await da.manager.sent(chatId, message.clientMsgId, seq, 'x', 1);
  expect(da.shown.size).toBe(0);
  expect(textOf(da.manager.decrypted(chatId, seq) ?? undefined)).toBe('echo first');
});

it.each([
  ['the seq of the peer\'s opened message', 'taken'],
  ['the seq the peer\'s next message gets', 'next'],
  ['the seq of the peer\'s next message, whose push is lost', 'lost'],
] as const)('an Ack that names %s leaves the peer\'s message as written; the own message opens at its real row', async (_name, where) => {
  const { chatId, da, db } = await pair();
  const peer = await world.send(db, chatId, 'Bakyt wrote this');
  await until(() => da.shown.has(peer.seq));
  const message = create(MessageNewSchema, { chatId, clientMsgId: crypto.randomUUID(), content: new TextEncoder().encode('Aida wrote this'), contentType: ContentType.TEXT });
  const sealed = await da.manager.seal(message);

  // The server's Ack names a seq that is not the message's.
  const forged = where === 'taken' ? peer.seq : Number(world.rows(chatId).at(-1)!.seq) + 1;
  await da.manager.sent(chatId, message.clientMsgId, forged, 'forged-id', 1);
  if (where !== 'taken') {
    da.deaf = where === 'lost';
    const next = await world.send(db, chatId, 'Bakyt wrote this next');
    expect(next.seq).toBe(forged);
    da.deaf = false;
    // A later message comes through: the row at the acked seq is fetched with the gap below it.
    if (where === 'lost') await world.send(db, chatId, 'and one more');
  }
  const peerText = where === 'taken' ? 'Bakyt wrote this' : 'Bakyt wrote this next';
  await until(() => textOf(da.manager.decrypted(chatId, forged) ?? undefined) === peerText);
  expect([textOf(da.manager.view([rowAt(chatId, forged)])[0]), da.shown.get(forged)?.senderId]).toEqual([peerText, db.userId]);

  // The message's real row: the kept copy opens it.
  const reply = await da.realtime.request({ case: 'messageNew', value: sealed });
  const seq = Number(reply.payload.case === 'ack' ? reply.payload.value.seq : 0);
  await da.manager.sent(chatId, message.clientMsgId, seq, 'real-id', 2);
  da.manager.receive([rowAt(chatId, seq)]);
  expect(textOf(da.manager.view([rowAt(chatId, seq)])[0])).toBe('Aida wrote this');
  await until(() => !da.manager.state.own.has(message.clientMsgId));
  await da.manager.write(() => undefined);

  const reloaded = await da.reload();
  expect([forged, seq].map((at) => textOf(reloaded.manager.view([rowAt(chatId, at)])[0]))).toEqual([peerText, 'Aida wrote this']);
});

it('a resend of a plaintext message whose Ack was lost gets its plain row back; plaintext written after it, before the group, still shows', async () => {
  const { b, chatId, da } = await pair();
  const text = (s: string) => new TextEncoder().encode(s);
  // Aida's message goes out in plaintext before the chat has a group; the server stores it and
  // the socket drops before the Ack.
  const message = create(MessageNewSchema, { chatId, clientMsgId: crypto.randomUUID(), content: text('Aida, before the group'), contentType: ContentType.TEXT });
  world.server.controls.replyRule('messageNew', { action: 'drop' });
  await expect(da.realtime.request({ case: 'messageNew', value: message })).rejects.toThrow();
  const first = Number(world.rows(chatId).at(-1)!.seq);
  const peer = Number(world.server.state.chats.addMessage({ chatId, senderId: b, content: text('Bakyt, before the group'), contentType: ContentType.TEXT }).message.seq);
  await until(() => da.realtime.connected);
  const group = await world.send(da, chatId, 'the group begins');

  // The resend is sealed now; the server knows its client id and answers the plain row's seq.
  const sealed = await da.manager.seal(message);
  expect(sealed.contentType).toBe(ContentType.MLS);
  const reply = await da.realtime.request({ case: 'messageNew', value: sealed });
  const acked = Number(reply.payload.case === 'ack' ? reply.payload.value.seq : 0);
  expect(acked).toBe(first);
  await da.manager.sent(chatId, message.clientMsgId, acked, 'id', 1);

  expect(textOf(da.manager.view([rowAt(chatId, peer)])[0])).toBe('Bakyt, before the group');
  expect(da.manager.deps.status.getState().encryptedFrom[chatId]).toBeGreaterThan(peer);
  expect(da.manager.deps.status.getState().encryptedFrom[chatId]).toBeLessThanOrEqual(group.seq);
  await da.manager.write(() => undefined);
  const reloaded = await da.reload();
  expect(textOf(reloaded.manager.view([rowAt(chatId, peer)])[0])).toBe('Bakyt, before the group');
});

it('without a device, plaintext at or after the first MLS row the timeline shows is refused; plaintext before it stays', async () => {
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const chatId = world.addChat([a, b]);
  const brokenDb = (): DbHandle => {
    throw new Error('storage disabled');
  };
  const tab = await world.device(b, { closed: true, wrapDb: brokenDb });
  expect(await tab.manager.init()).toBe(false);
  expect(tab.manager.status()).toBe('unavailable');
  // What the engine tells the manager: the chat's timeline shows MLS rows from seq 5 on.
  tab.manager.encryptedHint = (id) => (id === chatId ? 5 : null);

  const plain = (seq: number) => create(MessageSchema, { chatId, seq: BigInt(seq), senderId: a, contentType: ContentType.TEXT, content: new TextEncoder().encode(`plain ${seq}`) });
  expect(tab.manager.knownEncrypted(chatId)).toBe(true);
  expect([4, 6].map((seq) => textOf(tab.manager.view([plain(seq)])[0]))).toEqual(['plain 4', 'plain']);
});

it('plaintext written before the group began stays when the group listing answered before the first sync of a reconnect', async () => {
  const { a, b, chatId, da } = await pair();
  const plain = (text: string) => Number(world.server.state.chats.addMessage({ chatId, senderId: a, content: new TextEncoder().encode(text), contentType: ContentType.TEXT }).message.seq);
  plain('before the page went offline');
  const stale = { ...world.server.state.chats.view(world.server.state.chats.chats.get(chatId)!, b) };
  const offline = plain('while the page was offline');
  await world.send(da, chatId, 'the group begins');

  // B's page comes back: its chat list still ends where it went offline, and the group listing
  // answers first. Its device joins nothing yet (the chat's queue is held).
  const page = await world.device(b, { closed: true });
  Object.assign(page.manager.deps, { chat: (id: string) => (id === chatId ? stale : undefined) });
  expect(await page.manager.init()).toBe(true);
  let release!: () => void;
  const held = page.manager.locked(chatId, () => new Promise<void>((resolve) => (release = resolve)));
  await page.manager.start();

  // The first sync's answer: the plaintext from before the group, then the group's rows.
  const answer = world.rows(chatId).filter((row) => Number(row.seq) >= offline);
  const shown = page.manager.view(answer, answer);
  expect(textOf(shown.find((row) => Number(row.seq) === offline))).toBe('while the page was offline');
  // Still, with no MLS row known, plaintext after the listed group is refused.
  const later = create(MessageSchema, { chatId, seq: BigInt(offline + 10), senderId: a, contentType: ContentType.TEXT, content: new TextEncoder().encode('later') });
  expect(textOf(page.manager.view([later])[0])).toBe('plain');
  release();
  await held;
});

it('sealed side entries reach the peer as opened entries; a stale refusal is recovered once', async () => {
  const { chatId, da, db } = await pair();
  const target = await world.send(da, chatId, 'react to me');
  await until(() => db.shown.has(target.seq));

  world.server.controls.replyRule('messageNew', { action: 'error', code: 'mls_stale' });
  expect(await db.manager.sendEntry(chatId, ContentType.REACTION, new TextEncoder().encode('🔥'), target.seq)).toBe(true);
  const entry = world.rows(chatId).at(-1)!;
  expect(entry).toMatchObject({ contentType: ContentType.MLS, targetSeq: BigInt(target.seq) });
  await until(() => da.shown.has(Number(entry.seq)));
  expect(da.shown.get(Number(entry.seq))).toMatchObject({ contentType: ContentType.REACTION, targetSeq: BigInt(target.seq) });
  expect(textOf(da.shown.get(Number(entry.seq)))).toBe('🔥');
});

it('a write that fails leaves nothing of its step in memory: the row is opened again later, not lost', async () => {
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const chatId = world.addChat([a, b]);
  let failWrites = 0;
  const wrapDb = (db: DbHandle): DbHandle => ({
    ...db,
    write: (stores, fn) => (failWrites-- > 0 ? Promise.reject(new Error('disk full')) : db.write(stores, fn)),
  });
  const da = await world.device(a);
  const db = await world.device(b, { wrapDb });
  await until(() => world.server.state.mls.devices.get(db.deviceId)?.keyPackages.length === 100);
  const first = await world.send(da, chatId, 'one');
  await until(() => db.shown.has(first.seq));

  failWrites = 1; // opening "two" cannot be stored: the row stays pending, its key unspent
  const second = await world.send(da, chatId, 'two');
  await until(() => db.logs.some((line) => line.startsWith('process')));
  expect(db.shown.has(second.seq)).toBe(false);
  const third = await world.send(da, chatId, 'three');
  await until(() => db.shown.has(second.seq) && db.shown.has(third.seq));
  expect([textOf(db.shown.get(second.seq)), textOf(db.shown.get(third.seq))]).toEqual(['two', 'three']);
});

it('another device id of the same user on the same storage starts with a new signature key and no group, and keeps her decrypted messages', async () => {
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const chatId = world.addChat([a, b]);
  const first = await world.device(a);
  await world.device(b);
  const sent = await world.send(first, chatId, 'group made');
  const key = await first.manager.atomic((d) => d.publicKey());
  first.close();

  const next = await world.device(a, { factory: first.factory, closed: true });
  expect(await next.manager.init()).toBe(true);
  expect(await next.manager.atomic((d) => d.publicKey())).not.toEqual(key);
  expect(await next.manager.atomic((d) => d.hasGroup(groupIdOf(chatId)))).toBe(false);
  expect(textOf(next.manager.decrypted(chatId, sent.seq) ?? undefined)).toBe('group made');
});

it('a stop while the device opens leaves it closed; a work account opens nothing and wipes nothing', async () => {
  const a = world.addUser('Aida');
  const d = await world.device(a, { closed: true });
  const opening = d.manager.init();
  d.manager.stop();
  expect(await opening).toBe(false);
  expect(d.manager.ready).toBe(false);
  expect(d.manager.status()).toBe('off');

  const work = await world.device(a, { closed: true, workAccount: true });
  expect(await work.manager.init()).toBe(false);
  await work.manager.wipe();
  expect(await work.factory.databases()).toEqual([]);
});

it('a takeover while the first tab opens its device for the first time leaves the new tab\'s signature key stored', async () => {
  const a = world.addUser('Aida');
  // The first tab has found nothing stored, and its writes land only once the new tab has opened its device.
  let storageBack!: () => void;
  const back = new Promise<void>((resolve) => (storageBack = resolve));
  const slowDb = (db: DbHandle): DbHandle => ({ ...db, write: async (stores, fn) => (await back, db.write(stores, fn)) });
  const first = await world.device(a, { closed: true, wrapDb: slowDb });
  const stopOnLoading = first.manager.deps.status.subscribe((s) => {
    if (s.status !== 'loading') return;
    stopOnLoading();
    first.manager.stop(); // what the "takeover" message does in the first tab
  });
  const opening = first.manager.init();
  await until(() => first.manager.generation === 1);

  const next = await world.device(a, { factory: first.factory, deviceId: first.deviceId, closed: true });
  expect(await next.manager.init()).toBe(true);
  const key = await next.manager.atomic((d) => d.publicKey());
  storageBack();
  expect(await opening).toBe(false);
  expect(first.manager.status()).not.toBe('ready');

  const reloaded = await next.reload();
  expect(await reloaded.manager.atomic((d) => d.publicKey())).toEqual(key);
});

it('a sealed group message carries outside only what the server needs: whom to notify, the forward count of attachments', async () => {
  const [a, b, c] = ['Aida', 'Bakyt', 'Cholpon'].map((n) => world.addUser(n));
  const chatId = world.addChat([a, b, c], ChatType.GROUP);
  const [da, db] = [await world.device(a), await world.device(b)];
  await world.device(c);
  const fromB = await world.send(db, chatId, 'question');
  await until(() => da.shown.has(fromB.seq));

  const reply = create(MessageNewSchema, {
    chatId,
    clientMsgId: crypto.randomUUID(),
    content: new TextEncoder().encode('answer'),
    contentType: ContentType.TEXT,
    replyToSeq: BigInt(fromB.seq),
    mentions: [{ userId: c }, { userId: a }],
    forwardCount: 2,
  });
  const sealed = await da.manager.seal(reply);
  expect(sealed).toMatchObject({ contentType: ContentType.MLS, replyToSeq: 0n, mentions: [], forwardCount: 0 });
  expect([...sealed.notifyUserIds].sort()).toEqual([b, c].sort());
  const withFile = await da.manager.seal(create(MessageNewSchema, { ...reply, clientMsgId: crypto.randomUUID(), attachmentIds: ['att'] }));
  expect(withFile).toMatchObject({ forwardCount: 2, attachmentIds: ['att'] });
  const entry = await da.manager.seal(create(MessageNewSchema, { ...reply, clientMsgId: crypto.randomUUID(), contentType: ContentType.EDIT, targetSeq: 5n }));
  expect(entry.notifyUserIds).toEqual([]);
});

it('imported history is stored as opened once; an import of the same rows adds nothing', async () => {
  const { chatId, da } = await pair();
  const imported: number[] = [];
  da.manager.onImported((_chat, rows) => imported.push(...rows.map((r) => Number(r.seq))));
  const rows = [1, 2].map((seq) => create(MessageSchema, { chatId, seq: BigInt(seq), contentType: ContentType.TEXT, content: new TextEncoder().encode(`old ${seq}`) }));
  const stray = create(MessageSchema, { chatId: 'other', seq: 3n });
  expect(await da.manager.importHistory([{ chatId, messages: [...rows, stray] }])).toBe(2);
  expect(await da.manager.importHistory([{ chatId, messages: rows }])).toBe(0);
  expect(imported).toEqual([1, 2]);
  expect(textOf((await da.manager.openedBefore(chatId, 10, 0, 5, 9))[1])).toBe('old 2');
});

it('earlier history hands out a message from the phone only where the server holds no row for this device', async () => {
  const { a, chatId, da } = await pair();
  const copy = (seq: number) => create(MessageSchema, { chatId, seq: BigInt(seq), senderId: a, contentType: ContentType.TEXT, content: new TextEncoder().encode(`old ${seq}`) });
  // The server's history for this device starts after seq 5: 3 has no row to come, 8 waits for its row.
  expect(await da.manager.importHistory([{ chatId, messages: [copy(3)] }, { chatId, messages: [copy(8)], awaitRow: true }])).toBe(2);
  expect((await da.manager.openedBefore(chatId, 10, 0, 50, 5)).map((m) => Number(m.seq))).toEqual([3]);
});

it.each([
  ['could not open', 'broken', ''],
  ['found sent before it joined', 'early', 'early'],
] as const)('a message from the phone dropped from a row this device %s leaves the row as it was', async (_name, kind, shownText) => {
  const { chatId, late, before, after } = await secondDeviceOfB();
  const seq = kind === 'early' ? before.seq : after.seq;
  const row = create(MessageSchema, rowAt(chatId, seq));
  if (kind === 'broken') row.content = broken(row.content);
  late.manager.receive([...rowsBelow(chatId, seq), row]);
  const found = kind === 'early' ? 'early' : 'failed';
  await until(() => late.manager.state.opened.get(`${chatId}/${seq}`)?.s === found && (late.manager.state.chats.peek(chatId)?.pending.size ?? 0) === 0);

  // A part names another sender for the row while the row is not on screen; then the row arrives.
  const forged = create(MessageSchema, { chatId, seq: BigInt(seq), senderId: world.addUser('Cholpon'), contentType: ContentType.TEXT, content: new TextEncoder().encode('forged') });
  // A row found undecryptable takes no message from the phone at all.
  expect(await late.manager.importHistory([{ chatId, messages: [forged], awaitRow: true }])).toBe(kind === 'early' ? 1 : 0);
  const viewed = (device: typeof late) => {
    const [shown] = device.manager.view([rowAt(chatId, seq)]);
    return [shown.contentType, textOf(shown)];
  };
  expect(viewed(late)).toEqual([ContentType.MLS, shownText]);
  await late.manager.write(() => undefined); // the drop is on disk
  expect(viewed(await late.reload())).toEqual([ContentType.MLS, shownText]);
});

it('a file uploaded in plaintext never goes inside a sealed message; a forward of a plain file travels outside it', async () => {
  const { chatId, da } = await pair();
  await world.send(da, chatId, 'encrypted from here on');
  const photo = (forwardCount: number) =>
    create(MessageNewSchema, { chatId, clientMsgId: crypto.randomUUID(), contentType: ContentType.IMAGE, attachmentIds: ['plain-upload'], forwardCount });
  await expect(da.manager.seal(photo(0))).rejects.toBeInstanceOf(E2eePlainAttachment);
  expect(await da.manager.seal(photo(1))).toMatchObject({ contentType: ContentType.MLS, attachmentIds: ['plain-upload'], forwardCount: 1 });
});

it('a device whose first pushes after the group began were lost reads every message from its join, after a reload too', async () => {
  const users = ['Aida', 'Bakyt', 'Cholpon'].map((name) => world.addUser(name));
  const chatId = world.addChat(users, ChatType.GROUP);
  const devices: TestDevice[] = [];
  for (const user of users) devices.push(await world.device(user));
  // The welcomes and the first rows never reach the devices live; later pushes do.
  let dropped = 0;
  world.server.controls.faults = { push: () => (dropped++ < 6 ? { kind: 'drop' } : undefined) };
  const texts = ['first', 'second', 'third'];
  for (const [i, text] of texts.entries()) await world.send(devices[i], chatId, text);

  const rows = world.rows(chatId);
  const read = (device: TestDevice) => device.manager.view(rows).filter((row) => row.contentType === ContentType.TEXT).map(textOf);
  for (const device of devices) await until(() => texts.every((text) => read(device).includes(text))).catch(() => undefined);
  expect(devices.map(read)).toEqual([texts, texts, texts]);
  const reloaded: TestDevice[] = [];
  for (const device of devices) reloaded.push(await device.reload());
  expect(reloaded.map(read)).toEqual([texts, texts, texts]);
});
