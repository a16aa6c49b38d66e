// Signing in to a company server: the personal account vouches for the user's phone number with a
// one-time attestation token bound to the company and our nonce; the company server then answers
// with the work account's tokens, or with a request that an administrator still has to approve.
import { appHeaders, deviceName, PERSONAL_ACCOUNT_ID, SessionStore, type TokenResponse } from '../../session';
import type { CompanyEntry } from './company';
import { companyFetch, textField } from './companyFetch';
import { WorkError } from './workErrors';

export interface PendingRequest {
  requestId: string;
  pollToken: string;
}

export type AttestResult =
  | { kind: 'approved'; tokens: TokenResponse }
  | ({ kind: 'pending' } & PendingRequest)
  | { kind: 'rejected' };

const JSON_HEADERS = { 'Content-Type': 'application/json' };
const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== '';

/** Reads a sign-in or poll answer; `previous` names the pending request being polled. */
export function parseAttestAnswer(status: number, body: unknown, previous?: PendingRequest): AttestResult {
  const record = body && typeof body === 'object' && !Array.isArray(body) ? (body as Record<string, unknown>) : {};
  if (record.status === 'rejected') return { kind: 'rejected' };
  const { access_token: access, refresh_token: refresh, user_id: userId, expires_in: expiresIn } = record;
  if (nonEmpty(access) && nonEmpty(refresh) && nonEmpty(userId)) {
    return {
      kind: 'approved',
      tokens: {
        access_token: access,
        refresh_token: refresh,
        user_id: userId,
        expires_in: typeof expiresIn === 'number' && Number.isFinite(expiresIn) ? expiresIn : 0,
      },
    };
  }
  if (status === 202 || record.status === 'pending') {
    const requestId = nonEmpty(record.request_id) ? record.request_id : previous?.requestId;
    const pollToken = typeof record.poll_token === 'string' ? record.poll_token : previous?.pollToken;
    if (requestId && pollToken !== undefined) return { kind: 'pending', requestId, pollToken };
  }
  throw new WorkError('unknown', 'unreadable sign-in answer');
}

/** A one-time token from the personal account's server, for this company and nonce. */
export async function requestAttestToken(companyId: string, nonce: string): Promise<string> {
  const access = await SessionStore.getAccessFor(PERSONAL_ACCOUNT_ID);
  if (!access) throw new WorkError('unreachable', 'personal token refresh failed');
  if ('gone' in access) throw new WorkError('personalRequired');
  const { body } = await companyFetch(
    `${SessionStore.serverUrlFor(PERSONAL_ACCOUNT_ID)}/v1/work/attest`,
    {
      method: 'POST',
      headers: appHeaders({ ...JSON_HEADERS, Authorization: `Bearer ${access.access}` }),
      body: JSON.stringify({ company_id: companyId, nonce }),
    },
    { statuses: { 501: 'attestDisabled', 401: 'personalRequired', 400: 'notFound' } },
  );
  const token = textField(body, 'token');
  if (token === '') throw new WorkError('unknown', 'attestation answer without a token');
  return token;
}

export async function attestWorkDevice(entry: CompanyEntry, token: string, nonce: string, displayName: string): Promise<AttestResult> {
  const { status, body } = await companyFetch(`${entry.serverUrl}/v1/auth/attest`, {
    method: 'POST',
    headers: appHeaders(JSON_HEADERS),
    body: JSON.stringify({ token, nonce, platform: 'web', device_name: deviceName(), display_name: displayName }),
  });
  return parseAttestAnswer(status, body);
}

export async function pollAttestRequest(entry: CompanyEntry, pending: PendingRequest): Promise<AttestResult> {
  const url =
    `${entry.serverUrl}/v1/auth/attest/requests/${encodeURIComponent(pending.requestId)}` +
    `?poll_token=${encodeURIComponent(pending.pollToken)}`;
  const { status, body } = await companyFetch(
    url,
    { headers: appHeaders({ Accept: 'application/json' }) },
    { statuses: { 410: 'badAttest' } },
  );
  return parseAttestAnswer(status, body, pending);
}
