// The chat predicates, title and order that the conversation needs. They are the chat list's own
// rules; this copy serves the conversation until both live in one module of web/chats.
import { translate } from '../../core/i18n';
import { displayName } from '../users/displayName';
import { ChatType, MemberRole, type Chat } from '../../session';

export const isPersonalChat = (chat: Chat): boolean => chat.type === ChatType.DIRECT || chat.type === ChatType.BUSINESS;

export const isMuted = (chat: Chat, now: number = Date.now()): boolean => Number(chat.mutedUntilMs) > now;

export const isVisibleChat = (chat: Chat): boolean => !chat.hidden && chat.type !== ChatType.CALL;

const isAdmin = (chat: Chat): boolean => chat.myRole === MemberRole.OWNER || chat.myRole === MemberRole.ADMIN;

export const canPostIn = (chat: Chat): boolean =>
  chat.type !== ChatType.CALL && (chat.type !== ChatType.CHANNEL || isAdmin(chat));

export const canPinMessages = (chat: Chat): boolean => isPersonalChat(chat) || isAdmin(chat);

export function chatTitle(chat: Chat, myUserId: string | undefined): string {
  if (chat.type === ChatType.DIRECT) {
    if (!chat.peer) return translate('chats.deletedAccount');
    if (myUserId && chat.peer.id === myUserId) return translate('chats.saved');
    return displayName(chat.peer as unknown as Record<string, unknown>) || translate('chats.deletedAccount');
  }
  return chat.title || translate('chats.group');
}

/** Pinned chats first (most recently pinned first), then by activity, newest first. */
export function compareChats(a: Chat, b: Chat, activityA: number, activityB: number): number {
  const pinnedA = Number(a.pinnedAtMs);
  const pinnedB = Number(b.pinnedAtMs);
  if (pinnedA > 0 !== pinnedB > 0) return pinnedA > 0 ? -1 : 1;
  if (pinnedA > 0) return pinnedB - pinnedA;
  return activityB - activityA;
}
