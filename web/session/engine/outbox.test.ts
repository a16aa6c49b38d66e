import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { create } from '@bufbuild/protobuf';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { ChatSchema, ContentType } from '../realtime';
import type { TimelineItem } from './timeline';

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function queued(key: string, chatId: string, createdAt: number): TimelineItem {
  return {
    key: `c${key}`, chatId, seq: 0, id: '', senderId: 'u1', senderName: '', clientMsgId: key,
    type: ContentType.TEXT, content: new TextEncoder().encode(key), text: key, replyToSeq: 0,
    createdAt, editedAt: 0, deleted: false, attachments: [], forwarded: false, forwardCount: 0,
    reactions: [], votes: [], status: 'sending',
  };
}

let stop: (() => void) | undefined;

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  localStorage.setItem('velmor.session', JSON.stringify({ userId: 'u1', access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
  vi.resetModules();
});
afterEach(() => {
  stop?.();
  localStorage.clear();
});

it('keeps the stored outbox until it is back in the timelines, whatever is persisted before', async () => {
  const { OfflineDb, SNAP_STORE } = await import('../storage');
  const { Outbox, outboxKey } = await import('./outbox');
  const { ChatsStore } = await import('./chatsStore');
  const { TimelineStore } = await import('./timelineStore');
  const stored = [queued('a', 'chat1', 1), queued('b', 'chat1', 2), queued('c', 'left-chat', 3)];
  await OfflineDb.write([SNAP_STORE], (ops) => ops.put(SNAP_STORE, outboxKey('u1'), stored));
  const read = () => OfflineDb.get<TimelineItem[]>(SNAP_STORE, outboxKey('u1'));

  // The chat list failed to load: the store counts as loaded but shows an error.
  ChatsStore.setError('offline');
  stop = Outbox.start();
  TimelineStore.update('chat1', (t) => ({ ...t, cursor: 5 }));
  await sleep(600);
  expect((await read())?.map((i) => i.key)).toEqual(['ca', 'cb', 'cc']);

  ChatsStore.setAll([create(ChatSchema, { id: 'chat1' })]);
  await sleep(50);
  expect(TimelineStore.getTimeline('chat1')?.items.map((i) => [i.key, i.status])).toEqual([
    ['ca', 'sending'],
    ['cb', 'sending'],
  ]);
  expect(Outbox.keys()).toEqual(['ca', 'cb']);
  // The item of a chat that is not in the list is carried along, not dropped.
  await sleep(600);
  expect((await read())?.map((i) => i.key)).toEqual(['ca', 'cb', 'cc']);
});
