// REST calls on people: the own profile and privacy, user search, contacts, blocks and reports.
// Every call that answers the own user also puts it in MeStore.
import {
  ApiClient,
  ContactListSchema,
  MeStore,
  UserListSchema,
  UserSchema,
  decodeJson,
  type Contact,
  type User,
} from '../../session';

export const USERNAME_RULE = /^[a-z0-9_]{3,32}$/;
export const USER_SEARCH_MIN = 2;
export const USER_SEARCH_LIMIT = 20;

export type LastSeenVisibility = 'everyone' | 'contacts' | 'nobody';
export type GroupAddVisibility = 'everyone' | 'contacts';

export interface Privacy {
  lastSeen: LastSeenVisibility;
  groupAdd: GroupAddVisibility;
}

const userPath = (userId: string) => `/v1/users/${encodeURIComponent(userId)}`;
const blockPath = (userId: string) => `/v1/blocks/${encodeURIComponent(userId)}`;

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
  const groupAdd = record.group_add_visibility;
  return {
    lastSeen: lastSeen === 'contacts' || lastSeen === 'nobody' ? lastSeen : 'everyone',
    groupAdd: groupAdd === 'contacts' ? 'contacts' : 'everyone',
  };
}

export async function getPrivacy(): Promise<Privacy> {
  return readPrivacy(await ApiClient.get('/v1/users/me/privacy'));
}

export async function setPrivacy({ lastSeen, groupAdd }: Privacy): Promise<Privacy> {
  return readPrivacy(
    await ApiClient.put('/v1/users/me/privacy', { last_seen_visibility: lastSeen, group_add_visibility: groupAdd }),
  );
}

export async function searchUsers(query: string, signal?: AbortSignal): Promise<User[]> {
  const body = await ApiClient.get(`/v1/users?q=${encodeURIComponent(query)}&limit=${USER_SEARCH_LIMIT}`, signal);
  return decodeJson(UserListSchema, body ?? {}).users;
}

/** Contacts that have an account; the others cannot be written to here. */
export async function fetchContacts(): Promise<Array<Contact & { user: User }>> {
  const body = await ApiClient.get('/v1/contacts');
  return decodeJson(ContactListSchema, body ?? {}).contacts.filter((c): c is Contact & { user: User } => c.user !== undefined);
}

export async function fetchUser(userId: string): Promise<User> {
  return decodeJson(UserSchema, (await ApiClient.get(userPath(userId))) ?? {});
}

export async function fetchBlockedUsers(): Promise<User[]> {
  return decodeJson(UserListSchema, (await ApiClient.get('/v1/blocks')) ?? {}).users;
}

export async function blockUser(userId: string): Promise<void> {
  await ApiClient.put(blockPath(userId), undefined);
}

export async function unblockUser(userId: string): Promise<void> {
  await ApiClient.delete(blockPath(userId));
}

export async function reportUser(report: { userId: string; chatId: string; reason: string; comment?: string; block: boolean }): Promise<void> {
  const body: Record<string, unknown> = { user_id: report.userId, chat_id: report.chatId, reason: report.reason, block: report.block };
  if (report.comment !== undefined) body.comment = report.comment;
  await ApiClient.post('/v1/reports', body);
}
