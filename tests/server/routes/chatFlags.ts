// One chat, direct chats, the per-user chat flags and clearing (or deleting) a chat's history.
import { toJson } from '@bufbuild/protobuf';
import type { RouteApi } from '../app';
import { apiError, json, type RouteContext } from '../http';
import { userWorldOf, type ChatUserFlags } from '../userWorld';
import { ChatSchema, ChatType } from '../wire';

const asJson = { useProtoFieldName: true } as const;
type Body = Record<string, unknown>;
const asBody = (body: unknown): Body => (body && typeof body === 'object' ? (body as Body) : {});

/** Flag actions: the body field each reads and how it changes the flags. */
const FLAG_ACTIONS: Record<string, (flags: ChatUserFlags, body: Body, readSeq: number) => string | null> = {
  pin: (flags, body) => {
    if (typeof body.pinned !== 'boolean') return 'pinned';
    flags.pinnedAtMs = body.pinned ? Date.now() : 0;
    return null;
  },
  archive: (flags, body) => {
    if (typeof body.archived !== 'boolean') return 'archived';
    flags.archived = body.archived;
    return null;
  },
  favorite: (flags, body) => {
    if (typeof body.favorite !== 'boolean') return 'favorite';
    flags.favorite = body.favorite;
    return null;
  },
  unread: (flags, body, readSeq) => {
    if (typeof body.unread !== 'boolean') return 'unread';
    flags.markedUnread = body.unread;
    flags.readSeqAtMark = readSeq;
    return null;
  },
  mute: (flags, body) => {
    const until = Number(body.until_ms);
    if (!Number.isSafeInteger(until) || until < 0) return 'until_ms';
    flags.mutedUntilMs = until;
    return null;
  },
};

export default function register({ route, state }: RouteApi): void {
  const world = state.chats;
  const users = userWorldOf(state);

  const memberChat = ({ session, params }: RouteContext) => {
    const chat = world.chats.get(params.chatId);
    return chat && chat.members.includes(session!.userId) ? chat : undefined;
  };

  route('GET', '/v1/chats/:chatId', (ctx) => {
    const chat = memberChat(ctx);
    if (!chat) return apiError(404, 'not_found', 'no such chat');
    return json(200, toJson(ChatSchema, world.view(chat, ctx.session!.userId), asJson));
  });

  route('POST', '/v1/chats/direct', ({ session, body }) => {
    const me = session!.userId;
    const peerId = asBody(body).user_id;
    if (typeof peerId !== 'string' || !state.users.has(peerId)) return apiError(404, 'not_found', 'no such user');
    if (users.blocks.get(peerId)?.has(me)) return apiError(403, 'blocked', 'this user does not take messages from you');
    const existing = [...world.chats.values()].find(
      (chat) => chat.type === ChatType.DIRECT && chat.members.length === 2 && chat.members.includes(me) && chat.members.includes(peerId),
    );
    const chat = existing ?? world.addChat({ type: ChatType.DIRECT, members: [me, peerId] });
    chat.hiddenFor.delete(me);
    return json(200, toJson(ChatSchema, world.view(chat, me), asJson));
  });

  for (const [action, apply] of Object.entries(FLAG_ACTIONS)) {
    route('PUT', `/v1/chats/:chatId/${action}`, (ctx) => {
      const chat = memberChat(ctx);
      if (!chat) return apiError(404, 'not_found', 'no such chat');
      const userId = ctx.session!.userId;
      const flags = users.flagsOf(chat.id, userId);
      const bad = apply(flags, asBody(ctx.body), chat.readBy.get(userId) ?? 0);
      if (bad) return apiError(400, 'invalid_argument', bad);
      return json(200, toJson(ChatSchema, world.view(chat, userId), asJson));
    });
  }

  route('POST', '/v1/chats/:chatId/clear', (ctx) => {
    const chat = memberChat(ctx);
    if (!chat) return apiError(404, 'not_found', 'no such chat');
    const b = asBody(ctx.body);
    const upTo = Number(b.up_to_seq);
    if (!Number.isSafeInteger(upTo) || upTo < 0) return apiError(400, 'invalid_argument', 'up_to_seq');
    const userId = ctx.session!.userId;
    const flags = users.flagsOf(chat.id, userId);
    flags.clearedSeq = Math.max(flags.clearedSeq, Math.min(upTo, world.lastSeq(chat)));
    if (b.hide === true) {
      flags.deleted = true;
      chat.hiddenFor.add(userId);
    }
    return json(200, toJson(ChatSchema, world.view(chat, userId), asJson));
  });
}
