// Realtime requests on single messages beyond edit, delete and reactions: poll votes with their
// full results, and pins with the chat's pins version. Both are pushed to the members' other
// sockets.
import { create } from '@bufbuild/protobuf';
import type { RouteApi } from '../app';
import type { FakeChat } from '../chats';
import type { Connection, PayloadInit, Realtime } from '../realtime';
import { ContentType, PollResultsSchema, type Envelope, type Message } from '../wire';

const errorReply = (code: string, message = ''): PayloadInit => ({ case: 'error', value: { code, message } });

function target(rt: Realtime, connection: Connection, chatId: string, seq: bigint): { chat: FakeChat; message: Message } | null {
  const world = rt.state.chats;
  if (!world.isMember(chatId, connection.session.userId)) return null;
  const chat = world.chats.get(chatId)!;
  const message = chat.messages.find((m) => m.seq === seq && !m.deleted);
  return message ? { chat, message } : null;
}

function optionCount(message: Message): number {
  try {
    const poll = JSON.parse(new TextDecoder().decode(message.content)) as { options?: unknown };
    return Array.isArray(poll.options) ? poll.options.length : 0;
  } catch {
    return 0;
  }
}

export function pollVote(rt: Realtime, connection: Connection, envelope: Envelope): PayloadInit | null {
  if (envelope.payload.case !== 'pollVote') return null;
  const request = envelope.payload.value;
  const found = target(rt, connection, request.chatId, request.seq);
  if (!found) return errorReply('not_found');
  const { chat, message } = found;
  if (message.contentType !== ContentType.POLL) return errorReply('invalid_argument', 'not a poll');
  const count = optionCount(message);
  const options = [...new Set(request.options)].sort((a, b) => a - b);
  if (options.some((o) => !Number.isInteger(o) || o < 0 || o >= count)) return errorReply('invalid_argument', 'no such option');
  const userId = connection.session.userId;
  const votes = (message.poll?.votes ?? []).filter((v) => v.userId !== userId);
  if (options.length > 0) votes.push({ $typeName: 'messenger.v1.PollResults.Vote', userId, options });
  message.poll = create(PollResultsSchema, { votes, version: (message.poll?.version ?? 0n) + 1n });
  rt.state.chats.touch(chat, Number(message.seq));
  rt.push(
    chat.members,
    { case: 'pollVote', value: { chatId: chat.id, seq: message.seq, options, userId, results: message.poll } },
    { skip: connection },
  );
  return { case: 'ack', value: {} };
}

export function messagePin(rt: Realtime, connection: Connection, envelope: Envelope): PayloadInit | null {
  if (envelope.payload.case !== 'messagePin') return null;
  const request = envelope.payload.value;
  const found = target(rt, connection, request.chatId, request.seq);
  if (!found) return errorReply('not_found');
  const { chat } = found;
  const seq = Number(request.seq);
  const others = chat.pinnedSeqs.filter((s) => s !== seq);
  chat.pinnedSeqs = request.pinned ? [...others, seq].sort((a, b) => a - b) : others;
  chat.pinsVersion += 1;
  const pin: PayloadInit = {
    case: 'messagePin',
    value: {
      chatId: chat.id,
      seq: request.seq,
      pinned: request.pinned,
      userId: connection.session.userId,
      pinnedSeqs: chat.pinnedSeqs.map(BigInt),
      version: BigInt(chat.pinsVersion),
    },
  };
  rt.push(chat.members, pin, { skip: connection });
  return pin;
}

export default function register({ realtime }: RouteApi): void {
  realtime.handle('pollVote', (connection, envelope) => pollVote(realtime, connection, envelope));
  realtime.handle('messagePin', (connection, envelope) => messagePin(realtime, connection, envelope));
}
