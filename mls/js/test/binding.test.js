// The page's binding layer over the built module (velmor_mls_bg.wasm): argument passing,
// failure texts, and byte-for-byte agreement with independent implementations of the formats
// that other clients rely on (Node's own crypto stands in for the page's Web Crypto).
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { before, describe, test } from 'node:test';
import { instantiateMls } from '../velmor_mls.js';

const wasmPath = process.env.VELMOR_MLS_WASM ?? 'build/mls-wasm/velmor_mls_bg.wasm';
let mls;
before(async () => {
  mls = await instantiateMls(fs.readFileSync(wasmPath));
});

const bytes = (n, fill) => new Uint8Array(n).fill(fill);
const u64 = (n) => {
  const b = Buffer.alloc(8);
  b.writeBigUInt64BE(n);
  return b;
};
const hkdf = (secret, info) => new Uint8Array(crypto.hkdfSync('sha256', secret, Buffer.alloc(32), info, 32));
const sha256 = (...parts) => new Uint8Array(crypto.createHash('sha256').update(Buffer.concat(parts)).digest());

// The page's attachment cipher, written from the format description with Web Crypto.
const CHUNK = 65536;
function nonceOf(index, last) {
  const nonce = new Uint8Array(12);
  new DataView(nonce.buffer).setBigUint64(3, BigInt(index));
  nonce[11] = last ? 1 : 0;
  return nonce;
}
async function pageEncrypt(plaintext, rawKey) {
  const key = await crypto.webcrypto.subtle.importKey('raw', rawKey, 'AES-GCM', false, ['encrypt']);
  const k = Math.max(1, Math.ceil(plaintext.length / CHUNK));
  const parts = [];
  for (let i = 0; i < k; i++) {
    const chunk = plaintext.subarray(i * CHUNK, Math.min((i + 1) * CHUNK, plaintext.length));
    parts.push(new Uint8Array(await crypto.webcrypto.subtle.encrypt({ name: 'AES-GCM', iv: nonceOf(i, i === k - 1) }, key, chunk)));
  }
  return new Uint8Array(Buffer.concat(parts));
}
async function pageDecrypt(ciphertext, rawKey) {
  const key = await crypto.webcrypto.subtle.importKey('raw', rawKey, 'AES-GCM', false, ['decrypt']);
  const k = Math.ceil(ciphertext.length / (CHUNK + 16));
  const parts = [];
  for (let i = 0; i < k; i++) {
    const chunk = ciphertext.subarray(i * (CHUNK + 16), Math.min((i + 1) * (CHUNK + 16), ciphertext.length));
    parts.push(new Uint8Array(await crypto.webcrypto.subtle.decrypt({ name: 'AES-GCM', iv: nonceOf(i, i === k - 1) }, key, chunk)));
  }
  return new Uint8Array(Buffer.concat(parts));
}

describe('attachment cipher', () => {
  const key = new Uint8Array(crypto.randomBytes(32));

  test('sizes and agreement with the page in both directions', async () => {
    for (const n of [0, 1, 65535, 65536, 65537, 131072]) {
      const plaintext = new Uint8Array(crypto.randomBytes(n));
      const sealed = mls.encryptMedia(plaintext, key);
      assert.equal(sealed.length, n + Math.max(1, Math.ceil(n / CHUNK)) * 16, `size for ${n}`);
      assert.equal(mls.encryptedMediaSize(n), sealed.length);
      assert.deepEqual(await pageDecrypt(sealed, key), plaintext, `page opens module output of ${n}`);
      assert.deepEqual(mls.decryptMedia(await pageEncrypt(plaintext, key), key), plaintext, `module opens page output of ${n}`);
    }
  });

  test('tampering fails with the module texts', () => {
    const two = mls.encryptMedia(new Uint8Array(crypto.randomBytes(2 * CHUNK)), key);
    const corrupted = 'decrypt: corrupted or wrong key';
    // Cut after the first full chunk: that chunk was not sealed as the last one.
    assert.throws(() => mls.decryptMedia(two.subarray(0, CHUNK + 16), key), { message: corrupted });
    const swapped = new Uint8Array(Buffer.concat([two.subarray(CHUNK + 16), two.subarray(0, CHUNK + 16)]));
    assert.throws(() => mls.decryptMedia(swapped, key), { message: corrupted });
    assert.throws(() => mls.decryptMedia(two, bytes(32, 7)), { message: corrupted });
    assert.throws(() => mls.decryptMedia(new Uint8Array(CHUNK + 16 + 10), key), { message: 'truncated' });
    assert.throws(() => mls.decryptMedia(new Uint8Array(15), key), { message: 'truncated' });
    assert.throws(() => mls.encryptMedia(bytes(4, 1), bytes(16, 1)), { message: 'key must be 32 bytes' });
    assert.throws(() => mls.decryptMedia(bytes(16, 1), bytes(31, 1)), { message: 'key must be 32 bytes' });
  });

  test('media keys are 32 fresh random bytes', () => {
    const a = mls.mediaKey();
    const b = mls.mediaKey();
    assert.equal(a.length, 32);
    assert.notDeepEqual(a, b);
  });
});

describe('call functions', () => {
  const secret = new Uint8Array(crypto.randomBytes(32));
  const n1 = new Uint8Array(crypto.randomBytes(32));
  const n2 = new Uint8Array(crypto.randomBytes(32));

  test('sender key is HKDF over the fixed 22-byte label and the identity', () => {
    const identity = new TextEncoder().encode('user-1/device-ä');
    const label = Buffer.from('velmor call sender v1:');
    assert.equal(label.length, 22);
    assert.deepEqual(mls.callSenderKey(secret, identity), hkdf(secret, Buffer.concat([label, identity])));
    assert.notDeepEqual(mls.callSenderKey(secret, identity), mls.callSenderKey(secret, new TextEncoder().encode('other')));
    assert.throws(() => mls.callSenderKey(bytes(31, 1), identity), { message: 'call secret must be 32 bytes' });
  });

  test('code commitment and code follow their layouts', () => {
    const commitLabel = Buffer.from('velmor call code commit v1');
    const codeLabel = Buffer.from('velmor call code v1');
    assert.equal(commitLabel.length, 26);
    assert.equal(codeLabel.length, 19);
    assert.deepEqual(mls.callCodeCommit(42, n1), sha256(commitLabel, u64(42n), n1));
    assert.deepEqual(mls.callCode(secret, 42, n1, n2), hkdf(secret, Buffer.concat([codeLabel, u64(42n), n1, n2])));
    // Order matters: both sides pass the caller's nonce first.
    assert.notDeepEqual(mls.callCode(secret, 42, n1, n2), mls.callCode(secret, 42, n2, n1));
  });

  test('epochs must be whole numbers a JavaScript number holds exactly', () => {
    for (const bad of [7.9, -3, Number.NaN, 2 ** 53, 1e30, Infinity])
      assert.throws(() => mls.callCodeCommit(bad, n1), { message: 'call epoch must be a whole number' }, String(bad));
    assert.deepEqual(mls.callCodeCommit(2 ** 53 - 1, n1), sha256(Buffer.from('velmor call code commit v1'), u64(2n ** 53n - 1n), n1));
  });

  test('length checks', () => {
    const nonce = 'code nonce must be 32 bytes';
    assert.throws(() => mls.callCodeCommit(1, bytes(33, 0)), { message: nonce });
    assert.throws(() => mls.callCode(bytes(32, 0), 1, n1, bytes(31, 0)), { message: nonce });
    assert.throws(() => mls.callCode(bytes(16, 0), 1, n1, n2), { message: 'call secret must be 32 bytes' });
  });
});
