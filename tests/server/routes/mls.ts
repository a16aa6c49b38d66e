// The MLS delivery calls under /v1/: the device and its key packages, groups and welcomes of the
// caller's device, and per chat the group state, the group info, key package claims and commits.
// Commits become MLS_COMMIT rows of the chat, in the chat's message order.
import type { RouteApi } from '../app';
import type { FakeChat } from '../chats';
import { apiError, json, type Reply, type RouteContext } from '../http';
import { isEncryptable } from '../mls';
import { ContentType } from '../wire';

const WELCOME_PAGE = 50;

const bytesOf = (value: unknown): Uint8Array | null =>
  typeof value === 'string' ? new Uint8Array(Buffer.from(value, 'base64')) : null;
const base64 = (bytes: Uint8Array) => Buffer.from(bytes).toString('base64');
const textList = (value: unknown): string[] | null =>
  Array.isArray(value) && value.every((v) => typeof v === 'string') ? (value as string[]) : null;
const field = (body: unknown, name: string): unknown => (body && typeof body === 'object' ? (body as Record<string, unknown>)[name] : undefined);

export default function register({ route, state, realtime }: RouteApi): void {
  const mls = state.mls;
  const world = state.chats;

  /** Runs the handler only while MLS is on; otherwise the server has no such call. */
  const withMls = (handler: (ctx: RouteContext) => Reply) => (ctx: RouteContext) =>
    mls.enabled ? handler(ctx) : apiError(404, 'not_found', 'no end-to-end encryption on this server');

  /** Runs the handler with the caller's encryptable chat (MLS on), or answers the refusal. */
  const withChat = (handler: (ctx: RouteContext, chat: FakeChat) => Reply) =>
    withMls((ctx) => {
      const chat = world.chats.get(ctx.params.chatId);
      if (!chat || !chat.members.includes(ctx.session!.userId)) return apiError(404, 'not_found', 'no such chat');
      if (!isEncryptable(chat)) return apiError(400, 'not_encrypted', 'this chat is never encrypted');
      return handler(ctx, chat);
    });

  route('GET', '/v1/app/update', () => json(200, { e2e_required: mls.enabled && mls.e2eRequired }));

  route(
    'PUT',
    '/v1/mls/device',
    withMls(({ session, body }) => {
      const key = bytesOf(field(body, 'signature_key'));
      if (!key || key.length === 0) return apiError(400, 'invalid_argument', 'signature_key');
      return json(200, { key_packages: mls.registerDevice(session!.userId, session!.deviceId, key) });
    }),
  );

  route(
    'POST',
    '/v1/mls/key-packages',
    withMls(({ session, body }) => {
      const list = textList(field(body, 'key_packages'));
      if (!list) return apiError(400, 'invalid_argument', 'key_packages');
      const device = mls.devices.get(session!.deviceId);
      if (!device || device.userId !== session!.userId) return apiError(412, 'device_not_registered', 'publish the device first');
      try {
        mls.addKeyPackages(device.deviceId, list.map((p) => bytesOf(p)!));
      } catch (error) {
        return apiError(400, 'invalid_argument', `key package: ${String(error)}`);
      }
      return json(204);
    }),
  );

  route(
    'GET',
    '/v1/mls/groups',
    withMls(({ session }) => {
      const groups = world
        .chatsOf(session!.userId)
        .map((chat) => mls.groups.get(chat.id))
        .filter((g) => g !== undefined)
        .map((g) => ({ chat_id: g.chatId, member: g.members.has(session!.deviceId) }));
      return json(200, { groups });
    }),
  );

  route(
    'GET',
    '/v1/mls/welcomes',
    withMls(({ session, url }) => {
      const chatId = url.searchParams.get('chat_id') ?? undefined;
      const all = mls.welcomesOf(session!.deviceId, chatId);
      const welcomes = all.slice(0, WELCOME_PAGE).map((w) => ({ id: w.id, chat_id: w.chatId, epoch: w.epoch, welcome: base64(w.welcome) }));
      return json(200, all.length > WELCOME_PAGE ? { welcomes, more: true } : { welcomes });
    }),
  );

  route(
    'DELETE',
    '/v1/mls/welcomes/:id',
    withMls(({ session, params }) =>
      mls.deleteWelcome(session!.deviceId, params.id) ? json(204) : apiError(404, 'not_found', 'no such welcome'),
    ),
  );

  route(
    'GET',
    '/v1/chats/:chatId/mls',
    withChat((_ctx, chat) => json(200, mls.chatState(chat))),
  );

  route(
    'GET',
    '/v1/chats/:chatId/mls/group-info',
    withChat((_ctx, chat) => {
      const group = mls.groups.get(chat.id);
      return group ? json(200, { group_info: base64(group.groupInfo) }) : apiError(404, 'not_found', 'the chat has no group');
    }),
  );

  route(
    'POST',
    '/v1/chats/:chatId/mls/claim',
    withChat((ctx, chat) => {
      const ids = textList(field(ctx.body, 'device_ids'));
      if (!ids) return apiError(400, 'invalid_argument', 'device_ids');
      const key_packages = mls.claim(chat, ids).map((p) => ({ device_id: p.deviceId, key_package: base64(p.keyPackage) }));
      return json(200, { key_packages });
    }),
  );

  route(
    'POST',
    '/v1/chats/:chatId/mls/commit',
    withChat((ctx, chat) => {
      const body = ctx.body;
      const commit = bytesOf(field(body, 'commit'));
      const groupInfo = bytesOf(field(body, 'group_info'));
      const welcome = field(body, 'welcome') === undefined ? undefined : bytesOf(field(body, 'welcome'));
      const added = textList(field(body, 'added') ?? []);
      const removed = textList(field(body, 'removed') ?? []);
      if (!commit || !groupInfo || welcome === null || !added || !removed) return apiError(400, 'invalid_argument', 'commit body');
      const session = ctx.session!;
      const outcome = mls.commit(chat, { userId: session.userId, deviceId: session.deviceId }, {
        commit,
        groupInfo,
        ...(welcome ? { welcome } : {}),
        added,
        removed,
      });
      if (!outcome.ok) return apiError(outcome.status, outcome.code, outcome.message);
      const { message } = world.addMessage({
        chatId: chat.id,
        senderId: session.userId,
        content: commit,
        contentType: ContentType.MLS_COMMIT,
      });
      realtime.push(chat.members, { case: 'messageNew', value: { message } });
      for (const w of outcome.welcomes) {
        const device = mls.devices.get(w.deviceId);
        if (device) realtime.push([device.userId], { case: 'mlsWelcome', value: { deviceId: w.deviceId, chatId: w.chatId } });
      }
      return json(200, { seq: message.seq.toString() });
    }),
  );
}
