// Restoring the waiting sends: the owner tab reads what any tab stored (after a reload, when it
// takes the queue, when a tab opens, when the network returns) and puts it back into the timelines
// and the queue. A chat that is not in the list yet carries its sends until it appears.
import { RealtimeConnection } from '../realtime';
import { ChatsStore } from './chatsStore';
import { localUrl } from './localUrls';
import { unsentItems } from './outboxPersist';
import { flush, outboxChanged } from './outboxQueue';
import { connectedOrOnline, entries, run, sendsBefore, type OutboxEntry, type Run } from './outboxRun';
import { OUTBOX_RETRY_MS, readStoredOutbox } from './outboxStore';
import { keysBeingSent } from './sendLock';
import { isUnderWay } from './sendStep';
import type { TimelineItem } from './timeline';
import { TimelineStore } from './timelineStore';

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
export function place(saved: TimelineItem, entry: Omit<OutboxEntry, 'draft'> = {}): boolean {
  const r = run!;
  if (r.cancelled.has(saved.key)) return false;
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
export function placeCarried(): void {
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
  // Asked before the read: a send that ends in between has its record written before its lock goes.
  const beingSent = await keysBeingSent();
  const stored = await readStoredOutbox(r.userId);
  if (!stored) return false;
  if (run !== r || !r.owner) return true;
  r.store.know(stored);
  const byKey = new Map<string, TimelineItem>();
  for (const saved of [...(stored.legacy ?? []), ...stored.records]) byKey.set(saved.key, saved);
  // A send that a live tab is making stays that tab's: it hands the item over if it fails.
  for (const key of beingSent) byKey.delete(key);
  // Stored sends may be another tab's, which still shows them: it hears how each one ends.
  for (const saved of byKey.values()) if (place(saved)) r.fromOthers.add(saved.key);
  return true;
}

/** Answers false when the stored queue could not be read (it is read again later). */
async function restore(r: Run): Promise<boolean> {
  // Sends made here meanwhile waited for the read (a user is looking at them): they go now.
  const keptForTheRead = entries.size > 0;
  if (!(await pickUp(r))) return false;
  if (run !== r || !r.owner) return true;
  // Sends of this tab that waited for another owner are this tab's to send now.
  for (const item of unsentItems()) if (item.status === 'sending') place(item);
  r.handed.clear();
  r.restored = true;
  r.restoreWait = OUTBOX_RETRY_MS.first;
  outboxChanged();
  if (RealtimeConnection.connected || (keptForTheRead && connectedOrOnline())) void flush();
  return true;
}

/** A chat list that really arrived (not one that failed to load) lets the restore run. */
export function tryRestore(): void {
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
export async function lookAndFlush(): Promise<void> {
  const r = run;
  if (r?.owner && r.restored && (await pickUp(r)) && run === r) outboxChanged();
  void flush();
}
