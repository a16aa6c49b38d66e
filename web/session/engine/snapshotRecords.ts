// The records of the offline snapshot in `velmor-offline`'s `snap` store, as written and as read
// back, each user's under her own prefix (`userRecordPrefix`): `head` (the owner, the user, every
// chat, and per chat the end of its timeline that the chat list shows) and one `tl:<chatId>` record
// per timeline. Earlier versions kept one user's snapshot unprefixed (`head`, `tl:<chatId>`, with
// the user in `owner`); the owner still reads it, once. Pure: no store, no database.
import { ContentType, type Chat, type User } from '../realtime';
import { userRecordPrefix } from '../storage';
import { ownBytes } from './ownBytes';
import type { Timeline, TimelineItem } from './timelineTypes';

/**
 * The records' layout. A head without it, or with another, was written by another version of the
 * page: it is not read, and the first write of this one replaces every record.
 */
export const SNAPSHOT_FORMAT = 2;
export const SNAPSHOT_ITEMS = 200;
export const SNAPSHOT_ORPHANS = 100;
/** Items a chat's peek keeps: the unread ones from the end, and at least the last. */
export const PEEK_ITEMS = 20;

export const headKey = (userId: string) => `${userRecordPrefix(userId)}head`;
export const timelinePrefix = (userId: string) => `${userRecordPrefix(userId)}tl:`;
export const timelineKey = (userId: string, chatId: string) => `${timelinePrefix(userId)}${chatId}`;
/** The snapshot of earlier versions: one user's, whoever wrote last. */
export const LEGACY_HEAD_KEY = 'head';
export const LEGACY_TIMELINE_PREFIX = 'tl:';

export interface SnapshotHead {
  owner: string;
  me: User | null;
  chats: Chat[];
  at: number;
  format: number;
  /**
   * Per chat, the end of its stored timeline: the last item and what is unread. The chat list is
   * painted from the head alone; the whole timelines follow.
   */
  peeks: Record<string, Timeline>;
}

export interface SnapshotTimeline {
  owner: string;
  format: number;
  tl: Timeline;
}

// ---- what is written ----

/** The items a snapshot keeps: confirmed and shown (encryption placeholders are never stored). */
function storableItems(timeline: Timeline): TimelineItem[] {
  return timeline.items.filter((item) => item.seq !== 0 && item.status === undefined && item.type !== ContentType.MLS);
}

/** An item as stored: without its local-only fields, its bytes in buffers of their own. */
function storedItem(item: TimelineItem): TimelineItem {
  if (item.file === undefined && item.progress === undefined && item.error === undefined) return ownBytes(item);
  const { file: _file, progress: _progress, error: _error, ...rest } = item;
  return ownBytes(rest);
}

/** `kept`, the end of `all`, as a timeline: when items were cut, older ones load again from the server. */
function withItems(timeline: Timeline, all: TimelineItem[], kept: TimelineItem[]): Timeline {
  const cut = kept.length < all.length;
  return {
    ...timeline,
    items: kept.map(storedItem),
    loadingOlder: false,
    orphans: ownBytes(timeline.orphans.slice(-SNAPSHOT_ORPHANS)),
    ...(cut ? { oldestLoaded: kept[0].seq, noOlder: false } : {}),
  };
}

/** What of a timeline is kept offline: the last confirmed, shown items, without local-only fields. */
export function trimForSnapshot(timeline: Timeline): Timeline {
  const all = storableItems(timeline);
  return withItems(timeline, all, all.slice(-SNAPSHOT_ITEMS));
}

const sameElements = <T>(a: T[], b: T[]) => a.length === b.length && a.every((x, i) => x === b[i]);

/**
 * True when two timelines hold the same messages: the very same items and orphans. Their cursors
 * may differ: a stored cursor that is behind only makes the sync after a restore fetch again what
 * is held. So a chat list answer, which lowers every cursor to refetch the last messages, and the
 * sync that brings back the very messages that were stored, need no new write.
 */
export function sameStoredTimeline(a: Timeline, b: Timeline): boolean {
  return (
    a === b ||
    (sameElements(storableItems(a).slice(-SNAPSHOT_ITEMS), storableItems(b).slice(-SNAPSHOT_ITEMS)) &&
      sameElements(a.orphans.slice(-SNAPSHOT_ORPHANS), b.orphans.slice(-SNAPSHOT_ORPHANS)))
  );
}

/**
 * The end of a timeline that the chat list needs: its last item and the unread items after
 * `lastReadSeq` (up to `PEEK_ITEMS`), so that the row's preview and unread count are those of the
 * whole timeline.
 */
export function peekForSnapshot(timeline: Timeline, lastReadSeq: number): Timeline {
  const all = storableItems(timeline).slice(-SNAPSHOT_ITEMS);
  let from = all.length;
  while (from > 0 && all.length - from < PEEK_ITEMS && (from === all.length || all[from - 1].seq > lastReadSeq)) from -= 1;
  return withItems(timeline, all, all.slice(from));
}

// ---- what is read back ----

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;

/** A stored timeline as this page writes them; anything else is not one. */
export function isStoredTimeline(value: unknown): value is Timeline {
  if (!isRecord(value) || !Array.isArray(value.items) || !Array.isArray(value.orphans)) return false;
  for (const field of ['cursor', 'changeCursor', 'historyStart', 'oldestLoaded'] as const) {
    if (typeof value[field] !== 'number') return false;
  }
  return value.items.every((item: unknown) => isRecord(item) && typeof item.key === 'string' && typeof item.seq === 'number');
}

/** The head when it is `userId`'s and in this page's format; null means nothing to restore. */
export function readHead(value: unknown, userId: string): SnapshotHead | null {
  if (!isRecord(value) || value.owner !== userId || value.format !== SNAPSHOT_FORMAT) return null;
  if (!Array.isArray(value.chats) || !value.chats.every((chat: unknown) => isRecord(chat) && typeof chat.id === 'string')) return null;
  const peeks: Record<string, Timeline> = {};
  if (isRecord(value.peeks)) {
    for (const [chatId, peek] of Object.entries(value.peeks)) if (isStoredTimeline(peek)) peeks[chatId] = peek;
  }
  return { ...(value as unknown as SnapshotHead), peeks };
}

/** The timeline of a `tl:` record when it is `userId`'s and in this page's format, else null. */
export function readTimeline(value: unknown, userId: string): Timeline | null {
  if (!isRecord(value) || value.owner !== userId || value.format !== SNAPSHOT_FORMAT) return null;
  return isStoredTimeline(value.tl) ? value.tl : null;
}
