// The offline snapshot: the chat list, the current user and the recent part of each timeline,
// written to `velmor-offline` while the session runs and read back for the first paint. The
// records and their format are in ./snapshotRecords.
import { SessionStore } from '../api';
import type { Chat } from '../realtime';
import { OfflineDb, SNAP_STORE, prefixRange } from '../storage';
import { ChatsStore } from './chatsStore';
import { MeStore, type User } from './meStore';
import { ownBytes } from './ownBytes';
import {
  LEGACY_HEAD_KEY,
  LEGACY_TIMELINE_PREFIX,
  SNAPSHOT_FORMAT,
  headKey,
  peekForSnapshot,
  readHead,
  readTimeline,
  sameStoredTimeline,
  timelineKey,
  timelinePrefix,
  trimForSnapshot,
  type SnapshotHead,
  type SnapshotTimeline,
} from './snapshotRecords';
import { inOneUpdate } from './storeBatch';
import { initialTimeline, type Timeline } from './timeline';
import { TimelineStore } from './timelineStore';

export * from './snapshotRecords';

export const SNAPSHOT_DELAY_MS = 1_500;

/** What a restore put in the stores, so that the writer does not write it back unchanged. */
export interface RestoredSnapshot {
  /** The timelines the restore set, by chat, as they are in the store (a chat's peek, or its initial window). */
  timelines: Map<string, Timeline>;
  chats: Record<string, Chat>;
  me: User | null;
  /**
   * Settles once the stored timelines have replaced the peeks: with the timelines set then, and the
   * chats whose `tl:` record is of no use (not in the head, another owner, unreadable).
   */
  rest: Promise<{ timelines: Map<string, Timeline>; stray: string[] }>;
}

/** Peeks by timeline, for the chat's read mark they were made for: unchanged chats cost nothing per write. */
const peeks = new WeakMap<Timeline, { lastReadSeq: number; peek: Timeline }>();

function peekOf(timeline: Timeline, lastReadSeq: number): Timeline {
  const known = peeks.get(timeline);
  if (known?.lastReadSeq === lastReadSeq) return known.peek;
  const peek = peekForSnapshot(timeline, lastReadSeq);
  peeks.set(timeline, { lastReadSeq, peek });
  return peek;
}

/**
 * Starts writing the snapshot of `userId`'s session; the returned function stops it. `restored` is
 * what the restore put in the stores; without it the first write replaces every stored timeline.
 */
export function startSnapshotWriter(userId: string, restored: RestoredSnapshot | null = null): (flush?: boolean) => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let writtenTimelines = new Map<string, Timeline>(restored?.timelines ?? []);
  let writtenChats: Record<string, Chat> | null = restored?.chats ?? null;
  let writtenMe: User | null = restored?.me ?? null;
  /** The stored timelines are not known to be this writer's: the next write deletes them all first. */
  let replaceAll = restored === null;
  /** `tl:` records to delete with the next write. */
  const stray = new Set<string>();
  /** One write at a time: a disk slower than the changes must not pile writes up in memory. */
  let writing = false;
  let writeAgain = false;
  let stopped = false;

  void restored?.rest.then((rest) => {
    if (stopped) return;
    for (const [chatId, timeline] of rest.timelines) {
      // What was stored for the chat is in the store now, unless the writer wrote the chat since.
      if (writtenTimelines.get(chatId) === restored.timelines.get(chatId)) writtenTimelines.set(chatId, timeline);
    }
    if (rest.stray.length === 0) return;
    // A record of no use goes; a chat of the list whose record it was is written again.
    for (const chatId of rest.stray) {
      stray.add(chatId);
      writtenTimelines.delete(chatId);
    }
    schedule();
  });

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
    const chats = chatsState.chats;
    const timelines = TimelineStore.getState().timelines;
    const changed: Array<[string, Timeline]> = [];
    const present = new Map<string, Timeline>();
    for (const chatId of Object.keys(chats)) {
      const timeline = timelines[chatId];
      if (!timeline) continue;
      present.set(chatId, timeline);
      const written = writtenTimelines.get(chatId);
      if (replaceAll || written === undefined || !sameStoredTimeline(written, timeline)) changed.push([chatId, timeline]);
    }
    const vanished = [...writtenTimelines.keys(), ...stray].filter((chatId) => !present.has(chatId));
    const current = MeStore.getMe();
    const me = current?.id === userId ? current : writtenMe;
    if (!replaceAll && changed.length === 0 && vanished.length === 0 && writtenChats === chats && writtenMe === me) return;

    const clearFirst = replaceAll;
    writing = true;
    // The records are made inside the transaction's callback: without a database nothing is made.
    void OfflineDb.write([SNAP_STORE], (ops) => {
      if (clearFirst) ops.del(SNAP_STORE, prefixRange(timelinePrefix(userId)));
      const chatList = Object.values(chats);
      const head: SnapshotHead = {
        owner: userId,
        me: ownBytes(me),
        chats: chatList.map((chat) => ownBytes(chat)),
        at: Date.now(),
        format: SNAPSHOT_FORMAT,
        peeks: {},
      };
      for (const chat of chatList) {
        const timeline = present.get(chat.id);
        if (timeline) head.peeks[chat.id] = peekOf(timeline, Number(chat.lastReadSeq));
      }
      ops.put(SNAP_STORE, headKey(userId), head);
      for (const [chatId, timeline] of changed) {
        const record: SnapshotTimeline = { owner: userId, format: SNAPSHOT_FORMAT, tl: trimForSnapshot(timeline) };
        ops.put(SNAP_STORE, timelineKey(userId, chatId), record);
      }
      if (!clearFirst) for (const chatId of vanished) ops.del(SNAP_STORE, timelineKey(userId, chatId));
    }).then((stored) => {
      // A write that did not happen leaves the stored records unknown: the next one replaces them all.
      if (!stored && !stopped) replaceAll = true;
    }).finally(() => {
      writing = false;
      if (writeAgain && !stopped) {
        writeAgain = false;
        schedule();
      }
    });
    writtenTimelines = present;
    writtenChats = chats;
    writtenMe = me;
    replaceAll = false;
    stray.clear();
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

/** The stored timelines in place of the peeks that still stand unchanged in the store, in one update. */
async function restoreTimelines(
  userId: string,
  chatIds: Set<string>,
  placed: Map<string, Timeline>,
): Promise<{ timelines: Map<string, Timeline>; stray: string[] }> {
  const prefix = timelinePrefix(userId);
  const records = await OfflineDb.entries(SNAP_STORE, prefix);
  const timelines = new Map<string, Timeline>();
  const stray: string[] = [];
  TimelineStore.batch(() => {
    for (const [key, value] of records) {
      const chatId = key.slice(prefix.length);
      const timeline = chatIds.has(chatId) ? readTimeline(value, userId) : null;
      if (!timeline) {
        stray.push(chatId);
        continue;
      }
      // A chat that changed since the first paint (the network, a send) keeps its change.
      const from = placed.get(chatId);
      if (from === undefined || TimelineStore.getTimeline(chatId) !== from) continue;
      TimelineStore.update(chatId, () => timeline);
      timelines.set(chatId, TimelineStore.getTimeline(chatId)!);
    }
  });
  return { timelines, stray };
}

/** The head read at page start, for the first restore of the same user. */
let earlyHead: { userId: string; value: Promise<unknown> } | null = null;

/**
 * Starts reading the stored head as soon as the page knows its session: the database opens and
 * the head arrives while the messenger page's code is still loading.
 */
export function prefetchSnapshot(): void {
  const userId = SessionStore.getSession()?.userId;
  earlyHead = userId ? { userId, value: OfflineDb.get(SNAP_STORE, headKey(userId)) } : null;
}

/** What of the unprefixed snapshot of earlier versions is `userId`'s: its head, her timelines. */
export async function legacySnapshotOf(userId: string): Promise<{ head: unknown; timelines: Array<[string, unknown]> }> {
  const [head, records] = await Promise.all([
    OfflineDb.get<{ owner?: unknown }>(SNAP_STORE, LEGACY_HEAD_KEY),
    OfflineDb.entries<{ owner?: unknown } | undefined>(SNAP_STORE, LEGACY_TIMELINE_PREFIX),
  ]);
  return { head: head?.owner === userId ? head : undefined, timelines: records.filter(([, value]) => value?.owner === userId) };
}

/**
 * The snapshot an earlier version left unprefixed, when it is `userId`'s: moved under her prefix in
 * one transaction and its head returned; one this page cannot read is deleted. Another user's
 * stays for her.
 */
async function adoptLegacySnapshot(userId: string): Promise<unknown> {
  const { head, timelines } = await legacySnapshotOf(userId);
  if (head === undefined && timelines.length === 0) return undefined;
  const readable = readHead(head, userId) !== null;
  const moved = await OfflineDb.write([SNAP_STORE], (ops) => {
    if (head !== undefined) ops.del(SNAP_STORE, LEGACY_HEAD_KEY);
    if (readable) ops.put(SNAP_STORE, headKey(userId), head);
    for (const [key, value] of timelines) {
      ops.del(SNAP_STORE, key);
      if (readable) ops.put(SNAP_STORE, timelineKey(userId, key.slice(LEGACY_TIMELINE_PREFIX.length)), value);
    }
  });
  return moved && readable ? head : undefined;
}

async function storedHead(userId: string): Promise<unknown> {
  const early = earlyHead;
  earlyHead = null;
  const head = await (early?.userId === userId ? early.value : OfflineDb.get(SNAP_STORE, headKey(userId)));
  return head ?? adoptLegacySnapshot(userId);
}

/**
 * Puts the stored snapshot of `userId` into the stores; null when there is none of theirs in this
 * page's format. The chat list is there when it resolves (each chat shows its peek, or its initial
 * window); the whole stored timelines follow in one more update (`rest`).
 */
export async function restoreSnapshot(userId: string): Promise<RestoredSnapshot | null> {
  const head = readHead(await storedHead(userId), userId);
  if (!head) return null;
  const timelines = new Map<string, Timeline>();
  inOneUpdate(() => {
    for (const chat of head.chats) {
      if (TimelineStore.getTimeline(chat.id)) continue;
      TimelineStore.init(chat.id, head.peeks[chat.id] ?? initialTimeline(chat));
      timelines.set(chat.id, TimelineStore.getTimeline(chat.id)!);
    }
    if (!MeStore.getMe() && head.me) MeStore.setMe(head.me);
    ChatsStore.setAll(head.chats);
  });
  const chatIds = new Set(head.chats.map((chat) => chat.id));
  const rest = restoreTimelines(userId, chatIds, timelines).catch(() => ({
    timelines: new Map<string, Timeline>(),
    stray: [],
  }));
  return { timelines, chats: ChatsStore.getState().chats, me: head.me, rest };
}

export const OfflineSnapshot = {
  prefetch: prefetchSnapshot,
  startWriter: startSnapshotWriter,
  restore: async (userId: string): Promise<boolean> => (await restoreSnapshot(userId)) !== null,
};
