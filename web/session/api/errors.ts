// The error model shared by REST and realtime calls, and the waits before retrying.

export class ApiError extends Error {
  readonly status: number;
  readonly code: string;
  readonly retryAfter?: number;
  readonly requestId?: string;

  constructor(status: number, code: string, message = '', retryAfter?: number, requestId?: string) {
    super(message || code);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
    if (retryAfter !== undefined) this.retryAfter = retryAfter;
    if (requestId !== undefined) this.requestId = requestId;
  }
}

export class WsError extends Error {
  readonly code: string;
  readonly retryAfterMs: number;

  constructor(code: string, message = '', retryAfterMs = 0) {
    super(message || code);
    this.name = 'WsError';
    this.code = code;
    this.retryAfterMs = retryAfterMs;
  }
}

export function isAccountRemoved(status: number, code: string): boolean {
  return status === 403 && code === 'account_removed';
}

interface ErrorBody {
  error?: unknown;
  message?: unknown;
  retry_after?: unknown;
  request_id?: unknown;
}

/** Reads the server's error body (an unreadable one counts as empty) into an `ApiError`. */
export async function apiErrorFromResponse(response: Response): Promise<ApiError> {
  let body: ErrorBody = {};
  try {
    const parsed: unknown = await response.json();
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) body = parsed as ErrorBody;
  } catch {
    // not JSON: only the status and the headers speak
  }
  const code =
    typeof body.error === 'string' && body.error !== '' ? body.error : `http_${response.status}`;
  const message = typeof body.message === 'string' ? body.message : '';
  let retryAfter: number | undefined;
  if (typeof body.retry_after === 'number') {
    retryAfter = body.retry_after;
  } else {
    // Only a number of seconds counts; "0" or an HTTP date gives nothing.
    const header = Number(response.headers.get('Retry-After') ?? '');
    if (Number.isFinite(header) && header !== 0) retryAfter = header;
  }
  const requestId =
    typeof body.request_id === 'string' && body.request_id !== ''
      ? body.request_id
      : (response.headers.get('X-Request-Id') ?? undefined);
  return new ApiError(response.status, code, message, retryAfter, requestId || undefined);
}

export function isRateLimited(error: unknown): boolean {
  return error instanceof WsError && error.code === 'rate_limited';
}

const TRANSIENT_CODES = new Set(['internal', 'timeout', 'unavailable']);

export function isTransient(error: unknown): boolean {
  return error instanceof WsError && TRANSIENT_CODES.has(error.code);
}

/** How long to wait after "rate_limited": the server's hint, capped at 30 s, or 1 s without one. */
export function rateLimitWait(ms: number): number {
  return ms > 0 ? Math.min(ms, 30_000) : 1_000;
}

/** Exponential wait with up to 25 % jitter before retrying a transient error; attempt counts from 0. */
export function retryBackoff(attempt: number, random: () => number = Math.random): number {
  const unit = Math.min(2_000 * 2 ** Math.min(attempt, 16), 60_000);
  return unit + Math.floor(unit * 0.25 * random());
}
