// The chat list, message pages, read marks and the REST send.
import { fromJson, toJson, type JsonValue } from '@bufbuild/protobuf';
import type { RouteApi } from '../app';
import { apiError, json } from '../http';
import { ChatListSchema, MessageNewSchema, MessageSchema, SyncResult_ChatDiffSchema } from '../wire';

const asJson = { useProtoFieldName: true } as const;

export default function register({ route, state, realtime }: RouteApi): void {
  const world = state.chats;

  route('GET', '/v1/chats', ({ session }) => {
    const chats = world.chatsOf(session!.userId).map((chat) => world.view(chat, session!.userId));
    return json(200, toJson(ChatListSchema, { $typeName: 'messenger.v1.ChatList', chats }, asJson));
  });

  route('GET', '/v1/chats/:chatId/messages', ({ session, params, url }) => {
    const chat = world.chats.get(params.chatId);
    if (!chat || !chat.members.includes(session!.userId)) return apiError(404, 'not_found', 'no such chat');
    const before = Number(url.searchParams.get('before_seq') ?? Number.MAX_SAFE_INTEGER);
    const limit = Math.max(1, Math.min(200, Number(url.searchParams.get('limit') ?? 50)));
    const historyStart = chat.historyStartFor.get(session!.userId) ?? 0;
    const older = chat.messages.filter((m) => Number(m.seq) < before && Number(m.seq) > historyStart);
    const messages = older.slice(Math.max(0, older.length - limit));
    const diff = {
      $typeName: 'messenger.v1.SyncResult.ChatDiff' as const,
      chat: world.view(chat, session!.userId),
      messages,
      hasMore: older.length > messages.length,
      changed: [],
      lastChangeSeq: BigInt(chat.changeSeq),
      historyStartSeq: BigInt(historyStart),
    };
    return json(200, toJson(SyncResult_ChatDiffSchema, diff, asJson));
  });

  route('POST', '/v1/chats/:chatId/messages', ({ session, params, body }) => {
    const userId = session!.userId;
    const chat = world.chats.get(params.chatId);
    if (!chat || !chat.members.includes(userId)) return apiError(404, 'not_found', 'no such chat');
    let request;
    try {
      request = fromJson(MessageNewSchema, (body ?? {}) as JsonValue, { ignoreUnknownFields: true });
    } catch (error) {
      return apiError(400, 'invalid_argument', String(error));
    }
    if (request.clientMsgId === '') return apiError(400, 'invalid_argument', 'client_msg_id missing');
    // Only files the sender uploaded or can already see: an old id must not buy fresh links.
    if (world.unsendableAttachment(userId, request.attachmentIds)) return apiError(404, 'not_found', 'no such attachment');
    const refused = state.mls.refuseSend(chat, { senderId: userId, ...request });
    if (refused) return apiError(409, refused.code, refused.message);
    const { message, duplicate } = world.addMessage({
      chatId: chat.id,
      senderId: userId,
      clientMsgId: request.clientMsgId,
      content: request.content,
      contentType: request.contentType,
      replyToSeq: request.replyToSeq,
      targetSeq: request.targetSeq,
      attachmentIds: request.attachmentIds,
      forwardCount: request.forwardCount,
    });
    if (!duplicate) realtime.push(chat.members, { case: 'messageNew', value: { message } });
    return json(200, toJson(MessageSchema, message, asJson));
  });

  route('POST', '/v1/chats/:chatId/messages/read', ({ session, params, body }) => {
    const userId = session!.userId;
    const chat = world.chats.get(params.chatId);
    if (!chat || !chat.members.includes(userId)) return apiError(404, 'not_found', 'no such chat');
    const raw = (body as { last_read_seq?: unknown } | undefined)?.last_read_seq;
    const seq = Number(raw);
    if (!Number.isInteger(seq) || seq < 0) return apiError(400, 'invalid_argument', 'last_read_seq');
    if (seq > (chat.readBy.get(userId) ?? 0)) chat.readBy.set(userId, seq);
    realtime.push(chat.members, { case: 'messageRead', value: { chatId: chat.id, lastReadSeq: BigInt(seq), userId } });
    return json(204);
  });
}
