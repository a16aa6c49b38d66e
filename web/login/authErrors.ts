// Server failures of the phone login, turned into the text the screens show.
import { formatDuration } from '../core/format';
import type { TranslateFn } from '../core/i18n';
import { ApiError } from '../session';

export interface MappedError {
  key: string;
  waitSec?: number;
  requestId?: string;
}

/** "request": asking for a code; "verify": checking a typed code. */
export type AuthErrorForm = 'request' | 'verify';

export function mapAuthError(error: unknown, form: AuthErrorForm): MappedError {
  if (!(error instanceof ApiError)) return { key: 'common.noConnection' };
  if (error.code === 'phone_not_supported') return { key: 'auth.errPhoneNotSupported' };
  if (error.status === 401) return { key: 'auth.errCode' };
  if (error.status === 429) {
    if (error.retryAfter !== undefined && error.retryAfter > 0) {
      const key = form === 'verify' ? 'auth.errTooManyCodes' : 'auth.errTooManyRequests';
      return { key, waitSec: Math.ceil(error.retryAfter) };
    }
    return { key: 'auth.errTooMany' };
  }
  if (error.code === 'invalid_argument') return { key: 'auth.errPhone' };
  if (error.status === 426) return { key: 'auth.errOutdated' };
  if (error.status >= 500 && error.requestId) return { key: 'common.tryAgain', requestId: error.requestId };
  return { key: 'common.tryAgain' };
}

const HOUR_S = 3_600;

/** The error's text; a wait (by default the error's own) reads m:ss below an hour, else whole hours. */
export function mappedErrorText(t: TranslateFn, error: MappedError, waitSec = error.waitSec): string {
  if (waitSec === undefined) return t(error.key);
  const time = waitSec < HOUR_S ? formatDuration(waitSec) : t('auth.hours', { n: Math.ceil(waitSec / HOUR_S) });
  return t(error.key, { time });
}
