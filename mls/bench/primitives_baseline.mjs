// The same operations as mls_bench.cpp where the time goes into the primitives, measured on the
// page's JavaScript crypto backend alone (libsodium's WebAssembly build for the curves and hashes,
// @noble/ciphers for AES-GCM), without the MLS module: how much of the WebAssembly figure the
// primitives are. Prints "<name> <microseconds per operation>".
import { gcm } from '@noble/ciphers/aes.js';
import sodium from 'libsodium-wrappers-sumo';

await sodium.ready;

function measure(name, iterations, op) {
  op();
  const start = process.hrtime.bigint();
  for (let i = 0; i < iterations; i++) op();
  const us = Number(process.hrtime.bigint() - start) / 1000;
  console.log(`${name} ${(us / iterations).toFixed(1)}`);
}

const kib = new Uint8Array(1024).fill(0x5a);
const seed = sodium.crypto_hash_sha256(new TextEncoder().encode('bench signature key'));
const { publicKey, privateKey } = sodium.crypto_sign_seed_keypair(seed);
const sig = sodium.crypto_sign_detached(kib, privateKey);
measure('ed25519_sign_1KiB', 200, () => sodium.crypto_sign_detached(kib, privateKey));
measure('ed25519_verify_1KiB', 200, () => sodium.crypto_sign_verify_detached(sig, kib, publicKey));

// HPKE seal is one ephemeral key, one X25519 agreement and one AES-GCM.
const recipient = sodium.crypto_scalarmult_base(seed);
const key = new Uint8Array(16).fill(1);
const nonce = new Uint8Array(12);
measure('hpke_seal_1KiB', 200, () => {
  const eph = sodium.randombytes_buf(32);
  sodium.crypto_scalarmult_base(eph);
  sodium.crypto_scalarmult(eph, recipient);
  gcm(key, nonce).encrypt(kib);
});

const big = new Uint8Array(10 * 1024 * 1024).fill(0x33);
const mediaKey = new Uint8Array(32).fill(0x11);
measure('encrypt_media_10MiB', 3, () => {
  for (let i = 0; i < big.length; i += 65536) gcm(mediaKey, nonce).encrypt(big.subarray(i, i + 65536));
});
