// The secret of a call for the media engine: one per epoch of the chat's group, handed to the
// call's watcher now and again after every epoch change. The parts that move a group to a new
// epoch (joining, processing, commits, re-checks) tell it here.
import type { ManagerCore } from './core';
import { groupIdOf, userIdOfIdentity, utf8Bytes } from './identity';

export function epochChanged(m: ManagerCore, chatId: string): void {
  if (m.state.chats.peek(chatId)?.call) void emitCallSecret(m, chatId);
}

export async function emitCallSecret(m: ManagerCore, chatId: string): Promise<void> {
  const watch = m.state.chats.peek(chatId)?.call;
  if (!watch) return;
  try {
    const groupId = groupIdOf(chatId);
    const secret = await m.atomic((d) => {
      if (!d.hasGroup(groupId)) return null;
      const members = d.members(groupId).map((leaf) => userIdOfIdentity(leaf.identity) ?? '');
      return { ...d.callSecret(groupId, utf8Bytes(watch.callId)), members: [...new Set(members)].filter(Boolean) };
    });
    if (!secret || m.state.chats.peek(chatId)?.call !== watch) return;
    if (watch.epoch !== null && secret.epoch <= watch.epoch) return;
    watch.epoch = secret.epoch;
    watch.fn(secret);
  } catch (error) {
    m.deps.log('call secret', error);
  }
}
