// The company server's identity proof: it signs a fresh nonce of ours with the key that the
// directory published for the company, so a server at the directory's address that does not hold
// that key cannot pass itself off as the company.
import { appHeaders } from '../../session';
import type { CompanyEntry } from './company';
import { companyFetch } from './companyFetch';
import { WorkError } from './workErrors';

/** The fixed label of the proof (23 ASCII bytes), shared with the work servers. */
export const IDENTITY_PROOF_LABEL = 'velmor-work-identity-v1';
const NONCE_BYTES = 18;
const KEY_BYTES = 32;
const SIGNATURE_BYTES = 64;

/** Base64 or base64url, with or without its padding; null for anything else. */
export function decodeBase64Any(text: string): Uint8Array<ArrayBuffer> | null {
  const match = /^([A-Za-z0-9+/_-]*)(={0,2})$/.exec(text);
  if (!match) return null;
  const [, digits, padding] = match;
  if (digits.length % 4 === 1 || (padding !== '' && text.length % 4 !== 0)) return null;
  // One alphabet or the other, not a mixture.
  if (/[+/]/.test(digits) && /[-_]/.test(digits)) return null;
  const standard = digits.replace(/-/g, '+').replace(/_/g, '/');
  try {
    const binary = atob(standard + '='.repeat((4 - (standard.length % 4)) % 4));
    return Uint8Array.from(binary, (char) => char.charCodeAt(0));
  } catch {
    return null;
  }
}

function toBase64Url(bytes: Uint8Array): string {
  return btoa(String.fromCharCode(...bytes)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** 18 random bytes as base64url without padding: 24 characters. */
export function newNonce(): string {
  return toBase64Url(crypto.getRandomValues(new Uint8Array(NONCE_BYTES)));
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((byte, i) => byte === b[i]);
}

/**
 * True only when the answer names the company and our nonce, carries exactly the directory's key,
 * and its Ed25519 signature over "<label>\n<company id>\n<nonce>" verifies with that key.
 */
export async function verifyWorkIdentity(answer: unknown, expectedKey: string, companyId: string, nonce: string): Promise<boolean> {
  try {
    if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return false;
    const { company_id: id, nonce: echoed, server_pubkey: key, sig } = answer as Record<string, unknown>;
    if (id !== companyId || echoed !== nonce || typeof key !== 'string' || typeof sig !== 'string') return false;
    const answerKey = decodeBase64Any(key);
    const directoryKey = decodeBase64Any(expectedKey);
    const signature = decodeBase64Any(sig);
    if (!answerKey || !directoryKey || !signature) return false;
    if (directoryKey.length !== KEY_BYTES || signature.length !== SIGNATURE_BYTES) return false;
    if (!sameBytes(answerKey, directoryKey)) return false;
    const publicKey = await crypto.subtle.importKey('raw', directoryKey, { name: 'Ed25519' }, false, ['verify']);
    const signed = new TextEncoder().encode(`${IDENTITY_PROOF_LABEL}\n${companyId}\n${nonce}`);
    return await crypto.subtle.verify({ name: 'Ed25519' }, publicKey, signature, signed);
  } catch {
    return false;
  }
}

export async function checkWorkIdentity(entry: CompanyEntry): Promise<void> {
  const nonce = newNonce();
  const { body } = await companyFetch(`${entry.serverUrl}/v1/work/identity?nonce=${encodeURIComponent(nonce)}`, {
    headers: appHeaders({ Accept: 'application/json' }),
  });
  if (!(await verifyWorkIdentity(body, entry.serverPubKey, entry.companyId, nonce))) {
    throw new WorkError('badIdentity', 'identity proof did not verify');
  }
}
