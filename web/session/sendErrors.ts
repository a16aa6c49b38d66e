// How a failed send is classed: kept for the outbox (offline) or shown as failed with a reason.
import { translate } from '../core/i18n';
import { E2eeError } from './e2eeBridge';
import { ApiError, WsError } from './errors';
import { RealtimeConnection } from './realtimeConnection';

const OFFLINE_CODES = new Set(['offline', 'timeout', 'closed']);

export function browserOffline(): boolean {
  return typeof navigator !== 'undefined' && navigator.onLine === false;
}

export function isOfflineError(error: unknown): boolean {
  if (browserOffline()) return true;
  if (error instanceof TypeError) return true; // fetch's network failure
  if (error instanceof WsError && OFFLINE_CODES.has(error.code)) return true;
  return error instanceof E2eeError && !RealtimeConnection.connected;
}

export function errorCode(error: unknown): string | undefined {
  return error instanceof WsError || error instanceof ApiError ? error.code : undefined;
}

export function sendErrorText(error: unknown): string {
  if (error instanceof E2eeError) return translate('send.e2eWait');
  const code = errorCode(error);
  if (code === 'e2e_required' || code === 'mls_stale') return translate('send.e2e');
  if (code === 'rate_limited') return translate('send.rateLimited');
  return translate('send.failed');
}
