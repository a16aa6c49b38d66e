// Everything the encryption manager knows of one chat, in one record, and the record's transitions.
// The group part says what the device last made of the chat's group; the rest is what the device
// knows for itself (how far it dealt with the chat's rows, where it joined, where encryption
// starts), never what the server says now. Forgetting a chat is one delete.
import type { Message } from '../session';

/** How long a decision to send a chat in plaintext stands. */
export const PLAIN_DECISION_MS = 60_000;
/** A group held here is brought in line with the member list at least this often before a send. */
export const RECONCILE_MAX_AGE_MS = 600_000;
/** Re-checks of a chat with held-back sends: after 1 s, doubling up to a minute. */
export const RECHECK_FIRST_MS = 1_000;
export const RECHECK_MAX_MS = 60_000;

/** A call of the chat whose media key follows the group's epochs. */
export interface CallWatch {
  callId: string;
  epoch: number | null;
  fn: (secret: { epoch: number; secret: Uint8Array }) => void;
}

/**
 * What the device made of the chat's group:
 * - `unknown`: nothing decided in this session (a group held here is re-checked before a send);
 * - `plain`: the chat goes out in plaintext until `until` (nobody to encrypt for, or no MLS there);
 * - `inLine`: the group matched the server's member list at `at`, with `members` members;
 * - `stale`: the members changed since the last check: re-checked before the next send.
 */
export type GroupState =
  | { kind: 'unknown' }
  | { kind: 'plain'; until: number }
  | { kind: 'inLine'; at: number; members: number | undefined }
  | { kind: 'stale' };

/** Sends of the chat are held back: a device that is to leave could not be taken out yet. */
export interface Held {
  /** The wait before the next re-check. */
  wait: number;
  timer: ReturnType<typeof setTimeout> | null;
}

export interface ChatRecord {
  group: GroupState;
  /** How many times the members were marked changed (a re-check clears only what it saw). */
  changes: number;
  held: Held | null;
  /** Every row up to this seq has been dealt with (stored). */
  cursor?: number;
  /** Where this session first placed the cursor: nothing below it was processed yet. */
  floor?: number;
  /** The group epoch at which this device joined or created the group (stored). */
  joinedEpoch?: number;
  /** Rows from this seq on came after this device joined: it reads them itself (stored). */
  joinedSeq?: number;
  /** The lowest seq known to carry an MLS row (stored). */
  from?: number;
  /**
   * A commit of this device got no answer, or a refusal that may be to a repeat of it: the server
   * may hold it, so it stays pending until the chat's rows are read.
   */
  unansweredCommit?: boolean;
  /** The chat's last seq when the server first named its group in this session. */
  groupSeenAt?: number;
  /** seq -> MLS row waiting to be processed. */
  pending: Map<number, Message>;
  /** Seqs of pending rows that came as pushes. */
  live: Set<number>;
  call?: CallWatch;
}

export function newRecord(): ChatRecord {
  return { group: { kind: 'unknown' }, changes: 0, held: null, pending: new Map(), live: new Set() };
}

/** The records of every chat this session met. */
export class ChatRecords {
  private readonly records = new Map<string, ChatRecord>();

  /** The chat's record, made on first use. */
  of(chatId: string): ChatRecord {
    let record = this.records.get(chatId);
    if (!record) {
      record = newRecord();
      this.records.set(chatId, record);
    }
    return record;
  }

  /** The chat's record when there is one; nothing is made. */
  peek(chatId: string): ChatRecord | undefined {
    return this.records.get(chatId);
  }

  entries(): IterableIterator<[string, ChatRecord]> {
    return this.records.entries();
  }

  forget(chatId: string): void {
    const record = this.records.get(chatId);
    if (record?.held?.timer) clearTimeout(record.held.timer);
    this.records.delete(chatId);
  }

  clear(): void {
    for (const chatId of [...this.records.keys()]) this.forget(chatId);
  }
}

// ---- the group ----

/** The members changed: the group is re-checked before the next send; a plaintext decision goes. */
export function membersChanged(r: ChatRecord): void {
  r.changes += 1;
  r.group = { kind: 'stale' };
}

/** The chat may go out in plaintext for a while. */
export function decidePlain(r: ChatRecord, now: number): void {
  r.group = { kind: 'plain', until: now + PLAIN_DECISION_MS };
}

/** A plaintext decision still stands. */
export function plainNow(r: ChatRecord, now: number): boolean {
  return r.group.kind === 'plain' && now < r.group.until;
}

/** The device got the group (welcome or join): a plaintext decision is void. */
export function forgetPlain(r: ChatRecord): void {
  if (r.group.kind === 'plain') r.group = { kind: 'unknown' };
}

/** The device joined anew: what was brought in line before no longer holds. */
export function joinedAnew(r: ChatRecord): void {
  if (r.group.kind !== 'stale') r.group = { kind: 'unknown' };
}

/** What a re-check saw when it read the member list. */
export interface Seen {
  changes: number;
  members: number | undefined;
}

export function seen(r: ChatRecord, members: number | undefined): Seen {
  return { changes: r.changes, members };
}

/**
 * The group matches the member list as read at `seen`. A change marked after that read (heard
 * while the commit was under way) keeps the chat stale.
 */
export function settled(r: ChatRecord, what: Seen, now: number): void {
  r.group = r.changes === what.changes ? { kind: 'inLine', at: now, members: what.members } : { kind: 'stale' };
}

/** Whether a group held here must be re-checked before a send: not in line, recounted, or checked too long ago. */
export function needsRecheck(r: ChatRecord, members: number | undefined, now: number): boolean {
  const g = r.group;
  if (g.kind !== 'inLine') return true;
  if (members !== undefined && members !== g.members) return true;
  return now - g.at > RECONCILE_MAX_AGE_MS;
}

/**
 * Sends are held back (or still are): the next re-check comes after `wait`, or after the next step
 * of the back-off (1 s, doubling up to a minute). `wait` 0 re-checks now and keeps the back-off
 * where it was. The timer of an earlier hold is cleared; the caller sets the new one.
 */
export function holdFor(r: ChatRecord, wait?: number): { held: Held; delay: number } {
  const previous = r.held?.wait ?? RECHECK_FIRST_MS / 2;
  if (r.held?.timer) clearTimeout(r.held.timer);
  const delay = wait ?? Math.min(previous * 2, RECHECK_MAX_MS);
  r.held = { wait: wait === 0 ? previous : delay, timer: null };
  return { held: r.held, delay };
}

/** The group is in line again: answers whether sends were held. */
export function releaseHeld(r: ChatRecord): boolean {
  if (!r.held) return false;
  if (r.held.timer) clearTimeout(r.held.timer);
  r.held = null;
  return true;
}

// ---- what the device knows for itself ----

/** Lowers the chat's encryption start; answers whether it moved. */
export function lowerFrom(r: ChatRecord, seq: number): boolean {
  if (seq <= 0 || (r.from !== undefined && r.from <= seq)) return false;
  r.from = seq;
  return true;
}

/** Raises the cursor in memory. */
export function raiseCursor(r: ChatRecord, seq: number): void {
  if (seq > (r.cursor ?? 0)) r.cursor = seq;
}

/**
 * Where this device joined: at `epoch`, and rows from `seq` on came after it. A join never moves
 * the seq down: a later rejoin does not make rows it already read "before".
 */
export function joinedAt(r: ChatRecord, epoch: number, seq: number | undefined): void {
  r.joinedEpoch = epoch;
  if (seq !== undefined && seq > 0 && (r.joinedSeq === undefined || seq > r.joinedSeq)) r.joinedSeq = seq;
}
