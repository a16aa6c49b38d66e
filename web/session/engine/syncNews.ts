// What a sync pass after a reconnection brought: per chat, the newest new message from another
// member that is still unread. Messages that came in while the socket was down arrive by sync,
// never as pushes, so whoever tells the user about new messages hears of them here.
import type { Message } from '../realtime';
import { isSideEntry } from './content';

type Listener = (messages: Message[]) => void;
const listeners = new Set<Listener>();

/** Called after each reconnection's sync pass with what it brought (never empty). */
export function onSyncNews(listener: Listener): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

export function emitSyncNews(news: Map<string, Message>): void {
  if (news.size === 0) return;
  const messages = [...news.values()];
  for (const listener of [...listeners]) listener(messages);
}

/**
 * Keeps in `news` the chat's newest of `messages` that is above the cursor held before, from
 * someone else, unread and not a change of another message.
 */
export function noteNews(
  news: Map<string, Message>,
  messages: Message[],
  { cursorBefore, lastReadSeq, me }: { cursorBefore: number; lastReadSeq: bigint; me: string | undefined },
): void {
  for (const message of messages) {
    if (Number(message.seq) <= cursorBefore || message.seq <= lastReadSeq) continue;
    if (message.senderId === me || message.deleted || isSideEntry(message)) continue;
    const held = news.get(message.chatId);
    if (!held || message.seq > held.seq) news.set(message.chatId, message);
  }
}
