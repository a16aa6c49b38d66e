// @vitest-environment node
// The page's attachment cipher against its format and against the MLS module's twin (the built
// velmor_mls_bg.wasm): both must produce the same bytes and open each other's output, and both must
// refuse the same damage.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { instantiateMls } from '../../../mls/js/velmor_mls.js';
import type { MlsNamespace } from '../mls/loadMls';
import { AttachmentCipher, MEDIA_CHUNK, chunkNonce, encryptedMediaSize, randomMediaKey } from './attachmentCipher';

const wasmPath = join(process.env.VELMOR_BUILD ?? join(import.meta.dirname, '..', '..', '..', 'build'), 'mls-wasm', 'velmor_mls_bg.wasm');
let mls: MlsNamespace;
beforeAll(async () => {
  mls = await instantiateMls(readFileSync(wasmPath));
});

const SEALED = MEDIA_CHUNK + 16;
const key = randomMediaKey();

/** Bytes that differ from chunk to chunk, so a swap or a cut cannot go unnoticed by accident. */
function plaintextOf(n: number): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(n);
  for (let i = 0; i < n; i += 65_536) crypto.getRandomValues(bytes.subarray(i, Math.min(i + 65_536, n)));
  return bytes;
}

function swapFirstTwoChunks(sealed: Uint8Array): Uint8Array {
  const out = sealed.slice();
  out.set(sealed.subarray(SEALED, 2 * SEALED), 0);
  out.set(sealed.subarray(0, SEALED), SEALED);
  return out;
}

/** The two implementations behind one shape: the page's is asynchronous, the module's is not. */
const implementations = [
  {
    name: 'page',
    encrypt: (p: Uint8Array, k: Uint8Array) => AttachmentCipher.encrypt(p, k),
    decrypt: (c: Uint8Array, k: Uint8Array) => AttachmentCipher.decrypt(c, k),
    // A tag mismatch is the platform's own decryption error.
    errors: { truncated: { message: 'truncated' }, corrupted: { name: 'OperationError' }, keySize: { message: 'media key must be 32 bytes' } },
  },
  {
    name: 'module',
    encrypt: async (p: Uint8Array, k: Uint8Array) => mls.encryptMedia(p, k),
    decrypt: async (c: Uint8Array, k: Uint8Array) => mls.decryptMedia(c, k),
    errors: { truncated: { message: 'truncated' }, corrupted: { message: 'decrypt: corrupted or wrong key' }, keySize: { message: 'key must be 32 bytes' } },
  },
];

describe('attachment cipher format', () => {
  it.each([
    [0, 16],
    [1, 17],
    [65_535, 65_551],
    [65_536, 65_552],
    [65_537, 65_569],
    [131_072, 131_104],
  ])('%i plaintext bytes make %i ciphertext bytes', async (n, expected) => {
    expect(encryptedMediaSize(n)).toBe(expected);
    expect(mls.encryptedMediaSize(n)).toBe(expected);
    expect((await AttachmentCipher.encrypt(plaintextOf(n), key)).length).toBe(expected);
  });

  it('a nonce holds the chunk index big-endian in bytes 3-10 and the last flag in byte 11', () => {
    expect(Array.from(chunkNonce(0, true))).toEqual([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1]);
    expect(Array.from(chunkNonce(0x0102, false))).toEqual([0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0]);
  });

  it('keys are 32 fresh random bytes', () => {
    const [a, b] = [randomMediaKey(), randomMediaKey()];
    expect(a).toHaveLength(32);
    expect(a).not.toEqual(b);
  });
});

describe('the page and the module agree', () => {
  it.each([0, 1, 65_535, 65_536, 65_537, 131_072, 25 * 1024 * 1024])(
    '%i bytes: the same ciphertext, and each opens the other',
    async (n) => {
      const plaintext = plaintextOf(n);
      const page = await AttachmentCipher.encrypt(plaintext, key);
      const module = mls.encryptMedia(plaintext, key);
      // Equal bytes, compared without a per-byte diff of megabytes.
      expect(Buffer.compare(Buffer.from(page), Buffer.from(module))).toBe(0);
      expect(Buffer.compare(Buffer.from(await AttachmentCipher.decrypt(module, key)), Buffer.from(plaintext))).toBe(0);
      expect(Buffer.compare(Buffer.from(mls.decryptMedia(page, key)), Buffer.from(plaintext))).toBe(0);
    },
    60_000,
  );
});

describe.each(implementations)('$name implementation refuses damage', ({ encrypt, decrypt, errors }) => {
  const damaged: Array<[string, () => Promise<[Uint8Array, Uint8Array]>, keyof typeof errors]> = [
    ['input shorter than a tag', async () => [new Uint8Array(15), key], 'truncated'],
    ['a last chunk shorter than a tag', async () => [(await encrypt(plaintextOf(2 * MEDIA_CHUNK), key)).slice(0, SEALED + 10), key], 'truncated'],
    ['a two-chunk file cut after its first chunk', async () => [(await encrypt(plaintextOf(2 * MEDIA_CHUNK), key)).slice(0, SEALED), key], 'corrupted'],
    ['two full chunks swapped', async () => [swapFirstTwoChunks(await encrypt(plaintextOf(3 * MEDIA_CHUNK), key)), key], 'corrupted'],
    ['a flipped byte', async () => {
      const sealed = await encrypt(plaintextOf(100), key);
      sealed[5] ^= 1;
      return [sealed, key];
    }, 'corrupted'],
    ['the wrong key', async () => [await encrypt(plaintextOf(100), key), randomMediaKey()], 'corrupted'],
    ['a key of 31 bytes', async () => [await encrypt(plaintextOf(100), key), key.slice(0, 31)], 'keySize'],
  ];

  it.each(damaged)('%s', async (_, make, expected) => {
    const [ciphertext, withKey] = await make();
    await expect(decrypt(ciphertext, withKey)).rejects.toMatchObject(errors[expected]);
  });

  it('an empty plaintext makes the 16-byte tag alone, which opens to nothing', async () => {
    const sealed = await encrypt(new Uint8Array(0), key);
    expect(sealed).toHaveLength(16);
    expect(await decrypt(sealed, key)).toHaveLength(0);
  });

  it('encryption refuses a key that is not 32 bytes', async () => {
    await expect(encrypt(plaintextOf(10), new Uint8Array(16))).rejects.toMatchObject(errors.keySize);
  });
});
