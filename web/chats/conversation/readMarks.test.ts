import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const postRead = vi.hoisted(() => vi.fn(async (_chatId: string, _seq: number) => undefined));
vi.mock('../../session', async (original) => ({ ...(await original<typeof import('../../session')>()), postRead }));

import { create } from '@bufbuild/protobuf';
import { ApiError, ChatsStore, clearKeyedRetries, emptyTimeline, EnvelopeSchema, RealtimeConnection, TimelineStore, WsError, type PayloadInit } from '../../session';
import { chat, item } from '../testing/items';
import { markChatRead, sendReadMark } from './readMarks';

const marks: number[] = [];
let online = true;
let refuse: (() => Error) | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  marks.length = 0;
  online = true;
  refuse = null;
  postRead.mockClear();
  vi.spyOn(RealtimeConnection, 'connected', 'get').mockImplementation(() => online);
  vi.spyOn(RealtimeConnection, 'request').mockImplementation(async (payload: PayloadInit) => {
    marks.push(Number((payload.value as { lastReadSeq: bigint }).lastReadSeq));
    if (refuse) throw refuse();
    return create(EnvelopeSchema, { payload: { case: 'ack', value: {} } });
  });
  TimelineStore.reset();
  TimelineStore.update('c1', () => ({ ...emptyTimeline(), items: [item({ seq: 7 }), item({ seq: 8 })] }));
});
afterEach(() => {
  clearKeyedRetries();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('markChatRead', () => {
  it('does nothing when everything is read and the chat is not marked unread', () => {
    ChatsStore.setAll([chat({ lastReadSeq: 8n })]);
    markChatRead('c1');
    expect(marks).toEqual([]);
  });

  it('a chat marked unread whose messages are all read sends the last confirmed seq and loses the mark', () => {
    ChatsStore.setAll([chat({ lastReadSeq: 8n, markedUnread: true })]);
    markChatRead('c1');
    expect(marks).toEqual([8]);
    expect(ChatsStore.getChat('c1')?.markedUnread).toBe(false);
  });

  it('moves the local mark forward only', () => {
    ChatsStore.setAll([chat({ lastReadSeq: 3n })]);
    markChatRead('c1');
    expect(ChatsStore.getChat('c1')?.lastReadSeq).toBe(8n);
    ChatsStore.setAll([chat({ lastReadSeq: 20n, markedUnread: true })]);
    markChatRead('c1');
    expect(ChatsStore.getChat('c1')?.lastReadSeq).toBe(20n);
  });
});

describe('sendReadMark', () => {
  it('goes over REST while the socket is down', () => {
    online = false;
    sendReadMark('c1', 8);
    expect(postRead).toHaveBeenCalledWith('c1', 8);
    expect(marks).toEqual([]);
  });

  it.each([
    ['a realtime rate limit waits the server’s time', () => new WsError('rate_limited', '', 2_000), 2_000],
    ['a REST 429 waits its seconds', () => new ApiError(429, 'rate_limited', '', 3), 3_000],
    ['a rate limit without a wait waits one second', () => new WsError('rate_limited'), 1_000],
  ])('%s, once', async (_, error, wait) => {
    refuse = error;
    sendReadMark('c1', 8);
    await vi.advanceTimersByTimeAsync(wait - 1);
    expect(marks).toEqual([8]);
    await vi.advanceTimersByTimeAsync(1);
    expect(marks).toEqual([8, 8]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(marks).toEqual([8, 8]);
  });

  it('other failures are dropped', async () => {
    refuse = () => new WsError('internal');
    sendReadMark('c1', 8);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(marks).toEqual([8]);
  });
});
