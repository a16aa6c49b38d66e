// Between the tabs of one account: one tab owns the queue (./storage tabOwner), the others hand
// their waiting sends to it over the broadcast channel and hear how each one ends, and a tab takes
// the queue over from the database when the owner goes. Only a tab that can send owns the queue: a
// tab whose encryption device is held by another tab stays offline, gives the queue up and claims
// it again when its user takes the device over.
import { claimTabOwnership, scopedKey } from '../storage';
import { OUTBOX_OWNER, type TabMessage } from './outboxChannel';
import { persist } from './outboxPersist';
import { findItem, flush, keep, outboxChanged } from './outboxQueue';
import { lookAndFlush, place, tryRestore } from './outboxRestore';
import { connectedOrOnline, entries, run, type Run } from './outboxRun';
import { abortUpload } from './sendStep';
import { markSent, patchItems, withoutLocalItem } from './timeline';
import { TimelineStore } from './timelineStore';

export function onTabMessage(r: Run, message: TabMessage): void {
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
    r.cancelled.add(message.key);
    abortUpload(message.key);
    entries.delete(message.key);
    r.carried = r.carried.filter((item) => item.key !== message.key);
    TimelineStore.update(message.chatId, (t) => withoutLocalItem(t, message.key));
    void persist();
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
export function claim(r: Run): void {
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
export function giveUp(r: Run): void {
  const release = r.release;
  if (run !== r || !release || !r.channel) return;
  r.release = null;
  if (r.owner) void loseOwnership(r).then(release);
  else release(); // at once: a grant that comes later must not make this tab the owner
}
