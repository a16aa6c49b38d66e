// Groups and channels under /v1/groups: creation, editing, members and roles, leaving and deleting,
// and invite links. Every change is noted in the chat as a system message that reaches the members,
// and the people whose membership changed hear of it through a `chatMembership` push. While the
// server has MLS, every member's devices also hear of a change of members through `mlsChanged`,
// so that the chat's group is brought in line before the next message.
import { toJson } from '@bufbuild/protobuf';
import type { RouteApi } from '../app';
import type { FakeChat } from '../chats';
import { DESCRIPTION_MAX, groupWorldOf, isGroupLike, TITLE_MAX } from '../groups';
import { apiError, json, type Reply } from '../http';
import { userWorldOf } from '../userWorld';
import { ChatInvitePreviewSchema, ChatInviteSchema, ChatMemberListSchema, ChatSchema, ChatType, MemberRole, type Message } from '../wire';

const asJson = { useProtoFieldName: true } as const;
type Body = Record<string, unknown>;
const asBody = (body: unknown): Body => (body && typeof body === 'object' ? (body as Body) : {});
const ids = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);

export default function register({ route, state, realtime }: RouteApi): void {
  const groups = groupWorldOf(state);
  const world = state.chats;
  const people = userWorldOf(state);
  // Someone who lets only their contacts add them can be added only by one of those contacts.
  groups.mayAdd = (adderId, userId) =>
    people.privacy.get(userId)?.group_add_visibility !== 'contacts' ||
    (people.contacts.get(userId) ?? []).some((contact) => contact.userId === adderId);

  const chatJson = (chat: FakeChat, userId: string, inviteRequired: string[] = []) => {
    const view = world.view(chat, userId);
    view.inviteRequiredUserIds = inviteRequired;
    return toJson(ChatSchema, view, asJson);
  };

  /** The group if the caller is in it; an error reply otherwise. */
  const memberGroup = (chatId: string, userId: string): FakeChat | Reply => {
    const chat = world.chats.get(chatId);
    if (!chat || !isGroupLike(chat) || !chat.members.includes(userId)) return apiError(404, 'not_found', 'no such group');
    return chat;
  };
  const adminGroup = (chatId: string, userId: string): FakeChat | Reply => {
    const chat = memberGroup(chatId, userId);
    if ('status' in chat) return chat;
    return groups.isAdmin(chat, userId) ? chat : apiError(403, 'forbidden', 'admins only');
  };

  const publish = (chat: FakeChat, message: Message) =>
    realtime.push(chat.members, { case: 'messageNew', value: { message } });
  const membership = (userIds: string[], chatId: string, member: boolean, deleted = false) =>
    realtime.push(userIds, { case: 'chatMembership', value: { chatId, member, deleted } });

  const membersChanged = (chat: FakeChat) => {
    if (state.mls.enabled) realtime.push(chat.members, { case: 'mlsChanged', value: { chatId: chat.id } });
  };

  /** Adds the people the adder may add; answers those who need an invite link instead. */
  const addPeople = (chat: FakeChat, adderId: string, userIds: string[]): string[] => {
    const inviteRequired: string[] = [];
    for (const userId of new Set(userIds)) {
      if (userId === adderId || chat.members.includes(userId) || !state.users.has(userId)) continue;
      if (!groups.mayAdd(adderId, userId)) {
        inviteRequired.push(userId);
        continue;
      }
      groups.addMember(chat, userId);
      publish(chat, groups.systemMessage(chat, adderId, 'member_added', { targetId: userId }));
      membership([userId], chat.id, true);
      membersChanged(chat);
    }
    return inviteRequired;
  };

  const checkTexts = (title: unknown, description: unknown): string | undefined => {
    if (typeof title !== 'string' || title.trim() === '' || title.length > TITLE_MAX) return `title must have 1 to ${TITLE_MAX} characters`;
    if (description !== undefined && (typeof description !== 'string' || description.length > DESCRIPTION_MAX)) {
      return `description must have at most ${DESCRIPTION_MAX} characters`;
    }
    return undefined;
  };

  route('POST', '/v1/groups/', ({ session, body }) => {
    const userId = session!.userId;
    const b = asBody(body);
    if (b.type !== 'group' && b.type !== 'channel') return apiError(400, 'invalid_argument', 'type must be group or channel');
    const wrong = checkTexts(b.title, b.description ?? '');
    if (wrong) return apiError(400, 'invalid_argument', wrong);
    const channel = b.type === 'channel';
    const chat = world.addChat({ type: channel ? ChatType.CHANNEL : ChatType.GROUP, title: String(b.title), members: [userId] });
    const info = groups.info(chat);
    info.description = String(b.description ?? '');
    groups.systemMessage(chat, userId, channel ? 'channel_created' : 'group_created', { value: chat.title });
    const inviteRequired = addPeople(chat, userId, ids(b.member_ids));
    membership([userId], chat.id, true);
    return json(200, chatJson(chat, userId, inviteRequired));
  });

  route('PATCH', '/v1/groups/:chatId/', ({ session, params, body }) => {
    const userId = session!.userId;
    const chat = adminGroup(params.chatId, userId);
    if ('status' in chat) return chat;
    const b = asBody(body);
    const wrong = checkTexts(b.title, b.description);
    if (wrong) return apiError(400, 'invalid_argument', wrong);
    const title = String(b.title);
    if (typeof b.description === 'string') groups.info(chat).description = b.description;
    if (title !== chat.title) {
      chat.title = title;
      publish(chat, groups.systemMessage(chat, userId, 'title_changed', { value: title }));
    }
    return json(200, chatJson(chat, userId));
  });

  route('GET', '/v1/groups/:chatId/members', ({ session, params }) => {
    const chat = memberGroup(params.chatId, session!.userId);
    if ('status' in chat) return chat;
    return json(200, toJson(ChatMemberListSchema, { $typeName: 'messenger.v1.ChatMemberList', members: groups.members(chat) }, asJson));
  });

  route('POST', '/v1/groups/:chatId/members', ({ session, params, body }) => {
    const userId = session!.userId;
    const chat = adminGroup(params.chatId, userId);
    if ('status' in chat) return chat;
    return json(200, { invite_required_user_ids: addPeople(chat, userId, ids(asBody(body).user_ids)) });
  });

  route('DELETE', '/v1/groups/:chatId/members/:userId', ({ session, params }) => {
    const actorId = session!.userId;
    const chat = memberGroup(params.chatId, actorId);
    if ('status' in chat) return chat;
    if (!groups.mayRemove(chat, actorId, params.userId)) return apiError(403, 'forbidden', 'may not remove that member');
    groups.removeMember(chat, params.userId);
    membership([params.userId], chat.id, false);
    publish(chat, groups.systemMessage(chat, actorId, 'member_removed', { targetId: params.userId }));
    membersChanged(chat);
    return json(204);
  });

  route('PUT', '/v1/groups/:chatId/members/:userId/role', ({ session, params, body }) => {
    const actorId = session!.userId;
    const chat = memberGroup(params.chatId, actorId);
    if ('status' in chat) return chat;
    const role = asBody(body).role;
    if (role !== 'admin' && role !== 'member') return apiError(400, 'invalid_argument', 'role must be admin or member');
    if (groups.roleOf(chat, actorId) !== MemberRole.OWNER) return apiError(403, 'forbidden', 'only the owner changes roles');
    const target = groups.roleOf(chat, params.userId);
    if (target === MemberRole.UNSPECIFIED || target === MemberRole.OWNER) return apiError(403, 'forbidden', 'not a member whose role may change');
    groups.info(chat).roles.set(params.userId, role === 'admin' ? MemberRole.ADMIN : MemberRole.MEMBER);
    publish(chat, groups.systemMessage(chat, actorId, 'role_changed', { targetId: params.userId, value: role }));
    // The member's own chat record carries the new role.
    membership([params.userId], chat.id, true);
    return json(204);
  });

  route('POST', '/v1/groups/:chatId/leave', ({ session, params }) => {
    const userId = session!.userId;
    const chat = memberGroup(params.chatId, userId);
    if ('status' in chat) return chat;
    if (groups.roleOf(chat, userId) === MemberRole.OWNER) return apiError(400, 'failed_precondition', 'the owner deletes the group instead');
    groups.removeMember(chat, userId);
    membership([userId], chat.id, false);
    publish(chat, groups.systemMessage(chat, userId, 'member_left'));
    membersChanged(chat);
    return json(204);
  });

  route('DELETE', '/v1/groups/:chatId/', ({ session, params }) => {
    const userId = session!.userId;
    const chat = memberGroup(params.chatId, userId);
    if ('status' in chat) return chat;
    if (groups.roleOf(chat, userId) !== MemberRole.OWNER) return apiError(403, 'forbidden', 'only the owner deletes the group');
    const members = [...chat.members];
    world.chats.delete(chat.id);
    groups.forget(chat.id);
    membership(members, chat.id, false, true);
    return json(204);
  });

  route('GET', '/v1/groups/:chatId/invite', ({ session, params }) => {
    const chat = adminGroup(params.chatId, session!.userId);
    if ('status' in chat) return chat;
    const invite = groups.invite(chat, false);
    if (!invite) return apiError(404, 'not_found', 'no invite link');
    return json(200, toJson(ChatInviteSchema, { $typeName: 'messenger.v1.ChatInvite', code: invite.code, chatId: chat.id, createdAtMs: BigInt(invite.createdAtMs) }, asJson));
  });

  route('POST', '/v1/groups/:chatId/invite', ({ session, params }) => {
    const chat = adminGroup(params.chatId, session!.userId);
    if ('status' in chat) return chat;
    const invite = groups.invite(chat, true)!;
    return json(200, toJson(ChatInviteSchema, { $typeName: 'messenger.v1.ChatInvite', code: invite.code, chatId: chat.id, createdAtMs: BigInt(invite.createdAtMs) }, asJson));
  });

  route('DELETE', '/v1/groups/:chatId/invite', ({ session, params }) => {
    const chat = adminGroup(params.chatId, session!.userId);
    if ('status' in chat) return chat;
    groups.revokeInvite(chat);
    return json(204);
  });

  route('GET', '/v1/groups/invite/:code', ({ session, params }) => {
    const chat = groups.chatOfInvite(params.code);
    if (!chat) return apiError(404, 'not_found', 'no such invite');
    const preview = {
      $typeName: 'messenger.v1.ChatInvitePreview' as const,
      code: params.code,
      chatId: chat.id,
      type: chat.type,
      title: chat.title,
      avatarUrl: '',
      memberCount: chat.members.length,
      member: chat.members.includes(session!.userId),
    };
    return json(200, toJson(ChatInvitePreviewSchema, preview, asJson));
  });

  route('POST', '/v1/groups/join/:code', ({ session, params }) => {
    const userId = session!.userId;
    const chat = groups.chatOfInvite(params.code);
    if (!chat) return apiError(404, 'not_found', 'no such invite');
    if (!chat.members.includes(userId)) {
      groups.addMember(chat, userId);
      publish(chat, groups.systemMessage(chat, userId, 'member_joined'));
      membership([userId], chat.id, true);
      membersChanged(chat);
    }
    return json(200, chatJson(chat, userId));
  });
}
