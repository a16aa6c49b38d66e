// The messaging service's attestation of a user's phone number for a company: a token the personal
// server issues to its signed-in user, which a company server accepts once, for its own company and
// the nonce the client chose. Signed with one Ed25519 key per process that every fake server here
// shares (the real services agree on their keys out of band).
import { generateKeyPairSync, randomBytes, sign, verify } from 'node:crypto';

export interface Attestation {
  companyId: string;
  nonce: string;
  phone: string;
  displayName: string;
  expiresAt: number;
  id: string;
}

const keys = generateKeyPairSync('ed25519');
const LIFETIME_MS = 5 * 60_000;
const used = new Set<string>();

export function issueAttestation(fields: Omit<Attestation, 'expiresAt' | 'id'>): string {
  const attestation: Attestation = { ...fields, expiresAt: Date.now() + LIFETIME_MS, id: randomBytes(9).toString('base64url') };
  const payload = Buffer.from(JSON.stringify(attestation));
  return `${payload.toString('base64url')}.${sign(null, payload, keys.privateKey).toString('base64url')}`;
}

/** The attestation when the token is genuine, unexpired and unused, for this company and nonce. */
export function redeemAttestation(token: string, companyId: string, nonce: string): Attestation | null {
  const [payloadText, signatureText] = token.split('.');
  if (!payloadText || !signatureText) return null;
  const payload = Buffer.from(payloadText, 'base64url');
  if (!verify(null, payload, keys.publicKey, Buffer.from(signatureText, 'base64url'))) return null;
  let attestation: Attestation;
  try {
    attestation = JSON.parse(payload.toString('utf8')) as Attestation;
  } catch {
    return null;
  }
  if (attestation.companyId !== companyId || attestation.nonce !== nonce) return null;
  if (attestation.expiresAt < Date.now() || used.has(attestation.id)) return null;
  used.add(attestation.id);
  return attestation;
}
