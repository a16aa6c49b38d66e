// WebAssembly backend: every primitive is a function imported from the host (module "velmor"),
// which the page backs with libsodium's audited WebAssembly build (curves, hashes, HKDF) and
// @noble/ciphers (AES-GCM); see js/crypto_imports.js.
// The host reads its inputs from and writes its outputs into this module's memory; each call is
// synchronous. Functions returning int answer 0 on success.
#include <cstdint>

#include "crypto/primitives.h"

// #name makes the macro argument the import name, so VELMOR_IMPORT(sha256) binds to "sha256" in
// module "velmor". The velmor_ prefix belongs to the C symbol alone.
#define VELMOR_IMPORT(name) __attribute__((import_module("velmor"), import_name(#name)))

extern "C" {
VELMOR_IMPORT(sha256) void velmor_sha256(const uint8_t* data, size_t len, uint8_t* out);
VELMOR_IMPORT(hmac_sha256)
void velmor_hmac_sha256(const uint8_t* key, size_t key_len, const uint8_t* data, size_t len, uint8_t* out);
VELMOR_IMPORT(hkdf_extract)
void velmor_hkdf_extract(const uint8_t* salt, size_t salt_len, const uint8_t* ikm, size_t ikm_len, uint8_t* out);
VELMOR_IMPORT(hkdf_expand)
int velmor_hkdf_expand(const uint8_t* prk, size_t prk_len, const uint8_t* info, size_t info_len, uint8_t* out,
                       size_t out_len);
// Neither the nonce length nor the size of out is passed, so the caller must check for 12 nonce
// bytes and provide in_len + 16 bytes of output.
VELMOR_IMPORT(aes_gcm_seal)
int velmor_aes_gcm_seal(const uint8_t* key, size_t key_len, const uint8_t* nonce, const uint8_t* aad, size_t aad_len,
                        const uint8_t* in, size_t in_len, uint8_t* out);
// Here in_len includes the tag, and out needs in_len - 16 bytes.
VELMOR_IMPORT(aes_gcm_open)
int velmor_aes_gcm_open(const uint8_t* key, size_t key_len, const uint8_t* nonce, const uint8_t* aad, size_t aad_len,
                        const uint8_t* in, size_t in_len, uint8_t* out);
VELMOR_IMPORT(x25519_public_key) int velmor_x25519_public_key(const uint8_t* priv, uint8_t* out);
VELMOR_IMPORT(x25519) int velmor_x25519(const uint8_t* priv, const uint8_t* pub, uint8_t* out);
VELMOR_IMPORT(ed25519_public_key) int velmor_ed25519_public_key(const uint8_t* seed, uint8_t* out);
// Reads 64 bytes, the seed followed by the public key, with no length to tell the host otherwise.
VELMOR_IMPORT(ed25519_sign)
int velmor_ed25519_sign(const uint8_t* seed_and_public_key, const uint8_t* msg, size_t msg_len, uint8_t* out);
VELMOR_IMPORT(ed25519_verify)
int velmor_ed25519_verify(const uint8_t* pub, const uint8_t* msg, size_t msg_len, const uint8_t* sig);
VELMOR_IMPORT(random_bytes) int velmor_random_bytes(uint8_t* out, size_t len);
// A double reaches JavaScript as an ordinary number, while a 64-bit integer would cross as a
// BigInt.
VELMOR_IMPORT(now_seconds) double velmor_now_seconds();
}

namespace mls::crypto {

Bytes sha256(ByteView data) {
  Bytes out(kHashSize);
  velmor_sha256(data.data(), data.size(), out.data());
  return out;
}

Bytes hmac_sha256(ByteView key, ByteView data) {
  Bytes out(kHashSize);
  velmor_hmac_sha256(key.data(), key.size(), data.data(), data.size(), out.data());
  return out;
}

// An empty salt is handed over with length 0, where the native backend puts in 32 zero bytes
// itself.
Bytes hkdf_extract(ByteView salt, ByteView ikm) {
  Bytes out(kHashSize);
  velmor_hkdf_extract(salt.data(), salt.size(), ikm.data(), ikm.size(), out.data());
  return out;
}

Result<Bytes> hkdf_expand(ByteView prk, ByteView info, size_t length) {
  // 255 * 32 = 8160 bytes, the most HKDF can give because its block counter is a single byte.
  if (length > 255 * kHashSize) return fail("hkdf: output too long");
  if (prk.size() != kHashSize) return fail("hkdf: bad key");
  Bytes out(length);
  // Comes after the checks, so a bad key fails even when no output is wanted. An empty vector may
  // have a null data pointer, which the host then never sees.
  if (length == 0) return out;
  if (velmor_hkdf_expand(prk.data(), prk.size(), info.data(), info.size(), out.data(), length) != 0)
    return fail("hkdf: failed");
  return out;
}

Result<Bytes> aes_gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  if ((key.size() != 16 && key.size() != 32) || nonce.size() != kAeadNonceSize) return fail("bad key");
  // The host writes ciphertext and tag in one piece: 100 bytes of plaintext need 116.
  Bytes out(plaintext.size() + kAeadTagSize);
  if (velmor_aes_gcm_seal(key.data(), key.size(), nonce.data(), aad.data(), aad.size(), plaintext.data(),
                          plaintext.size(), out.data()) != 0)
    return fail("encrypt");
  return out;
}

Result<Bytes> aes_gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext) {
  if ((key.size() != 16 && key.size() != 32) || nonce.size() != kAeadNonceSize) return fail("bad key");
  // Must precede the subtraction below: with 10 bytes, 10 - 16 would wrap around to a huge size_t.
  // Exactly 16 bytes is valid and means an empty plaintext.
  if (ciphertext.size() < kAeadTagSize) return fail("truncated");
  Bytes out(ciphertext.size() - kAeadTagSize);
  // When the tag is wrong, out is dropped with the error, so the caller gets no unverified
  // plaintext.
  if (velmor_aes_gcm_open(key.data(), key.size(), nonce.data(), aad.data(), aad.size(), ciphertext.data(),
                          ciphertext.size(), out.data()) != 0)
    return fail("authentication failed");
  return out;
}

Result<Bytes> x25519_public_key(ByteView private_key) {
  if (private_key.size() != kX25519KeySize) return fail("bad private key");
  Bytes out(kX25519KeySize);
  if (velmor_x25519_public_key(private_key.data(), out.data()) != 0) return fail("bad private key");
  return out;
}

Result<Bytes> x25519(ByteView private_key, ByteView public_key) {
  if (private_key.size() != kX25519KeySize || public_key.size() != kX25519KeySize) return fail("bad key size");
  Bytes out(kX25519KeySize);
  if (velmor_x25519(private_key.data(), public_key.data(), out.data()) != 0) return fail("key agreement failed");
  // A low-order public key gives zero for any private key, so the result would be no secret. The
  // loop ORs all 32 bytes together and does not stop at the first nonzero one.
  uint8_t any = 0;
  for (uint8_t b : out) any |= b;
  if (!any) return fail("key agreement failed");
  return out;
}

Result<Bytes> ed25519_public_key(ByteView private_key) {
  // The long form already carries the public key in its second half. It is returned as stored,
  // without checking that it belongs to the seed.
  if (private_key.size() == 2 * kEd25519SeedSize) return Bytes(private_key.begin() + kEd25519SeedSize, private_key.end());
  if (private_key.size() != kEd25519SeedSize) return fail("bad private key");
  ByteView seed = private_key;
  Bytes out(32);
  if (velmor_ed25519_public_key(seed.data(), out.data()) != 0) return fail("bad private key");
  return out;
}

Result<Bytes> ed25519_sign(ByteView private_key, ByteView message) {
  // Works on a copy, since a bare seed has to grow to the 64-byte form that the import reads.
  Bytes key(private_key.begin(), private_key.end());
  if (key.size() == kEd25519SeedSize) {
    MLS_TRY_ASSIGN(public_key, ed25519_public_key(private_key));
    key.insert(key.end(), public_key.begin(), public_key.end());
  }
  // One check covers both forms: a 32-byte seed has become 64 bytes by now, and any other size
  // fails here, before the host reads from the pointer.
  if (key.size() != 2 * kEd25519SeedSize) return fail("bad private key");
  Bytes out(kEd25519SignatureSize);
  int status = velmor_ed25519_sign(key.data(), message.data(), message.size(), out.data());
  if (status != 0) return fail("signing failed");
  return out;
}

bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) {
  // A wrong size gives the same false as a bad signature. The check also keeps the host from
  // reading past a short buffer, as it gets no lengths for these two.
  if (public_key.size() != 32 || signature.size() != kEd25519SignatureSize) return false;
  return velmor_ed25519_verify(public_key.data(), message.data(), message.size(), signature.data()) == 0;
}

Result<Bytes> random_bytes(size_t n) {
  Bytes out(n);
  if (n > 0 && velmor_random_bytes(out.data(), n) != 0) return fail("random source failed");
  return out;
}

uint64_t now_seconds() {
  double s = velmor_now_seconds();
  // Fractions are cut off, so 12.9 becomes 12. Negative values and NaN fail the comparison and
  // give 0; converting them to an unsigned integer would be undefined.
  return s > 0 ? uint64_t(s) : 0;
}

}  // namespace mls::crypto
