// Test controls for the messaging engine's push handlers: read and delivered marks that another
// member's device sets, and a member taken out of a chat, each pushed the way the server pushes it.
import type { RouteApi } from '../app';
import { apiError, json } from '../http';

type Body = Record<string, unknown>;
const asBody = (body: unknown): Body => (body && typeof body === 'object' ? (body as Body) : {});
const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export default function register({ route, state, realtime }: RouteApi): void {
  const world = state.chats;

  /**
   * {chat_id, user_id, read_seq?, delivered_seq?} -> raises that member's marks as one of their
   * devices would; a raised read mark is pushed to every member, a delivered mark to the others.
   */
  route('POST', '/test/marks', ({ body }) => {
    const b = asBody(body);
    const chat = world.chats.get(text(b.chat_id));
    const userId = text(b.user_id);
    if (!chat || !chat.members.includes(userId)) return apiError(404, 'not_found', 'no such member');
    if (b.read_seq !== undefined) {
      const seq = Number(b.read_seq);
      if (world.raiseMark(chat, 'read', userId, seq)) {
        realtime.push(chat.members, { case: 'messageRead', value: { chatId: chat.id, lastReadSeq: BigInt(seq), userId } });
      }
    }
    if (b.delivered_seq !== undefined) {
      const seq = Number(b.delivered_seq);
      if (world.raiseMark(chat, 'delivered', userId, seq)) {
        realtime.push(chat.members.filter((m) => m !== userId), {
          case: 'messageDelivered',
          value: { chatId: chat.id, lastDeliveredSeq: BigInt(seq), userId },
        });
      }
    }
    return json(204);
  });

  /** {chat_id, user_id, deleted?} -> takes the member out and pushes them the membership change */
  route('POST', '/test/remove-member', ({ body }) => {
    const b = asBody(body);
    const chat = world.chats.get(text(b.chat_id));
    const userId = text(b.user_id);
    if (!chat || !chat.members.includes(userId)) return apiError(404, 'not_found', 'no such member');
    world.removeMember(chat, userId);
    realtime.push([userId], { case: 'chatMembership', value: { chatId: chat.id, member: false, deleted: b.deleted === true } });
    return json(204);
  });
}
