import { create } from '@bufbuild/protobuf';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ChatsStore,
  ContentType,
  e2ee,
  EnvelopeSchema,
  MeStore,
  RealtimeConnection,
  setE2eeManager,
  SyncEngine,
  TimelineStore,
  UserSchema,
  WsError,
  emptyTimeline,
  type Envelope,
  type PayloadInit,
} from '../../session';
import { attachment, chat, item } from '../testing/items';
import { NO_PHONE } from '../chatsHost';
import { castVote, editMessage, forwardMessage, setPin, toggleReaction } from './messageActions';
import { forwardTargets } from './ForwardDialog';
import { menuPosition } from './MessageMenu';
import { pinTicks, previousPinIndex, visiblePins } from './pinnedSeqs';

const plain = e2ee();
const sent: PayloadInit[] = [];
let reply: (payload: PayloadInit) => Envelope | Promise<Envelope> = () => create(EnvelopeSchema, { payload: { case: 'ack', value: {} } });

beforeEach(() => {
  sent.length = 0;
  reply = () => create(EnvelopeSchema, { payload: { case: 'ack', value: {} } });
  vi.spyOn(RealtimeConnection, 'request').mockImplementation(async (payload) => {
    sent.push(payload);
    return reply(payload);
  });
  MeStore.setMe(create(UserSchema, { id: 'me' }));
  ChatsStore.setAll([chat()]);
  TimelineStore.reset();
  TimelineStore.update('c1', () => ({
    ...emptyTimeline(),
    items: [
      item({ seq: 1, senderId: 'me', text: 'hello', reactions: [{ userId: 'u2', emoji: '👍', at: 1 }, { userId: 'me', emoji: '❤️', at: 1 }] }),
      item({ seq: 2, type: ContentType.POLL, votes: [{ userId: 'me', options: [1] }] }),
    ],
  }));
});
afterEach(() => {
  vi.restoreAllMocks();
  setE2eeManager(plain);
});

const stored = (seq: number) => TimelineStore.getTimeline('c1')!.items.find((i) => i.seq === seq)!;
const requestOf = (index = 0) => sent[index] as { case: string; value: Record<string, unknown> };

describe('reactions', () => {
  it.each([
    ['picking my own emoji removes it', '❤️', '', [['u2', '👍']]],
    ['picking another replaces mine', '😂', '😂', [['u2', '👍'], ['me', '😂']]],
  ])('%s', async (_, picked, requested, after) => {
    await toggleReaction(stored(1), picked);
    expect(requestOf().value.emoji).toBe(requested);
    expect(stored(1).reactions.map((r) => [r.userId, r.emoji])).toEqual(after);
  });

  it('shows at once and takes the change back when the server refuses', async () => {
    let refuse!: (error: Error) => void;
    reply = () => new Promise((_, reject) => (refuse = reject));
    const before = stored(1).reactions;
    const pending = toggleReaction(stored(1), '😂');
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    expect(stored(1).reactions.find((r) => r.userId === 'me')?.emoji).toBe('😂');
    refuse(new WsError('rate_limited'));
    await expect(pending).rejects.toThrow();
    expect(stored(1).reactions).toBe(before);
  });

  it('an encrypted chat seals the reaction and sends no plain request', async () => {
    const sendEntry = vi.fn(async (..._args: unknown[]) => true);
    setE2eeManager({ ...plain, sendEntry });
    await toggleReaction(stored(1), '❤️');
    // Picking the emoji I already have seals an empty one, which removes it.
    const [chatId, type, content, seq] = sendEntry.mock.calls[0] as [string, number, Uint8Array, number];
    expect([chatId, type, content.length, seq]).toEqual(['c1', ContentType.REACTION, 0, 1]);
    expect(sent).toEqual([]);
  });
});

describe('votes', () => {
  it('a retraction sends an empty list (and empty sealed content)', async () => {
    const sendEntry = vi.fn(async (..._args: unknown[]) => false);
    setE2eeManager({ ...plain, sendEntry });
    await castVote(stored(2), []);
    expect(sendEntry).toHaveBeenCalledWith('c1', ContentType.POLL_VOTE, new Uint8Array(), 2);
    expect(requestOf().value.options).toEqual([]);
    expect(stored(2).votes).toEqual([]);
  });

  it('a vote carries its options as JSON for sealing; a refusal brings the old vote back', async () => {
    const sendEntry = vi.fn(async (..._args: unknown[]) => false);
    setE2eeManager({ ...plain, sendEntry });
    reply = () => Promise.reject(new WsError('internal'));
    await expect(castVote(stored(2), [0, 2])).rejects.toThrow();
    expect(new TextDecoder().decode(sendEntry.mock.calls[0][2] as Uint8Array)).toBe('{"options":[0,2]}');
    expect(stored(2).votes).toEqual([{ userId: 'me', options: [1] }]);
  });
});

describe('edits', () => {
  it('change the message only after the server agreed', async () => {
    let agree!: (value: Envelope) => void;
    reply = () => new Promise((resolve) => (agree = resolve));
    const pending = editMessage('c1', 1, 'hello again');
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    expect(requestOf().value).toMatchObject({ chatId: 'c1', seq: 1n, contentType: ContentType.TEXT });
    expect(stored(1).text).toBe('hello');
    agree(create(EnvelopeSchema, { payload: { case: 'ack', value: {} } }));
    await pending;
    expect(stored(1).text).toBe('hello again');
    expect(stored(1).editedAt).toBeGreaterThan(0);
  });

  it('a refused edit leaves the message as it was', async () => {
    reply = () => Promise.reject(new WsError('forbidden'));
    await expect(editMessage('c1', 1, 'nope')).rejects.toThrow();
    expect(stored(1).text).toBe('hello');
  });
});

describe('pins', () => {
  const pinReply = (seqs: bigint[], version: bigint) => () =>
    create(EnvelopeSchema, { payload: { case: 'messagePin', value: { chatId: 'c1', pinnedSeqs: seqs, version } } });

  it('take the server’s list when its version is not older', async () => {
    ChatsStore.setAll([chat({ pinnedSeqs: [5n], pinsVersion: 4n })]);
    reply = pinReply([1n, 5n], 4n);
    await setPin('c1', 1, true);
    expect(ChatsStore.getChat('c1')).toMatchObject({ pinnedSeqs: [1n, 5n], pinsVersion: 4n });
    reply = pinReply([9n], 3n);
    await setPin('c1', 9, true);
    expect(ChatsStore.getChat('c1')?.pinnedSeqs).toEqual([1n, 5n]);
  });

  it('without a list in the reply the chat updates its own, sorted', async () => {
    ChatsStore.setAll([chat({ pinnedSeqs: [3n, 7n] })]);
    await setPin('c1', 5, true);
    expect(ChatsStore.getChat('c1')?.pinnedSeqs).toEqual([3n, 5n, 7n]);
    await setPin('c1', 3, false);
    expect(ChatsStore.getChat('c1')?.pinnedSeqs).toEqual([5n, 7n]);
  });

  it('the bar pages from the newest backwards and wraps; ticks are the last four', () => {
    expect(visiblePins(chat({ pinnedSeqs: [9n, 2n, 4n], clearedSeq: 2n }))).toEqual([4, 9]);
    expect([previousPinIndex(2, 3), previousPinIndex(1, 3), previousPinIndex(0, 3)]).toEqual([1, 0, 2]);
    expect(previousPinIndex(0, 1)).toBe(0);
    expect(pinTicks(6)).toEqual([2, 3, 4, 5]);
  });
});

describe('forwarding', () => {
  const expired = attachment({ id: 'old', expired: true });

  it('a message whose plain attachment expired fails everywhere without a phone link', async () => {
    const failed = await forwardMessage(item({ type: ContentType.IMAGE, attachments: [expired] }), ['t1', 't2'], NO_PHONE);
    expect(failed).toBe(2);
    expect(sent).toEqual([]);
  });

  it('the phone’s copy replaces an expired attachment; every target gets its own client id', async () => {
    const phone = { ...NO_PHONE, hasLink: () => true, mediaFromPhone: async () => 'fresh' };
    const message = item({ type: ContentType.IMAGE, forwardCount: 2, attachments: [expired, attachment({ id: 'kept' })] });
    reply = (payload) =>
      (payload.value as { chatId: string }).chatId === 't2'
        ? Promise.reject(new WsError('forbidden'))
        : create(EnvelopeSchema, { payload: { case: 'ack', value: { seq: 3n } } });
    expect(await forwardMessage(message, ['t1', 't2'], phone)).toBe(1);
    const [first, second] = sent.map((p) => p.value as { chatId: string; clientMsgId: string; attachmentIds: string[]; forwardCount: number });
    expect(first).toMatchObject({ chatId: 't1', attachmentIds: ['fresh', 'kept'], forwardCount: 3 });
    expect(first.clientMsgId).not.toBe(second.clientMsgId);
  });

  it('a copy refused for encryption reasons goes once more after the manager recovers; a second refusal fails it', async () => {
    const recovered: string[] = [];
    setE2eeManager({ ...plain, recover: async (chatId) => void recovered.push(chatId) });
    let refusals = 1;
    reply = () => (refusals-- > 0 ? Promise.reject(new WsError('mls_stale')) : create(EnvelopeSchema, { payload: { case: 'ack', value: { seq: 5n } } }));
    expect(await forwardMessage(item({ text: 'hi' }), ['t1'], NO_PHONE)).toBe(0);
    expect(recovered).toEqual(['t1']);
    expect(sent).toHaveLength(2);

    refusals = 2;
    expect(await forwardMessage(item({ text: 'hi' }), ['t1'], NO_PHONE)).toBe(1);
    expect(recovered).toEqual(['t1', 't1']);
  });

  it('asks for a sync pass once the server holds a copy, since its push skips this connection', async () => {
    const sync = vi.spyOn(SyncEngine, 'sync').mockResolvedValue();
    let ack!: () => void;
    reply = (payload) =>
      (payload.value as { chatId: string }).chatId === 't2'
        ? Promise.reject(new WsError('forbidden'))
        : new Promise((resolve) => (ack = () => resolve(create(EnvelopeSchema, { payload: { case: 'ack', value: { seq: 8n } } }))));
    const forwarding = forwardMessage(item({ text: 'hi' }), ['t1', 't2'], NO_PHONE);
    await vi.waitFor(() => expect(sent).toHaveLength(2));
    expect(sync).not.toHaveBeenCalled();
    ack();
    expect(await forwarding).toBe(1);
    expect(sync).toHaveBeenCalledTimes(1);

    sync.mockClear();
    reply = () => Promise.reject(new WsError('forbidden'));
    expect(await forwardMessage(item({ text: 'hi' }), ['t1'], NO_PHONE)).toBe(1);
    expect(sync).not.toHaveBeenCalled();
  });

  it("lists the targets in the chat list's order: pinned first, then by the last message's time, not its number", () => {
    const entries = [
      { chat: chat({ id: 'busy', title: 'Busy', lastSeq: 900n }), activity: 1_000 },
      { chat: chat({ id: 'fresh', title: 'Fresh', lastSeq: 4n }), activity: 5_000 },
      { chat: chat({ id: 'pinned', title: 'Pinned', lastSeq: 1n, pinnedAtMs: 7n }), activity: 10 },
      { chat: chat({ id: 'mid', title: 'Middle', lastSeq: 50n }), activity: 3_000 },
    ];
    expect(forwardTargets(entries, '', 'me').map((c) => c.id)).toEqual(['pinned', 'fresh', 'mid', 'busy']);
    expect(forwardTargets(entries, ' bu ', 'me').map((c) => c.id)).toEqual(['busy']);
  });
});

it('the message menu stays inside the window', () => {
  expect(menuPosition(1000, 700, 1024, 768)).toEqual({ left: 734, top: 408 });
  expect(menuPosition(2, 3, 1024, 768)).toEqual({ left: 8, top: 8 });
});
