// The chat list over REST (with the current user) and how a fresh list is put in place.
import { ApiError } from '../api';
import type { Chat } from '../realtime';
import type { ChatCursor, EngineRun } from './engineRun';
import { fetchUser, MeStore, type User } from './meStore';
import { fetchChats } from './messagesApi';
import { initialTimeline } from './timeline';
import { TimelineStore } from './timelineStore';
import { ChatsStore } from './chatsStore';
import { inOneUpdate } from './storeBatch';

export type ChatListResult = 'loaded' | 'failed' | 'revoked';

/** A hidden chat is never shown: the client takes it from the server as read to its end. */
export function hiddenCursor(chat: Chat): ChatCursor {
  return { cursor: Number(chat.lastSeq), changeCursor: Number(chat.lastChangeSeq) };
}

/** Puts a fresh chat list in place: each chat starts from its initial window, keeping local items. */
export function applyChatList(list: Chat[]): void {
  const ids = new Set(list.map((chat) => chat.id));
  inOneUpdate(() => {
    for (const chatId of Object.keys(TimelineStore.getState().timelines)) {
      if (!ids.has(chatId)) TimelineStore.remove(chatId);
    }
    for (const chat of list) {
      const fresh = initialTimeline(chat);
      if (!TimelineStore.getTimeline(chat.id)) {
        TimelineStore.init(chat.id, fresh);
        continue;
      }
      TimelineStore.update(chat.id, (t) => ({
        ...fresh,
        items: t.items.filter((item) => item.seq === 0 || item.seq > fresh.cursor),
      }));
    }
    ChatsStore.setAll(list);
  });
}

/** Loads the user and the chat list; a 401 answers "revoked" after asking `revoke`. */
export async function loadChatList(run: EngineRun, revoke: () => void): Promise<ChatListResult> {
  let chats: Chat[];
  let me: User;
  try {
    [me, chats] = await Promise.all([fetchUser(), fetchChats()]);
  } catch (error) {
    if (error instanceof ApiError && error.status === 401) {
      if (run.active) revoke();
      return 'revoked';
    }
    return 'failed';
  }
  // Answers for a session that has ended belong to nobody.
  if (!run.active) return 'failed';
  MeStore.setMe(me);
  run.hiddenCursors.clear();
  for (const chat of chats) if (chat.hidden) run.hiddenCursors.set(chat.id, hiddenCursor(chat));
  applyChatList(chats.filter((chat) => !chat.hidden));
  run.chatListMissing = false;
  return 'loaded';
}
