// The host side of the module's crypto interface (import module "velmor"), backed by the
// audited @noble libraries. Every function is synchronous and works on the module's memory:
// inputs are (pointer, length) pairs, outputs are written at the given pointer; functions that
// can fail answer 0 on success and 1 on failure.
import { gcm } from '@noble/ciphers/aes.js';
import { ed25519, x25519 } from '@noble/curves/ed25519.js';
import { extract, expand } from '@noble/hashes/hkdf.js';
import { hmac } from '@noble/hashes/hmac.js';
import { sha256 } from '@noble/hashes/sha2.js';

// getRandomValues fills at most 65,536 bytes per call.
function systemRandom(n) {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i += 65536) globalThis.crypto.getRandomValues(out.subarray(i, Math.min(n, i + 65536)));
  return out;
}

/**
 * @param {() => WebAssembly.Memory} memory the instance's memory (read late: it grows)
 * @param {{ random?: (n: number) => Uint8Array, now?: () => number }} [platform]
 */
export function cryptoImports(memory, platform = {}) {
  const random = platform.random ?? systemRandom;
  const now = platform.now ?? (() => Date.now());
  const bytes = () => new Uint8Array(memory().buffer);
  // Copies out of the memory, so a later growth cannot detach what a primitive still reads.
  const read = (ptr, len) => bytes().slice(ptr, ptr + len);
  const write = (ptr, data) => bytes().set(data, ptr);
  const guarded = (fn) => (...args) => {
    try {
      return fn(...args) === false ? 1 : 0;
    } catch {
      return 1;
    }
  };

  return {
    sha256: (p, n, out) => write(out, sha256(read(p, n))),
    hmac_sha256: (k, kn, p, n, out) => write(out, hmac(sha256, read(k, kn), read(p, n))),
    hkdf_extract: (s, sn, p, n, out) =>
      write(out, extract(sha256, read(p, n), sn ? read(s, sn) : new Uint8Array(32))),
    hkdf_expand: guarded((k, kn, i, inLen, out, outLen) => write(out, expand(sha256, read(k, kn), read(i, inLen), outLen))),
    aes_gcm_seal: guarded((k, kn, nonce, a, an, p, n, out) =>
      write(out, gcm(read(k, kn), read(nonce, 12), read(a, an)).encrypt(read(p, n)))),
    aes_gcm_open: guarded((k, kn, nonce, a, an, p, n, out) =>
      write(out, gcm(read(k, kn), read(nonce, 12), read(a, an)).decrypt(read(p, n)))),
    x25519_public_key: guarded((priv, out) => write(out, x25519.getPublicKey(read(priv, 32)))),
    x25519: guarded((priv, pub, out) => write(out, x25519.getSharedSecret(read(priv, 32), read(pub, 32)))),
    ed25519_public_key: guarded((seed, out) => write(out, ed25519.getPublicKey(read(seed, 32)))),
    ed25519_sign: guarded((seed, p, n, out) => write(out, ed25519.sign(read(p, n), read(seed, 32)))),
    // Strict RFC 8032 verification, as OpenSSL does natively, so both builds accept the same signatures.
    ed25519_verify: guarded((pub, p, n, sig) => ed25519.verify(read(sig, 64), read(p, n), read(pub, 32), { zip215: false })),
    random_bytes: guarded((out, n) => write(out, random(n))),
    now_seconds: () => Math.floor(now() / 1000),
  };
}
