// How the call screens name people, and which chats hold group calls. People are the chat
// screens' own: a person known from a loaded chat, else looked up once.
import { useEffect, useState } from 'react';
import { translate } from '../../core/i18n';
import { displayName, fetchUser } from '../../chats';
import { ChatType, ChatsStore, useChatsStore, type Chat, type User } from '../../session';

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
function lookUp(userId: string): Promise<void> {
  let pending = fetching.get(userId);
  if (!pending) {
    pending = fetchUser(userId)
      .then((user) => void fetched.set(userId, user))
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
    void lookUp(userId).then(() => live && setVersion((v) => v + 1));
    return () => {
      live = false;
    };
  }, [userId]);
  const user = userId ? knownUser(userId) : undefined;
  return user ? displayName(user) : '';
}
