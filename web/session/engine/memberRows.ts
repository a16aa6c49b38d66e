// The server's SYSTEM rows that say a chat's members changed (a member added, removed, leaving or
// joining by an invite), and what a live one does to the chat's list entry.
import { ContentType, type Chat, type Message } from '../realtime';
import { parseContentJson } from './content';

const JOINED = new Set(['member_added', 'member_joined']);
const GONE = new Set(['member_removed', 'member_left']);

/** +1 for a row of a member who came, −1 for one who went, 0 for any other row. */
export function memberDelta(row: Message): number {
  if (row.contentType !== ContentType.SYSTEM) return 0;
  const event = (parseContentJson(row.content) as { event?: unknown } | null)?.event;
  if (typeof event !== 'string') return 0;
  return JOINED.has(event) ? 1 : GONE.has(event) ? -1 : 0;
}

/**
 * The chat's entry after a live row: its last seq and, for a row of a member who came or went,
 * its member count. A row the entry already covers (a sync brought it first) changes nothing.
 */
export function chatAfterLiveRow(chat: Chat, row: Message): Chat {
  if (row.seq <= chat.lastSeq) return chat;
  const delta = memberDelta(row);
  if (delta === 0) return { ...chat, lastSeq: row.seq };
  return { ...chat, lastSeq: row.seq, memberCount: Math.max(0, chat.memberCount + delta) };
}
