// Sends that failed for want of a connection: kept in memory by item key, persisted as the unsent
// local items of every timeline (key `outbox:<userId>` in `velmor-offline`), restored after a
// reload and sent again oldest first, each with its own client message id.
import { useEffect } from 'react';
import { SessionStore } from '../api';
import { RealtimeConnection } from '../realtime';
import { OfflineDb, SNAP_STORE } from '../storage';
import { ChatsStore } from './chatsStore';
import { browserOffline } from './sendErrors';
import { sendItem, uploadAndSend, type QueuedSend, type SendContext } from './sendStep';
import { patchItems, type TimelineItem } from './timeline';
import { TimelineStore } from './timelineStore';

export const OUTBOX_PERSIST_DELAY_MS = 500;
export const OUTBOX_FLUSH_DELAY_MS = 10_000;

export type OutboxEntry = QueuedSend;

export const outboxKey = (userId: string) => `outbox:${userId}`;

const entries = new Map<string, OutboxEntry>();

const run = {
  userId: null as string | null,
  hookEnabled: false,
  restored: false,
  restoring: false,
  /** Stored items whose chat is not in the list (yet): carried along so no persist drops them. */
  carried: [] as TimelineItem[],
  lastSignature: null as string | null,
  persistTimer: null as ReturnType<typeof setTimeout> | null,
  flushTimer: null as ReturnType<typeof setTimeout> | null,
  flushing: false,
};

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

function persist(): void {
  if (run.persistTimer !== null) clearTimeout(run.persistTimer);
  run.persistTimer = null;
  const userId = run.userId;
  if (!userId || SessionStore.getSession()?.userId !== userId) return;
  if (!ChatsStore.getState().loaded) return;
  // Until the stored outbox is back in the timelines, the timelines do not show it: writing now
  // would overwrite the queued messages with less.
  if (!run.restored) return;
  const items = [...unsentItems(), ...run.carried];
  const signature = items.map((item) => `${item.key}:${item.status}`).join(',');
  if (signature === run.lastSignature) return;
  run.lastSignature = signature;
  void OfflineDb.write([SNAP_STORE], (ops) => {
    if (items.length > 0) ops.put(SNAP_STORE, outboxKey(userId), items);
    else ops.del(SNAP_STORE, outboxKey(userId));
  });
}

function schedulePersist(): void {
  if (run.persistTimer === null) run.persistTimer = setTimeout(persist, OUTBOX_PERSIST_DELAY_MS);
}

function outboxChanged(): void {
  if (!run.hookEnabled) return;
  schedulePersist();
  if (entries.size > 0 && run.flushTimer === null) {
    run.flushTimer = setTimeout(() => {
      run.flushTimer = null;
      if (RealtimeConnection.connected || !browserOffline()) void flush();
    }, OUTBOX_FLUSH_DELAY_MS);
  }
}

function add(entry: OutboxEntry): void {
  entries.set(entry.draft.key, entry);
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
  outboxChanged();
}

function forget(key: string): void {
  entries.delete(key);
  outboxChanged();
}

async function resend(entry: OutboxEntry): Promise<void> {
  entries.delete(entry.draft.key);
  const item = TimelineStore.getTimeline(entry.draft.chatId)?.items.find((i) => i.key === entry.draft.key);
  if (!item || item.seq !== 0) return;
  if (entry.attachmentIds) await sendItem(item, entry.attachmentIds, entry.sealed ?? [], Outbox);
  else if (item.file) await uploadAndSend(item, Outbox);
  else await sendItem(item, [], [], Outbox);
}

/** Sends the queued items one after the other, oldest first. */
async function flush(): Promise<void> {
  if (run.flushing || entries.size === 0) return;
  run.flushing = true;
  try {
    const queue = [...entries.values()].sort((a, b) => a.draft.createdAt - b.draft.createdAt);
    for (const entry of queue) {
      if (!RealtimeConnection.connected && browserOffline()) break;
      if (!entries.has(entry.draft.key)) continue;
      await resend(entry);
    }
  } finally {
    run.flushing = false;
  }
}

function withFreshUrls(item: TimelineItem): TimelineItem {
  if (!item.file) return { ...item };
  const url = URL.createObjectURL(item.file);
  return {
    ...item,
    attachments: item.attachments.map((a) => ({ ...a, url, thumbUrl: a.thumbUrl ? url : a.thumbUrl })),
  };
}

async function restore(userId: string): Promise<void> {
  const stored = (await OfflineDb.get<TimelineItem[]>(SNAP_STORE, outboxKey(userId))) ?? [];
  if (run.userId !== userId) return;
  const chats = ChatsStore.getState().chats;
  const carried: TimelineItem[] = [];
  for (const saved of Array.isArray(stored) ? stored : []) {
    if (!chats[saved.chatId]) {
      carried.push(saved);
      continue;
    }
    const item = withFreshUrls(saved);
    const timeline = TimelineStore.getTimeline(item.chatId);
    const present = timeline?.items.some(
      (i) => i.key === item.key || (i.seq !== 0 && i.clientMsgId === item.clientMsgId),
    );
    if (present) continue;
    TimelineStore.update(item.chatId, (t) => ({ ...t, items: [...t.items, item] }));
    if (item.status === 'sending') entries.set(item.key, { draft: item });
  }
  run.carried = carried;
  run.restored = true;
  outboxChanged();
  if (RealtimeConnection.connected) void flush();
}

/** A chat list that really arrived (not one that failed to load) lets the restore run. */
function tryRestore(): void {
  const state = ChatsStore.getState();
  if (run.restored || run.restoring || !run.userId || !state.loaded || state.error !== '') return;
  run.restoring = true;
  void restore(run.userId).finally(() => {
    run.restoring = false;
  });
}

/** Runs persistence, restore and flushing for the signed-in user; answers the stop function. */
function start(): () => void {
  const userId = SessionStore.getSession()?.userId ?? null;
  run.userId = userId;
  run.hookEnabled = true;
  run.restored = false;
  run.carried = [];
  run.lastSignature = null;
  const onOnline = () => void flush();
  const offs = [
    TimelineStore.subscribe(schedulePersist),
    ChatsStore.subscribe(tryRestore),
    RealtimeConnection.on('open', () => void flush()),
  ];
  if (typeof window !== 'undefined') window.addEventListener('online', onOnline);
  tryRestore();
  return () => {
    persist();
    offs.forEach((off) => off());
    if (typeof window !== 'undefined') window.removeEventListener('online', onOnline);
    run.hookEnabled = false;
    if (run.flushTimer !== null) clearTimeout(run.flushTimer);
    if (run.persistTimer !== null) clearTimeout(run.persistTimer);
    run.flushTimer = null;
    run.persistTimer = null;
    run.userId = null;
    run.restored = false;
    entries.clear();
  };
}

export const Outbox: SendContext & {
  start: typeof start;
  add: typeof add;
  forget: typeof forget;
  flush: typeof flush;
  keys: () => string[];
} = {
  start,
  add,
  keep: add,
  forget,
  flush,
  /** The queued item keys, oldest first (for the screens and tests). */
  keys: (): string[] => [...entries.values()].sort((a, b) => a.draft.createdAt - b.draft.createdAt).map((e) => e.draft.key),
};

/** Mounted by the messenger page next to `useSyncEngine`. */
export function useOutbox(): void {
  useEffect(() => Outbox.start(), []);
}
