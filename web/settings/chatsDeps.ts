// What the settings and notifications take from the chats area: chat names and predicates, the
// message preview, the own profile and privacy calls, and the folders. Gathered here so that the
// rest of the settings code names one module for them.
import { ApiClient, ChatType, ContentType, decodeJson, MeStore, UserSchema, type Chat, type TimelineItem, type User } from '../session';
import { translate } from '../core/i18n';
import { formatPhone } from '../core/format';

export const USERNAME_RULE = /^[a-z0-9_]{3,32}$/;

export function isPersonalChat(chat: Pick<Chat, 'type'>): boolean {
  return chat.type === ChatType.DIRECT || chat.type === ChatType.BUSINESS;
}

export function isMuted(chat: Pick<Chat, 'mutedUntilMs'>, now: number = Date.now()): boolean {
  return Number(chat.mutedUntilMs) > now;
}

function displayName(user: User | undefined): string {
  if (!user) return '';
  return (
    user.contactName ||
    user.displayName ||
    (user.username ? `@${user.username}` : '') ||
    (user.phone ? formatPhone(user.phone) : '') ||
    translate('chats.user')
  );
}

export function chatTitle(chat: Pick<Chat, 'type' | 'title' | 'peer'>, myUserId: string | undefined): string {
  if (chat.type === ChatType.DIRECT) {
    if (chat.peer && myUserId && chat.peer.id === myUserId) return translate('chats.saved');
    return displayName(chat.peer) || translate('chats.deletedAccount');
  }
  return chat.title || translate('chats.group');
}

export function messagePreview(item: Pick<TimelineItem, 'deleted' | 'type' | 'text'>): string {
  if (item.deleted) return translate('msg.deleted');
  return item.type === ContentType.TEXT ? item.text : item.text || translate('msg.generic');
}

export type Privacy = { lastSeen: 'everyone' | 'contacts' | 'nobody'; groupAdd: 'everyone' | 'contacts' };

function storedMe(body: unknown): User {
  const user = decodeJson(UserSchema, body ?? {});
  MeStore.setMe(user);
  return user;
}

export async function updateProfile(changes: { displayName?: string; username?: string; phoneVisibility?: string }): Promise<User> {
  const body: Record<string, unknown> = {};
  if (changes.displayName !== undefined) body.display_name = changes.displayName;
  if (changes.username !== undefined) body.username = changes.username;
  if (changes.phoneVisibility !== undefined) body.phone_visibility = changes.phoneVisibility;
  return storedMe(await ApiClient.patch('/v1/users/me', body));
}

export async function setAvatar(attachmentId: string): Promise<User> {
  return storedMe(await ApiClient.put('/v1/users/me/avatar', { attachment_id: attachmentId }));
}

export async function removeAvatar(): Promise<User> {
  return storedMe(await ApiClient.delete('/v1/users/me/avatar'));
}

function readPrivacy(body: unknown): Privacy {
  const record = (body && typeof body === 'object' ? body : {}) as Record<string, unknown>;
  const lastSeen = record.last_seen_visibility;
  return {
    lastSeen: lastSeen === 'contacts' || lastSeen === 'nobody' ? lastSeen : 'everyone',
    groupAdd: record.group_add_visibility === 'contacts' ? 'contacts' : 'everyone',
  };
}

export async function getPrivacy(): Promise<Privacy> {
  return readPrivacy(await ApiClient.get('/v1/users/me/privacy'));
}

export async function setPrivacy({ lastSeen, groupAdd }: Privacy): Promise<Privacy> {
  return readPrivacy(await ApiClient.put('/v1/users/me/privacy', { last_seen_visibility: lastSeen, group_add_visibility: groupAdd }));
}

export { useFoldersStore, folderLabel, isBuiltinFolder, FoldersEditor } from './chatsFolders';
