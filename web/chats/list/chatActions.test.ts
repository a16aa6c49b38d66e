import { create, toJson, type MessageInitShape } from '@bufbuild/protobuf';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../../core/i18n';
import { ToastStore } from '../../core/ui';
import { ChatSchema, ChatType, ChatsStore, TimelineStore, emptyTimeline, type Chat } from '../../session';

const api = vi.hoisted(() => ({ put: vi.fn(), post: vi.fn(), get: vi.fn() }));
vi.mock('../../session', async (original) => ({ ...(await original<object>()), ApiClient: api }));
const ask = vi.hoisted(() => vi.fn());
vi.mock('../../core/ui', async (original) => ({ ...(await original<object>()), ask }));

const { runChatAction, confirmClearChat } = await import('./chatActions');
const { MUTE_FOREVER_MS } = await import('./chatRules');

const chat = (init: MessageInitShape<typeof ChatSchema> = {}) =>
  create(ChatSchema, { id: 'c1', type: ChatType.DIRECT, lastSeq: 9n, ...init });
const wireJson = (c: Chat) => toJson(ChatSchema, c);
const toast = () => ToastStore.getState().text;

beforeEach(() => {
  ChatsStore.setAll([chat()]);
  ToastStore.setState({ text: '' });
});
afterEach(() => vi.resetAllMocks());

describe('chat actions', () => {
  it('change the store only once the server has answered, with the chat it returned', async () => {
    let answer!: (body: unknown) => void;
    api.put.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    const done = runChatAction(chat(), 'pin', true, 'chat.pinned');
    expect(api.put).toHaveBeenCalledWith('/v1/chats/c1/pin', { pinned: true });
    expect(ChatsStore.getChat('c1')!.pinnedAtMs).toBe(0n);
    answer(wireJson(chat({ pinnedAtMs: 42n })));
    await done;
    expect(ChatsStore.getChat('c1')!.pinnedAtMs).toBe(42n);
    expect(toast()).toBe(translate('chat.pinned'));
  });

  it('patch the stored chat locally when the server answers without one', async () => {
    api.put.mockResolvedValue(undefined);
    await runChatAction(chat(), 'unread', true);
    expect(ChatsStore.getChat('c1')!.markedUnread).toBe(true);
    expect(toast()).toBe('');
  });

  it.each([
    ['mute forever', true, undefined, { until_ms: MUTE_FOREVER_MS }],
    ['mute for a while', true, 12345, { until_ms: 12345 }],
    ['unmute', false, undefined, { until_ms: 0 }],
  ])('%s sends its end time', async (_, on, until, body) => {
    api.put.mockResolvedValue(undefined);
    await runChatAction(chat(), 'mute', on, undefined, until);
    expect(api.put).toHaveBeenCalledWith('/v1/chats/c1/mute', body);
  });

  it('a failure changes nothing and asks to try again', async () => {
    api.put.mockRejectedValue(new Error('offline'));
    expect(await runChatAction(chat(), 'archive', true, 'chat.archived')).toBe(false);
    expect(ChatsStore.getChat('c1')!.archived).toBe(false);
    expect(toast()).toBe(translate('common.tryAgain'));
  });
});

describe('clearing and deleting', () => {
  it('a confirmed delete hides the chat and empties its timeline from the cleared point', async () => {
    TimelineStore.init('c1', { ...emptyTimeline(5), items: [{ key: 's6', seq: 6 } as never] });
    ask.mockResolvedValue(true);
    api.post.mockResolvedValue(wireJson(chat({ clearedSeq: 9n, hidden: true })));
    expect(await confirmClearChat(chat(), true)).toBe(true);
    expect(api.post).toHaveBeenCalledWith('/v1/chats/c1/clear', { up_to_seq: '9', hide: true });
    expect(ChatsStore.getChat('c1')!.hidden).toBe(true);
    expect(TimelineStore.getTimeline('c1')).toMatchObject({ items: [], orphans: [], noOlder: true, historyStart: 9 });
  });

  it('nothing is sent when the question is declined', async () => {
    ask.mockResolvedValue(false);
    expect(await confirmClearChat(chat(), false)).toBe(false);
    expect(api.post).not.toHaveBeenCalled();
  });
});
