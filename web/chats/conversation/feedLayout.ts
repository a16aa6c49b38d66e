// How the feed lays out a timeline: day separators, the end-to-end note, system lines, the unread
// separator, and which tiles join into runs of one sender.
import { isSameDay } from '../../core/format';
import { ContentType, type TimelineItem } from '../../session';

/** Two neighbouring messages of one sender join when closer than this. */
export const RUN_GAP_MS = 300_000;

export function joinsRun(a: TimelineItem | undefined, b: TimelineItem | undefined): boolean {
  if (!a || !b) return false;
  if (a.type === ContentType.SYSTEM || b.type === ContentType.SYSTEM) return false;
  return a.senderId === b.senderId && isSameDay(a.createdAt, b.createdAt) && Math.abs(b.createdAt - a.createdAt) < RUN_GAP_MS;
}

/** The first unread message when the chat opens: someone else's, not a system line. */
export function firstUnreadSeq(items: TimelineItem[], lastReadSeq: number, meId: string): number {
  const first = items.find((item) => item.seq > lastReadSeq && item.senderId !== meId && item.type !== ContentType.SYSTEM);
  return first?.seq ?? 0;
}

/** A tile carries its item's index in the timeline. */
export type FeedRow =
  | { kind: 'day'; key: string; time: number }
  | { kind: 'note'; key: string }
  | { kind: 'system'; key: string; item: TimelineItem }
  | { kind: 'unread'; key: string }
  | { kind: 'tile'; key: string; index: number; item: TimelineItem; joinedAbove: boolean; joinedBelow: boolean; showName: boolean };

export interface FeedOptions {
  meId: string;
  /** Names over runs of others' messages (groups only). */
  showNames: boolean;
  firstUnreadSeq: number;
  noteIndex: number | null;
}

export function feedRows(items: TimelineItem[], { meId, showNames, firstUnreadSeq, noteIndex }: FeedOptions): FeedRow[] {
  const rows: FeedRow[] = [];
  items.forEach((item, i) => {
    if (i === 0 || !isSameDay(items[i - 1].createdAt, item.createdAt)) {
      rows.push({ kind: 'day', key: `d${item.key}`, time: item.createdAt });
    }
    if (i === noteIndex) rows.push({ kind: 'note', key: 'e2e-note' });
    if (item.type === ContentType.SYSTEM) {
      rows.push({ kind: 'system', key: item.key, item });
      return;
    }
    if (item.seq !== 0 && item.seq === firstUnreadSeq) rows.push({ kind: 'unread', key: 'unread' });
    const joinedAbove = i !== noteIndex && joinsRun(items[i - 1], item);
    const joinedBelow = i + 1 !== noteIndex && joinsRun(item, items[i + 1]);
    rows.push({
      kind: 'tile',
      key: item.key,
      index: i,
      item,
      joinedAbove,
      joinedBelow,
      showName: showNames && !joinedAbove && item.senderId !== meId,
    });
  });
  if (noteIndex !== null && noteIndex === items.length) rows.push({ kind: 'note', key: 'e2e-note' });
  return rows;
}

/** Messages of others above the read mark: the badge of the button to the latest messages. */
export function unreadBadge(items: TimelineItem[], lastReadSeq: number, meId: string): string {
  let count = 0;
  for (const item of items) {
    if (item.seq > lastReadSeq && item.senderId !== meId && item.type !== ContentType.SYSTEM) count += 1;
  }
  if (count === 0) return '';
  return count > 99 ? '99+' : String(count);
}

/** In-chat search: loaded, sent, not deleted messages whose text holds the query, newest first. */
export function searchHits(items: TimelineItem[], query: string): number[] {
  const q = query.trim().toLowerCase();
  if (q.length < 2) return [];
  const hits: number[] = [];
  for (let i = items.length - 1; i >= 0; i--) {
    const item = items[i];
    if (item.seq !== 0 && !item.deleted && item.text.toLowerCase().includes(q)) hits.push(item.seq);
  }
  return hits;
}
