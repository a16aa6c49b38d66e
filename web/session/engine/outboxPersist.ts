// Persistence of the waiting sends: every tab stores the unsent local items it shows
// (./outboxStore) at once when one is shown or joins the queue, and soon after other changes, so
// none is lost with its page whichever tab holds the queue.
import { SessionStore } from '../api';
import { ChatsStore } from './chatsStore';
import { run, type Run } from './outboxRun';
import type { Timeline, TimelineItem } from './timeline';
import { TimelineStore } from './timelineStore';

export const OUTBOX_PERSIST_DELAY_MS = 500;

const isUnsent = (item: TimelineItem) => item.seq === 0 && item.status !== undefined;

/** Every local item that has not been confirmed, without its upload progress. */
export function unsentItems(): TimelineItem[] {
  const out: TimelineItem[] = [];
  for (const timeline of Object.values(TimelineStore.getState().timelines)) {
    for (const item of timeline.items) {
      if (!isUnsent(item)) continue;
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

/**
 * Whether the timelines now show an unsent item they did not show before: a new one, or an own
 * message the server confirmed and then gave its seq to another row, back to unsent. Nothing on
 * disk holds such an item yet.
 */
function showsNewUnsent(next: Record<string, Timeline>, prev: Record<string, Timeline>): boolean {
  for (const [chatId, timeline] of Object.entries(next)) {
    const before = prev[chatId];
    if (before === timeline || !timeline.items.some(isUnsent)) continue;
    const known = new Set(before?.items.filter(isUnsent).map((item) => item.key));
    if (timeline.items.some((item) => isUnsent(item) && !known.has(item.key))) return true;
  }
  return false;
}

/** After a change of the timelines: an unsent item shown for the first time is written at once, so that a reload cannot lose it. */
export function persistTimelines(next: { timelines: Record<string, Timeline> }, prev: { timelines: Record<string, Timeline> }): void {
  if (showsNewUnsent(next.timelines, prev.timelines)) void persist();
  else persistSoon();
}

export function persistSoon(): void {
  if (run && run.persistTimer === null) run.persistTimer = setTimeout(persist, OUTBOX_PERSIST_DELAY_MS);
}
