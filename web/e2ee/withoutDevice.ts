// What the page may do with an encryptable chat while no device is open in this tab: whether a
// message or call there must not go out in plaintext, and waiting for a device being opened.
import type { ManagerCore } from './core';
import { knownEncrypted, noteServerGroup } from './receiving';

/**
 * Device statuses in which this tab cannot tell which chats are encrypted: the device is not open
 * here yet (or being opened), or another tab holds it. Nothing goes out in plaintext then: the send
 * waits for the connection that follows the device, or is refused as not ready.
 */
const UNDECIDED: ReadonlySet<string> = new Set(['off', 'loading', 'elsewhere']);

/**
 * Without a device: whether the chat must not go out in plaintext. Refused in the undecided
 * statuses, and for a chat known encrypted from its rows or its timeline; a browser that cannot
 * keep a device at all ("unavailable") also asks the server whether the chat has a group, since
 * it may never have loaded a row of that chat. When the server cannot be asked, it is refused.
 */
export async function refusedWithoutDevice(m: ManagerCore, chatId: string): Promise<boolean> {
  const status = m.deps.status.getState().status;
  if (UNDECIDED.has(status) || knownEncrypted(m, chatId)) return true;
  if (status !== 'unavailable') return false;
  try {
    const exists = (await m.deps.api.chatState(chatId))?.exists === true;
    if (exists) noteServerGroup(m, chatId);
    return exists;
  } catch (error) {
    m.deps.log('chat state', chatId, error);
    return true;
  }
}

/** Resolves once the device is no longer being opened (it is open, refused, failed or stopped). */
export function deviceSettled(m: ManagerCore): Promise<void> {
  const status = m.deps.status;
  if (status.getState().status !== 'loading') return Promise.resolve();
  return new Promise((resolve) => {
    const off = status.subscribe((state) => {
      if (state.status === 'loading') return;
      off();
      resolve();
    });
  });
}
