// How the call screens name chats and people. Chats and people are the chat screens' own: these
// wrap their naming so the calls code names everything one way.
import { useEffect, useState } from 'react';
import { translate } from '../../core/i18n';
import { displayName } from '../../chats/users/displayName';
import { ApiClient, ChatType, ChatsStore, UserSchema, decodeJson, useChatsStore, type Chat, type User } from '../../session';

/** The chat's title as lists show it. */
export function callChatTitle(chat: Chat | undefined): string {
  if (!chat) return '';
  if (chat.title) return chat.title;
  if ((chat.type === ChatType.DIRECT || chat.type === ChatType.BUSINESS) && chat.peer) {
    return displayName(chat.peer);
  }
  return '';
}

export const isGroupChat = (chat: Pick<Chat, 'type'> | undefined): boolean =>
  chat?.type === ChatType.GROUP || chat?.type === ChatType.CALL;

/** A person known from a loaded chat. */
function knownUser(userId: string): User | undefined {
  for (const chat of Object.values(ChatsStore.getState().chats)) {
    if (chat.peer?.id === userId) return chat.peer;
  }
  return fetched.get(userId);
}

const fetched = new Map<string, User>();
const fetching = new Map<string, Promise<void>>();

/** Looks a person up once at a time per id; a failure is forgotten so a later look tries again. */
function fetchUser(userId: string): Promise<void> {
  let pending = fetching.get(userId);
  if (!pending) {
    pending = ApiClient.get(`/v1/users/${encodeURIComponent(userId)}`)
      .then((body) => void fetched.set(userId, decodeJson(UserSchema, body ?? {})))
      .catch(() => undefined)
      .finally(() => fetching.delete(userId));
    fetching.set(userId, pending);
  }
  return pending;
}

export function personName(userId: string): string {
  const user = knownUser(userId);
  return user ? displayName(user) : translate('call.peerFallback');
}

/** The person's display name, fetched when no loaded chat knows them; empty while unknown. */
export function usePersonName(userId: string): string {
  useChatsStore((s) => s.chats);
  const [, setVersion] = useState(0);
  useEffect(() => {
    if (!userId || knownUser(userId)) return;
    let live = true;
    void fetchUser(userId).then(() => live && setVersion((v) => v + 1));
    return () => {
      live = false;
    };
  }, [userId]);
  const user = userId ? knownUser(userId) : undefined;
  return user ? displayName(user) : '';
}
