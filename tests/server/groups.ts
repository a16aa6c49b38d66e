// What the server keeps about groups and channels beside their chats: descriptions, members' roles
// and joining times, and invite links. One per FakeState; the first call installs the view hook
// that puts the user's role and the description into every chat it shows.
import { randomBytes } from 'node:crypto';
import { create } from '@bufbuild/protobuf';
import type { FakeChat } from './chats';
import type { FakeState } from './state';
import { ChatMemberSchema, ChatType, ContentType, MemberRole, UserSchema, type Chat, type ChatMember, type Message } from './wire';

export const TITLE_MAX = 64;
export const DESCRIPTION_MAX = 512;

export interface GroupInfo {
  description: string;
  roles: Map<string, MemberRole>;
  joinedAt: Map<string, number>;
  invite?: { code: string; createdAtMs: number };
}

export const isGroupLike = (chat: FakeChat) => chat.type === ChatType.GROUP || chat.type === ChatType.CHANNEL;

export class GroupWorld {
  private readonly infos = new Map<string, GroupInfo>();
  /**
   * Whether `adderId` may put `userId` into a group directly; otherwise the user must be sent an
   * invite link (people who let only their contacts add them).
   */
  mayAdd: (adderId: string, userId: string) => boolean = () => true;

  constructor(private readonly state: FakeState) {}

  /** The group's record; a group seeded without one has its first member as owner. */
  info(chat: FakeChat): GroupInfo {
    let info = this.infos.get(chat.id);
    if (!info) {
      info = { description: '', roles: new Map(), joinedAt: new Map() };
      chat.members.forEach((member, i) => {
        info!.roles.set(member, i === 0 ? MemberRole.OWNER : MemberRole.MEMBER);
        info!.joinedAt.set(member, chat.createdAtMs);
      });
      this.infos.set(chat.id, info);
    }
    return info;
  }

  roleOf(chat: FakeChat, userId: string): MemberRole {
    if (!chat.members.includes(userId)) return MemberRole.UNSPECIFIED;
    return this.info(chat).roles.get(userId) ?? MemberRole.MEMBER;
  }

  isAdmin(chat: FakeChat, userId: string): boolean {
    const role = this.roleOf(chat, userId);
    return role === MemberRole.OWNER || role === MemberRole.ADMIN;
  }

  /** Whether `actorId` may remove `targetId`: the owner anyone else, an admin plain members. */
  mayRemove(chat: FakeChat, actorId: string, targetId: string): boolean {
    if (actorId === targetId || !chat.members.includes(targetId)) return false;
    const actor = this.roleOf(chat, actorId);
    const target = this.roleOf(chat, targetId);
    if (target === MemberRole.OWNER) return false;
    return actor === MemberRole.OWNER || (actor === MemberRole.ADMIN && target === MemberRole.MEMBER);
  }

  addMember(chat: FakeChat, userId: string, role = MemberRole.MEMBER): void {
    if (chat.members.includes(userId)) return;
    chat.members.push(userId);
    const info = this.info(chat);
    info.roles.set(userId, role);
    info.joinedAt.set(userId, Date.now());
  }

  removeMember(chat: FakeChat, userId: string): void {
    this.state.chats.removeMember(chat, userId);
    const info = this.info(chat);
    info.roles.delete(userId);
    info.joinedAt.delete(userId);
  }

  forget(chatId: string): void {
    this.infos.delete(chatId);
  }

  members(chat: FakeChat): ChatMember[] {
    const info = this.info(chat);
    return chat.members.flatMap((id) => {
      const user = this.state.users.get(id);
      if (!user) return [];
      return [
        create(ChatMemberSchema, {
          user: create(UserSchema, { id, displayName: user.name, phone: user.phone, username: user.username }),
          role: this.roleOf(chat, id),
          joinedAtMs: BigInt(info.joinedAt.get(id) ?? chat.createdAtMs),
        }),
      ];
    });
  }

  /** The chat's invite, made now when `create` and there is none. */
  invite(chat: FakeChat, make: boolean): GroupInfo['invite'] {
    const info = this.info(chat);
    if (!info.invite && make) info.invite = { code: randomBytes(12).toString('base64url'), createdAtMs: Date.now() };
    return info.invite;
  }

  revokeInvite(chat: FakeChat): void {
    this.info(chat).invite = undefined;
  }

  chatOfInvite(code: string): FakeChat | undefined {
    for (const [chatId, info] of this.infos) {
      if (info.invite?.code === code) return this.state.chats.chats.get(chatId);
    }
    return undefined;
  }

  /**
   * Stores a system message in the chat (the server's own note of a change), counted as a change
   * too, so that every member's next sync carries the chat's new record (title, count, own role)
   * even when the message itself already arrived by push.
   */
  systemMessage(chat: FakeChat, actorId: string, event: string, extra: { targetId?: string; value?: string } = {}): Message {
    const name = (id?: string) => (id ? (this.state.users.get(id)?.name ?? '') : '');
    const content = {
      event,
      actor_id: actorId,
      actor_name: name(actorId),
      ...(extra.targetId ? { target_id: extra.targetId, target_name: name(extra.targetId) } : {}),
      ...(extra.value !== undefined ? { value: extra.value } : {}),
    };
    const { message } = this.state.chats.addMessage({
      chatId: chat.id,
      senderId: actorId,
      contentType: ContentType.SYSTEM,
      content: new TextEncoder().encode(JSON.stringify(content)),
    });
    this.state.chats.touch(chat, Number(message.seq));
    return message;
  }

  /** Adds the user's role and the description to the chat as that user sees it. */
  decorate(chat: FakeChat, userId: string, view: Chat): void {
    if (!isGroupLike(chat)) return;
    view.myRole = this.roleOf(chat, userId);
    view.description = this.info(chat).description;
  }
}

const worlds = new WeakMap<FakeState, GroupWorld>();

export function groupWorldOf(state: FakeState): GroupWorld {
  let world = worlds.get(state);
  if (!world) {
    const created = new GroupWorld(state);
    state.chats.viewHooks.push((chat, userId, view) => created.decorate(chat, userId, view));
    worlds.set(state, created);
    world = created;
  }
  return world;
}
