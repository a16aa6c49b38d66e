// The state of this tab's outbox run, shared by the queue, its persistence, the tab-to-tab protocol
// and the restore: the run of the signed-in user, the waiting sends it owns, and the order they
// leave in.
import { RealtimeConnection } from '../realtime';
import type { OutboxWriter } from './outboxStore';
import { browserOffline } from './sendErrors';
import type { QueuedSend } from './sendStep';
import type { TimelineItem } from './timeline';

export type OutboxEntry = QueuedSend;

/** The waiting sends of the owner tab, by item key. */
export const entries = new Map<string, OutboxEntry>();

/** The order sends leave in: by creation time, and by key between two made in the same millisecond. */
export function sendsBefore(a: { createdAt: number; key: string }, b: { createdAt: number; key: string }): boolean {
  return a.createdAt < b.createdAt || (a.createdAt === b.createdAt && a.key < b.key);
}

export function oldestFirst(list: OutboxEntry[]): OutboxEntry[] {
  return list.sort((a, b) => (sendsBefore(a.draft, b.draft) ? -1 : sendsBefore(b.draft, a.draft) ? 1 : 0));
}

export interface Run {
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
  /** Keys of the sends cancelled in this run (here or in another tab): never queued again. */
  cancelled: Set<string>;
  store: OutboxWriter;
  persistTimer: ReturnType<typeof setTimeout> | null;
  flushTimer: ReturnType<typeof setTimeout> | null;
  flushing: boolean;
  channel: BroadcastChannel | null;
  /** Gives up the queue, or stops asking for it; null while this tab does not ask. */
  release: (() => void) | null;
}

/** The run of the signed-in user in this tab; null while none runs. */
export let run: Run | null = null;

export function setRun(next: Run | null): void {
  run = next;
}

export const connectedOrOnline = () => RealtimeConnection.connected || !browserOffline();
