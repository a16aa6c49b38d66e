// REST calls on /v1/chats: one chat, a new direct chat, the per-user chat flags and clearing.
import { ApiClient, ChatSchema, decodeJson, type Chat } from '../../session';
import { MUTE_FOREVER_MS } from './chatRules';

export { fetchChats } from '../../session';

export type ChatFlag = 'pin' | 'archive' | 'favorite' | 'unread' | 'mute';

const chatPath = (chatId: string) => `/v1/chats/${encodeURIComponent(chatId)}`;

export async function fetchChat(chatId: string): Promise<Chat> {
  return decodeJson(ChatSchema, (await ApiClient.get(chatPath(chatId))) ?? {});
}

export async function createDirectChat(userId: string): Promise<Chat> {
  return decodeJson(ChatSchema, (await ApiClient.post('/v1/chats/direct', { user_id: userId })) ?? {});
}

export function flagBody(action: ChatFlag, on: boolean, until: number = MUTE_FOREVER_MS): Record<string, unknown> {
  switch (action) {
    case 'pin':
      return { pinned: on };
    case 'archive':
      return { archived: on };
    case 'favorite':
      return { favorite: on };
    case 'unread':
      return { unread: on };
    case 'mute':
      return { until_ms: on ? until : 0 };
  }
}

/** Sets one flag; answers the chat when the server sent it back. */
export async function setChatFlag(chatId: string, action: ChatFlag, on: boolean, until: number = MUTE_FOREVER_MS): Promise<Chat | undefined> {
  const body = await ApiClient.put(`${chatPath(chatId)}/${action}`, flagBody(action, on, until));
  if (!body || typeof body !== 'object' || !('id' in body)) return undefined;
  return decodeJson(ChatSchema, body);
}

/** Clears the history up to `upToSeq` for this user; `hide` also removes the chat from the list. */
export async function clearChat(chatId: string, upToSeq: bigint, hide: boolean): Promise<Chat> {
  const body = await ApiClient.post(`${chatPath(chatId)}/clear`, { up_to_seq: String(upToSeq), hide });
  return decodeJson(ChatSchema, body ?? {});
}
