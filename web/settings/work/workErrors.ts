// Failures of the work-account flows: one code per thing the user can act on, the mapping of a
// company server's or the directory's refusal to a code, and the text shown for each code.

export type WorkErrorCode =
  | 'notFound'
  | 'unreachable'
  | 'unknown'
  | 'notAllowed'
  | 'badAttest'
  | 'rateLimited'
  | 'badIdentity'
  | 'personalRequired'
  | 'attestDisabled'
  | 'alreadyAdded'
  | 'limit';

export class WorkError extends Error {
  readonly code: WorkErrorCode;

  constructor(code: WorkErrorCode, message = '') {
    super(message || code);
    this.name = 'WorkError';
    this.code = code;
  }
}

/** The code of any failure: a `WorkError` keeps its own, everything else is "unknown". */
export function workErrorCode(error: unknown): WorkErrorCode {
  return error instanceof WorkError ? error.code : 'unknown';
}

/**
 * A refused answer: `bodyError` is the `error` text of its body when there was one. Only the
 * company lookup reads 404 as "no such company"; elsewhere it means the server does not speak the
 * protocol.
 */
export function workErrorFrom(status: number, bodyError: string, { lookup = false } = {}): WorkError {
  let code: WorkErrorCode;
  if (status === 404) code = lookup ? 'notFound' : 'unknown';
  else if (status === 403) code = 'notAllowed';
  else if (status === 401 || status === 409) code = 'badAttest';
  else if (status === 429) code = 'rateLimited';
  else if (status === 502 || status === 503 || status === 504) code = 'unreachable';
  else code = bodyError === 'not_allowed' ? 'notAllowed' : 'unknown';
  return new WorkError(code, `HTTP ${status}${bodyError ? ` ${bodyError}` : ''}`);
}

const KEYS: Partial<Record<WorkErrorCode, string>> = {
  notFound: 'work.errNotFound',
  unreachable: 'work.errUnreachable',
  badIdentity: 'work.errIdentity',
  notAllowed: 'work.errNotAllowed',
  badAttest: 'work.errBadAttest',
  attestDisabled: 'work.errAttestDisabled',
  limit: 'accounts.workLimit',
  alreadyAdded: 'work.errAlreadyAdded',
  personalRequired: 'work.errPersonal',
  rateLimited: 'work.errRateLimited',
};

export function workErrorKey(code: WorkErrorCode): string {
  return KEYS[code] ?? 'common.tryAgain';
}
