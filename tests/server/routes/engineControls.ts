// Test controls for the messaging engine: read and delivered marks that another member's device
// sets and a member taken out of a chat, each pushed the way the server pushes it; and a steady
// stream of new messages for the benchmark.
import type { RouteApi } from '../app';
import { apiError, json } from '../http';

type Body = Record<string, unknown>;
const asBody = (body: unknown): Body => (body && typeof body === 'object' ? (body as Body) : {});
const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export default function register({ route, state, realtime }: RouteApi): void {
  const world = state.chats;
  const stream = { sent: 0, total: 0, timer: null as ReturnType<typeof setInterval> | null };

  /**
   * {chat_id, user_id, seq} -> the server's history of the chat for that member starts after seq:
   * no row at or below it is served to them any more. The member is told to sync.
   */
  route('POST', '/test/history-start', ({ body }) => {
    const b = asBody(body);
    const chat = world.chats.get(text(b.chat_id));
    const userId = text(b.user_id);
    if (!chat || !chat.members.includes(userId)) return apiError(404, 'not_found', 'no such member');
    chat.historyStartFor.set(userId, Number(b.seq ?? 0));
    realtime.push([userId], { case: 'syncRequired', value: {} });
    return json(204);
  });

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

  /**
   * {chat_ids, sender_id, schedule: [an index into chat_ids per message], per_second} -> stores and
   * pushes those messages at that steady rate, in the background; GET answers {sent, total}.
   */
  route('POST', '/test/push-stream', ({ body }) => {
    const b = asBody(body);
    const chatIds = Array.isArray(b.chat_ids) ? (b.chat_ids as string[]) : [];
    const schedule = Array.isArray(b.schedule) ? (b.schedule as number[]) : [];
    const senderId = text(b.sender_id);
    const perTick = Math.max(1, Number(b.per_second ?? 1_000) / 50);
    if (chatIds.some((id) => !world.isMember(id, senderId))) return apiError(404, 'not_found', 'sender is not in every chat');
    if (stream.timer) clearInterval(stream.timer);
    Object.assign(stream, { sent: 0, total: schedule.length });
    let due = 0;
    stream.timer = setInterval(() => {
      for (due += perTick; due >= 1 && stream.sent < stream.total; due -= 1) {
        const chat = world.chats.get(chatIds[schedule[stream.sent]])!;
        const { message } = world.addMessage({ chatId: chat.id, senderId, content: new TextEncoder().encode(`stream ${stream.sent}`) });
        realtime.push(chat.members.filter((m) => m !== senderId), { case: 'messageNew', value: { message } });
        stream.sent += 1;
      }
      if (stream.sent >= stream.total && stream.timer) {
        clearInterval(stream.timer);
        stream.timer = null;
      }
    }, 20);
    return json(204);
  });

  route('GET', '/test/push-stream', () => json(200, { sent: stream.sent, total: stream.total }));
}
