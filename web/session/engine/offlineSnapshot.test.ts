import { create } from '@bufbuild/protobuf';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { ChatSchema, ContentType, MessageSchema, type Message } from '../realtime';
import type { Timeline, TimelineItem } from './timeline';
import { signedInPage } from '../testing/signedInPage';

beforeEach(() => {
  signedInPage();
});
afterEach(() => {
  localStorage.clear();
  vi.useRealTimers();
});

const item = (seq: number, extra: Partial<TimelineItem> = {}): TimelineItem =>
  Object.freeze({
    key: seq ? `s${seq}` : `c${extra.clientMsgId}`, chatId: 'c', seq, id: `m${seq}`, senderId: 'bob', senderName: 'Bob',
    clientMsgId: `k${seq}`, type: ContentType.TEXT, content: new Uint8Array(), text: `t${seq}`, replyToSeq: 0, createdAt: seq,
    editedAt: 0, deleted: false, attachments: [], forwarded: false, forwardCount: 0, reactions: [], votes: [], ...extra,
  });
const orphan = (seq: number): Message => create(MessageSchema, { chatId: 'c', seq: BigInt(seq), targetSeq: 1n, contentType: ContentType.REACTION });

it.each([
  ['a short window stays whole', 5, 5, { oldestLoaded: 1, noOlder: true }],
  ['a long window keeps its last 200 confirmed items and may load older again', 250, 200, { oldestLoaded: 51, noOlder: false }],
])('the snapshot of a timeline: %s', async (_name, count, kept, bounds) => {
  const { trimForSnapshot } = await import('./offlineSnapshot');
  const confirmed = Array.from({ length: count }, (_, i) => item(i + 1, i === count - 1 ? { file: new Blob(['x']), error: 'e', progress: 1 } : {}));
  const timeline: Timeline = Object.freeze({
    items: Object.freeze([
      ...confirmed,
      item(count + 1, { type: ContentType.MLS }), // an encryption placeholder
      item(0, { clientMsgId: 'local', status: 'sending' }),
    ]) as TimelineItem[],
    cursor: count + 1, changeCursor: 0, historyStart: 0, oldestLoaded: 1, noOlder: true, noEarlier: false,
    loadingOlder: true, orphans: Object.freeze(Array.from({ length: 150 }, (_, i) => orphan(1_000 + i))) as Message[],
  });
  const trimmed = trimForSnapshot(timeline);
  expect(trimmed.items.map((i) => i.seq)).toEqual(Array.from({ length: kept }, (_, i) => count - kept + i + 1));
  expect(trimmed).toMatchObject({ ...bounds, loadingOlder: false, cursor: count + 1 });
  expect(trimmed.items.at(-1)).not.toHaveProperty('file');
  expect(trimmed.items.at(-1)).not.toHaveProperty('error');
  expect(trimmed.items.at(-1)).not.toHaveProperty('progress');
  expect(trimmed.orphans.map((o) => Number(o.seq))).toEqual(Array.from({ length: 100 }, (_, i) => 1_050 + i));
});

it('the snapshot is written at once when the page is hidden, not 1.5 s later', async () => {
  const s = await import('../index');
  const { startSnapshotWriter, headKey } = await import('./offlineSnapshot');
  const { OfflineDb, SNAP_STORE } = await import('../storage');
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  const stop = startSnapshotWriter('u1');
  s.ChatsStore.setAll([create(ChatSchema, { id: 'c1', lastSeq: 3n })]);
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  document.dispatchEvent(new Event('visibilitychange'));
  vi.useRealTimers();
  await vi.waitFor(async () => expect((await OfflineDb.get<{ chats: unknown[] }>(SNAP_STORE, headKey('u1')))?.chats).toHaveLength(1));
  stop(false);
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
});

it('one snapshot write at a time: on a slow disk the next one starts after the last has ended', async () => {
  const s = await import('../index');
  const { startSnapshotWriter } = await import('./offlineSnapshot');
  const finish: Array<() => void> = [];
  const write = vi.spyOn(s.OfflineDb, 'write').mockImplementation(() => new Promise((resolve) => finish.push(() => resolve(true))));
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  const stop = startSnapshotWriter('u1');
  for (let seq = 1; seq <= 6; seq++) {
    s.ChatsStore.setAll([create(ChatSchema, { id: 'c1', lastSeq: BigInt(seq) })]);
    await vi.advanceTimersByTimeAsync(1_500);
  }
  expect(write).toHaveBeenCalledTimes(1);
  finish.shift()!();
  await vi.advanceTimersByTimeAsync(1_500);
  expect(write).toHaveBeenCalledTimes(2);
  stop(false);
  write.mockRestore();
});

// ---- the stored snapshot, read back by the next page ----

/** The session layer loaded afresh over the same storage, as a reload loads it. */
async function nextPage() {
  vi.resetModules();
  const s = await import('../index');
  const snapshot = await import('./offlineSnapshot');
  const storage = await import('../storage');
  return { s, snapshot, db: storage.OfflineDb, SNAP: storage.SNAP_STORE };
}
type Page = Awaited<ReturnType<typeof nextPage>>;

const chat = (id: string, lastSeq: number, lastReadSeq = lastSeq) =>
  create(ChatSchema, { id, lastSeq: BigInt(lastSeq), lastReadSeq: BigInt(lastReadSeq) });

/**
 * Messages as the socket hands them over: decoded from one sync answer, so that each one's content
 * is a view into the whole answer's bytes.
 */
function decodedRows(p: Page, chatId: string, count: number, { orphan = false } = {}): Message[] {
  const messages = Array.from({ length: count }, (_, i) =>
    create(MessageSchema, {
      chatId, seq: BigInt(i + 1), id: `m${i + 1}`, senderId: 'bob', clientMsgId: `k${i + 1}`,
      contentType: ContentType.TEXT, content: new TextEncoder().encode(`hello ${i + 1}`),
    }),
  );
  // A reaction to a message not loaded: kept as a raw wire message.
  if (orphan) {
    messages.push(create(MessageSchema, { chatId, seq: BigInt(count + 1), senderId: 'bob', contentType: ContentType.REACTION, targetSeq: 999n, content: new TextEncoder().encode('👍') }));
  }
  const frame = p.s.encodeEnvelope('r', { case: 'syncResult', value: { chats: [{ chat: chat(chatId, count), messages }] } });
  const envelope = p.s.decodeEnvelope(frame);
  if (envelope?.payload.case !== 'syncResult') throw new Error('no sync answer');
  return envelope.payload.value.chats[0].messages;
}

/** Chats c1 (60 messages, 5 unread), c2 (3 messages, read) and c3 (in the list, no timeline yet). */
function fillStores(p: Page) {
  p.s.ChatsStore.setAll([chat('c1', 60, 55), chat('c2', 3), chat('c3', 7)]);
  p.s.TimelineStore.init('c1', p.s.mergeRows(p.s.emptyTimeline(), decodedRows(p, 'c1', 60, { orphan: true }), false, 'u1'));
  p.s.TimelineStore.init('c2', p.s.mergeRows(p.s.emptyTimeline(), decodedRows(p, 'c2', 3), false, 'u1'));
}

/** Records the keys that each write puts and deletes, and lets it through. */
function recordWrites(p: Page) {
  const writes: Array<{ put: string[]; del: unknown[] }> = [];
  const pending: Array<Promise<boolean>> = [];
  const real = p.db.write.bind(p.db);
  const spy = vi.spyOn(p.db, 'write').mockImplementation((stores, fn) => {
    const seen = { put: [] as string[], del: [] as unknown[] };
    writes.push(seen);
    const done = real(stores, (ops) =>
      fn({
        put: (store, key, value) => (seen.put.push(String(key)), ops.put(store, key, value)),
        del: (store, key) => (seen.del.push(key), ops.del(store, key)),
      }),
    );
    pending.push(done);
    return done;
  });
  /** Every write made so far has ended; the spy is removed. */
  const settled = async () => {
    spy.mockRestore();
    await Promise.all(pending);
  };
  return { writes, settled };
}

/** A page that fills its stores and stops (the snapshot is written), and the next page, which restores it. */
async function reloaded(fill: (p: Page) => unknown = fillStores) {
  const a = await nextPage();
  await fill(a);
  a.snapshot.startSnapshotWriter('u1')(true);
  await vi.waitFor(async () => expect(await a.db.get(a.SNAP, 'u:u1:head')).toBeTruthy());
  const b = await nextPage();
  const restored = await b.snapshot.restoreSnapshot('u1');
  return { a, b, restored: restored! };
}

const seqs = (t: Timeline | undefined) => t?.items.map((i) => i.seq);

it('the next page shows every chat of the snapshot at once, then its stored timelines', async () => {
  const { a, b, restored } = await reloaded();

  // What is stored owns its bytes: no record carries the whole sync answer its messages came in.
  const record = await a.db.get<{ tl: Timeline }>(a.SNAP, 'u:u1:tl:c1');
  expect(record!.tl.items.map((i) => i.content.buffer.byteLength)).toEqual(record!.tl.items.map((i) => i.content.byteLength));
  expect(record!.tl.orphans).toHaveLength(1);
  expect(record!.tl.orphans[0].content.buffer.byteLength).toBe(record!.tl.orphans[0].content.byteLength);
  const head = await a.db.get<{ peeks: Record<string, Timeline> }>(a.SNAP, 'u:u1:head');
  for (const item of head!.peeks.c1.items) expect(item.content.buffer.byteLength).toBe(item.content.byteLength);

  expect(restored).not.toBeNull();
  // The first paint: every chat, each with its last message and its unread count.
  expect(Object.keys(b.s.ChatsStore.getState().chats).sort()).toEqual(['c1', 'c2', 'c3']);
  const firstPaint = b.s.TimelineStore.getState().timelines;
  expect(firstPaint.c1.items.at(-1)?.text).toBe('hello 60');
  expect(b.s.unreadCount(firstPaint.c1, 55, 'u1')).toBe(5);
  expect(b.s.unreadCount(firstPaint.c2, 3, 'u1')).toBe(0);
  expect(firstPaint.c3).toEqual(b.s.initialTimeline(chat('c3', 7)));
  // Then the stored timelines, in one update.
  const notified = vi.fn();
  const off = b.s.TimelineStore.subscribe(notified);
  await restored.rest;
  off();
  expect(notified).toHaveBeenCalledTimes(1);
  const timelines = b.s.TimelineStore.getState().timelines;
  expect(seqs(timelines.c1)).toEqual(Array.from({ length: 60 }, (_, i) => i + 1));
  expect(seqs(timelines.c2)).toEqual([1, 2, 3]);
  expect(timelines.c1.items[0].text).toBe('hello 1');
  expect(timelines.c3).toBe(firstPaint.c3);
});

it.each([
  ['nothing unread', 60, 1],
  ['5 unread', 55, 5],
  ['more unread than a peek keeps', 10, 20],
])('a chat row painted from its peek (%s) shows the last message and the whole unread count', async (_name, lastRead, kept) => {
  const a = await nextPage();
  const whole = a.s.mergeRows(a.s.emptyTimeline(), decodedRows(a, 'c1', 60), false, 'u1');
  const peek = a.snapshot.peekForSnapshot(whole, lastRead);
  expect(peek.items).toHaveLength(kept);
  expect(peek.items.at(-1)?.seq).toBe(60);
  expect(a.s.unreadCount(peek, lastRead, 'u1')).toBe(a.s.unreadCount(whole, lastRead, 'u1'));
  // Older messages load again from the server.
  expect(peek).toMatchObject({ oldestLoaded: 61 - kept, noOlder: false });
});

it('after a restore only what changed is written: the changed chat, and nothing else', async () => {
  const { b, restored } = await reloaded();
  await restored.rest;
  const { writes, settled } = recordWrites(b);
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  const stop = b.snapshot.startSnapshotWriter('u1', restored);
  b.s.TimelineStore.update('c2', (t) => b.s.mergeRows(t, decodedRows(b, 'c2', 4).slice(3), false, 'u1'));
  await vi.advanceTimersByTimeAsync(1_500);
  stop(false);
  vi.useRealTimers();
  await settled();
  expect(writes).toEqual([{ put: ['u:u1:head', 'u:u1:tl:c2'], del: [] }]);
  await vi.waitFor(async () => expect(seqs((await b.db.get<{ tl: Timeline }>(b.SNAP, 'u:u1:tl:c2'))?.tl)).toEqual([1, 2, 3, 4]));
  expect((await b.db.get<{ peeks: Record<string, Timeline> }>(b.SNAP, 'u:u1:head'))!.peeks.c2.items.at(-1)?.seq).toBe(4);
});

it('a restart that gets back the chat list and messages it stored writes no timeline again', async () => {
  // What a session does: the chat list, then the sync brings each chat's last messages.
  const session = async (p: Page) => {
    const { applyChatList } = await import('./chatList');
    applyChatList([chat('c1', 60, 55), chat('c2', 3)]);
    p.s.TimelineStore.update('c1', (t) => p.s.mergeRows(t, decodedRows(p, 'c1', 60).slice(20), false, 'u1'));
    p.s.TimelineStore.update('c2', (t) => p.s.mergeRows(t, decodedRows(p, 'c2', 3), false, 'u1'));
  };
  const { b, restored } = await reloaded(session);
  await restored.rest;
  const { writes, settled } = recordWrites(b);
  const stop = b.snapshot.startSnapshotWriter('u1', restored);
  await session(b);
  expect(seqs(b.s.TimelineStore.getTimeline('c1'))).toHaveLength(40);
  stop(true);
  await settled();
  // The new chat list is written; the timelines it rebuilt hold what is stored.
  expect(writes).toEqual([{ put: ['u:u1:head'], del: [] }]);
});

it('a chat that changes before the stored timelines are read keeps its change', async () => {
  const { b, restored } = await reloaded();
  // A message arrives in c1 between the first paint and the stored timelines.
  b.s.TimelineStore.update('c1', (t) => b.s.mergeRows(t, decodedRows(b, 'c1', 61).slice(60), false, 'u1'));
  const changed = b.s.TimelineStore.getTimeline('c1');
  await restored.rest;
  expect(b.s.TimelineStore.getTimeline('c1')).toBe(changed);
  expect(seqs(b.s.TimelineStore.getTimeline('c2'))).toEqual([1, 2, 3]);
});

it.each([
  ['an older page (no format)', { owner: 'u1', me: null, chats: [chat('c1', 3)], at: 1 }, ['outbox:u1']],
  ['a newer page', { owner: 'u1', me: null, chats: [chat('c1', 3)], at: 1, format: 99, peeks: {} }, ['outbox:u1']],
  ['another user', { owner: 'u2', me: null, chats: [chat('c1', 3)], at: 1, format: 2, peeks: {} }, ['head', 'outbox:u1']],
  ['a head without a chat list', { owner: 'u1', me: null, chats: 'c1', at: 1, format: 2, peeks: {} }, ['outbox:u1']],
])('an unprefixed snapshot of %s restores nothing: hers goes, another user\'s stays', async (_name, head, others) => {
  const a = await nextPage();
  await a.db.write([a.SNAP], (ops) => {
    ops.put(a.SNAP, 'head', head);
    // A timeline as older pages stored it, and one of a chat that is gone.
    ops.put(a.SNAP, 'tl:c1', { owner: 'u1', tl: { items: [{ key: 's1', seq: 1 }] } });
    ops.put(a.SNAP, 'tl:gone', { owner: 'u1', tl: { items: [] } });
    ops.put(a.SNAP, 'outbox:u1', ['kept']);
  });
  expect(await a.snapshot.restoreSnapshot('u1')).toBeNull();
  expect(a.s.ChatsStore.getState().loaded).toBe(false);
  expect(a.s.TimelineStore.getState().timelines).toEqual({});

  a.s.ChatsStore.setAll([chat('c2', 0)]);
  a.s.TimelineStore.init('c2', a.s.emptyTimeline());
  a.snapshot.startSnapshotWriter('u1', null)(true);
  await vi.waitFor(async () => expect((await a.db.get<{ format: number }>(a.SNAP, 'u:u1:head'))?.format).toBe(2));
  expect((await a.db.entries(a.SNAP)).map(([key]) => key)).toEqual([...others, 'u:u1:head', 'u:u1:tl:c2']);
});

it('each user of the profile restores her own snapshot; an unprefixed one moves under its owner', async () => {
  const signIn = (userId: string) =>
    localStorage.setItem('velmor.session', JSON.stringify({ userId, access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
  signIn('u2');
  const a = await nextPage();
  // An earlier version stored u1's snapshot unprefixed; u3's timeline record of c9 sits beside it.
  await a.db.write([a.SNAP], (ops) => {
    ops.put(a.SNAP, 'head', { owner: 'u1', me: null, chats: [chat('c1', 1)], at: 1, format: 2, peeks: {} });
    ops.put(a.SNAP, 'tl:c1', { owner: 'u1', format: 2, tl: a.s.mergeRows(a.s.emptyTimeline(), decodedRows(a, 'c1', 1), false, 'u1') });
    ops.put(a.SNAP, 'tl:c9', { owner: 'u3', format: 2, tl: a.s.emptyTimeline() });
  });
  // u2 signs in and writes his snapshot: u1's stays.
  expect(await a.snapshot.restoreSnapshot('u2')).toBeNull();
  a.s.ChatsStore.setAll([chat('c2', 0)]);
  a.s.TimelineStore.init('c2', a.s.emptyTimeline());
  a.snapshot.startSnapshotWriter('u2', null)(true);
  await vi.waitFor(async () => expect(await a.db.get(a.SNAP, 'u:u2:head')).toBeTruthy());

  signIn('u1');
  const b = await nextPage();
  const restored = await b.snapshot.restoreSnapshot('u1');
  await restored!.rest;
  expect(Object.keys(b.s.ChatsStore.getState().chats)).toEqual(['c1']);
  expect(seqs(b.s.TimelineStore.getTimeline('c1'))).toEqual([1]);
  expect((await b.db.entries(b.SNAP)).map(([key]) => key)).toEqual(['tl:c9', 'u:u1:head', 'u:u1:tl:c1', 'u:u2:head', 'u:u2:tl:c2']);
});

it('after a write that failed, the next one writes every timeline again', async () => {
  const a = await nextPage();
  // The disk refuses the second write, which would have put c2 alone.
  const outcomes = [true, false, true];
  const puts: string[][] = [];
  const write = vi.spyOn(a.db, 'write').mockImplementation(async (_stores, fn) => {
    const keys: string[] = [];
    fn({ put: (_store, key) => void keys.push(String(key)), del: () => undefined });
    puts.push(keys.sort());
    return outcomes[puts.length - 1];
  });
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  const stop = a.snapshot.startSnapshotWriter('u1');
  fillStores(a);
  await vi.advanceTimersByTimeAsync(1_500);
  a.s.TimelineStore.update('c2', (t) => a.s.mergeRows(t, decodedRows(a, 'c2', 4).slice(3), false, 'u1'));
  await vi.advanceTimersByTimeAsync(1_500);
  a.s.ChatsStore.upsert(chat('c1', 60, 60));
  await vi.advanceTimersByTimeAsync(1_500);
  stop(false);
  vi.useRealTimers();
  write.mockRestore();
  expect(puts).toEqual([
    ['u:u1:head', 'u:u1:tl:c1', 'u:u1:tl:c2'],
    ['u:u1:head', 'u:u1:tl:c2'],
    ['u:u1:head', 'u:u1:tl:c1', 'u:u1:tl:c2'],
  ]);
});
