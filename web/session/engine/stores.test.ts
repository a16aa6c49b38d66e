import { create } from '@bufbuild/protobuf';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { ChatSchema, ContentType, MessageSchema } from '../realtime';

beforeEach(() => {
  vi.resetModules();
  localStorage.setItem('velmor.session', JSON.stringify({ userId: 'me', access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
});
afterEach(() => localStorage.clear());

const row = (seq: number) =>
  create(MessageSchema, { chatId: 'c', seq: BigInt(seq), senderId: 'bob', content: new TextEncoder().encode(`m${seq}`), contentType: ContentType.TEXT });

it('hides a message for me at once and after a reload; keeps the last 2,000 per chat', async () => {
  let { TimelineStore, hideForMe } = await import('./timelineStore');
  const { mergeRows, emptyTimeline } = await import('./timeline');
  TimelineStore.init('c', mergeRows(emptyTimeline(), [row(4), row(5), row(6)], false, 'me'));
  hideForMe('c', 5);
  expect(TimelineStore.getTimeline('c')!.items.map((i) => i.seq)).toEqual([4, 6]);

  vi.resetModules();
  ({ TimelineStore, hideForMe } = await import('./timelineStore'));
  TimelineStore.init('c', mergeRows(emptyTimeline(), [row(4), row(5), row(6)], false, 'me'));
  expect(TimelineStore.getTimeline('c')!.items.map((i) => i.seq)).toEqual([4, 6]);

  for (let seq = 100; seq < 2_100; seq++) hideForMe('c', seq);
  const stored = JSON.parse(localStorage.getItem('velmor.u.me.hidden')!) as Record<string, number[]>;
  expect(stored.c).toHaveLength(2_000);
  expect(stored.c[0]).toBe(100);
  expect(stored.c.includes(5)).toBe(false);
});

it('store writers leave the state alone when nothing changes', async () => {
  const { PresenceStore } = await import('./presenceStore');
  const { ChatsStore } = await import('./chatsStore');
  const { TimelineStore } = await import('./timelineStore');
  const listener = vi.fn();
  ChatsStore.upsert(create(ChatSchema, { id: 'c1' }));
  const offs = [PresenceStore.subscribe(listener), ChatsStore.subscribe(listener), TimelineStore.subscribe(listener)];
  PresenceStore.setTyping('c', 'bob', false);
  PresenceStore.expireTyping(Date.now());
  ChatsStore.patch('missing', (chat) => ({ ...chat, title: 'x' }));
  ChatsStore.patch('c1', (chat) => chat);
  TimelineStore.update('c1', (t) => t);
  expect(listener).not.toHaveBeenCalled();
  expect(TimelineStore.getTimeline('c1')).toBeUndefined();
  offs.forEach((off) => off());
});

it('typing marks expire after 6 s', async () => {
  const { PresenceStore } = await import('./presenceStore');
  PresenceStore.setTyping('c', 'bob', true, 1_000);
  PresenceStore.expireTyping(6_999);
  expect(Object.keys(PresenceStore.getState().typing.c)).toEqual(['bob']);
  PresenceStore.expireTyping(7_000);
  expect(PresenceStore.getState().typing.c).toEqual({});
});

it('a draft of blanks stays in memory but leaves storage; clearDrafts removes only drafts', async () => {
  const { DraftStore } = await import('./draftStore');
  DraftStore.setDraft('c1', 'hello');
  DraftStore.setDraft('c2', '   ');
  localStorage.setItem('velmor.theme', 'dark');
  expect(localStorage.getItem('velmor.u.me.draft.c1')).toBe('hello');
  expect(localStorage.getItem('velmor.u.me.draft.c2')).toBeNull();
  expect(DraftStore.getDraft('c2')).toBe('   ');
  DraftStore.clearDrafts();
  expect(localStorage.getItem('velmor.u.me.draft.c1')).toBeNull();
  expect(localStorage.getItem('velmor.theme')).toBe('dark');
  expect(DraftStore.getDraft('c1')).toBe('');
});

it.each([
  ['a chat list', false],
  ['a sync round', true],
])('%s of many chats changes each store once, and reads within it see its changes', async (_name, round) => {
  const { ChatsStore } = await import('./chatsStore');
  const { TimelineStore } = await import('./timelineStore');
  const { applyChatList } = await import('./chatList');
  const { applySyncRound } = await import('./chatDiff');
  const { newRun } = await import('./engineRun');
  const { ChatSchema: Chats, SyncResultSchema } = await import('../realtime');
  const chats = Array.from({ length: 300 }, (_, i) => create(Chats, { id: `c${i}`, lastSeq: 2n }));
  const notified = { chats: 0, timelines: 0 };
  const offChats = ChatsStore.subscribe(() => (notified.chats += 1));
  const offTimelines = TimelineStore.subscribe(() => (notified.timelines += 1));
  if (round) {
    const run = newRun(() => ({ cursors: () => [], applyRound: () => false }));
    const diffs = chats.map((chat) => ({ chat, hasMore: true, messages: [1, 2].map((seq) => create(MessageSchema, { ...row(seq), chatId: chat.id })) }));
    // More is asked for only when a cursor moved: read back within the round.
    expect(applySyncRound(run, create(SyncResultSchema, { chats: diffs }))).toBe(true);
  } else {
    applyChatList(chats);
  }
  offChats();
  offTimelines();
  expect(notified).toEqual({ chats: 1, timelines: 1 });
  expect(Object.keys(ChatsStore.getState().chats)).toHaveLength(300);
  const last = TimelineStore.getTimeline('c299')!;
  expect(round ? last.items.map((i) => i.seq) : last.cursor).toEqual(round ? [1, 2] : 0);
});
