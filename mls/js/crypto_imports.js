// The host side of the module's crypto interface (import module "velmor"). X25519, Ed25519,
// SHA-256, HMAC-SHA-256 and HKDF come from libsodium's audited WebAssembly build
// (libsodium-wrappers-sumo); AES-GCM, which libsodium's portable build lacks, from @noble/ciphers.
// libsodium loads once, asynchronously (loadSodium); every import is synchronous afterwards.
// Inputs are (pointer, length) pairs in the module's memory, outputs are written at the given
// pointer; functions that can fail answer 0 on success and 1 on failure.
import { gcm } from '@noble/ciphers/aes.js';
import sodiumWrappers from 'libsodium-wrappers-sumo';

let sodiumPromise;

/** libsodium's raw module (its exported C functions and heap), loaded once per page. */
export function loadSodium() {
  sodiumPromise ??= sodiumWrappers.ready.then(() => sodiumWrappers.libsodium).catch((error) => {
    sodiumPromise = undefined;
    throw error;
  });
  return sodiumPromise;
}

// getRandomValues fills at most 65,536 bytes per call.
function systemRandom(n) {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i += 65536) globalThis.crypto.getRandomValues(out.subarray(i, Math.min(n, i + 65536)));
  return out;
}

// A reusable buffer in libsodium's heap: inputs are copied in, outputs copied out, and every byte
// used is cleared before the call returns (private keys and secrets pass through it).
function sodiumScratch(sodium) {
  let base = 0;
  let size = 0;
  return {
    // A region of at least n bytes; call clear(n) when done with it.
    take(n) {
      if (n > size) {
        if (base) {
          sodium.HEAPU8.fill(0, base, base + size);
          sodium._free(base);
        }
        size = Math.max(n, 2 * size, 4096);
        base = sodium._malloc(size);
        if (!base) throw new Error('libsodium: out of memory');
      }
      return base;
    },
    clear(n) {
      sodium.HEAPU8.fill(0, base, base + n);
    },
  };
}

/**
 * @param {() => WebAssembly.Memory} memory the instance's memory (read late: it grows)
 * @param {object} sodium libsodium's raw module, from loadSodium()
 * @param {import('./velmor_mls.js').MlsPlatform} [platform]
 */
export function cryptoImports(memory, sodium, platform = {}) {
  const random = platform.random ?? systemRandom;
  const now = platform.now ?? (() => Date.now());
  const aesGcm = platform.aesGcm ?? gcm;
  const bytes = () => new Uint8Array(memory().buffer);
  const heap = () => sodium.HEAPU8;
  const scratch = sodiumScratch(sodium);
  // The module's bytes in place: keys and plaintexts are not copied into arrays that nobody
  // clears. The memory cannot grow while an import runs (none calls back into the module).
  const view = (ptr, len) => bytes().subarray(ptr, ptr + len);
  // Writes a result into the module, then clears the array it came in (a plaintext, a key's bytes).
  const deliver = (ptr, data) => {
    try {
      bytes().set(data, ptr);
    } finally {
      data.fill(0);
    }
  };

  // Runs fn(output, inputs...) in libsodium's heap: each [pointer, length] input is laid out in
  // the scratch region, followed by `outLen` bytes of output and `work` bytes more for fn's own
  // use; copies the output to `out` when fn answers 0. Answers 0 on success, 1 on failure.
  function inSodium(inputs, outLen, out, fn, work = 0) {
    let total = outLen + work;
    for (const [, len] of inputs) total += len;
    const base = scratch.take(total);
    const h = heap();
    const mem = bytes();
    const at = [];
    let pos = base;
    for (const [ptr, len] of inputs) {
      h.set(mem.subarray(ptr, ptr + len), pos);
      at.push(pos);
      pos += len;
    }
    try {
      const status = fn(pos, ...at);
      if (status === 0 && outLen > 0) bytes().set(heap().subarray(pos, pos + outLen), out);
      return status === 0 ? 0 : 1;
    } finally {
      scratch.clear(total);
    }
  }
  const guarded = (fn) => (...args) => {
    try {
      return fn(...args) === false ? 1 : 0;
    } catch {
      return 1;
    }
  };
  const hmacStateSize = sodium._crypto_auth_hmacsha256_statebytes();

  return {
    // Lengths of type unsigned long long are passed as two 32-bit halves (low, high).
    sha256: (p, n, out) => inSodium([[p, n]], 32, out, (o, i) => sodium._crypto_hash_sha256(o, i, n, 0)),
    hmac_sha256: (k, kn, p, n, out) =>
      inSodium(
        [[k, kn], [p, n]],
        32,
        out,
        (o, key, data) => {
          const state = o + 32;
          sodium._crypto_auth_hmacsha256_init(state, key, kn);
          sodium._crypto_auth_hmacsha256_update(state, data, n, 0);
          return sodium._crypto_auth_hmacsha256_final(state, o);
        },
        hmacStateSize,
      ),
    hkdf_extract: (s, sn, p, n, out) =>
      inSodium([[s, sn], [p, n]], 32, out, (o, salt, ikm) => sodium._crypto_kdf_hkdf_sha256_extract(o, salt, sn, ikm, n)),
    // The module passes 32-byte keys only (the size libsodium's HKDF-Expand takes).
    hkdf_expand: (k, kn, i, inLen, out, outLen) =>
      kn !== 32
        ? 1
        : inSodium([[k, kn], [i, inLen]], outLen, out, (o, prk, info) =>
            sodium._crypto_kdf_hkdf_sha256_expand(o, outLen, info, inLen, prk)),
    aes_gcm_seal: guarded((k, kn, nonce, a, an, p, n, out) =>
      deliver(out, aesGcm(view(k, kn), view(nonce, 12), view(a, an)).encrypt(view(p, n)))),
    aes_gcm_open: guarded((k, kn, nonce, a, an, p, n, out) =>
      deliver(out, aesGcm(view(k, kn), view(nonce, 12), view(a, an)).decrypt(view(p, n)))),
    x25519_public_key: (priv, out) => inSodium([[priv, 32]], 32, out, (o, sk) => sodium._crypto_scalarmult_base(o, sk)),
    // libsodium refuses an all-zero shared secret (a low-order public key).
    x25519: (priv, pub, out) =>
      inSodium([[priv, 32], [pub, 32]], 32, out, (o, sk, pk) => sodium._crypto_scalarmult(o, sk, pk)),
    ed25519_public_key: (seed, out) =>
      inSodium([[seed, 32]], 32, out, (o, s) => sodium._crypto_sign_seed_keypair(o, o + 32, s), 64),
    // key: the 32-byte seed followed by its public key (libsodium's secret key form).
    ed25519_sign: (key, p, n, out) =>
      inSodium([[key, 64], [p, n]], 64, out, (o, sk, m) => sodium._crypto_sign_detached(o, 0, m, n, 0, sk)),
    ed25519_verify: (pub, p, n, sig) =>
      inSodium([[pub, 32], [p, n], [sig, 64]], 0, 0, (_, pk, m, s) => sodium._crypto_sign_verify_detached(s, m, n, 0, pk)),
    random_bytes: guarded((out, n) => deliver(out, random(n))),
    now_seconds: () => Math.floor(now() / 1000),
  };
}
