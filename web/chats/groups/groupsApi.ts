// REST calls on groups and channels: creating and editing them, members and roles, leaving and
// deleting, and invite links. Some paths end in "/" and are sent exactly so.
import {
  ApiClient,
  ChatInvitePreviewSchema,
  ChatInviteSchema,
  ChatMemberListSchema,
  ChatSchema,
  decodeJson,
  e2ee,
  type Chat,
  type ChatInvite,
  type ChatInvitePreview,
  type ChatMember,
} from '../../session';

const group = (chatId: string) => `/v1/groups/${encodeURIComponent(chatId)}`;

/** The people a reply names as needing an invite link (their privacy keeps others from adding them). */
export function inviteRequiredIds(reply: unknown): string[] {
  if (!reply || typeof reply !== 'object' || Array.isArray(reply)) return [];
  const record = reply as Record<string, unknown>;
  const list = record.invite_required_user_ids ?? record.inviteRequiredUserIds;
  return Array.isArray(list) ? list.map(String) : [];
}

export async function createGroupChat(init: {
  type: 'group' | 'channel';
  title: string;
  description?: string;
  memberIds: string[];
}): Promise<{ chat: Chat; inviteRequired: string[] }> {
  const reply = await ApiClient.post('/v1/groups/', {
    type: init.type,
    title: init.title,
    description: init.description ?? '',
    member_ids: init.memberIds,
  });
  return { chat: decodeJson(ChatSchema, reply ?? {}), inviteRequired: inviteRequiredIds(reply) };
}

export async function updateGroupChat(chatId: string, changes: { title: string; description: string }): Promise<Chat> {
  return decodeJson(ChatSchema, (await ApiClient.patch(`${group(chatId)}/`, changes)) ?? {});
}

export async function fetchGroupMembers(chatId: string): Promise<ChatMember[]> {
  return decodeJson(ChatMemberListSchema, (await ApiClient.get(`${group(chatId)}/members`)) ?? {}).members;
}

// A change of members changes who may read the chat: the next encrypted send first brings the
// chat's group in line, without waiting for the server's word.

export async function addGroupMembers(chatId: string, userIds: string[]): Promise<string[]> {
  const reply = await ApiClient.post(`${group(chatId)}/members`, { user_ids: userIds });
  e2ee().membershipChanged(chatId);
  return inviteRequiredIds(reply);
}

export async function removeGroupMember(chatId: string, userId: string): Promise<void> {
  await ApiClient.delete(`${group(chatId)}/members/${encodeURIComponent(userId)}`);
  e2ee().membershipChanged(chatId);
}

export async function setMemberRole(chatId: string, userId: string, role: 'admin' | 'member'): Promise<void> {
  await ApiClient.put(`${group(chatId)}/members/${encodeURIComponent(userId)}/role`, { role });
}

export async function leaveGroupChat(chatId: string): Promise<void> {
  await ApiClient.post(`${group(chatId)}/leave`, undefined);
  e2ee().membershipChanged(chatId);
}

export async function deleteGroupChat(chatId: string): Promise<void> {
  await ApiClient.delete(`${group(chatId)}/`);
}

/** The chat's invite link, or null on any failure (most often: there is none yet). */
export async function getInvite(chatId: string): Promise<ChatInvite | null> {
  try {
    return decodeJson(ChatInviteSchema, (await ApiClient.get(`${group(chatId)}/invite`)) ?? {});
  } catch {
    return null;
  }
}

export async function createInvite(chatId: string): Promise<ChatInvite> {
  return decodeJson(ChatInviteSchema, (await ApiClient.post(`${group(chatId)}/invite`, undefined)) ?? {});
}

export async function revokeInvite(chatId: string): Promise<void> {
  await ApiClient.delete(`${group(chatId)}/invite`);
}

export async function fetchInvitePreview(code: string): Promise<ChatInvitePreview> {
  return decodeJson(ChatInvitePreviewSchema, (await ApiClient.get(`/v1/groups/invite/${encodeURIComponent(code)}`)) ?? {});
}

export async function joinByInvite(code: string): Promise<Chat> {
  return decodeJson(ChatSchema, (await ApiClient.post(`/v1/groups/join/${encodeURIComponent(code)}`, undefined)) ?? {});
}
