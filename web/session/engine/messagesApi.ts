// REST reads and writes of the messaging engine: the chat list, message pages, read marks and
// the REST form of a send.
import { ApiClient, decodeJson, withTimeLimit } from '../api';
import {
  ChatListSchema,
  MessageSchema,
  SyncResult_ChatDiffSchema,
  type Chat,
  type Message,
  type SyncResult_ChatDiff,
} from '../realtime';

export const PAGE_SIZE = 50;

export async function fetchChats(): Promise<Chat[]> {
  const body = await ApiClient.get('/v1/chats');
  return decodeJson(ChatListSchema, body ?? {}).chats;
}

const chatPath = (chatId: string) => `/v1/chats/${encodeURIComponent(chatId)}`;

/**
 * The rows of the chat asked for. A row that names another chat is dropped wherever server rows
 * are merged: it would show in this chat while the encryption checks read the other one.
 */
export function ofChat(chatId: string, rows: Message[]): Message[] {
  return rows.every((row) => row.chatId === chatId) ? rows : rows.filter((row) => row.chatId === chatId);
}

/** The rows below `beforeSeq`, at most `limit` of them; only those of the chat asked for. */
export async function fetchMessages(chatId: string, beforeSeq: number, limit = PAGE_SIZE): Promise<SyncResult_ChatDiff> {
  const body = await ApiClient.get(`${chatPath(chatId)}/messages?before_seq=${beforeSeq}&limit=${limit}`);
  const page = decodeJson(SyncResult_ChatDiffSchema, body ?? {});
  page.messages = ofChat(chatId, page.messages);
  page.changed = ofChat(chatId, page.changed);
  return page;
}

export async function fetchMessage(chatId: string, seq: number): Promise<Message | null> {
  const page = await fetchMessages(chatId, seq + 1, 1);
  return page.messages.find((m) => Number(m.seq) === seq) ?? null;
}

/** The read-mark fallback while the socket is down. */
export async function postRead(chatId: string, seq: number): Promise<void> {
  await ApiClient.post(`${chatPath(chatId)}/messages/read`, { last_read_seq: String(seq) });
}

/**
 * The REST send of a message; the body's fields follow the server's snake_case form. It gives up
 * when a realtime request would (a `TimeoutError`): sends of a chat go one after the other, and a
 * hung request must not hold every later one.
 */
export async function postMessage(chatId: string, body: Record<string, unknown>): Promise<Message> {
  const answer = await withTimeLimit((signal) => ApiClient.post(`${chatPath(chatId)}/messages`, body, { signal }));
  return decodeJson(MessageSchema, answer ?? {});
}
