// The chat list as the server gave it (or as the sync engine patched it).
import { create } from 'zustand';
import type { Chat } from '../realtime';

interface ChatsState {
  chats: Record<string, Chat>;
  loaded: boolean;
  error: string;
}

const initial: ChatsState = { chats: {}, loaded: false, error: '' };

export const useChatsStore = create<ChatsState>()(() => initial);

export const ChatsStore = {
  getState: useChatsStore.getState,
  subscribe: useChatsStore.subscribe,
  getChat: (chatId: string): Chat | undefined => useChatsStore.getState().chats[chatId],

  setAll(list: Chat[]): void {
    const chats: Record<string, Chat> = {};
    for (const chat of list) chats[chat.id] = chat;
    useChatsStore.setState({ chats, loaded: true, error: '' });
  },

  upsert(chat: Chat): void {
    if (useChatsStore.getState().chats[chat.id] === chat) return;
    useChatsStore.setState((s) => ({ chats: { ...s.chats, [chat.id]: chat } }));
  },

  /** Replaces the chat with fn's result; nothing happens when it is absent or fn returns it unchanged. */
  patch(chatId: string, fn: (chat: Chat) => Chat): void {
    const chat = useChatsStore.getState().chats[chatId];
    if (!chat) return;
    const next = fn(chat);
    if (next === chat) return;
    useChatsStore.setState((s) => ({ chats: { ...s.chats, [chatId]: next } }));
  },

  remove(chatId: string): void {
    if (!useChatsStore.getState().chats[chatId]) return;
    useChatsStore.setState((s) => {
      const { [chatId]: _gone, ...rest } = s.chats;
      return { chats: rest };
    });
  },

  setError(error: string): void {
    useChatsStore.setState({ error, loaded: true });
  },

  reset(): void {
    useChatsStore.setState(initial);
  },
};

export function useChat(chatId: string): Chat | undefined {
  return useChatsStore((s) => s.chats[chatId]);
}
