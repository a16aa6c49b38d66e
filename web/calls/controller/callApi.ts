// The REST calls of the call feature and the media server address rule.
import {
  ActiveCallsSchema,
  ApiClient,
  ApiError,
  ChatSchema,
  ChatsStore,
  decodeJson,
  type CallParticipants,
  type Chat,
} from '../../session';

export interface LiveKitAccess {
  url: string;
  token: string;
}

/** A media room token for the chat's call, named by its id when given. */
export async function requestLiveKitToken(chatId: string, callId?: string): Promise<LiveKitAccess> {
  const query = callId ? `?call_id=${encodeURIComponent(callId)}` : '';
  const body = (await ApiClient.post(`/v1/calls/${encodeURIComponent(chatId)}/livekit-token${query}`, undefined)) as
    | { url?: unknown; token?: unknown }
    | undefined;
  const url = typeof body?.url === 'string' ? body.url : '';
  const token = typeof body?.token === 'string' ? body.token : '';
  if (!url || !token) throw new ApiError(502, 'bad_response', 'media token answer without url or token');
  return { url, token };
}

export async function fetchActiveCalls(): Promise<CallParticipants[]> {
  return decodeJson(ActiveCallsSchema, (await ApiClient.get('/v1/calls/active')) ?? {}).calls;
}

/** A new chat of type CALL with the user and these people. */
export async function createCallChat(userIds: string[]): Promise<Chat> {
  return decodeJson(ChatSchema, (await ApiClient.post('/v1/calls/chats', { user_ids: userIds })) ?? {});
}

export async function addCallChatMembers(chatId: string, userIds: string[]): Promise<Chat> {
  const body = await ApiClient.post(`/v1/calls/chats/${encodeURIComponent(chatId)}/members`, { user_ids: userIds });
  return decodeJson(ChatSchema, body ?? {});
}

/** Loads a chat the store does not hold yet. */
export async function ensureChat(chatId: string): Promise<void> {
  if (ChatsStore.getChat(chatId)) return;
  const chat = decodeJson(ChatSchema, (await ApiClient.get(`/v1/chats/${encodeURIComponent(chatId)}`)) ?? {});
  if (chat.id) ChatsStore.upsert(chat);
}

/** The users that an `ApiError` (codes `blocked`, `outdated`) names in its message, comma-separated. */
export function blockedUserIds(error: unknown): string[] {
  if (!(error instanceof ApiError) || error.message === error.code) return [];
  return error.message
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

/**
 * The media server address to connect to. A page served by the messaging server itself (no API
 * base) reaches the media server through its own host under /livekit, as does a work account whose
 * server hands out another host's /livekit address.
 */
export function rewriteLiveKitUrl(url: string, location: { protocol: string; host: string }, apiBase: string, work: boolean): string {
  if (apiBase !== '' && !work) return url;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return url;
  }
  if (parsed.pathname.replace(/\/$/, '') !== '/livekit') return url;
  if (work) {
    try {
      if (parsed.host === new URL(apiBase).host) return url;
    } catch {
      // an unparsable API base is skipped
    }
  }
  return `${location.protocol === 'https:' ? 'wss:' : 'ws:'}//${location.host}/livekit`;
}
