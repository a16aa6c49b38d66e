// The login calls of the messaging server. All but `logout` go without a bearer token.
import { ApiClient, deviceName, SessionStore, type TokenResponse } from '../session';

export interface QrSession {
  id: string;
  secret: string;
  qr: string;
  expires_in: number;
}

export type QrStatus = 'pending' | 'scanned' | 'approved' | 'declined' | 'expired';

interface QrStatusReply extends Partial<TokenResponse> {
  status: QrStatus;
}

export interface OtpRequestReply {
  channel: string;
  code_length?: unknown;
}

/** The phone approved, but the reply lacks a token: no session can be made from it. */
export class IncompleteApprovalError extends Error {
  constructor() {
    super('qr approval without both tokens');
    this.name = 'IncompleteApprovalError';
  }
}

export const MIN_CODE_LENGTH = 4;
export const MAX_CODE_LENGTH = 10;

export async function createQrSession(): Promise<QrSession> {
  const reply = await ApiClient.post<QrSession>('/v1/auth/qr', { device_name: deviceName() }, { auth: false });
  if (!reply || typeof reply.qr !== 'string' || typeof reply.id !== 'string') {
    throw new Error('qr session reply without a code');
  }
  return reply;
}

/**
 * One status check. An approval is saved as the session before the status is returned; an
 * approval that lacks either token cannot log in, so it is reported as a failure rather than as
 * "approved" (which would leave the screen waiting for a session that never comes).
 */
export async function pollQrStatus(id: string, secret: string, signal?: AbortSignal): Promise<QrStatus> {
  const reply = await ApiClient.post<QrStatusReply>('/v1/auth/qr/status', { id, secret }, { auth: false, signal });
  const status = reply?.status;
  if (status === 'approved') {
    if (!reply?.access_token || !reply.refresh_token) throw new IncompleteApprovalError();
    SessionStore.saveTokenResponse(reply as TokenResponse, reply.user_id);
  }
  return status as QrStatus;
}

/** Tells the server this session ends; nothing that goes wrong here stops a sign-out. */
export async function logout(): Promise<void> {
  try {
    await ApiClient.post('/v1/auth/logout', undefined);
  } catch {
    // the local sign-out goes on regardless
  }
}

export async function requestOtp(phone: string, channel?: string): Promise<OtpRequestReply> {
  const body = channel ? { phone, channel } : { phone };
  const reply = await ApiClient.post<OtpRequestReply>('/v1/auth/otp/request', body, { auth: false });
  return reply ?? { channel: 'sms' };
}

export async function verifyOtp(phone: string, code: string): Promise<void> {
  const reply = await ApiClient.post<TokenResponse>(
    '/v1/auth/otp/verify',
    { phone, code, platform: 'web', device_name: deviceName() },
    { auth: false },
  );
  if (!reply?.access_token || !reply.refresh_token) throw new Error('verify reply without tokens');
  SessionStore.saveTokenResponse(reply, reply.user_id);
}

/** `code_length` when it is an integer from 4 to 10, else 4. */
export function codeLengthFrom(value: unknown): number {
  return typeof value === 'number' && Number.isInteger(value) && value >= MIN_CODE_LENGTH && value <= MAX_CODE_LENGTH
    ? value
    : MIN_CODE_LENGTH;
}
