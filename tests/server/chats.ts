// Chats and their messages: per-chat sequence numbers, a change counter for edits and deletes,
// read and delivered marks per member, and idempotent sends by (chat, sender, client_msg_id).
import { randomUUID } from 'node:crypto';
import { create } from '@bufbuild/protobuf';
import { ChatSchema, ChatType, ContentType, MessageSchema, type Chat, type Message } from './wire';
import type { FakeState } from './state';

/** MLSMessage wire format of a handshake sent in the open (RFC 9420): proposals and commits, never application data. */
const MLS_PUBLIC_MESSAGE = 1;

/**
 * A row of the group's handshake, not a message anyone reads: a commit, or a proposal sent as an
 * MLS public message. It moves no read mark.
 */
export function isHandshakeRow(row: { contentType: number; content: Uint8Array }): boolean {
  if (row.contentType === ContentType.MLS_COMMIT) return true;
  if (row.contentType !== ContentType.MLS || row.content.length < 4) return false;
  return ((row.content[2] << 8) | row.content[3]) === MLS_PUBLIC_MESSAGE;
}

export interface FakeChat {
  id: string;
  type: ChatType;
  title: string;
  members: string[];
  messages: Message[];
  /** Change sequence per message seq (edits, deletes). */
  changeOf: Map<number, number>;
  changeSeq: number;
  readBy: Map<string, number>;
  deliveredTo: Map<string, number>;
  /**
   * Per member: the server gives that member no row at or below this seq (its history start), and
   * carries the chat in each of their syncs to say so.
   */
  historyStartFor: Map<string, number>;
  hiddenFor: Set<string>;
  createdAtMs: number;
  /** Pinned message seqs, ascending, and the version that every pin change raises. */
  pinnedSeqs: number[];
  pinsVersion: number;
}

export interface NewMessage {
  chatId: string;
  senderId: string;
  clientMsgId?: string;
  content?: Uint8Array;
  contentType?: ContentType;
  replyToSeq?: bigint;
  targetSeq?: bigint;
  attachmentIds?: string[];
  forwardCount?: number;
  /** Stored as a new row even when it repeats a stored (sender, client id). */
  storeAnew?: boolean;
}

/** Adds what another module keeps per user (flags, contact names) to the chat as that user sees it. */
export type ChatViewHook = (chat: FakeChat, userId: string, view: Chat) => void;

export class ChatWorld {
  readonly chats = new Map<string, FakeChat>();
  readonly viewHooks: ChatViewHook[] = [];
  /** Told of everyone taken out of a chat, however it happened (the calls of the chat follow). */
  readonly leaveHooks: Array<(chat: FakeChat, userId: string) => void> = [];

  constructor(private readonly state: FakeState) {}

  addChat(init: { id?: string; type?: ChatType; title?: string; members: string[]; hiddenFor?: string[] }): FakeChat {
    const chat: FakeChat = {
      id: init.id ?? randomUUID(),
      type: init.type ?? (init.members.length === 2 ? ChatType.DIRECT : ChatType.GROUP),
      title: init.title ?? '',
      members: [...init.members],
      messages: [],
      changeOf: new Map(),
      changeSeq: 0,
      readBy: new Map(),
      deliveredTo: new Map(),
      historyStartFor: new Map(),
      hiddenFor: new Set(init.hiddenFor ?? []),
      createdAtMs: Date.now(),
      pinnedSeqs: [],
      pinsVersion: 0,
    };
    this.chats.set(chat.id, chat);
    return chat;
  }

  chatsOf(userId: string): FakeChat[] {
    return [...this.chats.values()].filter((chat) => chat.members.includes(userId));
  }

  isMember(chatId: string, userId: string): boolean {
    return this.chats.get(chatId)?.members.includes(userId) ?? false;
  }

  /** Whether the user may see and use the attachment: they uploaded it or a message of their chats carries it. */
  maySeeAttachment(userId: string, attachmentId: string): boolean {
    return (
      this.state.media.ownerOf(attachmentId) === userId ||
      this.chatsOf(userId).some((chat) => chat.messages.some((m) => m.attachments.some((a) => a.id === attachmentId)))
    );
  }

  /** The first of the attachments that the user may not send (see `maySeeAttachment`); undefined when all may go. */
  unsendableAttachment(userId: string, attachmentIds: readonly string[]): string | undefined {
    return attachmentIds.find((id) => !this.maySeeAttachment(userId, id));
  }

  lastSeq(chat: FakeChat): number {
    return chat.messages.length === 0 ? 0 : Number(chat.messages[chat.messages.length - 1].seq);
  }

  /** Stores a message; a repeated (chat, sender, client id) answers the stored one instead. */
  addMessage(init: NewMessage): { message: Message; duplicate: boolean } {
    const chat = this.chats.get(init.chatId);
    if (!chat) throw new Error(`unknown chat ${init.chatId}`);
    if (init.clientMsgId && !init.storeAnew) {
      const earlier = chat.messages.find((m) => m.senderId === init.senderId && m.clientMsgId === init.clientMsgId);
      if (earlier) return { message: earlier, duplicate: true };
    }
    const sender = this.state.users.get(init.senderId);
    const message = create(MessageSchema, {
      chatId: chat.id,
      seq: BigInt(this.lastSeq(chat) + 1),
      id: randomUUID(),
      senderId: init.senderId,
      senderName: sender?.name ?? '',
      clientMsgId: init.clientMsgId ?? randomUUID(),
      content: init.content ?? new Uint8Array(),
      contentType: init.contentType ?? ContentType.TEXT,
      replyToSeq: init.replyToSeq ?? 0n,
      targetSeq: init.targetSeq ?? 0n,
      forwardCount: init.forwardCount ?? 0,
      createdAtMs: BigInt(Date.now()),
      attachments: (init.attachmentIds ?? []).map((id) => this.state.media.attachment(id)).filter((a) => a !== undefined),
    });
    chat.messages.push(message);
    // The sender has read what it sent. A handshake row (a new device joining the group, say) is
    // no message of hers: her read mark stays where her reading left it.
    if (!isHandshakeRow(message)) this.raiseMark(chat, 'read', init.senderId, Number(message.seq));
    return { message, duplicate: false };
  }

  /** Raises a member's read or delivered mark (never lowers it); answers whether it moved. */
  raiseMark(chat: FakeChat, kind: 'read' | 'delivered', userId: string, seq: number): boolean {
    const marks = kind === 'read' ? chat.readBy : chat.deliveredTo;
    if (seq <= (marks.get(userId) ?? 0)) return false;
    marks.set(userId, seq);
    return true;
  }

  /** Takes a member out of a chat. */
  removeMember(chat: FakeChat, userId: string): void {
    if (!chat.members.includes(userId)) return;
    chat.members = chat.members.filter((m) => m !== userId);
    for (const hook of this.leaveHooks) hook(chat, userId);
  }

  /** Marks a stored message as changed (edit or delete), for the `changed` part of a sync. */
  touch(chat: FakeChat, seq: number): void {
    chat.changeSeq += 1;
    chat.changeOf.set(seq, chat.changeSeq);
  }

  /** The chat as `userId` sees it. */
  view(chat: FakeChat, userId: string): Chat {
    const others = chat.members.filter((m) => m !== userId);
    const peerRead = Math.max(0, ...others.map((m) => chat.readBy.get(m) ?? 0));
    const peerDelivered = Math.max(0, ...others.map((m) => chat.deliveredTo.get(m) ?? 0));
    const peer = chat.type === ChatType.DIRECT ? this.state.users.get(others[0] ?? '') : undefined;
    const view = create(ChatSchema, {
      id: chat.id,
      type: chat.type,
      title: chat.title,
      lastSeq: BigInt(this.lastSeq(chat)),
      lastReadSeq: BigInt(chat.readBy.get(userId) ?? 0),
      peerLastReadSeq: BigInt(peerRead),
      peerLastDeliveredSeq: BigInt(peerDelivered),
      lastChangeSeq: BigInt(chat.changeSeq),
      memberCount: chat.members.length,
      createdAtMs: BigInt(chat.createdAtMs),
      hidden: chat.hiddenFor.has(userId),
      pinnedSeqs: chat.pinnedSeqs.map(BigInt),
      pinsVersion: BigInt(chat.pinsVersion),
      ...(peer ? { peer: { id: peer.id, displayName: peer.name, phone: peer.phone } } : {}),
    });
    for (const hook of this.viewHooks) hook(chat, userId, view);
    return view;
  }
}
