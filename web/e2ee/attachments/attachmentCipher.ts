// The attachment cipher: AES-256-GCM over 64 KiB chunks, each with its own 16-byte tag and a nonce
// that carries the chunk's index and whether it is the last one, so that chunks cannot be
// reordered, dropped or cut off at a chunk boundary unnoticed. Files and thumbnails of encrypted
// chats and the history parts from the phone use it; the MLS module carries a byte-identical twin,
// and so do the user's other devices. Runs on the platform's Web Crypto.

/** Plaintext bytes per chunk. */
export const MEDIA_CHUNK = 65_536;
/** Bytes of a chunk's tag. */
export const MEDIA_TAG = 16;
/** Ciphertext bytes of every chunk but the last. */
const SEALED_CHUNK = MEDIA_CHUNK + MEDIA_TAG;
const KEY_BYTES = 32;

/** Bytes in an ordinary (not shared) buffer, as blobs, storage and Web Crypto take them. */
export type Bytes = Uint8Array<ArrayBuffer>;

/** Chunks of a plaintext of n bytes: an empty file still makes one. */
function chunkCount(n: number): number {
  return Math.max(1, Math.ceil(n / MEDIA_CHUNK));
}

/** Ciphertext length for a plaintext of n bytes. */
export function encryptedMediaSize(n: number): number {
  return n + chunkCount(n) * MEDIA_TAG;
}

/** A fresh 32-byte key from the platform's cryptographic random source. */
export function randomMediaKey(): Bytes {
  return crypto.getRandomValues(new Uint8Array(KEY_BYTES));
}

/** Nonce of chunk `index`: three zero bytes, the index as a big-endian 64-bit number, the last flag. */
export function chunkNonce(index: number, last: boolean): Bytes {
  const nonce = new Uint8Array(12);
  new DataView(nonce.buffer).setBigUint64(3, BigInt(index));
  nonce[11] = last ? 1 : 0;
  return nonce;
}

async function importKey(key: Uint8Array, usage: KeyUsage): Promise<CryptoKey> {
  if (key.length !== KEY_BYTES) throw new Error('media key must be 32 bytes');
  return crypto.subtle.importKey('raw', key as Bytes, 'AES-GCM', false, [usage]);
}

async function encrypt(plaintext: Uint8Array, key: Uint8Array): Promise<Bytes> {
  const cryptoKey = await importKey(key, 'encrypt');
  const n = plaintext.length;
  const k = chunkCount(n);
  const out = new Uint8Array(encryptedMediaSize(n));
  for (let i = 0; i < k; i++) {
    const chunk = plaintext.subarray(i * MEDIA_CHUNK, Math.min((i + 1) * MEDIA_CHUNK, n)) as Bytes;
    const sealed = await crypto.subtle.encrypt({ name: 'AES-GCM', iv: chunkNonce(i, i === k - 1) }, cryptoKey, chunk);
    out.set(new Uint8Array(sealed), i * SEALED_CHUNK);
  }
  return out;
}

/** Fails with "truncated" on short input, and with the platform's error on any tag mismatch. */
async function decrypt(ciphertext: Uint8Array, key: Uint8Array): Promise<Bytes> {
  const cryptoKey = await importKey(key, 'decrypt');
  const length = ciphertext.length;
  if (length < MEDIA_TAG) throw new Error('truncated');
  const k = Math.ceil(length / SEALED_CHUNK);
  // Only the last chunk can be short; one shorter than a tag was cut.
  if (length - (k - 1) * SEALED_CHUNK < MEDIA_TAG) throw new Error('truncated');
  const out = new Uint8Array(length - k * MEDIA_TAG);
  for (let i = 0; i < k; i++) {
    const chunk = ciphertext.subarray(i * SEALED_CHUNK, Math.min((i + 1) * SEALED_CHUNK, length)) as Bytes;
    const opened = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: chunkNonce(i, i === k - 1) }, cryptoKey, chunk);
    out.set(new Uint8Array(opened), i * MEDIA_CHUNK);
  }
  return out;
}

export const AttachmentCipher = { encrypt, decrypt };
