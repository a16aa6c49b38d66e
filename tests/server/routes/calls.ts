// Calls: the realtime call signals, media tokens for the local LiveKit server (reached through
// /livekit on this server's own origin), the active group calls, call chats, and a test control
// that points the server at a LiveKit server.
import { create, toJson } from '@bufbuild/protobuf';
import { AccessToken } from 'livekit-server-sdk';
import type { RouteApi } from '../app';
import { CallWorld, MAX_GROUP_CALL } from '../calls';
import { apiError, json } from '../http';
import { inRoom, liveKitProxy, removeFromRoom, type LiveKitSettings, type MediaTokenClaims } from '../livekit';
import { ActiveCallsSchema, CallParticipantStatus, ChatSchema, ChatType } from '../wire';

type Body = Record<string, unknown>;
const asBody = (body: unknown): Body => (body && typeof body === 'object' ? (body as Body) : {});
const ids = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);
const asJson = { useProtoFieldName: true } as const;

/** Settings from the environment; a test points the server elsewhere with POST /test/livekit. */
function settingsFromEnv(): LiveKitSettings {
  return {
    url: process.env.VELMOR_LIVEKIT_URL ?? '',
    key: process.env.VELMOR_LIVEKIT_KEY ?? 'velmor-test',
    secret: process.env.VELMOR_LIVEKIT_SECRET ?? '',
  };
}

export default function register({ route, mount, state, realtime }: RouteApi): void {
  const calls = new CallWorld(realtime);
  const world = state.chats;
  const settings = settingsFromEnv();
  calls.inMediaRoom = async (callId, userId) => (settings.url && settings.secret ? inRoom(settings, callId, userId) : undefined);

  realtime.handle('callOffer', (connection, envelope) =>
    envelope.payload.case === 'callOffer'
      ? calls.offer(connection, envelope.payload.value, (reply) => realtime.send(connection, envelope.requestId, reply))
      : null,
  );
  realtime.handle('callAnswer', (connection, envelope) =>
    envelope.payload.case === 'callAnswer' ? calls.answer(connection, envelope.payload.value) : null,
  );
  realtime.handle('callRinging', (connection, envelope) =>
    envelope.payload.case === 'callRinging' ? calls.ringing(connection, envelope.payload.value) : null,
  );
  realtime.handle('callEnd', (connection, envelope) =>
    envelope.payload.case === 'callEnd' ? calls.end(connection, envelope.payload.value) : null,
  );
  realtime.handle('callInvite', (connection, envelope) =>
    envelope.payload.case === 'callInvite' ? calls.invite(connection, envelope.payload.value) : null,
  );
  realtime.handle('callVideo', (connection, envelope) =>
    envelope.payload.case === 'callVideo' ? calls.video(connection, envelope.payload.value) : null,
  );

  /** Off only in tests that play a media server which never heard of a removal. */
  let enforceRemoval = true;

  // Someone taken out of a chat leaves its calls: the media room too, and the token handed out
  // for it is no longer honoured.
  world.leaveHooks.push((chat, userId) => {
    const left = calls.memberLeft(chat.id, userId);
    if (!enforceRemoval || !settings.url) return;
    for (const call of left) void removeFromRoom(settings, call.id, userId);
  });
  const honours = ({ identity, room }: MediaTokenClaims) => {
    const call = calls.calls.get(room);
    return !enforceRemoval || !call || world.isMember(call.chatId, identity);
  };

  mount('/livekit', liveKitProxy('/livekit', () => settings.url, honours));

  /** A media token for the call named with ?call_id=, else for the user's newest one-to-one call of the chat. */
  route('POST', '/v1/calls/:chatId/livekit-token', async ({ session, params, url, req }) => {
    const userId = session!.userId;
    if (!world.isMember(params.chatId, userId)) return apiError(404, 'not_found', 'no such chat');
    const callId = url.searchParams.get('call_id');
    const call = callId ? calls.calls.get(callId) : calls.personalCallOf(params.chatId, userId);
    if (!call || call.ended || call.chatId !== params.chatId) return apiError(410, 'call_ended', 'the call has ended');
    const joined = [...call.participants].filter(([, p]) => p.status === CallParticipantStatus.JOINED).map(([id]) => id);
    if (call.group && !joined.includes(userId) && joined.length >= MAX_GROUP_CALL) {
      return apiError(409, 'call_full', 'the call is full');
    }
    if (!settings.url || !settings.secret) return apiError(503, 'unavailable', 'no media server configured');
    const token = new AccessToken(settings.key, settings.secret, { identity: userId, ttl: '1h' });
    token.addGrant({
      room: call.id,
      roomJoin: true,
      canPublish: true,
      canSubscribe: true,
      canPublishData: true,
      canUpdateOwnMetadata: true,
    });
    const host = req.headers.host ?? '127.0.0.1';
    return json(200, { url: `ws://${host}/livekit`, token: await token.toJwt() });
  });

  route('GET', '/v1/calls/active', ({ session }) =>
    json(200, toJson(ActiveCallsSchema, create(ActiveCallsSchema, { calls: calls.activeFor(session!.userId) }), asJson)),
  );

  /** A chat of type CALL with the caller and the people named. */
  route('POST', '/v1/calls/chats', ({ session, body }) => {
    const userId = session!.userId;
    const others = ids(asBody(body).user_ids).filter((id) => id !== userId);
    if (others.length === 0) return apiError(400, 'invalid_argument', 'user_ids empty');
    if (others.some((id) => !state.users.has(id))) return apiError(404, 'not_found', 'unknown user');
    if (others.length + 1 > MAX_GROUP_CALL) return apiError(409, 'call_full');
    const chat = world.addChat({ type: ChatType.CALL, members: [userId, ...new Set(others)] });
    return json(200, toJson(ChatSchema, world.view(chat, userId), asJson));
  });

  route('POST', '/v1/calls/chats/:chatId/members', ({ session, params, body }) => {
    const userId = session!.userId;
    const chat = world.chats.get(params.chatId);
    if (!chat || chat.type !== ChatType.CALL || !chat.members.includes(userId)) return apiError(404, 'not_found');
    const added = ids(asBody(body).user_ids).filter((id) => !chat.members.includes(id));
    if (added.some((id) => !state.users.has(id))) return apiError(404, 'not_found', 'unknown user');
    if (chat.members.length + added.length > MAX_GROUP_CALL) return apiError(409, 'call_full');
    chat.members.push(...added);
    return json(200, toJson(ChatSchema, world.view(chat, userId), asJson));
  });

  /** {url, key?, secret?} -> the LiveKit server that media tokens are for */
  route('POST', '/test/livekit', ({ body }) => {
    const b = asBody(body);
    if (typeof b.url === 'string') settings.url = b.url;
    if (typeof b.key === 'string') settings.key = b.key;
    if (typeof b.secret === 'string') settings.secret = b.secret;
    return json(204);
  });

  /**
   * {enforce} -> whether a member taken out of a chat is also taken out of its calls' media rooms
   * and its media token refused (false plays a media server that never heard of the removal).
   */
  route('POST', '/test/calls/removal', ({ body }) => {
    enforceRemoval = asBody(body).enforce !== false;
    return json(204);
  });

  /** {count} -> the next `count` call offers reach their callees together, once the last one came in. */
  route('POST', '/test/calls/cross-offers', ({ body }) => {
    const count = Number(asBody(body).count);
    if (!Number.isSafeInteger(count) || count < 1) return apiError(400, 'invalid_argument', 'count');
    calls.holdOffers(count);
    return json(204);
  });
}
