// The offline snapshot: the chat list, the current user and the recent part of each timeline,
// written to `velmor-offline` while the session runs and read back for the first paint.
import { SessionStore } from '../api';
import { ContentType, type Chat } from '../realtime';
import { OfflineDb, SNAP_STORE } from '../storage';
import { ChatsStore } from './chatsStore';
import { MeStore, type User } from './meStore';
import { initialTimeline, type Timeline, type TimelineItem } from './timeline';
import { TimelineStore } from './timelineStore';

export const SNAPSHOT_DELAY_MS = 1_500;
export const SNAPSHOT_ITEMS = 200;
export const SNAPSHOT_ORPHANS = 100;

export const HEAD_KEY = 'head';
export const timelineKey = (chatId: string) => `tl:${chatId}`;

export interface SnapshotHead {
  owner: string;
  me: User | null;
  chats: Chat[];
  at: number;
}

export interface SnapshotTimeline {
  owner: string;
  tl: Timeline;
}

/** What of a timeline is kept offline: the last confirmed, shown items, without local-only fields. */
export function trimForSnapshot(timeline: Timeline): Timeline {
  const confirmed = timeline.items.filter(
    (item) => item.seq !== 0 && item.status === undefined && item.type !== ContentType.MLS,
  );
  const kept = confirmed.slice(-SNAPSHOT_ITEMS).map((item): TimelineItem => {
    const { file: _file, progress: _progress, error: _error, ...rest } = item;
    return rest;
  });
  const cut = kept.length < confirmed.length;
  return {
    ...timeline,
    items: kept,
    loadingOlder: false,
    orphans: timeline.orphans.slice(-SNAPSHOT_ORPHANS),
    ...(cut ? { oldestLoaded: kept[0].seq, noOlder: false } : {}),
  };
}

/** Starts writing the snapshot of `userId`'s session; the returned function stops it. */
export function startSnapshotWriter(userId: string): (flush?: boolean) => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let writtenTimelines = new Map<string, Timeline>();
  let writtenChats: Record<string, Chat> | null = null;
  let writtenMe: User | null = null;
  /** One write at a time: a disk slower than the changes must not pile writes up in memory. */
  let writing = false;
  let writeAgain = false;
  let stopped = false;

  /** Writes what changed; `now` (page hidden, stop) writes even while another write is under way. */
  const write = (now = false) => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (writing && !now) {
      writeAgain = true;
      return;
    }
    const chatsState = ChatsStore.getState();
    if (!chatsState.loaded || SessionStore.getSession()?.userId !== userId) return;
    const timelines = TimelineStore.getState().timelines;
    const changed: Array<[string, Timeline]> = [];
    for (const chatId of Object.keys(chatsState.chats)) {
      const timeline = timelines[chatId];
      if (timeline && writtenTimelines.get(chatId) !== timeline) changed.push([chatId, timeline]);
    }
    const vanished = [...writtenTimelines.keys()].filter((chatId) => !chatsState.chats[chatId]);
    const current = MeStore.getMe();
    const me = current?.id === userId ? current : writtenMe;
    if (changed.length === 0 && vanished.length === 0 && writtenChats === chatsState.chats && writtenMe === me) return;
    const head: SnapshotHead = { owner: userId, me, chats: Object.values(chatsState.chats), at: Date.now() };
    writing = true;
    void OfflineDb.write([SNAP_STORE], (ops) => {
      ops.put(SNAP_STORE, HEAD_KEY, head);
      for (const [chatId, timeline] of changed) {
        ops.put(SNAP_STORE, timelineKey(chatId), { owner: userId, tl: trimForSnapshot(timeline) } satisfies SnapshotTimeline);
      }
      for (const chatId of vanished) ops.del(SNAP_STORE, timelineKey(chatId));
    }).finally(() => {
      writing = false;
      if (writeAgain && !stopped) {
        writeAgain = false;
        schedule();
      }
    });
    const next = new Map<string, Timeline>();
    for (const chatId of Object.keys(chatsState.chats)) {
      const timeline = timelines[chatId];
      if (timeline) next.set(chatId, timeline);
    }
    writtenTimelines = next;
    writtenChats = chatsState.chats;
    writtenMe = me;
  };

  const schedule = () => {
    if (timer === null) timer = setTimeout(write, SNAPSHOT_DELAY_MS);
  };
  const onHidden = () => {
    if (document.visibilityState === 'hidden') write(true);
  };
  const onPageHide = () => write(true);

  const unsubscribers = [
    ChatsStore.subscribe(schedule),
    TimelineStore.subscribe(schedule),
    MeStore.subscribe(schedule),
  ];
  const hasDocument = typeof document !== 'undefined';
  if (hasDocument) {
    document.addEventListener('visibilitychange', onHidden);
    window.addEventListener('pagehide', onPageHide);
  }

  return (flush = true) => {
    if (flush) write(true);
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    unsubscribers.forEach((off) => off());
    if (hasDocument) {
      document.removeEventListener('visibilitychange', onHidden);
      window.removeEventListener('pagehide', onPageHide);
    }
  };
}

/** Puts the stored snapshot of `userId` into the stores; false when there is none of theirs. */
export async function restoreSnapshot(userId: string): Promise<boolean> {
  const head = await OfflineDb.get<SnapshotHead>(SNAP_STORE, HEAD_KEY);
  if (!head || head.owner !== userId || !Array.isArray(head.chats)) return false;
  const chatIds = new Set(head.chats.map((chat) => chat.id));
  const entries = await OfflineDb.entries<SnapshotTimeline>(SNAP_STORE);
  for (const [key, value] of entries) {
    if (!key.startsWith('tl:') || value?.owner !== userId) continue;
    const chatId = key.slice(3);
    if (chatIds.has(chatId) && value.tl) TimelineStore.init(chatId, value.tl);
  }
  for (const chat of head.chats) TimelineStore.init(chat.id, initialTimeline(chat));
  if (!MeStore.getMe() && head.me) MeStore.setMe(head.me);
  ChatsStore.setAll(head.chats);
  return true;
}

export const OfflineSnapshot = { startWriter: startSnapshotWriter, restore: restoreSnapshot };
