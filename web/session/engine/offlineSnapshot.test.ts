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
  const { startSnapshotWriter, HEAD_KEY } = await import('./offlineSnapshot');
  const { OfflineDb, SNAP_STORE } = await import('../storage');
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  const stop = startSnapshotWriter('u1');
  s.ChatsStore.setAll([create(ChatSchema, { id: 'c1', lastSeq: 3n })]);
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  document.dispatchEvent(new Event('visibilitychange'));
  vi.useRealTimers();
  await vi.waitFor(async () => expect((await OfflineDb.get<{ chats: unknown[] }>(SNAP_STORE, HEAD_KEY))?.chats).toHaveLength(1));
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
