// The encryption manager's call side as the controller uses it: whether a call will be encrypted,
// and the stream of call secrets (one per MLS epoch) while it runs.
import { e2ee } from '../../session';
import { loadMls } from '../../e2ee/mls/loadMls';
import type { CallCrypto, CallSecret } from '../media/mediaTypes';

export interface CallE2ee {
  /** True when the call will be encrypted; throws the manager's `CallRefused` when it cannot be. */
  prepareCall(chatId: string, create: boolean): Promise<boolean>;
  /** Streams the call's secrets to `fn`; answers the unsubscribe function. */
  watchCall(chatId: string, callId: string, fn: (secret: CallSecret) => void): () => void;
  /** Fetches the chat group's newer epochs now (a call peer already sends with one). */
  catchUpCall?(chatId: string): void;
}

/** Without an encryption manager that handles calls, calls are not encrypted. */
const PLAINTEXT: CallE2ee = {
  prepareCall: async () => false,
  watchCall: () => () => undefined,
};

let override: CallE2ee | null = null;

/** The manager's call side: the one plugged in here, else the page's manager when it offers calls. */
export function callE2ee(): CallE2ee {
  if (override) return override;
  const manager = e2ee() as unknown as Partial<CallE2ee>;
  if (typeof manager.prepareCall === 'function' && typeof manager.watchCall === 'function') {
    return {
      prepareCall: (chatId, create) => manager.prepareCall!(chatId, create),
      watchCall: (chatId, callId, fn) => manager.watchCall!(chatId, callId, fn),
      catchUpCall: (chatId) => manager.catchUpCall?.(chatId),
    };
  }
  return PLAINTEXT;
}

/** Plugs in the call side of an encryption manager (or null to go back to the page's manager). */
export function setCallE2ee(next: CallE2ee | null): void {
  override = next;
}

const utf8 = new TextEncoder();

/** The call derivations of the MLS module. */
export async function makeCallCrypto(): Promise<CallCrypto> {
  const mls = await loadMls();
  return {
    senderKey: (secret, identity) => mls.callSenderKey(secret, utf8.encode(identity)),
    codeCommit: (epoch, nonce) => mls.callCodeCommit(epoch, nonce),
    code: (secret, epoch, callerNonce, calleeNonce) => mls.callCode(secret, epoch, callerNonce, calleeNonce),
  };
}
