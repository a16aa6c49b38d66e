// The phone-history link key: an ECDH P-256 pair made on the login page. Its compressed public
// half rides in the QR login value; when the phone approves the login the pair is kept as the
// link through which the phone later sends this device the chat history.
import { SessionStore, bytesToBase64, openDb } from '../session';

export interface LinkKey {
  priv: CryptoKey;
  /** Raw uncompressed public point: 0x04, X, Y (65 bytes). */
  pub: Uint8Array;
}

export const LINK_DB = 'velmor-link';
const LINK_STORE = 'keys';
const LINK_RECORD = 'link';
const LEGACY_RECORD = 'pending';

/** A new pair; the private key cannot be exported and only derives bits. */
export async function generateLinkKey(): Promise<LinkKey> {
  const pair = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);
  const pub = new Uint8Array(await crypto.subtle.exportKey('raw', pair.publicKey));
  return { priv: pair.privateKey, pub };
}

function base64UrlUnpadded(bytes: Uint8Array): string {
  return bytesToBase64(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** The 33-byte compressed point (0x02 or 0x03 by the parity of Y, then X) in unpadded base64url. */
export function compressLinkKey(pub: Uint8Array): string {
  if (pub.length !== 65 || pub[0] !== 0x04) throw new Error('link key: not an uncompressed P-256 point');
  const compressed = new Uint8Array(33);
  compressed[0] = pub[64] & 1 ? 0x03 : 0x02;
  compressed.set(pub.subarray(1, 33), 1);
  return base64UrlUnpadded(compressed);
}

/**
 * Keeps the pair as the link of the user the approved login signed in (the session is saved by
 * then), replacing an older link and any legacy record in one transaction.
 */
export async function saveLinkKey(key: LinkKey): Promise<void> {
  const userId = SessionStore.getSession()?.userId ?? '';
  const db = await openDb(LINK_DB, [LINK_STORE]);
  try {
    await db.write([LINK_STORE], (ops) => {
      ops.put(LINK_STORE, LINK_RECORD, { priv: key.priv, pub: key.pub, at: Date.now(), userId });
      ops.del(LINK_STORE, LEGACY_RECORD);
    });
  } finally {
    db.close();
  }
}
