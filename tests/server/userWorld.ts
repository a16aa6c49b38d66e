// What the server keeps per user beside the chats: chat flags (pin, mute, archive, favourite,
// unread mark, cleared history), contacts, blocks, privacy, reports and chat folders. One per
// FakeState; the first call installs the view hook that shows the flags and contact names in chats.
import { ChatType, UserSchema, type Chat, type ChatFolder } from './wire';
import { create } from '@bufbuild/protobuf';
import type { FakeChat } from './chats';
import type { FakeState, FakeUser } from './state';

export interface ChatUserFlags {
  pinnedAtMs: number;
  mutedUntilMs: number;
  archived: boolean;
  favorite: boolean;
  markedUnread: boolean;
  clearedSeq: number;
  /** The user's read mark when the chat was marked unread: reading past it clears the mark. */
  readSeqAtMark: number;
  /** Deleted by this user: the chat stays hidden until a message newer than `clearedSeq` arrives. */
  deleted: boolean;
}

export interface FakeContact {
  phone: string;
  name: string;
  userId?: string;
}

export interface FakeReport {
  reporterId: string;
  userId: string;
  chatId: string;
  reason: string;
  comment?: string;
  block: boolean;
}

export interface Privacy {
  last_seen_visibility: string;
  group_add_visibility: string;
}

export type StoredFolder = Omit<ChatFolder, '$typeName' | '$unknown'>;

const noFlags = (): ChatUserFlags => ({
  pinnedAtMs: 0,
  mutedUntilMs: 0,
  archived: false,
  favorite: false,
  markedUnread: false,
  clearedSeq: 0,
  readSeqAtMark: 0,
  deleted: false,
});

export class UserWorld {
  private readonly flags = new Map<string, ChatUserFlags>();
  readonly contacts = new Map<string, FakeContact[]>();
  readonly blocks = new Map<string, Set<string>>();
  readonly privacy = new Map<string, Privacy>();
  readonly reports: FakeReport[] = [];
  readonly folders = new Map<string, { folders: StoredFolder[]; version: number }>();

  constructor(private readonly state: FakeState) {}

  flagsOf(chatId: string, userId: string): ChatUserFlags {
    const key = `${chatId}\u0000${userId}`;
    let flags = this.flags.get(key);
    if (!flags) {
      flags = noFlags();
      this.flags.set(key, flags);
    }
    return flags;
  }

  /** The name under which `ownerId` saved `userId`, or "". */
  contactName(ownerId: string, userId: string): string {
    return this.contacts.get(ownerId)?.find((c) => c.userId === userId)?.name ?? '';
  }

  /** A user as `viewerId` sees them (with the viewer's contact name). */
  userFor(user: FakeUser, viewerId: string) {
    return create(UserSchema, {
      id: user.id,
      phone: user.phone,
      displayName: user.name,
      username: user.username,
      contactName: this.contactName(viewerId, user.id),
    });
  }

  foldersOf(userId: string): { folders: StoredFolder[]; version: number } {
    let entry = this.folders.get(userId);
    if (!entry) {
      entry = { folders: [], version: 0 };
      this.folders.set(userId, entry);
    }
    return entry;
  }

  /** Adds the user's flags to the chat as that user sees it. */
  decorate(chat: FakeChat, userId: string, view: Chat): void {
    const flags = this.flags.get(`${chat.id}\u0000${userId}`);
    if (flags) {
      const lastSeq = Number(view.lastSeq);
      // A deleted chat comes back with a new message.
      if (flags.deleted && lastSeq > flags.clearedSeq) {
        flags.deleted = false;
        chat.hiddenFor.delete(userId);
        view.hidden = false;
      }
      if (flags.markedUnread && (chat.readBy.get(userId) ?? 0) > flags.readSeqAtMark) flags.markedUnread = false;
      view.pinnedAtMs = BigInt(flags.pinnedAtMs);
      view.mutedUntilMs = BigInt(flags.mutedUntilMs);
      view.archived = flags.archived;
      view.favorite = flags.favorite;
      view.markedUnread = flags.markedUnread;
      view.clearedSeq = BigInt(flags.clearedSeq);
    }
    if (chat.type === ChatType.DIRECT && view.peer) {
      const peer = this.state.users.get(view.peer.id);
      if (peer) view.peer = this.userFor(peer, userId);
    }
  }
}

const worlds = new WeakMap<FakeState, UserWorld>();

export function userWorldOf(state: FakeState): UserWorld {
  let world = worlds.get(state);
  if (!world) {
    const created = new UserWorld(state);
    state.chats.viewHooks.push((chat, userId, view) => created.decorate(chat, userId, view));
    worlds.set(state, created);
    world = created;
  }
  return world;
}
