// What the fake server does with each realtime request; answers the reply payload (or null for a
// notification that expects none).
import { create } from '@bufbuild/protobuf';
import type { Connection, PayloadInit, Realtime } from './realtime';
import { ReactionsSchema, type Envelope, type Sync } from './wire';
import type { FakeChat } from './chats';

const now = () => BigInt(Date.now());
const errorReply = (code: string, message = ''): PayloadInit => ({ case: 'error', value: { code, message } });

export function handleRequest(rt: Realtime, connection: Connection, envelope: Envelope): PayloadInit | null {
  const world = rt.state.chats;
  const userId = connection.session.userId;
  const { payload } = envelope;
  const memberChat = (chatId: string): FakeChat | undefined =>
    world.isMember(chatId, userId) ? world.chats.get(chatId) : undefined;
  const othersOf = (chat: FakeChat) => chat.members;

  switch (payload.case) {
    case 'ping':
      return { case: 'pong', value: { clientTimeMs: payload.value.clientTimeMs, serverTimeMs: now() } };

    case 'messageNew': {
      const value = payload.value;
      const chat = memberChat(value.chatId);
      if (!chat) return errorReply('not_found', 'no such chat');
      if (value.clientMsgId === '') return errorReply('invalid_argument', 'client_msg_id missing');
      // Only files the sender uploaded or can already see: an old id must not buy fresh links.
      if (world.unsendableAttachment(userId, value.attachmentIds)) return errorReply('not_found', 'no such attachment');
      const refused = rt.state.mls.refuseSend(chat, { senderId: userId, ...value });
      if (refused) return errorReply(refused.code, refused.message);
      const { message, duplicate } = world.addMessage({
        chatId: chat.id,
        senderId: rt.controls.faults?.storeAs?.(userId, value) ?? userId,
        clientMsgId: value.clientMsgId,
        content: value.content,
        contentType: value.contentType,
        replyToSeq: value.replyToSeq,
        targetSeq: value.targetSeq,
        attachmentIds: value.attachmentIds,
        forwardCount: value.forwardCount,
        storeAnew: rt.controls.takeRepeatAnew(chat.id, userId, value.clientMsgId),
      });
      if (!duplicate) rt.push(othersOf(chat), { case: 'messageNew', value: { message } }, { skip: connection });
      return {
        case: 'ack',
        value: { chatId: chat.id, seq: message.seq, messageId: message.id, serverTimeMs: message.createdAtMs },
      };
    }

    case 'sync':
      return { case: 'syncResult', value: syncResult(rt, userId, payload.value) };

    case 'messageRead': {
      const chat = memberChat(payload.value.chatId);
      if (!chat) return errorReply('not_found');
      const seq = Number(payload.value.lastReadSeq);
      if (seq > (chat.readBy.get(userId) ?? 0)) chat.readBy.set(userId, seq);
      rt.push(chat.members, { case: 'messageRead', value: { chatId: chat.id, lastReadSeq: BigInt(seq), userId } }, { skip: connection });
      return { case: 'ack', value: {} };
    }

    case 'messageDelivered': {
      const chat = memberChat(payload.value.chatId);
      if (!chat) return errorReply('not_found');
      const seq = Number(payload.value.lastDeliveredSeq);
      if (seq > (chat.deliveredTo.get(userId) ?? 0)) chat.deliveredTo.set(userId, seq);
      rt.push(chat.members.filter((m) => m !== userId), {
        case: 'messageDelivered',
        value: { chatId: chat.id, lastDeliveredSeq: BigInt(seq), userId },
      });
      return { case: 'ack', value: {} };
    }

    case 'typing': {
      const chat = memberChat(payload.value.chatId);
      if (chat) {
        rt.push(chat.members.filter((m) => m !== userId), {
          case: 'typing',
          value: { chatId: chat.id, userId, isTyping: payload.value.isTyping },
        });
      }
      return null;
    }

    case 'messageEdit':
    case 'messageDelete': {
      const chat = memberChat(payload.value.chatId);
      const message = chat?.messages.find((m) => m.seq === payload.value.seq);
      if (!chat || !message) return errorReply('not_found');
      if (message.senderId !== userId) return errorReply('forbidden');
      if (payload.case === 'messageEdit') {
        message.content = payload.value.content;
        message.editedAtMs = now();
        rt.push(chat.members, {
          case: 'messageEdit',
          value: { chatId: chat.id, seq: message.seq, content: message.content, contentType: message.contentType, editedAtMs: message.editedAtMs },
        }, { skip: connection });
      } else {
        message.deleted = true;
        message.content = new Uint8Array();
        rt.push(chat.members, { case: 'messageDelete', value: { chatId: chat.id, seq: message.seq } }, { skip: connection });
      }
      world.touch(chat, Number(message.seq));
      return { case: 'ack', value: {} };
    }

    case 'messageReact': {
      const chat = memberChat(payload.value.chatId);
      const message = chat?.messages.find((m) => m.seq === payload.value.seq);
      if (!chat || !message) return errorReply('not_found');
      const reactions = (message.reactions?.reactions ?? []).filter((r) => r.userId !== userId);
      if (payload.value.emoji !== '') reactions.push({ $typeName: 'messenger.v1.Reactions.Reaction', userId, emoji: payload.value.emoji, reactedAtMs: now() });
      message.reactions = create(ReactionsSchema, { reactions, version: (message.reactions?.version ?? 0n) + 1n });
      world.touch(chat, Number(message.seq));
      rt.push(chat.members, {
        case: 'messageReact',
        value: { chatId: chat.id, seq: message.seq, emoji: payload.value.emoji, userId, reactions: message.reactions },
      }, { skip: connection });
      return { case: 'ack', value: {} };
    }

    case undefined:
      return null;

    default:
      // Cases this fake does not model are accepted without effect.
      return envelope.requestId ? { case: 'ack', value: {} } : null;
  }
}

function syncResult(rt: Realtime, userId: string, request: Sync) {
  const world = rt.state.chats;
  const limit = request.limit > 0 ? request.limit : 50;
  const cursors = new Map(request.cursors.map((c) => [c.chatId, c]));
  const chats = [];
  for (const chat of world.chatsOf(userId)) {
    const cursor = cursors.get(chat.id);
    const lastSeq = Number(cursor?.lastSeq ?? 0n);
    const lastChange = Number(cursor?.lastChangeSeq ?? 0n);
    const historyStart = chat.historyStartFor.get(userId) ?? 0;
    const newer = chat.messages.filter((m) => Number(m.seq) > Math.max(lastSeq, historyStart));
    const messages = newer.slice(0, limit);
    const changed = request.changes
      ? chat.messages.filter((m) => Number(m.seq) <= lastSeq && (chat.changeOf.get(Number(m.seq)) ?? 0) > lastChange)
      : [];
    if (cursor && messages.length === 0 && changed.length === 0 && !chat.historyStartFor.has(userId)) continue;
    if (request.confirmReceived && messages.length > 0) {
      const delivered = Number(messages[messages.length - 1].seq);
      if (delivered > (chat.deliveredTo.get(userId) ?? 0)) chat.deliveredTo.set(userId, delivered);
    }
    chats.push({
      chat: world.view(chat, userId),
      messages,
      hasMore: newer.length > messages.length,
      changed,
      lastChangeSeq: BigInt(chat.changeSeq),
      historyStartSeq: BigInt(historyStart),
    });
  }
  return { chats, serverTimeMs: BigInt(Date.now()) };
}
