// Sends that wait for the connection. One tab of the profile owns the queue (./storage tabOwner):
// it keeps the waiting sends in memory by item key, restores them after a reload, and sends them
// again oldest first, each with its own client message id. Every tab stores the unsent local items
// it shows (./outboxStore) at once when one is shown or joins the queue and soon after other
// changes, so none is lost with its page whichever tab holds the queue. Other tabs hand their
// waiting sends to the owner over a broadcast channel; the owner also reads what other tabs stored
// (when it takes the queue, when a tab opens, when the network returns), and a tab takes the queue
// over from the database when the owner goes. Only a tab that can send owns the queue: a tab whose
// encryption device is held by another tab stays offline, gives the queue up and claims it again
// when its user takes the device over.
import { useEffect } from 'react';
import { SessionStore } from '../api';
import { RealtimeConnection } from '../realtime';
import { claimTabOwnership, scopedKey } from '../storage';
import { ChatsStore } from './chatsStore';
import { DeviceElsewhere } from './deviceElsewhere';
import { onSessionStopping } from './lifecycle';
import { localUrl } from './localUrls';
import { OUTBOX_RETRY_MS, OutboxWriter, readStoredOutbox } from './outboxStore';
import { browserOffline } from './sendErrors';
import {
  abortUpload,
  isUnderWay,
  sendItem,
  uploadAndSend,
  type KeepReason,
  type QueuedSend,
  type SendContext,
  type SendOutcome,
} from './sendStep';
import { markSent, patchItems, withoutLocalItem, type TimelineItem } from './timeline';
import { TimelineStore } from './timelineStore';

export const OUTBOX_PERSIST_DELAY_MS = 500;
export const OUTBOX_FLUSH_DELAY_MS = 10_000;
/** The Web Lock (and channel) of the tab that owns the queue; scoped per account. */
export const OUTBOX_OWNER = 'velmor-outbox';

export type OutboxEntry = QueuedSend;

/** What the tabs of one account tell each other about waiting sends. */
type TabMessage =
  | { kind: 'keep'; userId: string; entry: OutboxEntry }
  /** A tab opened: what its page stored before a reload is on disk for the owner to send. */
  | { kind: 'look'; userId: string }
  | { kind: 'cancel'; userId: string; chatId: string; key: string }
  | { kind: 'settled'; userId: string; chatId: string; key: string; outcome: SendOutcome | { removed: true } };

/** The waiting sends of the owner tab, by item key. */
const entries = new Map<string, OutboxEntry>();

/** The order sends leave in: by creation time, and by key between two made in the same millisecond. */
function sendsBefore(a: { createdAt: number; key: string }, b: { createdAt: number; key: string }): boolean {
  return a.createdAt < b.createdAt || (a.createdAt === b.createdAt && a.key < b.key);
}

function oldestFirst(list: OutboxEntry[]): OutboxEntry[] {
  return list.sort((a, b) => (sendsBefore(a.draft, b.draft) ? -1 : sendsBefore(b.draft, a.draft) ? 1 : 0));
}

interface Run {
  userId: string;
  owner: boolean;
  restored: boolean;
  restoring: boolean;
  /** A restore whose read failed is tried again after this wait. */
  restoreWait: number;
  restoreTimer: ReturnType<typeof setTimeout> | null;
  /** Stored items whose chat is not in the list (yet): carried along, placed when it appears. */
  carried: TimelineItem[];
  /** Not the owner: the sends handed to the owner and not yet settled, by key. */
  handed: Map<string, { chatId: string; createdAt: number }>;
  /** The owner: keys of sends that other tabs handed over (they hear how each one ends). */
  fromOthers: Set<string>;
  store: OutboxWriter;
  persistTimer: ReturnType<typeof setTimeout> | null;
  flushTimer: ReturnType<typeof setTimeout> | null;
  flushing: boolean;
  channel: BroadcastChannel | null;
  /** Gives up the queue, or stops asking for it; null while this tab does not ask. */
  release: (() => void) | null;
}

let run: Run | null = null;

const connectedOrOnline = () => RealtimeConnection.connected || !browserOffline();

function post(message: TabMessage): void {
  try {
    run?.channel?.postMessage(message);
  } catch {
    // a value that cannot cross (an encrypted upload's descriptors): hand the bare item instead
    if (message.kind === 'keep') run?.channel?.postMessage({ ...message, entry: { draft: message.entry.draft } });
  }
}

// ---- persistence ----

/** Every local item that has not been confirmed, without its upload progress. */
function unsentItems(): TimelineItem[] {
  const out: TimelineItem[] = [];
  for (const timeline of Object.values(TimelineStore.getState().timelines)) {
    for (const item of timeline.items) {
      if (item.seq !== 0 || item.status === undefined) continue;
      const { progress: _progress, ...rest } = item;
      out.push(rest);
    }
  }
  return out;
}

/** What this tab stores: its unsent items; none while the session is not this run's. */
function storable(r: Run): TimelineItem[] | null {
  // Before the chat list, and after the stores were reset at a stop, the timelines do not show them.
  if (run !== r || !ChatsStore.getState().loaded || SessionStore.getSession()?.userId !== r.userId) return null;
  return [...unsentItems(), ...r.carried];
}

/** Stores what changed now; resolves once it is written (or the write failed, to be tried again). */
function persist(): Promise<void> {
  const r = run;
  if (!r) return Promise.resolve();
  if (r.persistTimer !== null) clearTimeout(r.persistTimer);
  r.persistTimer = null;
  return r.store.write();
}

function persistSoon(): void {
  if (run && run.persistTimer === null) run.persistTimer = setTimeout(persist, OUTBOX_PERSIST_DELAY_MS);
}

function outboxChanged(): void {
  const r = run;
  if (!r?.owner) return;
  persistSoon();
  if (entries.size > 0 && r.flushTimer === null) {
    r.flushTimer = setTimeout(() => {
      r.flushTimer = null;
      if (run === r && connectedOrOnline()) void flush();
    }, OUTBOX_FLUSH_DELAY_MS);
  }
}

// ---- the queue ----

function findItem(chatId: string, key: string): TimelineItem | undefined {
  return TimelineStore.getTimeline(chatId)?.items.find((item) => item.key === key);
}

function markWaiting(entry: OutboxEntry): void {
  const needsUpload = entry.draft.file !== undefined && entry.attachmentIds === undefined;
  TimelineStore.update(entry.draft.chatId, (t) =>
    patchItems(
      t,
      (item) => item.key === entry.draft.key,
      (item) => {
        const { error: _error, progress: _progress, ...rest } = item;
        return needsUpload ? { ...rest, status: 'sending', progress: 0 } : { ...rest, status: 'sending' };
      },
    ),
  );
}

function add(entry: OutboxEntry): void {
  entries.set(entry.draft.key, entry);
  markWaiting(entry);
  // A send that joins the queue is on disk before anything else can happen to the page.
  void persist();
  outboxChanged();
}

/** Keeps a send for later: in this tab's queue, or handed to the tab that owns the queue. */
function keep(entry: OutboxEntry, reason: KeepReason): void {
  const r = run;
  if (r && !r.owner && r.channel) {
    markWaiting(entry);
    void persist();
    r.handed.set(entry.draft.key, { chatId: entry.draft.chatId, createdAt: entry.draft.createdAt });
    post({ kind: 'keep', userId: r.userId, entry });
    return;
  }
  add(entry);
  // It waits only behind older sends of its chat: they may all go now.
  if (reason === 'behind' && connectedOrOnline()) void flush();
}

/** True while an older send of the item's chat waits (here, or handed to the owner tab). */
function waiting(item: TimelineItem): boolean {
  for (const entry of entries.values()) {
    if (entry.draft.chatId === item.chatId && sendsBefore(entry.draft, item)) return true;
  }
  const handed = run?.handed;
  if (!handed) return false;
  for (const [key, other] of handed) {
    if (other.chatId !== item.chatId || !sendsBefore({ key, createdAt: other.createdAt }, item)) continue;
    // The owner may have sent it and the echo confirmed it here without a word from the owner.
    if (findItem(other.chatId, key)?.seq === 0) return true;
    handed.delete(key);
  }
  return false;
}

function settled(item: TimelineItem, outcome: SendOutcome): void {
  const r = run;
  if (!r?.fromOthers.delete(item.key)) return;
  post({ kind: 'settled', userId: r.userId, chatId: item.chatId, key: item.key, outcome });
}

function forget(key: string, chatId: string): void {
  const r = run;
  if (r && !r.owner && r.channel) {
    // Also when it was not handed over: the owner may have found it on disk meanwhile.
    r.handed.delete(key);
    post({ kind: 'cancel', userId: r.userId, chatId, key });
    return;
  }
  const entry = entries.get(key);
  entries.delete(key);
  if (r && entry && r.fromOthers.delete(key)) {
    post({ kind: 'settled', userId: r.userId, chatId: entry.draft.chatId, key, outcome: { removed: true } });
  }
  outboxChanged();
}

async function resend(entry: OutboxEntry): Promise<void> {
  entries.delete(entry.draft.key);
  const item = findItem(entry.draft.chatId, entry.draft.key);
  if (!item || item.seq !== 0) return;
  if (entry.attachmentIds) await sendItem(item, entry.attachmentIds, entry.sealed ?? [], Outbox, entry.uploaded);
  else if (item.file) await uploadAndSend(item, Outbox);
  else await sendItem(item, [], [], Outbox);
}

/** Sends the queued items one after the other, oldest first, until none is left or the network is. */
async function flush(): Promise<void> {
  const r = run;
  // A tab whose device another tab holds stays offline until its user takes the device over.
  if (!r?.owner || r.flushing || entries.size === 0 || DeviceElsewhere.get()) return;
  r.flushing = true;
  try {
    // Sends that join while a round runs are taken by the next round.
    for (let sentSome = true; sentSome && entries.size > 0 && run === r; ) {
      sentSome = false;
      const queue = oldestFirst([...entries.values()]);
      for (const entry of queue) {
        if (!RealtimeConnection.connected && browserOffline()) return;
        if (entries.get(entry.draft.key) !== entry) continue;
        await resend(entry);
        if (!entries.has(entry.draft.key)) sentSome = true;
      }
    }
  } finally {
    r.flushing = false;
  }
}

// ---- restore, and sends that other tabs hand over ----

function withFreshUrls(item: TimelineItem): TimelineItem {
  if (!item.file) return { ...item };
  const url = localUrl(item.file, item.chatId, item.clientMsgId);
  return {
    ...item,
    attachments: item.attachments.map((a) => ({ ...a, url, thumbUrl: a.thumbUrl ? url : a.thumbUrl })),
  };
}

/** The items with a local item among the local ones at the end, in the order they were written. */
function withLocalItem(items: TimelineItem[], item: TimelineItem): TimelineItem[] {
  let at = items.length;
  while (at > 0 && items[at - 1].seq === 0 && sendsBefore(item, items[at - 1])) at -= 1;
  return [...items.slice(0, at), item, ...items.slice(at)];
}

/**
 * Puts a waiting send into its chat's timeline and the queue. A chat that is not in the list yet
 * carries it until it appears. Answers whether it joined the queue.
 */
function place(saved: TimelineItem, entry: Omit<OutboxEntry, 'draft'> = {}): boolean {
  const r = run!;
  if (!ChatsStore.getChat(saved.chatId)) {
    if (!r.carried.some((item) => item.key === saved.key)) r.carried.push(saved);
    return false;
  }
  const items = TimelineStore.getTimeline(saved.chatId)?.items ?? [];
  if (items.some((i) => i.seq !== 0 && i.clientMsgId === saved.clientMsgId)) return false; // sent already
  let item = items.find((i) => i.key === saved.key);
  if (!item) {
    item = withFreshUrls(saved);
    const placed = item;
    TimelineStore.update(saved.chatId, (t) => ({ ...t, items: withLocalItem(t.items, placed) }));
  }
  if (item.status !== 'sending' || isUnderWay(item.key) || entries.has(item.key)) return false;
  entries.set(item.key, { ...entry, draft: item });
  return true;
}

/** The carried items whose chat has appeared join their timelines and the queue. */
function placeCarried(): void {
  const r = run;
  if (!r?.owner || !r.restored || r.carried.length === 0) return;
  const chats = ChatsStore.getState().chats;
  const arrived = r.carried.filter((item) => chats[item.chatId]);
  if (arrived.length === 0) return;
  r.carried = r.carried.filter((item) => !chats[item.chatId]);
  arrived.forEach((item) => place(item));
  outboxChanged();
  if (connectedOrOnline()) void flush();
}

/**
 * The owner reads the waiting sends that any tab stored and puts them into its timelines and queue.
 * Answers false when the database could not be read.
 */
async function pickUp(r: Run): Promise<boolean> {
  const stored = await readStoredOutbox(r.userId);
  if (!stored) return false;
  if (run !== r || !r.owner) return true;
  r.store.know(stored);
  const byKey = new Map<string, TimelineItem>();
  for (const saved of [...(stored.legacy ?? []), ...stored.records]) byKey.set(saved.key, saved);
  // Stored sends may be another tab's, which still shows them: it hears how each one ends.
  for (const saved of byKey.values()) if (place(saved)) r.fromOthers.add(saved.key);
  return true;
}

/** Answers false when the stored queue could not be read (it is read again later). */
async function restore(r: Run): Promise<boolean> {
  if (!(await pickUp(r))) return false;
  if (run !== r || !r.owner) return true;
  // Sends of this tab that waited for another owner are this tab's to send now.
  for (const item of unsentItems()) if (item.status === 'sending') place(item);
  r.handed.clear();
  r.restored = true;
  r.restoreWait = OUTBOX_RETRY_MS.first;
  outboxChanged();
  if (RealtimeConnection.connected) void flush();
  return true;
}

/** A chat list that really arrived (not one that failed to load) lets the restore run. */
function tryRestore(): void {
  const r = run;
  const state = ChatsStore.getState();
  if (!r?.owner || r.restored || r.restoring || r.restoreTimer !== null || !state.loaded || state.error !== '') return;
  r.restoring = true;
  void restore(r).then((read) => {
    r.restoring = false;
    if (read || run !== r) return;
    // A failed read is not an empty queue: nothing stored is given up, the read is tried again.
    r.restoreTimer = setTimeout(() => {
      r.restoreTimer = null;
      tryRestore();
    }, r.restoreWait);
    r.restoreWait = Math.min(r.restoreWait * 2, OUTBOX_RETRY_MS.last);
  });
}

/** Reads what other tabs stored (a tab reloaded before it could hand its sends over), then sends. */
async function lookAndFlush(): Promise<void> {
  const r = run;
  if (r?.owner && r.restored && (await pickUp(r)) && run === r) outboxChanged();
  void flush();
}

function onTabMessage(r: Run, message: TabMessage): void {
  if (run !== r || message.userId !== r.userId) return;
  if (message.kind === 'keep' && r.owner) {
    r.fromOthers.add(message.entry.draft.key);
    const { draft, ...rest } = message.entry;
    if (place(draft, rest)) {
      void persist();
      outboxChanged();
      if (connectedOrOnline()) void flush();
    } else {
      void persist();
    }
  } else if (message.kind === 'look') {
    void lookAndFlush();
  } else if (message.kind === 'cancel' && r.owner) {
    abortUpload(message.key);
    entries.delete(message.key);
    r.carried = r.carried.filter((item) => item.key !== message.key);
    TimelineStore.update(message.chatId, (t) => withoutLocalItem(t, message.key));
    outboxChanged();
  } else if (message.kind === 'settled') {
    r.handed.delete(message.key);
    // Every tab hears it; only one that shows the item takes the outcome.
    if (!findItem(message.chatId, message.key)) return;
    const { outcome } = message;
    if ('removed' in outcome) {
      TimelineStore.update(message.chatId, (t) => withoutLocalItem(t, message.key));
    } else if ('errorKey' in outcome) {
      TimelineStore.update(message.chatId, (t) =>
        patchItems(t, (item) => item.key === message.key && item.seq === 0, { status: 'failed', error: outcome.errorKey }),
      );
    } else {
      TimelineStore.update(message.chatId, (t) => markSent(t, message.key, outcome.seq, outcome.id, outcome.time));
    }
  }
}

// ---- start and stop ----

function becomeOwner(r: Run): void {
  if (run !== r) return;
  r.owner = true;
  tryRestore();
}

/**
 * No longer the owner: what waits here is written, and handed to the next owner (which also finds
 * it stored). Answers the write.
 */
function loseOwnership(r: Run): Promise<unknown> {
  if (run !== r || !r.owner) return Promise.resolve();
  r.owner = false;
  r.restored = false;
  const waitingSends = [...entries.values()];
  entries.clear();
  for (const entry of waitingSends) keep(entry, 'offline');
  return persist();
}

/** Asks for the queue (a tab that can send). */
function claim(r: Run): void {
  if (run !== r || r.release) return;
  // Without a channel no tab can hand its sends over: each keeps its own.
  r.release = r.channel
    ? claimTabOwnership(scopedKey(OUTBOX_OWNER), { granted: () => becomeOwner(r), lost: () => void loseOwnership(r) })
    : (becomeOwner(r), () => undefined);
}

/**
 * Another tab took the encryption device: this one stays offline, so it gives the queue up, once
 * its waiting sends are stored for the tab that takes the queue next. Without a channel it keeps
 * its queue and sends nothing until its user takes the device back.
 */
function giveUp(r: Run): void {
  const release = r.release;
  if (run !== r || !release || !r.channel) return;
  r.release = null;
  if (r.owner) void loseOwnership(r).then(release);
  else release(); // at once: a grant that comes later must not make this tab the owner
}

/** Runs the queue for the signed-in user; answers the stop function. */
function start(): () => void {
  const userId = SessionStore.getSession()?.userId;
  if (!userId) return () => undefined;
  const hasChannel = typeof BroadcastChannel === 'function';
  const r: Run = {
    userId,
    owner: false,
    restored: false,
    restoring: false,
    restoreWait: OUTBOX_RETRY_MS.first,
    restoreTimer: null,
    carried: [],
    handed: new Map(),
    fromOthers: new Set(),
    store: new OutboxWriter(userId, () => storable(r)),
    persistTimer: null,
    flushTimer: null,
    flushing: false,
    channel: hasChannel ? new BroadcastChannel(scopedKey(OUTBOX_OWNER)) : null,
    release: null,
  };
  run = r;
  if (r.channel) r.channel.onmessage = (event: MessageEvent<TabMessage>) => onTabMessage(r, event.data);
  post({ kind: 'look', userId });

  const onNetwork = () => void lookAndFlush();
  const onHide = () => {
    if (document.visibilityState === 'hidden') void persist();
  };
  const onPageHide = () => void persist();
  const offs = [
    TimelineStore.subscribe(persistSoon),
    ChatsStore.subscribe(() => {
      tryRestore();
      placeCarried();
    }),
    RealtimeConnection.on('open', onNetwork),
    // The engine resets the stores when it stops: what waits is written first.
    onSessionStopping((flush) => {
      if (flush) void persist();
    }),
    DeviceElsewhere.subscribe((elsewhere) => (elsewhere ? giveUp(r) : claim(r))),
  ];
  const hasWindow = typeof window !== 'undefined';
  if (hasWindow) {
    window.addEventListener('online', onNetwork);
    window.addEventListener('pagehide', onPageHide);
    document.addEventListener('visibilitychange', onHide);
  }
  if (!DeviceElsewhere.get()) claim(r);

  return () => {
    void persist();
    r.store.stop();
    offs.forEach((off) => off());
    if (hasWindow) {
      window.removeEventListener('online', onNetwork);
      window.removeEventListener('pagehide', onPageHide);
      document.removeEventListener('visibilitychange', onHide);
    }
    if (r.flushTimer !== null) clearTimeout(r.flushTimer);
    if (r.persistTimer !== null) clearTimeout(r.persistTimer);
    if (r.restoreTimer !== null) clearTimeout(r.restoreTimer);
    r.release?.();
    r.release = null;
    r.channel?.close();
    if (run === r) run = null;
    entries.clear();
  };
}

export const Outbox: SendContext & {
  start: typeof start;
  add: typeof add;
  forget: typeof forget;
  flush: typeof flush;
  keys: () => string[];
  /** Whether this tab owns the queue. */
  owner: () => boolean;
  /** Whether the stored queue is back in the timelines (the owner tab only). */
  restored: () => boolean;
  /** A new local item was shown: it is written at once, so that a reload cannot lose it. */
  itemAdded: () => void;
} = {
  start,
  add,
  itemAdded: () => void persist(),
  keep,
  waiting,
  settled,
  forget,
  flush,
  keys: (): string[] => oldestFirst([...entries.values()]).map((e) => e.draft.key),
  owner: () => run?.owner ?? false,
  restored: () => run?.restored ?? false,
};

/** Mounted by the messenger page next to `useSyncEngine`. */
export function useOutbox(): void {
  useEffect(() => Outbox.start(), []);
}
