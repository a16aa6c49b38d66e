// The call side of the encryption manager: whether a call runs encrypted (and making the chat's
// group when this side starts it), and watching a call's secret (callSecrets.ts) for the media engine.
import { emitCallSecret } from './callSecrets';
import { sendGroup } from './commits';
import type { CallWatch, ManagerCore } from './core';
import { drain } from './processing';
import { start } from './publishing';
import { catchUp } from './receiveQueue';
import { encryptedSend } from './sendSteps';
import { deviceSettled } from './withoutDevice';

export { CallRefused, type CallRefusedReason } from './sendSteps';

export interface CallSecret {
  epoch: number;
  secret: Uint8Array;
  /** User ids of the group's members in this epoch: only they are heard and seen with its keys. */
  members?: string[];
}

/**
 * Whether the call in this chat will be encrypted; `create` when this side starts it. The send
 * policy decides, as for a message; a call that cannot be encrypted where it must be throws
 * `CallRefused`.
 */
export async function prepareCall(m: ManagerCore, chatId: string, create: boolean): Promise<boolean> {
  const purpose = create ? 'placeCall' : 'answerCall';
  // A device being opened decides the call: starting it before would make it unencrypted.
  if (!m.ready) await deviceSettled(m);
  // The server's MLS support is asked again for a call, also when it once said no.
  if (m.ready && m.state.server !== true) await start(m);
  if (!(await encryptedSend(m, chatId, purpose))) return false;
  return m.locked(chatId, async () => (await sendGroup(m, chatId, purpose)) !== null);
}

/** Streams the call's secret: now, and again after every epoch change; unsubscribes with the returned function. */
export function watchCall(m: ManagerCore, chatId: string, callId: string, fn: (secret: CallSecret) => void): () => void {
  const watch: CallWatch = { callId, epoch: null, fn };
  m.state.chats.of(chatId).call = watch;
  m.quietly(
    m.locked(chatId, async () => {
      await drain(m, chatId);
      await emitCallSecret(m, chatId);
    }),
    `call secret ${chatId}`,
  );
  return () => {
    const record = m.state.chats.peek(chatId);
    if (record?.call === watch) record.call = undefined;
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
