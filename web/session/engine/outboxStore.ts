// The waiting sends on disk (store `snap` of `velmor-offline`): one record per local item under
// `outbox:<userId>:<item key>`, so that a file the browser cannot store costs no other message and
// every tab can store what it shows without overwriting what another tab stored. Each tab writes
// the unsent items of its own timelines: a record is put when its item is new or its status
// changed, and deleted when its item is gone. A write that fails is tried again until it succeeds;
// meanwhile the items without a record are reported, since only the page's memory holds them.
// A tab deletes only records it wrote or read itself, so a read that failed never costs one.
// Earlier versions kept the whole queue as one array under `outbox:<userId>`: it is still read, and
// deleted in the same transaction that stores its items on their own.
import { OfflineDb, SNAP_STORE, type WriteOps } from '../storage';
import type { TimelineItem } from './timeline';

/** Waits before a failed write is tried again: doubling from the first to the last. */
export const OUTBOX_RETRY_MS = { first: 1_000, last: 30_000 } as const;

/** The whole queue as one array, as earlier versions stored it. */
export const outboxKey = (userId: string) => `outbox:${userId}`;
export const outboxRecordKey = (userId: string, itemKey: string) => `${outboxKey(userId)}:${itemKey}`;

export interface StoredOutbox {
  /** The items stored one per record. */
  records: TimelineItem[];
  /** The items of the array that earlier versions stored (null when there is none). */
  legacy: TimelineItem[] | null;
}

function isItem(value: unknown): value is TimelineItem {
  const item = value as TimelineItem | null;
  return typeof item === 'object' && item !== null && typeof item.key === 'string' && typeof item.chatId === 'string';
}

/** Every waiting send stored for the user; null when the database could not be read. */
export async function readStoredOutbox(userId: string): Promise<StoredOutbox | null> {
  const legacyKey = outboxKey(userId);
  const entries = await OfflineDb.readEntries<unknown>(SNAP_STORE, legacyKey);
  if (!entries) return null;
  const stored: StoredOutbox = { records: [], legacy: null };
  for (const [key, value] of entries) {
    if (key === legacyKey) stored.legacy = Array.isArray(value) ? value.filter(isItem) : [];
    else if (key.startsWith(`${legacyKey}:`) && isItem(value)) stored.records.push(value);
  }
  return stored;
}

/** What of an item decides whether its record must be written again. */
const stateOf = (item: TimelineItem): string => item.status ?? '';

type Op = { key: string; item: TimelineItem } | { key: string; item?: undefined };

/**
 * Keeps one tab's waiting sends on disk. `current` gives what should be stored now (null when this
 * is not the moment: the session changed, or the stores were reset).
 */
export class OutboxWriter {
  /** What this tab knows to be on disk: item key -> the stored status. */
  private readonly onDisk = new Map<string, string>();
  private legacyStored = false;
  /** The latest items to store, taken when the write was asked for. */
  private pending: TimelineItem[] | null = null;
  private running: Promise<void> | null = null;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private retryWait: number = OUTBOX_RETRY_MS.first;
  private stopped = false;

  /** `unsaved` hears, after each write, the keys of the items that have no record on disk. */
  constructor(
    private readonly userId: string,
    private readonly current: () => TimelineItem[] | null,
    private readonly unsaved: (keys: string[]) => void = () => undefined,
  ) {}

  /** Records read from disk are on disk; an array of an earlier version is to be replaced. */
  know(stored: StoredOutbox): void {
    for (const item of stored.records) this.onDisk.set(item.key, stateOf(item));
    if (stored.legacy) this.legacyStored = true;
  }

  /**
   * Brings the disk in line with the items of this moment (taken at once, so that stores reset
   * right after do not change what is written). Resolves once written, or once the write failed.
   */
  write(): Promise<void> {
    const items = this.current();
    if (items) this.pending = items;
    if (!this.running && this.pending) this.running = this.drain();
    return this.running ?? Promise.resolve();
  }

  /** No more retries (the page or the session ends; what is in flight still completes). */
  stop(): void {
    this.stopped = true;
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  /** Writes until nothing is pending; `running` is cleared in the same step that finds none. */
  private async drain(): Promise<void> {
    try {
      await Promise.resolve(); // `running` is set before this can end
      for (let items = this.pending; items; items = this.pending) {
        this.pending = null;
        const stored = await this.apply(items);
        if (!this.stopped) this.unsaved(items.filter((item) => !this.onDisk.has(item.key)).map((item) => item.key));
        if (stored) this.retryWait = OUTBOX_RETRY_MS.first;
        else this.retryLater();
      }
    } finally {
      this.running = null;
    }
  }

  private retryLater(): void {
    if (this.stopped || this.retryTimer !== null) return;
    const wait = this.retryWait;
    this.retryWait = Math.min(wait * 2, OUTBOX_RETRY_MS.last);
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      void this.write();
    }, wait);
  }

  /** Answers whether everything is stored. */
  private async apply(items: TimelineItem[]): Promise<boolean> {
    const wanted = new Set(items.map((item) => item.key));
    const ops: Op[] = [
      ...items.filter((item) => this.onDisk.get(item.key) !== stateOf(item)).map((item) => ({ key: item.key, item })),
      ...[...this.onDisk.keys()].filter((key) => !wanted.has(key)).map((key) => ({ key })),
    ];
    const dropLegacy = this.legacyStored;
    if (ops.length === 0 && !dropLegacy) return true;
    const legacy = (tx: WriteOps) => tx.del(SNAP_STORE, outboxKey(this.userId));
    const batch = (tx: WriteOps) => {
      for (const op of ops) this.stage(tx, op);
      if (dropLegacy) legacy(tx);
    };
    if (await OfflineDb.write([SNAP_STORE], batch)) {
      ops.forEach((op) => this.done(op));
      if (dropLegacy) this.legacyStored = false;
      return true;
    }
    // One by one: what the browser refuses to store (a file, say) costs only its own message.
    let all = true;
    for (const op of ops) {
      if (await OfflineDb.write([SNAP_STORE], (tx) => this.stage(tx, op))) this.done(op);
      else all = false;
    }
    if (all && dropLegacy && (await OfflineDb.write([SNAP_STORE], legacy))) this.legacyStored = false;
    return all && !this.legacyStored;
  }

  private stage(tx: WriteOps, op: Op): void {
    const key = outboxRecordKey(this.userId, op.key);
    if (op.item) tx.put(SNAP_STORE, key, op.item);
    else tx.del(SNAP_STORE, key);
  }

  private done(op: Op): void {
    if (op.item) this.onDisk.set(op.key, stateOf(op.item));
    else this.onDisk.delete(op.key);
  }
}
