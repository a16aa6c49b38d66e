// Test-only controls under /test/ (never under /v1/): seed the world and make the server misbehave.
import type { RouteApi } from '../app';
import { fromJson, toJson, type JsonValue } from '@bufbuild/protobuf';
import { apiError, json, type Reply } from '../http';
import type { ReplyRule } from '../controls';
import { userJson } from '../userJson';
import { ChatType, ContentType, EnvelopeSchema, MessageSchema } from '../wire';

type Body = Record<string, unknown>;
const asBody = (body: unknown): Body => (body && typeof body === 'object' ? (body as Body) : {});
const text = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

export default function register({ route, state, controls, realtime }: RouteApi): void {
  /** {id?, phone?, name?, username?, extra?} -> the user */
  route('POST', '/test/users', ({ body }) => {
    const b = asBody(body);
    const user = state.addUser({
      id: text(b.id),
      phone: text(b.phone),
      name: text(b.name),
      username: text(b.username),
      extra: asBody(b.extra),
    });
    return json(200, userJson(user, state.media));
  });

  /** {user_id, device_id?} -> the login answer (access and refresh tokens) */
  route('POST', '/test/sessions', ({ body }) => {
    const b = asBody(body);
    const userId = text(b.user_id);
    if (!userId || !state.users.has(userId)) return apiError(404, 'not_found', 'no such user');
    return json(200, state.issueSession(userId, text(b.device_id)));
  });

  /** {access_token} -> makes that access token expire now */
  route('POST', '/test/expire-access', ({ body }) => {
    const session = state.sessionForAccess(text(asBody(body).access_token) ?? '');
    if (!session) return apiError(404, 'not_found', 'no live session for that token');
    state.expireAccess(session.id);
    return json(204);
  });

  /** {method, path, status, body?, times?} -> the next `times` such REST calls get this reply */
  route('POST', '/test/rest-override', ({ body }) => {
    const b = asBody(body);
    const reply: Reply = { status: Number(b.status ?? 500), body: b.body };
    controls.overrideRest(text(b.method) ?? 'GET', text(b.path) ?? '/', reply, Number(b.times ?? 1));
    return json(204);
  });

  /** {count, status?} -> refuse the next `count` realtime handshakes */
  route('POST', '/test/refuse-handshakes', ({ body }) => {
    const b = asBody(body);
    controls.refuseHandshakes = Number(b.count ?? 1);
    controls.refuseHandshakeStatus = Number(b.status ?? 401);
    return json(204);
  });

  /** {user_id?} -> drop the realtime sockets (of one user, or all) */
  route('POST', '/test/drop-sockets', ({ body }) => {
    realtime.dropSockets(text(asBody(body).user_id));
    return json(204);
  });

  /** {id?, type? (number), title?, members: [user ids], hidden_for?: [user ids]} -> {id} */
  route('POST', '/test/chats', ({ body }) => {
    const b = asBody(body);
    const members = Array.isArray(b.members) ? b.members.filter((m): m is string => typeof m === 'string') : [];
    if (members.some((m) => !state.users.has(m))) return apiError(404, 'not_found', 'unknown member');
    const chat = state.chats.addChat({
      id: text(b.id),
      type: typeof b.type === 'number' ? (b.type as ChatType) : undefined,
      title: text(b.title),
      members,
      hiddenFor: Array.isArray(b.hidden_for) ? (b.hidden_for as string[]) : [],
    });
    return json(200, { id: chat.id });
  });

  /**
   * {chat_id, sender_id, text?, content_base64?, content_type? (number), target_seq?, client_msg_id?,
   *  push? (default true)} -> the stored message; pushed live to the members' sockets unless push is false.
   */
  route('POST', '/test/messages', ({ body }) => {
    const b = asBody(body);
    const chatId = text(b.chat_id) ?? '';
    const senderId = text(b.sender_id) ?? '';
    if (!state.chats.isMember(chatId, senderId)) return apiError(404, 'not_found', 'sender is not in that chat');
    const content =
      typeof b.content_base64 === 'string'
        ? new Uint8Array(Buffer.from(b.content_base64, 'base64'))
        : new TextEncoder().encode(text(b.text) ?? '');
    const { message } = state.chats.addMessage({
      chatId,
      senderId,
      content,
      contentType: typeof b.content_type === 'number' ? (b.content_type as ContentType) : ContentType.TEXT,
      targetSeq: BigInt(Number(b.target_seq ?? 0)),
      clientMsgId: text(b.client_msg_id),
    });
    if (b.push !== false) {
      realtime.push(state.chats.chats.get(chatId)!.members.filter((m) => m !== senderId), { case: 'messageNew', value: { message } });
    }
    return json(200, toJson(MessageSchema, message, { useProtoFieldName: true }));
  });

  /** {user_id, envelope: Envelope in JSON, raw_text?} -> sends that frame to every socket of the user */
  route('POST', '/test/push', ({ body }) => {
    const b = asBody(body);
    const userId = text(b.user_id) ?? '';
    if (typeof b.raw_text === 'string') {
      realtime.sendRaw(userId, b.raw_text);
      return json(204);
    }
    let envelope;
    try {
      envelope = fromJson(EnvelopeSchema, (b.envelope ?? {}) as JsonValue);
    } catch (error) {
      return apiError(400, 'invalid_argument', String(error));
    }
    for (const connection of realtime.socketsOf(userId)) realtime.send(connection, envelope.requestId, envelope.payload);
    return json(204);
  });

  /** {case, action: "withhold" | "delay" | "ack_unstored" | "stale_stored" | "error", ms?, code?, message?, retry_after_ms?, handled?, times?} */
  route('POST', '/test/reply-rule', ({ body }) => {
    const b = asBody(body);
    const payloadCase = text(b.case);
    let rule: ReplyRule;
    if (b.action === 'withhold') rule = { action: 'withhold' };
    else if (b.action === 'delay') rule = { action: 'delay', ms: Number(b.ms ?? 0) };
    else if (b.action === 'ack_unstored') rule = { action: 'ackUnstored' };
    else if (b.action === 'stale_stored') rule = { action: 'staleStored' };
    else if (b.action === 'error') {
      rule = {
        action: 'error',
        code: text(b.code) ?? 'internal',
        message: text(b.message),
        retryAfterMs: Number(b.retry_after_ms ?? 0),
        handled: b.handled === true,
      };
    } else return apiError(400, 'invalid_argument', 'action');
    if (!payloadCase) return apiError(400, 'invalid_argument', 'case');
    controls.replyRule(payloadCase, rule, Number(b.times ?? 1));
    return json(204);
  });

  /** {count} -> the next `count` sockets are accepted and closed at once without a frame */
  route('POST', '/test/close-after-open', ({ body }) => {
    controls.closeAfterOpen = Number(asBody(body).count ?? 1);
    return json(204);
  });

  /**
   * {access_token, close_sockets? (default true)} -> revokes that session; its sockets close with
   * "session_revoked" unless close_sockets is false (then only its tokens stop working)
   */
  route('POST', '/test/revoke', ({ body }) => {
    const b = asBody(body);
    const session = state.sessionForAccess(text(b.access_token) ?? '');
    if (!session) return apiError(404, 'not_found', 'no live session for that token');
    realtime.revokeSession(session.id, b.close_sockets !== false);
    return json(204);
  });

  /** The stored messages of a chat, oldest first. */
  route('GET', '/test/chats/:chatId', ({ params }) => {
    const chat = state.chats.chats.get(params.chatId);
    if (!chat) return apiError(404, 'not_found');
    return json(200, { messages: chat.messages.map((m) => toJson(MessageSchema, m, { useProtoFieldName: true })) });
  });

  /** Counters for tests: handshakes so far, push acknowledgements received, open sockets per user. */
  route('GET', '/test/stats', () => {
    const sockets: Record<string, number> = {};
    for (const connection of realtime.connections) {
      sockets[connection.session.userId] = (sockets[connection.session.userId] ?? 0) + 1;
    }
    return json(200, { handshakes: realtime.handshakes, acks: realtime.acks, requests: realtime.requests, sockets });
  });

  /** Forgets pending reply rules, REST overrides and handshake refusals. */
  route('POST', '/test/clear-controls', () => {
    controls.clearReplyRules();
    controls.clearRest();
    controls.refuseHandshakes = 0;
    controls.closeAfterOpen = 0;
    return json(204);
  });

  /** {members: [user ids], chats, messages_per_chat} -> {chat_ids}: a large world in one call (benchmarks) */
  route('POST', '/test/bulk', ({ body }) => {
    const b = asBody(body);
    const members = Array.isArray(b.members) ? (b.members as string[]) : [];
    if (members.length < 2 || members.some((m) => !state.users.has(m))) return apiError(400, 'invalid_argument', 'members');
    const chatIds: string[] = [];
    for (let c = 0; c < Number(b.chats ?? 0); c++) {
      const chat = state.chats.addChat({ members });
      chatIds.push(chat.id);
      for (let m = 0; m < Number(b.messages_per_chat ?? 0); m++) {
        state.chats.addMessage({ chatId: chat.id, senderId: members[m % members.length], content: new TextEncoder().encode(`message ${m}`) });
      }
    }
    return json(200, { chat_ids: chatIds });
  });

  /** {chat_id, sender_id, count} -> stores `count` text messages without pushing them */
  route('POST', '/test/bulk-messages', ({ body }) => {
    const b = asBody(body);
    const chatId = text(b.chat_id) ?? '';
    const senderId = text(b.sender_id) ?? '';
    if (!state.chats.isMember(chatId, senderId)) return apiError(404, 'not_found', 'sender is not in that chat');
    for (let i = 0; i < Number(b.count ?? 0); i++) {
      state.chats.addMessage({ chatId, senderId, content: new TextEncoder().encode(`message ${i + 1}`) });
    }
    return json(204);
  });
}
