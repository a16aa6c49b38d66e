// Failures of call operations. Inside a running call failures end the call with a reason instead.
import { translate } from '../../core/i18n';

/** A failure the screens show as a toast; the message is the translated text of `key`. */
export class CallError extends Error {
  readonly key: string;
  constructor(key: string, values?: Record<string, unknown>) {
    super(translate(key, values));
    this.name = 'CallError';
    this.key = key;
  }
}

/** The one-to-one call that was to be moved into a group call is no longer there. */
export class CallMoveLost extends Error {
  constructor() {
    super('call move lost');
    this.name = 'CallMoveLost';
  }
}

/** The server refused people the user may not call. */
export class CallBlocked extends Error {
  readonly userIds: string[];
  constructor(userIds: string[]) {
    super('blocked');
    this.name = 'CallBlocked';
    this.userIds = userIds;
  }
}

/** The call must be encrypted and this browser cannot encrypt media. */
export class CallCryptoUnsupported extends Error {
  constructor() {
    super('call encryption unsupported');
    this.name = 'CallCryptoUnsupported';
  }
}

/**
 * The encryption manager's refusal of a call ("insecure" or "outdated"). Recognised by shape, so
 * the calls code does not depend on where the manager defines its class.
 */
export function callRefusedReason(error: unknown): 'insecure' | 'outdated' | undefined {
  if (!(error instanceof Error) || error.name !== 'CallRefused') return undefined;
  const reason = (error as Error & { reason?: unknown }).reason;
  return reason === 'insecure' || reason === 'outdated' ? reason : undefined;
}

/** Realtime error codes of a connection that failed (the request may not have reached the server). */
export const CONNECTION_CODES = new Set(['offline', 'timeout', 'closed']);
