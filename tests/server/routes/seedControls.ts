// Test controls for large worlds and per-user state: many direct chats with their messages in one
// call, chat flags and contacts set directly. Under /test/ only.
import type { RouteApi } from '../app';
import { apiError, json } from '../http';
import { userWorldOf } from '../userWorld';
import { ChatType } from '../wire';

type Body = Record<string, unknown>;
const asBody = (body: unknown): Body => (body && typeof body === 'object' ? (body as Body) : {});
const MAX_SEED_CHATS = 5_000;
const MAX_SEED_MESSAGES = 200;
const MINUTE = 60_000;

export default function register({ route, state }: RouteApi): void {
  const world = userWorldOf(state);
  const encoder = new TextEncoder();

  /**
   * {user_id, count, messages_per_chat?, prefix?, read?} -> {chat_ids, peer_ids}: `count` direct
   * chats of the user, each with a new person "<prefix> N" and messages from both sides. Chat 0 is
   * the most recent, chat N a minute older than chat N-1; the last message of each chat is the
   * peer's "<prefix> N says hello", unread unless `read` is true.
   */
  route('POST', '/test/seed-chats', ({ body }) => {
    const b = asBody(body);
    const userId = typeof b.user_id === 'string' ? b.user_id : '';
    const count = Number(b.count ?? 0);
    const perChat = Number(b.messages_per_chat ?? 1);
    const prefix = typeof b.prefix === 'string' ? b.prefix : 'Peer';
    if (!state.users.has(userId)) return apiError(404, 'not_found', 'no such user');
    if (!Number.isInteger(count) || count < 0 || count > MAX_SEED_CHATS) return apiError(400, 'invalid_argument', 'count');
    if (!Number.isInteger(perChat) || perChat < 1 || perChat > MAX_SEED_MESSAGES) return apiError(400, 'invalid_argument', 'messages_per_chat');
    const now = Date.now();
    const chatIds: string[] = [];
    const peerIds: string[] = [];
    for (let c = 0; c < count; c++) {
      const name = `${prefix} ${c}`;
      const peer = state.addUser({ name, username: `${prefix.toLowerCase()}_${c}`, phone: `+99670${String(c).padStart(7, '0')}` });
      const chat = state.chats.addChat({ type: ChatType.DIRECT, members: [userId, peer.id] });
      const newest = now - c * MINUTE;
      chat.createdAtMs = newest - perChat * 1000;
      for (let m = 0; m < perChat; m++) {
        const last = m === perChat - 1;
        const sender = last || m % 2 === 1 ? peer.id : userId;
        const text = last ? `${name} says hello` : `message ${m + 1} in chat ${c}`;
        const { message } = state.chats.addMessage({ chatId: chat.id, senderId: sender, content: encoder.encode(text) });
        message.createdAtMs = BigInt(newest - (perChat - 1 - m) * 1000);
      }
      chat.readBy.set(userId, b.read === true ? perChat : perChat - 1);
      chatIds.push(chat.id);
      peerIds.push(peer.id);
    }
    return json(200, { chat_ids: chatIds, peer_ids: peerIds });
  });

  /** {chat_id, user_id, pinned_at_ms?, muted_until_ms?, archived?, favorite?, marked_unread?} */
  route('POST', '/test/chat-flags', ({ body }) => {
    const b = asBody(body);
    const chatId = typeof b.chat_id === 'string' ? b.chat_id : '';
    const userId = typeof b.user_id === 'string' ? b.user_id : '';
    if (!state.chats.isMember(chatId, userId)) return apiError(404, 'not_found', 'not a member of that chat');
    const flags = world.flagsOf(chatId, userId);
    if (typeof b.pinned_at_ms === 'number') flags.pinnedAtMs = b.pinned_at_ms;
    if (typeof b.muted_until_ms === 'number') flags.mutedUntilMs = b.muted_until_ms;
    if (typeof b.archived === 'boolean') flags.archived = b.archived;
    if (typeof b.favorite === 'boolean') flags.favorite = b.favorite;
    if (typeof b.marked_unread === 'boolean') flags.markedUnread = b.marked_unread;
    return json(204);
  });

  /** {user_id, contacts: [{name, phone, user_id?}]} -> replaces the user's contacts */
  route('POST', '/test/contacts', ({ body }) => {
    const b = asBody(body);
    const userId = typeof b.user_id === 'string' ? b.user_id : '';
    if (!state.users.has(userId)) return apiError(404, 'not_found', 'no such user');
    const list = Array.isArray(b.contacts) ? b.contacts.map(asBody) : [];
    world.contacts.set(
      userId,
      list.map((c) => ({
        name: typeof c.name === 'string' ? c.name : '',
        phone: typeof c.phone === 'string' ? c.phone : '',
        ...(typeof c.user_id === 'string' ? { userId: c.user_id } : {}),
      })),
    );
    return json(204);
  });
}
