// The module's AES-GCM imports leave no key, plaintext or result behind in arrays of their own:
// the cipher reads the module's memory in place, and the array it answers is cleared once copied
// into the module.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { test } from 'node:test';
import { gcm } from '@noble/ciphers/aes.js';
import { cryptoImports, loadSodium } from '../crypto_imports.js';

test('AES-GCM reads keys and data in place and clears what it answers', async () => {
  const memory = new WebAssembly.Memory({ initial: 1 });
  const handed = [];
  const answered = [];
  const watched = (key, nonce, aad) => {
    handed.push(key, aad);
    const cipher = gcm(key, nonce, aad);
    const keep = (result) => (answered.push(result), result);
    return {
      encrypt: (data) => (handed.push(data), keep(cipher.encrypt(data))),
      decrypt: (data) => (handed.push(data), keep(cipher.decrypt(data))),
    };
  };
  const imports = cryptoImports(() => memory, await loadSodium(), { aesGcm: watched });
  const mem = new Uint8Array(memory.buffer);
  const [key, nonce, aad, plain, sealed, opened] = [0, 64, 128, 256, 1024, 2048];
  const keyBytes = crypto.randomBytes(16);
  const nonceBytes = crypto.randomBytes(12);
  const plaintext = crypto.randomBytes(100);
  mem.set(keyBytes, key);
  mem.set(nonceBytes, nonce);
  mem.set([1, 2, 3], aad);
  mem.set(plaintext, plain);

  assert.equal(imports.aes_gcm_seal(key, 16, nonce, aad, 3, plain, 100, sealed), 0);
  const cipher = crypto.createCipheriv('aes-128-gcm', keyBytes, nonceBytes).setAAD(Buffer.from([1, 2, 3]));
  const expected = Buffer.concat([cipher.update(plaintext), cipher.final(), cipher.getAuthTag()]);
  assert.deepEqual(Buffer.from(mem.subarray(sealed, sealed + 116)), expected);
  assert.equal(imports.aes_gcm_open(key, 16, nonce, aad, 3, sealed, 116, opened), 0);
  assert.deepEqual(Buffer.from(mem.subarray(opened, opened + 100)), plaintext);

  assert.equal(handed.length, 6);
  for (const array of handed) assert.equal(array.buffer, memory.buffer, 'a copy of the module memory was made');
  assert.equal(answered.length, 2);
  for (const array of answered) assert.ok(array.every((b) => b === 0), 'an answered array was left uncleared');
  // A refused tag answers failure and writes nothing.
  mem[sealed] ^= 1;
  mem.fill(7, opened, opened + 100);
  assert.equal(imports.aes_gcm_open(key, 16, nonce, aad, 3, sealed, 116, opened), 1);
  assert.ok(mem.subarray(opened, opened + 100).every((b) => b === 7));
});
