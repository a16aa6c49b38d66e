// The same operations as mls_bench.cpp where the time goes into the primitives, measured on the
// @noble libraries alone (no WebAssembly): for hashes and AES-GCM, which the module imports from
// them, how much of the WebAssembly figure they are; for the curves, which run inside the module,
// what the JavaScript libraries would cost instead. Prints "<name> <microseconds per operation>".
import { gcm } from '@noble/ciphers/aes.js';
import { ed25519, x25519 } from '@noble/curves/ed25519.js';
import { sha256 } from '@noble/hashes/sha2.js';

function measure(name, iterations, op) {
  op();
  const start = process.hrtime.bigint();
  for (let i = 0; i < iterations; i++) op();
  const us = Number(process.hrtime.bigint() - start) / 1000;
  console.log(`${name} ${(us / iterations).toFixed(1)}`);
}

const kib = new Uint8Array(1024).fill(0x5a);
const seed = sha256(new TextEncoder().encode('bench signature key'));
const pub = ed25519.getPublicKey(seed);
const sig = ed25519.sign(kib, seed);
measure('ed25519_sign_1KiB', 200, () => ed25519.sign(kib, seed));
measure('ed25519_verify_1KiB', 200, () => ed25519.verify(sig, kib, pub, { zip215: false }));

// HPKE seal is one ephemeral key, two X25519 operations' worth of curve work and one AES-GCM.
const recipient = x25519.getPublicKey(seed);
const key = new Uint8Array(16).fill(1);
const nonce = new Uint8Array(12);
measure('hpke_seal_1KiB', 200, () => {
  const eph = x25519.utils.randomSecretKey();
  x25519.getPublicKey(eph);
  x25519.getSharedSecret(eph, recipient);
  gcm(key, nonce).encrypt(kib);
});

const big = new Uint8Array(10 * 1024 * 1024).fill(0x33);
const mediaKey = new Uint8Array(32).fill(0x11);
measure('encrypt_media_10MiB', 3, () => {
  for (let i = 0; i < big.length; i += 65536) gcm(mediaKey, nonce).encrypt(big.subarray(i, i + 65536));
});
