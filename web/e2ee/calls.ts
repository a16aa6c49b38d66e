// The call side of the encryption manager: whether a call runs encrypted (and making the chat's
// group when this side starts it), and one call secret per group epoch for the media engine.
import { E2eeError } from '../session';
import { isEncryptableChat } from './chatKinds';
import type { CallWatch, ManagerCore } from './core';
import { groupIdOf, userIdOfIdentity, utf8Bytes } from './identity';
import { catchUp, knownEncrypted, noteServerGroup } from './receiving';
import { deviceSettled, refusedWithoutDevice } from './withoutDevice';

export interface CallSecret {
  epoch: number;
  secret: Uint8Array;
  /** User ids of the group's members in this epoch: only they are heard and seen with its keys. */
  members?: string[];
}

export type CallRefusedReason = 'insecure' | 'outdated';

/** The call cannot go ahead: it would be unencrypted in an encrypted chat, or a member's device cannot take part. */
export class CallRefused extends Error {
  readonly reason: CallRefusedReason;

  constructor(reason: CallRefusedReason) {
    super(`call refused: ${reason}`);
    this.name = 'CallRefused';
    this.reason = reason;
  }
}

/** Whether the call in this chat will be encrypted; `create` when this side starts it. */
export async function prepareCall(m: ManagerCore, chatId: string, create: boolean): Promise<boolean> {
  const chat = m.deps.chat(chatId);
  if (m.deps.workAccount || !chat || !isEncryptableChat(chat.type)) return false;
  const s = m.state;
  // A device being opened decides the call: starting it before would make it unencrypted.
  if (!m.ready) await deviceSettled(m);
  if (!m.ready) {
    if (await refusedWithoutDevice(m, chatId)) throw new CallRefused('insecure');
    return false;
  }
  if (s.server !== true) await m.start();
  if (s.server === null) throw new E2eeError('end-to-end encryption state unknown');
  // A chat this device knows to be encrypted never has a plain call, with or without its group.
  const encrypted = () => m.sealed(chatId) || knownEncrypted(m, chatId);
  if (s.server === false) {
    if (encrypted()) throw new CallRefused('insecure');
    return false;
  }
  return m.locked(chatId, async () => {
    const groupId = groupIdOf(chatId);
    if (await m.atomic((d) => d.hasGroup(groupId))) {
      // Placing or answering: a change of members is in the group before the call takes its key.
      await m.sendGroup(chatId);
      return true;
    }
    const state = await m.deps.api.chatState(chatId, s.required);
    if (!state) {
      if (encrypted()) throw new CallRefused('insecure');
      return false;
    }
    if (state.exists) {
      noteServerGroup(m, chatId);
      if (await m.join(chatId)) return true;
      throw new CallRefused('insecure');
    }
    if (!create) throw new CallRefused('insecure');
    const others = state.missing.filter((d) => d.deviceId !== m.myDeviceId());
    if (state.unreadyUsers.length > 0 || others.length === 0) throw new CallRefused('outdated');
    const created = await m.createGroup(chatId, others);
    if (created === 'yes' || (created === 'lost' && (await m.join(chatId)))) return true;
    throw new CallRefused('insecure');
  });
}

/** Streams the call's secret: now, and again after every epoch change; unsubscribes with the returned function. */
export function watchCall(m: ManagerCore, chatId: string, callId: string, fn: (secret: CallSecret) => void): () => void {
  const watch: CallWatch = { callId, epoch: null, fn };
  m.state.calls.set(chatId, watch);
  m.quietly(
    m.locked(chatId, async () => {
      await m.drain(chatId);
      await emitCallSecret(m, chatId);
    }),
    `call secret ${chatId}`,
  );
  return () => {
    if (m.state.calls.get(chatId) === watch) m.state.calls.delete(chatId);
  };
}

/**
 * A call peer already sends with an epoch this device does not hold: fetch what the server holds
 * beyond the chat's cursor now rather than wait for it to be pushed (the new epoch's secret then
 * reaches the call as usual).
 */
export async function catchUpCall(m: ManagerCore, chatId: string): Promise<void> {
  if (m.ready) await catchUp(m, chatId, true);
}

export function epochChanged(m: ManagerCore, chatId: string): void {
  if (m.state.calls.has(chatId)) void emitCallSecret(m, chatId);
}

async function emitCallSecret(m: ManagerCore, chatId: string): Promise<void> {
  const watch = m.state.calls.get(chatId);
  if (!watch) return;
  try {
    const groupId = groupIdOf(chatId);
    const secret = await m.atomic((d) => {
      if (!d.hasGroup(groupId)) return null;
      const members = d.members(groupId).map((leaf) => userIdOfIdentity(leaf.identity) ?? '');
      return { ...d.callSecret(groupId, utf8Bytes(watch.callId)), members: [...new Set(members)].filter(Boolean) };
    });
    if (!secret || m.state.calls.get(chatId) !== watch) return;
    if (watch.epoch !== null && secret.epoch <= watch.epoch) return;
    watch.epoch = secret.epoch;
    watch.fn(secret);
  } catch (error) {
    m.deps.log('call secret', error);
  }
}
