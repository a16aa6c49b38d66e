// The attachment cipher (chunked AES-256-GCM, 32-byte keys) as this folder uses it. Until the page
// has its own implementation, the MLS module's twin does the work; it is loaded on first use.
import { loadMls } from '../../e2ee/mls/loadMls';
/** Bytes in an ordinary (not shared) buffer, as blobs and storage take them. */
export type Bytes = Uint8Array<ArrayBuffer>;

export interface MediaCipher {
  randomKey(): Bytes;
  encrypt(plaintext: Uint8Array, key: Uint8Array): Bytes;
  decrypt(ciphertext: Uint8Array, key: Uint8Array): Bytes;
}

let cipher: Promise<MediaCipher> | null = null;

async function moduleCipher(): Promise<MediaCipher> {
  const mls = await loadMls();
  // The module copies its results out of its memory into buffers of their own.
  return {
    randomKey: () => mls.mediaKey() as Bytes,
    encrypt: (plaintext, key) => mls.encryptMedia(plaintext, key) as Bytes,
    decrypt: (ciphertext, key) => mls.decryptMedia(ciphertext, key) as Bytes,
  };
}

export function mediaCipher(): Promise<MediaCipher> {
  cipher ??= moduleCipher().catch((error: unknown) => {
    cipher = null; // the next use loads again
    throw error;
  });
  return cipher;
}

/** Puts another implementation in place (tests, or the page's own cipher). */
export function setMediaCipher(next: MediaCipher | null): void {
  cipher = next ? Promise.resolve(next) : null;
}
