// The key of one history part: ECDH between this device's link key and the phone's key for the
// part, then HKDF-SHA-256 with the shared salt label, over both public keys. Binding the link's
// own public key means a part made for another device's link cannot be opened here.
import type { Bytes } from '../attachments';
import { PART_KEY_SALT } from './partKeySalt';

const P256 = { name: 'ECDH', namedCurve: 'P-256' } as const;

export async function derivePartKey(linkPriv: CryptoKey, linkPub: Uint8Array, phonePub: Uint8Array): Promise<Bytes> {
  const phoneKey = await crypto.subtle.importKey('raw', phonePub as Bytes, P256, false, []);
  const shared = await crypto.subtle.deriveBits({ name: 'ECDH', public: phoneKey }, linkPriv, 256);
  const material = await crypto.subtle.importKey('raw', shared, 'HKDF', false, ['deriveBits']);
  const info = new Uint8Array(phonePub.length + linkPub.length);
  info.set(phonePub, 0);
  info.set(linkPub, phonePub.length);
  const salt = new TextEncoder().encode(PART_KEY_SALT);
  const bits = await crypto.subtle.deriveBits({ name: 'HKDF', hash: 'SHA-256', salt, info }, material, 256);
  return new Uint8Array(bits);
}
