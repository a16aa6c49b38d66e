// Test controls of the MLS delivery service and of chat membership (under /test/ only).
import type { RouteApi } from '../app';
import { apiError, json } from '../http';

export default function register({ route, state, realtime }: RouteApi): void {
  const mls = state.mls;

  /** Turns the server's MLS on or off and says whether it demands encryption. */
  route('POST', '/test/mls', ({ body }) => {
    const o = (body ?? {}) as { enabled?: unknown; e2e_required?: unknown };
    if (typeof o.enabled === 'boolean') mls.enabled = o.enabled;
    if (typeof o.e2e_required === 'boolean') mls.e2eRequired = o.e2e_required;
    return json(200, { enabled: mls.enabled, e2e_required: mls.e2eRequired });
  });

  /** What the delivery service holds for a chat: its group and the devices of its members. */
  route('GET', '/test/mls/chats/:chatId', ({ params }) => {
    const chat = state.chats.chats.get(params.chatId);
    if (!chat) return apiError(404, 'not_found', 'no such chat');
    const group = mls.groups.get(chat.id);
    const devices = [...mls.devices.values()]
      .filter((d) => chat.members.includes(d.userId))
      .map((d) => ({ device_id: d.deviceId, user_id: d.userId, key_packages: d.keyPackages.length }));
    return json(200, {
      group: group ? { epoch: group.epoch, members: [...group.members].sort() } : null,
      devices,
      welcomes: mls.welcomes.filter((w) => w.chatId === chat.id).length,
    });
  });

  /** Adds or removes members of a chat, as an administrator would: the user hears of it, the others' devices too. */
  route('POST', '/test/chat-members', ({ body }) => {
    const o = (body ?? {}) as { chat_id?: unknown; add?: unknown; remove?: unknown };
    const chat = typeof o.chat_id === 'string' ? state.chats.chats.get(o.chat_id) : undefined;
    if (!chat) return apiError(404, 'not_found', 'no such chat');
    const add = Array.isArray(o.add) ? o.add.filter((v): v is string => typeof v === 'string') : [];
    const remove = Array.isArray(o.remove) ? o.remove.filter((v): v is string => typeof v === 'string') : [];
    for (const userId of remove) state.chats.removeMember(chat, userId);
    chat.members.push(...add.filter((m) => !chat.members.includes(m)));
    for (const userId of remove) realtime.push([userId], { case: 'chatMembership', value: { chatId: chat.id, member: false } });
    for (const userId of add) realtime.push([userId], { case: 'chatMembership', value: { chatId: chat.id, member: true } });
    realtime.push(
      chat.members.filter((m) => !add.includes(m)),
      { case: 'mlsChanged', value: { chatId: chat.id } },
    );
    return json(200, { members: chat.members });
  });
}
