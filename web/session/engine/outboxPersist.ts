// Persistence of the waiting sends: every tab stores the unsent local items it shows
// (./outboxStore) at once when one is shown or joins the queue, and soon after other changes, so
// none is lost with its page whichever tab holds the queue.
import { SessionStore } from '../api';
import { ChatsStore } from './chatsStore';
import { run, type Run } from './outboxRun';
import type { TimelineItem } from './timeline';
import { TimelineStore } from './timelineStore';

export const OUTBOX_PERSIST_DELAY_MS = 500;

/** Every local item that has not been confirmed, without its upload progress. */
export function unsentItems(): TimelineItem[] {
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
export function storable(r: Run): TimelineItem[] | null {
  // Before the chat list, and after the stores were reset at a stop, the timelines do not show them.
  if (run !== r || !ChatsStore.getState().loaded || SessionStore.getSession()?.userId !== r.userId) return null;
  return [...unsentItems(), ...r.carried];
}

/** Stores what changed now; resolves once it is written (or the write failed, to be tried again). */
export function persist(): Promise<void> {
  const r = run;
  if (!r) return Promise.resolve();
  if (r.persistTimer !== null) clearTimeout(r.persistTimer);
  r.persistTimer = null;
  return r.store.write();
}

export function persistSoon(): void {
  if (run && run.persistTimer === null) run.persistTimer = setTimeout(persist, OUTBOX_PERSIST_DELAY_MS);
}
