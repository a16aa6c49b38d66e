// How a failed send is classed: kept for the outbox (offline) or shown as failed with a reason.
// The reason is a translation key; the screens translate it.
import { ApiError, WsError } from '../api';
import { RealtimeConnection } from '../realtime';
import { E2eeError, E2eeHeld } from './e2eeBridge';

const OFFLINE_CODES = new Set(['offline', 'timeout', 'closed']);

export function browserOffline(): boolean {
  return typeof navigator !== 'undefined' && navigator.onLine === false;
}

export function isOfflineError(error: unknown): boolean {
  if (browserOffline()) return true;
  if (error instanceof TypeError) return true; // fetch's network failure
  if (error instanceof DOMException && error.name === 'TimeoutError') return true; // a REST send without answer
  if (error instanceof WsError && OFFLINE_CODES.has(error.code)) return true;
  // Held back until the chat's members are in its group: it waits like a send without a network.
  if (error instanceof E2eeHeld) return true;
  return error instanceof E2eeError && !RealtimeConnection.connected;
}

export function errorCode(error: unknown): string | undefined {
  return error instanceof WsError || error instanceof ApiError ? error.code : undefined;
}

/** The server refused a send for encryption reasons: the manager recovers, and the send goes once more. */
export function isEncryptionRefusal(error: unknown): boolean {
  const code = errorCode(error);
  return code === 'mls_stale' || code === 'e2e_required';
}

/** The translation key of a failed send's reason. */
export function sendErrorKey(error: unknown): string {
  if (error instanceof E2eeError) return 'send.e2eWait';
  if (isEncryptionRefusal(error)) return 'send.e2e';
  const code = errorCode(error);
  if (code === 'rate_limited') return 'send.rateLimited';
  return 'send.failed';
}
