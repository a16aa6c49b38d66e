// Finds the one-to-one chat with a person, or has the server make it.
import { ChatType, ChatsStore, TimelineStore, initialTimeline, loadNewest } from '../../session';
import { createDirectChat } from '../list/chatsApi';

/** The chat id; a failure to create the chat reaches the caller. */
export async function openDirectChat(userId: string): Promise<string> {
  const held = Object.values(ChatsStore.getState().chats).find(
    (chat) => chat.type === ChatType.DIRECT && chat.peer?.id === userId,
  );
  if (held) return held.id;

  const chat = await createDirectChat(userId);
  ChatsStore.upsert(chat);
  TimelineStore.init(chat.id, initialTimeline(chat));
  if (chat.lastSeq > 0n) {
    try {
      await loadNewest(chat.id, Number(chat.lastSeq));
    } catch {
      // The conversation loads its messages itself.
    }
  }
  return chat.id;
}
