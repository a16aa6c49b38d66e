// How a failed send is classed: kept for the outbox (offline) or shown as failed with a reason.
// The reason is a translation key; the screens translate it.
import { ApiError, WsError } from '../api';
import { RealtimeConnection } from '../realtime';
import { E2eeError, E2eeHeld, E2eeServerFailed } from './e2eeBridge';

const OFFLINE_CODES = new Set(['offline', 'timeout', 'closed']);

export function browserOffline(): boolean {
  return typeof navigator !== 'undefined' && navigator.onLine === false;
}

/**
 * The server is out of reach for now: a gateway answers for it (502, 503, 504) or the server says
 * it is unavailable. Nothing was stored, so the send waits like one without a network.
 */
function serverUnreachable(error: unknown): boolean {
  if (error instanceof ApiError && error.status >= 502 && error.status <= 504) return true;
  return errorCode(error) === 'unavailable';
}

export function isOfflineError(error: unknown): boolean {
  if (browserOffline()) return true;
  if (serverUnreachable(error)) return true;
  if (error instanceof TypeError) return true; // fetch's network failure
  if (error instanceof DOMException && error.name === 'TimeoutError') return true; // a REST send without answer
  if (error instanceof WsError && OFFLINE_CODES.has(error.code)) return true;
  // Held back until the chat's members are in its group, or sealing met a server failure before
  // anything of the message went out: it waits like a send without a network.
  if (error instanceof E2eeHeld || error instanceof E2eeServerFailed) return true;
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
