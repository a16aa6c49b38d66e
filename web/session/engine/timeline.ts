// The per-chat message window and the pure functions that merge server rows into it.
// Every function returns the very same object when nothing changed, at every level
// (timeline, items list, item): subscribers detect change by identity.
import { ContentType, type Attachment, type Message } from '../realtime';
import { contentText, isSideEntry } from './content';
import { ownBytes } from './ownBytes';
import { applySideEntries } from './sideEntries';
import type { Reaction, Timeline, TimelineItem, Vote } from './timelineTypes';

export type { ItemStatus, Reaction, Timeline, TimelineItem, Vote } from './timelineTypes';

export const INITIAL_WINDOW = 40;

export function emptyTimeline(cursor = 0, changeCursor = 0, noOlder = false): Timeline {
  return {
    items: [],
    cursor,
    changeCursor,
    historyStart: 0,
    oldestLoaded: cursor + 1,
    noOlder,
    noEarlier: false,
    loadingOlder: false,
    orphans: [],
  };
}

export function initialTimeline(chat: { lastSeq: bigint; clearedSeq: bigint; lastChangeSeq: bigint }): Timeline {
  const cleared = Number(chat.clearedSeq);
  const cursor = Math.max(cleared, Number(chat.lastSeq) - INITIAL_WINDOW, 0);
  return emptyTimeline(cursor, Number(chat.lastChangeSeq), cursor <= cleared);
}

/**
 * The content of an encrypted row that repeats a message shown at another seq (a resend the
 * server stored twice): the row shows nothing, and takes the item held at its seq off the screen.
 */
export const REPEAT_MARK = new TextEncoder().encode('repeat');

/** A row that stands for nothing on screen: it repeats a message shown at another seq. */
export function isRepeatRow(row: Message): boolean {
  const c = row.content;
  return row.contentType === ContentType.MLS && c.length === REPEAT_MARK.length && c.every((b, i) => b === REPEAT_MARK[i]);
}

export function itemKey(seq: number, clientMsgId: string): string {
  return seq !== 0 ? `s${seq}` : `c${clientMsgId}`;
}

export function toTimelineItem(message: Message): TimelineItem {
  const seq = Number(message.seq);
  const forwardCount = message.forwardCount;
  return {
    key: itemKey(seq, message.clientMsgId),
    chatId: message.chatId,
    seq,
    id: message.id,
    senderId: message.senderId,
    senderName: message.senderName,
    clientMsgId: message.clientMsgId,
    type: message.contentType,
    // Its own copy: a view would keep the whole frame the message came in alive.
    content: ownBytes(message.content),
    text: message.deleted ? '' : contentText(message.contentType, message.content),
    replyToSeq: Number(message.replyToSeq),
    createdAt: Number(message.createdAtMs),
    editedAt: Number(message.editedAtMs),
    deleted: message.deleted,
    attachments: ownBytes(message.attachments),
    forwarded: forwardCount > 0,
    forwardCount,
    reactions: (message.reactions?.reactions ?? []).map((r) => ({
      userId: r.userId,
      emoji: r.emoji,
      at: Number(r.reactedAtMs),
    })),
    votes: (message.poll?.votes ?? []).map((v) => ({ userId: v.userId, options: [...v.options] })),
  };
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function sameList<T>(a: T[], b: T[], same: (x: T, y: T) => boolean): boolean {
  return a === b || (a.length === b.length && a.every((x, i) => same(x, b[i])));
}

const sameReaction = (a: Reaction, b: Reaction) =>
  a.userId === b.userId && a.emoji === b.emoji && a.at === b.at && a.entrySeq === b.entrySeq;
const sameVote = (a: Vote, b: Vote) =>
  a.userId === b.userId && a.entrySeq === b.entrySeq && sameList(a.options, b.options, (x, y) => x === y);
const sameAttachment = (a: Attachment, b: Attachment) =>
  a.id === b.id && a.url === b.url && a.thumbUrl === b.thumbUrl && a.expired === b.expired && a.size === b.size;

/** True when a refreshed copy shows exactly what the held item shows (so the held one is kept). */
function sameItem(a: TimelineItem, b: TimelineItem): boolean {
  return (
    a.key === b.key &&
    a.seq === b.seq &&
    a.id === b.id &&
    a.senderId === b.senderId &&
    a.senderName === b.senderName &&
    a.clientMsgId === b.clientMsgId &&
    a.type === b.type &&
    a.text === b.text &&
    a.replyToSeq === b.replyToSeq &&
    a.createdAt === b.createdAt &&
    a.editedAt === b.editedAt &&
    a.deleted === b.deleted &&
    a.forwardCount === b.forwardCount &&
    a.status === b.status &&
    a.error === b.error &&
    sameBytes(a.content, b.content) &&
    sameList(a.attachments, b.attachments, sameAttachment) &&
    sameList(a.reactions, b.reactions, sameReaction) &&
    sameList(a.votes, b.votes, sameVote)
  );
}

/** Index after which a confirmed item with `seq` belongs: after the last confirmed item not above it. */
function insertionIndex(items: TimelineItem[], seq: number): number {
  for (let i = items.length - 1; i >= 0; i--) {
    const s = items[i].seq;
    if (s !== 0 && s <= seq) return i + 1;
  }
  return 0;
}

function insertItem(items: TimelineItem[], item: TimelineItem): void {
  if (item.seq === 0) items.push(item);
  else items.splice(insertionIndex(items, item.seq), 0, item);
}

/**
 * The client id of an own message the row shows (not a placeholder of a row that could not be
 * opened, which is nobody's words), or null.
 */
function ownMessageId(row: TimelineItem, myUserId: string | undefined): string | null {
  if (!myUserId || row.senderId !== myUserId || row.clientMsgId === '' || row.type === ContentType.MLS) return null;
  return row.clientMsgId;
}

/** Index of an own pending item with this client id (the echo of a local item), or -1. */
function findPendingOwn(items: TimelineItem[], row: TimelineItem, myUserId: string | undefined): number {
  // A placeholder under this user's name is nobody's words: it never takes the place of her message.
  if (ownMessageId(row, myUserId) === null) return -1;
  // Only a pending item may be taken over by its echo: a confirmed item with the same client id
  // is another message and must never be overwritten.
  for (let i = items.length - 1; i >= 0; i--) {
    const item = items[i];
    if (item.seq === 0 && item.clientMsgId === row.clientMsgId) return i;
  }
  return -1;
}

function seqIndex(items: TimelineItem[]): Map<number, number> {
  const map = new Map<number, number>();
  items.forEach((item, i) => {
    if (item.seq !== 0) map.set(item.seq, i);
  });
  return map;
}

/** The refreshed copy of a held item; side-entry reactions and votes survive a copy without them. */
/**
 * An own message confirmed at a seq that the server now gives another row (another client message
 * id): the server acknowledged it and stored something else there. It stays on screen as not sent,
 * for Retry under its own client id; should the server hold it at another seq after all, that row
 * takes it over as the echo of a pending item.
 */
function displacedOwn(old: TimelineItem, row: TimelineItem, myUserId: string | undefined): TimelineItem | null {
  // A placeholder under her name (a row the device refused or could not open) is not her message:
  // sent again, it would put words in her mouth.
  if (old.seq === 0 || ownMessageId(old, myUserId) === null || row.clientMsgId === old.clientMsgId) return null;
  return { ...old, seq: 0, id: '', key: `c${old.clientMsgId}`, status: 'failed', error: 'send.failed' };
}

function refreshed(old: TimelineItem, converted: TimelineItem, row: Message): TimelineItem {
  return {
    ...converted,
    reactions: row.reactions ? converted.reactions : old.reactions,
    votes: row.poll ? converted.votes : old.votes,
  };
}

/**
 * Merges server rows: new rows are inserted by seq (only when `changes` is off), held copies are
 * replaced in place, side entries act on their targets. With `changes` off the cursor follows the rows.
 */
export function mergeRows(timeline: Timeline, rows: Message[], changes: boolean, myUserId: string | undefined): Timeline {
  if (rows.length === 0) return timeline;
  let items = timeline.items;
  const bySeq = seqIndex(items);
  /** New confirmed items by seq and new local items, inserted after all replacements. */
  const newBySeq = new Map<number, TimelineItem>();
  const newLocal: TimelineItem[] = [];
  let cursor = timeline.cursor;
  const entries: Message[] = [];
  const repeats = new Set<number>();
  /** Client ids of own messages that took a seq another row held: their local items go. */
  const confirmedOwn = new Set<string>();
  for (const row of rows) {
    const seq = Number(row.seq);
    if (!changes && seq > cursor) cursor = seq;
    if (isRepeatRow(row)) {
      if (bySeq.has(seq)) repeats.add(seq);
      newBySeq.delete(seq);
      continue;
    }
    if (isSideEntry(row)) {
      entries.push(row);
      continue;
    }
    const converted = toTimelineItem(row);
    const fresh = seq !== 0 ? newBySeq.get(seq) : undefined;
    if (fresh) {
      newBySeq.set(seq, refreshed(fresh, converted, row));
      continue;
    }
    let index = seq !== 0 ? (bySeq.get(seq) ?? -1) : -1;
    if (index < 0) index = findPendingOwn(items, converted, myUserId);
    if (index >= 0) {
      const old = items[index];
      const lost = displacedOwn(old, converted, myUserId);
      if (lost && !items.some((item) => item.key === lost.key)) newLocal.push(lost);
      // The server's row at a held seq is an own message still shown as a local item (its Ack
      // named this seq while another row, or a placeholder, stood here): that item is this message.
      const own = old.seq !== 0 ? ownMessageId(converted, myUserId) : null;
      if (own !== null) confirmedOwn.add(own);
      const next = refreshed(old, converted, row);
      if (sameItem(old, next)) continue;
      if (items === timeline.items) items = [...items];
      items[index] = next; // positions do not move until the inserts below
      if (next.seq !== 0) bySeq.set(next.seq, index);
    } else if (!changes) {
      if (seq !== 0) newBySeq.set(seq, converted);
      else newLocal.push(converted);
    }
  }
  if (newBySeq.size > 0 || newLocal.length > 0) {
    if (items === timeline.items) items = [...items];
    for (const item of [...newBySeq.values()].sort((a, b) => a.seq - b.seq)) insertItem(items, item);
    items.push(...newLocal);
  }
  if (repeats.size > 0) items = items.filter((item) => !repeats.has(item.seq));
  if (confirmedOwn.size > 0) {
    const local = (item: TimelineItem) => item.seq === 0 && item.senderId === myUserId && confirmedOwn.has(item.clientMsgId);
    if (items.some(local)) items = items.filter((item) => !local(item));
  }
  const applied = applySideEntries(items, timeline.orphans, entries);
  if (applied.items === timeline.items && applied.orphans === timeline.orphans && cursor === timeline.cursor) {
    return timeline;
  }
  return { ...timeline, items: applied.items, orphans: applied.orphans, cursor };
}

/** Inserts rows that are not held yet (not side entries); the same list when none was new. */
function insertMissing(items: TimelineItem[], rows: Message[]): { items: TimelineItem[]; inserted: number } {
  const held = seqIndex(items);
  let out = items;
  let inserted = 0;
  for (const row of rows) {
    if (isSideEntry(row)) continue;
    const seq = Number(row.seq);
    if (seq !== 0 && held.has(seq)) continue;
    if (out === items) out = [...items];
    insertItem(out, toTimelineItem(row));
    held.set(seq, -1);
    inserted += 1;
  }
  return { items: out, inserted };
}

/** An older page from the server. */
export function mergeOlderPage(timeline: Timeline, rows: Message[]): Timeline {
  let oldestLoaded = timeline.oldestLoaded;
  for (const row of rows) oldestLoaded = Math.min(oldestLoaded, Number(row.seq));
  const { items } = insertMissing(timeline.items, rows);
  const applied = applySideEntries(items, timeline.orphans, rows.filter(isSideEntry));
  const noOlder = rows.length === 0 || oldestLoaded <= Math.max(1, timeline.historyStart + 1);
  return { ...timeline, items: applied.items, orphans: applied.orphans, oldestLoaded, loadingOlder: false, noOlder };
}

export function applyHistoryStart(timeline: Timeline, historyStartSeq: number): Timeline {
  const h = historyStartSeq;
  if (h <= timeline.historyStart) return timeline;
  if (h <= timeline.cursor) {
    return { ...timeline, historyStart: h, noOlder: timeline.noOlder || timeline.oldestLoaded <= h + 1 };
  }
  return {
    ...timeline,
    cursor: h,
    historyStart: h,
    oldestLoaded: Math.max(timeline.oldestLoaded, h + 1),
    noOlder: true,
  };
}

export const IMPORT_BELOW_LIMIT = 50;

function firstConfirmedSeq(timeline: Timeline): number | undefined {
  return timeline.items.find((item) => item.seq !== 0)?.seq;
}

/** Messages imported from the phone: merged like server rows, the cursor stays where it was. */
export function mergeImported(timeline: Timeline, rows: Message[], myUserId: string | undefined): Timeline {
  if (rows.length === 0) return timeline;
  const first = firstConfirmedSeq(timeline) ?? Number.POSITIVE_INFINITY;
  const below = rows.filter((r) => Number(r.seq) < first).sort((a, b) => Number(b.seq) - Number(a.seq));
  const keptBelow = new Set(below.slice(0, IMPORT_BELOW_LIMIT));
  const chosen = rows.filter((r) => Number(r.seq) >= first || keptBelow.has(r));
  const merged = mergeRows(timeline, chosen, false, myUserId);
  const noEarlier = below.length > 0 ? false : timeline.noEarlier;
  if (merged === timeline && noEarlier === timeline.noEarlier) return timeline;
  return { ...merged, cursor: timeline.cursor, noEarlier };
}

/** Locally stored decrypted messages from before the server's history for this device. */
export function mergeEarlier(timeline: Timeline, rows: Message[]): Timeline {
  const { items } = insertMissing(timeline.items, rows);
  const applied = applySideEntries(items, timeline.orphans, rows.filter(isSideEntry));
  const noEarlier = !rows.some((r) => !isSideEntry(r));
  return { ...timeline, items: applied.items, orphans: applied.orphans, loadingOlder: false, noEarlier };
}

/** The held row is the echo of the local item: the same own message, opened (a placeholder is nobody's words). */
const isEcho = (held: TimelineItem, local: TimelineItem) => held.clientMsgId === local.clientMsgId && held.type !== ContentType.MLS;

/**
 * Another row holds the seq the server's Ack named for the local item `key`: a message of someone
 * else, or a placeholder of a row the device could not show as a message. Either the Ack or that
 * row is untrue; the row the server stored at the seq tells which.
 */
export function ackClash(timeline: Timeline, key: string, seq: number): boolean {
  const local = timeline.items.find((item) => item.key === key);
  if (!local) return false;
  return timeline.items.some((item) => item.seq === seq && item.key !== key && !isEcho(item, local));
}

/**
 * The server acknowledged an own item. When the echo already brought the confirmed copy, the local
 * item goes. The cursor only follows when no message is missing below the new seq.
 */
export function markSent(timeline: Timeline, key: string, seq: number, id: string, createdAt: number): Timeline {
  const held = timeline.items.find((item) => item.seq === seq && item.key !== key);
  let items = timeline.items;
  if (held) {
    // Its echo came first, or the server gave the seq to another row (or a row that shows as a
    // placeholder stands there): then it stays, not sent.
    const index = items.findIndex((item) => item.key === key);
    if (index >= 0 && isEcho(held, items[index])) items = items.filter((item) => item.key !== key);
    else if (index >= 0) {
      items = [...items];
      items[index] = { ...items[index], status: 'failed', error: 'send.failed' };
    }
  } else {
    const index = items.findIndex((item) => item.key === key);
    if (index >= 0) {
      const { status: _status, error: _error, heldForMembers: _held, ...rest } = items[index];
      items = [...items];
      items[index] = { ...rest, seq, id, key: `s${seq}`, createdAt };
    }
  }
  const cursor = seq === timeline.cursor + 1 ? seq : timeline.cursor;
  if (items === timeline.items && cursor === timeline.cursor) return timeline;
  return { ...timeline, items, cursor };
}

/** How far a window of a chat that is not open may grow past its initial window before it is cut. */
export const WINDOW_SLACK = INITIAL_WINDOW / 2;

/**
 * The window of a chat that is not open, cut back to what a chat-list answer gives it: its last
 * `INITIAL_WINDOW` confirmed items and its local ones, once it holds more than `INITIAL_WINDOW` +
 * `WINDOW_SLACK` confirmed items. The cut part can be loaded again as older pages.
 */
export function trimWindow(timeline: Timeline): Timeline {
  let confirmed = 0;
  for (const item of timeline.items) if (item.seq !== 0) confirmed += 1;
  if (confirmed <= INITIAL_WINDOW + WINDOW_SLACK) return timeline;
  let cut = confirmed - INITIAL_WINDOW;
  const items = timeline.items.filter((item) => item.seq === 0 || cut-- <= 0);
  const oldestLoaded = items.find((item) => item.seq !== 0)?.seq ?? timeline.oldestLoaded;
  // What was cut may include earlier history read from this device or the phone: it can be read again.
  return { ...timeline, items, oldestLoaded, noOlder: false, noEarlier: false };
}

/**
 * Whether the window still reaches down to `before`, the point an older page was asked below. A
 * window cut back meanwhile (its chat was left, a chat list answer reset it) does not: the page
 * would sit below a gap that nothing loads again.
 */
export function reachesDownTo(timeline: Timeline, before: number): boolean {
  return (firstConfirmedSeq(timeline) ?? timeline.oldestLoaded) <= before || timeline.oldestLoaded <= before;
}

/** The timeline without the local item `key` (a confirmed item is never removed this way). */
export function withoutLocalItem(timeline: Timeline, key: string): Timeline {
  const items = timeline.items.filter((item) => item.key !== key || item.seq !== 0);
  return items.length === timeline.items.length ? timeline : { ...timeline, items };
}

export function patchItems(
  timeline: Timeline,
  predicate: (item: TimelineItem) => boolean,
  patch: Partial<TimelineItem> | ((item: TimelineItem) => TimelineItem),
): Timeline {
  let items = timeline.items;
  timeline.items.forEach((item, i) => {
    if (!predicate(item)) return;
    const next = typeof patch === 'function' ? patch(item) : { ...item, ...patch };
    if (next === item) return;
    if (items === timeline.items) items = [...items];
    items[i] = next;
  });
  return items === timeline.items ? timeline : { ...timeline, items };
}

export function canLoadOlder(timeline: Timeline): boolean {
  return !timeline.noOlder || (timeline.historyStart > 0 && !timeline.noEarlier);
}

export function lastConfirmedSeq(timeline: Timeline): number {
  for (let i = timeline.items.length - 1; i >= 0; i--) {
    const seq = timeline.items[i].seq;
    if (seq !== 0) return Math.max(seq, timeline.cursor);
  }
  return timeline.cursor;
}

export function unreadCount(timeline: Timeline | undefined, lastReadSeq: number, myUserId: string | undefined): number {
  if (!timeline) return 0;
  let count = 0;
  for (const item of timeline.items) {
    if (item.seq > lastReadSeq && item.senderId !== myUserId && item.type !== ContentType.SYSTEM) count += 1;
  }
  const first = firstConfirmedSeq(timeline);
  if (first !== undefined && first > lastReadSeq + 1) count += first - lastReadSeq - 1;
  return count;
}
