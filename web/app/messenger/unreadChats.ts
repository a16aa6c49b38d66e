// The number of chats with unread messages: what the rail badge, the page title and (through the
// title) the shell's tray badge show.
import { useChatsStore, useMyUserId, unreadCount, useTimelineStore, ChatType, type Timeline, type Chat } from '../../session';

type CountedChat = Pick<Chat, 'id' | 'type' | 'hidden' | 'archived' | 'mutedUntilMs' | 'lastReadSeq'>;

/**
 * Visible (not hidden, not a call chat), not archived, not muted at `now`, and with messages from
 * others after the last read one. A chat only marked unread does not count; neither does one
 * without a loaded timeline.
 */
export function countUnreadChats(
  chats: Record<string, CountedChat>,
  timelines: Record<string, Timeline>,
  myUserId: string | undefined,
  now: number,
): number {
  let count = 0;
  for (const chat of Object.values(chats)) {
    if (chat.hidden || chat.type === ChatType.CALL || chat.archived) continue;
    if (Number(chat.mutedUntilMs) > now) continue;
    if (unreadCount(timelines[chat.id], Number(chat.lastReadSeq), myUserId) > 0) count += 1;
  }
  return count;
}

/** Hook: re-evaluated when the chats, the timelines or the user change (a mute that ran out counts then). */
export function unreadChatsCount(): number {
  const chats = useChatsStore((state) => state.chats);
  const timelines = useTimelineStore((state) => state.timelines);
  const myUserId = useMyUserId();
  return countUnreadChats(chats, timelines, myUserId, Date.now());
}
