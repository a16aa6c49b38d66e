// The chat list as the server gave it (or as the sync engine patched it).
import { create } from 'zustand';
import type { Chat } from '../realtime';
import { batchedRecord } from './batchedRecord';

interface ChatsState {
  chats: Record<string, Chat>;
  loaded: boolean;
  error: string;
}

const initial: ChatsState = { chats: {}, loaded: false, error: '' };

export const useChatsStore = create<ChatsState>()(() => initial);

const record = batchedRecord<Chat>(
  () => useChatsStore.getState().chats,
  (chats) => useChatsStore.setState({ chats }),
);

export const ChatsStore = {
  /** The state, with the changes of a batch under way. */
  getState: () => {
    const state = useChatsStore.getState();
    const chats = record.current();
    return chats === state.chats ? state : { ...state, chats };
  },
  subscribe: useChatsStore.subscribe,
  /** The chat, with the changes of a batch under way. */
  getChat: (chatId: string): Chat | undefined => record.current()[chatId],

  setAll(list: Chat[]): void {
    const chats: Record<string, Chat> = {};
    for (const chat of list) chats[chat.id] = chat;
    record.discard();
    useChatsStore.setState({ chats, loaded: true, error: '' });
  },

  upsert(chat: Chat): void {
    if (record.current()[chat.id] === chat) return;
    record.set(chat.id, chat);
  },

  /** Replaces the chat with fn's result; nothing happens when it is absent or fn returns it unchanged. */
  patch(chatId: string, fn: (chat: Chat) => Chat): void {
    const chat = record.current()[chatId];
    if (!chat) return;
    const next = fn(chat);
    if (next === chat) return;
    record.set(chatId, next);
  },

  remove(chatId: string): void {
    if (!record.current()[chatId]) return;
    record.remove(chatId);
  },

  /** Runs `fn`, whose changes reach the subscribers together, once, when it ends. */
  batch: <T>(fn: () => T): T => record.batch(fn),

  setError(error: string): void {
    useChatsStore.setState({ error, loaded: true });
  },

  reset(): void {
    record.discard();
    useChatsStore.setState(initial);
  },
};

export function useChat(chatId: string): Chat | undefined {
  return useChatsStore((s) => s.chats[chatId]);
}
