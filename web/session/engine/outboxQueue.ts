// The queue of the owner tab: sends that wait for the connection go again oldest first, each with
// its own client message id; a send waits only behind older sends of its chat. A tab that does not
// own the queue hands what it keeps to the owner and hears how each one ends.
import { DeviceElsewhere } from './deviceElsewhere';
import { post } from './outboxChannel';
import { persist, persistSoon } from './outboxPersist';
import { connectedOrOnline, entries, oldestFirst, run, sendsBefore, type OutboxEntry } from './outboxRun';
import { RealtimeConnection } from '../realtime';
import { browserOffline } from './sendErrors';
import { sendEnded } from './sendLock';
import { sendItem, uploadAndSend, type KeepReason, type SendContext, type SendOutcome } from './sendStep';
import { patchItems, type TimelineItem } from './timeline';
import { TimelineStore } from './timelineStore';

export const OUTBOX_FLUSH_DELAY_MS = 10_000;

export function outboxChanged(): void {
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

export function findItem(chatId: string, key: string): TimelineItem | undefined {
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

export function add(entry: OutboxEntry): void {
  entries.set(entry.draft.key, entry);
  markWaiting(entry);
  // A send that joins the queue is on disk before anything else can happen to the page.
  void persist();
  outboxChanged();
}

/** Keeps a send for later: in this tab's queue, or handed to the tab that owns the queue. */
export function keep(entry: OutboxEntry, reason: KeepReason): void {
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

/**
 * True while an older send of the item's chat waits (here, or handed to the owner tab), or may
 * wait: until the owner has read the stored queue back, any stored send may be older.
 */
export function waiting(item: TimelineItem): boolean {
  if (run?.owner && !run.restored) return true;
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

export function settled(item: TimelineItem, outcome: SendOutcome): void {
  const r = run;
  if (!r?.fromOthers.delete(item.key)) return;
  post({ kind: 'settled', userId: r.userId, chatId: item.chatId, key: item.key, outcome });
}

/**
 * A cancelled send (its item already gone from the timeline): its record is deleted at once, and
 * the run refuses it from now on, should a read of the disk from before the deletion bring it back.
 */
export function forget(key: string, chatId: string): void {
  const r = run;
  r?.cancelled.add(key);
  void persist();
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

/**
 * Sends a waiting entry again. The entry stays in the queue until its send has ended, so that no
 * later send of its chat overtakes it meanwhile; a send that fails again replaces it. Answers true
 * when it is to be tried again: a send of the item was still under way (in another tab that handed
 * it over, or in this one, which kept it a moment ago) and has ended since.
 */
async function resend(entry: OutboxEntry): Promise<boolean> {
  const key = entry.draft.key;
  const item = findItem(entry.draft.chatId, key);
  let ran = true;
  if (item && item.seq === 0) {
    if (entry.attachmentIds) ran = await sendItem(item, entry.attachmentIds, entry.sealed ?? [], sendContext, entry.uploaded);
    else if (item.file) ran = await uploadAndSend(item, sendContext);
    else ran = await sendItem(item, [], [], sendContext);
  }
  if (!ran) {
    await sendEnded(key);
    return true;
  }
  if (entries.get(key) === entry) entries.delete(key);
  return false;
}

/** Sends the queued items one after the other, oldest first, until none is left or the network is. */
export async function flush(): Promise<void> {
  const r = run;
  // A tab whose device another tab holds stays offline until its user takes the device over. Before
  // the stored queue is read back, the sends read from it would come after newer ones: the
  // restore sends them all once it has read them.
  if (!r?.owner || !r.restored || r.flushing || entries.size === 0 || DeviceElsewhere.get()) return;
  r.flushing = true;
  try {
    // Sends that join while a round runs are taken by the next round.
    for (let sentSome = true; sentSome && entries.size > 0 && run === r; ) {
      sentSome = false;
      const queue = oldestFirst([...entries.values()]);
      for (const entry of queue) {
        if (!RealtimeConnection.connected && browserOffline()) return;
        if (entries.get(entry.draft.key) !== entry) continue;
        if ((await resend(entry)) || !entries.has(entry.draft.key)) sentSome = true;
      }
    }
  } finally {
    r.flushing = false;
  }
}

/** What the send step asks of the queue. */
export const sendContext: SendContext = { keep, waiting, settled, persist };

/** The keys of the waiting sends, oldest first. */
export function queuedKeys(): string[] {
  return oldestFirst([...entries.values()]).map((e) => e.draft.key);
}
