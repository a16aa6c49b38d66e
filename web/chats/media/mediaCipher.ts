// The attachment cipher (chunked AES-256-GCM, 32-byte keys) as this folder uses it: the page's own
// Web Crypto implementation. Measured in the shell's engine it is about four times as fast as the
// MLS module's twin on large files, and it leaves the page's thread free while it works.
import { AttachmentCipher, encryptedMediaSize, randomMediaKey, type Bytes } from '../../e2ee/attachments';

export type { Bytes };

export interface MediaCipher {
  randomKey(): Bytes;
  encrypt(plaintext: Uint8Array, key: Uint8Array): Bytes | Promise<Bytes>;
  decrypt(ciphertext: Uint8Array, key: Uint8Array): Bytes | Promise<Bytes>;
  /** The ciphertext length of a plaintext of `size` bytes, when the cipher's format fixes it. */
  sealedSize?(size: number): number;
}

const pageCipher: MediaCipher = {
  randomKey: randomMediaKey,
  encrypt: AttachmentCipher.encrypt,
  decrypt: AttachmentCipher.decrypt,
  sealedSize: encryptedMediaSize,
};

let cipher: MediaCipher = pageCipher;

export function mediaCipher(): Promise<MediaCipher> {
  return Promise.resolve(cipher);
}

/** Puts another implementation in place (tests); null puts the page's own back. */
export function setMediaCipher(next: MediaCipher | null): void {
  cipher = next ?? pageCipher;
}
