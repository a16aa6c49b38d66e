// Native backend: OpenSSL 3.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <chrono>
#include <memory>

#include "crypto/primitives.h"

namespace mls::crypto {
namespace {

// These deleters let unique_ptr release OpenSSL objects, so the many early returns below need no
// cleanup code. Each type must go with its own free function.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Runs HKDF in one of its modes (extract only or expand only).
bool run_hkdf(int mode, ByteView salt, ByteView key, ByteView info, uint8_t* out, size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return false;
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf));
  // The context holds its own reference to the algorithm, so ours can go now, before the null
  // check, and is released on either path.
  EVP_KDF_free(kdf);
  if (!ctx) return false;
  // A writable array because the parameter constructor takes a char*. The size 0 passed with it
  // below makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  // OpenSSL rejects an empty key buffer pointer; point at a dummy byte for empty inputs.
  static uint8_t dummy = 0;
  // Five entries are filled: mode, digest, key, then salt or info, and the end marker. They store
  // pointers, not copies, so mode, digest and the input views must stay alive until EVP_KDF_derive
  // returns.
  OSSL_PARAM params[6];
  int n = 0;
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                                  key.empty() ? &dummy : const_cast<uint8_t*>(key.data()), key.size());
  // Extract takes a salt and no info, expand takes info and no salt; the view that does not apply
  // to the mode is ignored.
  if (mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY) {
    params[n++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_SALT, salt.empty() ? &dummy : const_cast<uint8_t*>(salt.data()), salt.size());
  } else {
    params[n++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_INFO, info.empty() ? &dummy : const_cast<uint8_t*>(info.data()), info.size());
  }
  // OpenSSL finds the end of the array by this marker, as no count is passed.
  params[n] = OSSL_PARAM_construct_end();
  return EVP_KDF_derive(ctx.get(), out, length, params) == 1;
}

// The key size alone picks AES-128 or AES-256. Null for other sizes is what seal and open test to
// reject a bad key.
const EVP_CIPHER* gcm_for(size_t key_size) {
  if (key_size == 16) return EVP_aes_128_gcm();
  if (key_size == 32) return EVP_aes_256_gcm();
  return nullptr;
}

}  // namespace

Bytes sha256(ByteView data) {
  Bytes out(kHashSize);
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

Bytes hmac_sha256(ByteView key, ByteView data) {
  Bytes out(kHashSize);
  size_t len = out.size();
  EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(), data.data(), data.size(),
            out.data(), out.size(), &len);
  return out;
}

Bytes hkdf_extract(ByteView salt, ByteView ikm) {
  // An empty salt means a string of hash-length zeros (RFC 5869).
  Bytes zeros(kHashSize, 0);
  Bytes out(kHashSize);
  run_hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, salt.empty() ? ByteView(zeros) : salt, ikm, {}, out.data(), out.size());
  return out;
}

Result<Bytes> hkdf_expand(ByteView prk, ByteView info, size_t length) {
  // The same limits and the same order of checks as in the WebAssembly backend, so both refuse the
  // same sizes: more than 8160 bytes of output, or a key that is not 32 bytes.
  if (length > 255 * kHashSize) return fail("hkdf: output too long");
  if (prk.size() != kHashSize) return fail("hkdf: bad key");
  Bytes out(length);
  if (length == 0) return out;
  // The salt is left empty because expand does not read it.
  if (!run_hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, {}, prk, info, out.data(), length)) return fail("hkdf: failed");
  return out;
}

Result<Bytes> aes_gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  const EVP_CIPHER* cipher = gcm_for(key.size());
  if (!cipher || nonce.size() != kAeadNonceSize) return fail("bad key");
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  Bytes out(plaintext.size() + kAeadTagSize);
  int len = 0;
  // Cipher, key and nonce are set in one call. This relies on 12 bytes being the default GCM nonce
  // length in OpenSSL; another length would have to be set before the nonce.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce.data()) != 1) return fail("bad key");
  // A null output buffer marks the input as additional data, which must go in before any
  // plaintext. The len written here is not used.
  if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), int(aad.size())) != 1) return fail("encrypt");
  // GCM does not pad, so the ciphertext is exactly as long as the plaintext and ends where the tag
  // begins.
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), int(plaintext.size())) != 1)
    return fail("encrypt");
  // Writes no further bytes in GCM, but completes the tag, so it has to run before the tag is
  // fetched.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &len) != 1) return fail("encrypt");
  // For a 100-byte plaintext the tag fills bytes 100 to 115 of out.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kAeadTagSize), out.data() + plaintext.size()) != 1)
    return fail("encrypt");
  return out;
}

Result<Bytes> aes_gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext) {
  const EVP_CIPHER* cipher = gcm_for(key.size());
  if (!cipher || nonce.size() != kAeadNonceSize) return fail("bad key");
  // Guards the subtraction below, which would wrap around for an input shorter than the tag.
  if (ciphertext.size() < kAeadTagSize) return fail("truncated");
  size_t n = ciphertext.size() - kAeadTagSize;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  Bytes out(n);
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce.data()) != 1) return fail("bad key");
  if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), int(aad.size())) != 1)
    return fail("decrypt");
  // Only the first n bytes are ciphertext. What this writes is not yet authenticated and must not
  // leave the function before EVP_DecryptFinal_ex has succeeded.
  if (n > 0 && EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext.data(), int(n)) != 1) return fail("decrypt");
  // Copied because the control call takes a non-const pointer, while the ciphertext view is
  // read-only.
  Bytes tag(ciphertext.begin() + n, ciphertext.end());
  // The expected tag must be in place before the final call, which compares it with the computed
  // one.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kAeadTagSize), tag.data()) != 1) return fail("decrypt");
  // A wrong key, nonce, additional data or ciphertext shows up here, as a tag mismatch. Returning
  // the error discards the decrypted bytes in out.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &len) != 1) return fail("authentication failed");
  return out;
}

Result<Bytes> x25519_public_key(ByteView private_key) {
  if (private_key.size() != kX25519KeySize) return fail("bad private key");
  // OpenSSL computes the public key from the raw private key, so it can be read straight back from
  // the object.
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
  if (!key) return fail("bad private key");
  Bytes out(kX25519KeySize);
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1) return fail("bad private key");
  return out;
}

Result<Bytes> x25519(ByteView private_key, ByteView public_key) {
  if (private_key.size() != kX25519KeySize || public_key.size() != kX25519KeySize) return fail("bad key size");
  Pkey priv(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
  Pkey pub(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, public_key.data(), public_key.size()));
  if (!priv || !pub) return fail("bad key");
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(priv.get(), nullptr));
  Bytes out(kX25519KeySize);
  size_t len = out.size();
  // The order is fixed: initialize, set the peer, derive. The chain stops at the first failure, so
  // no step runs on a context that is not ready.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), pub.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1)
    return fail("key agreement failed");
  // An all-zero result comes from a low-order public key and does not depend on the private key,
  // so it is refused as a shared secret.
  uint8_t any = 0;
  for (uint8_t b : out) any |= b;
  if (!any) return fail("key agreement failed");
  return out;
}

Result<Bytes> ed25519_public_key(ByteView private_key) {
  // Returns the stored second half of the long form without deriving it from the seed or comparing
  // the two.
  if (private_key.size() == 2 * kEd25519SeedSize) return Bytes(private_key.begin() + kEd25519SeedSize, private_key.end());
  if (private_key.size() != kEd25519SeedSize) return fail("bad private key");
  ByteView seed = private_key;
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) return fail("bad private key");
  Bytes out(32);
  size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1) return fail("bad private key");
  return out;
}

Result<Bytes> ed25519_sign(ByteView private_key, ByteView message) {
  if (private_key.size() != kEd25519SeedSize && private_key.size() != 2 * kEd25519SeedSize)
    return fail("bad private key");
  // Taking the first 32 bytes is valid only after the size check above. OpenSSL derives the public
  // key from the seed, so the second half of a 64-byte key has no effect on the signature here.
  ByteView seed = private_key.first(kEd25519SeedSize);
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  Bytes out(kEd25519SignatureSize);
  size_t len = out.size();
  // No digest is named because Ed25519 does its own hashing; OpenSSL expects null here. The whole
  // message goes through the one-shot call, since Ed25519 has no update steps.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), out.data(), &len, message.data(), message.size()) != 1)
    return fail("signing failed");
  return out;
}

bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) {
  if (public_key.size() != 32 || signature.size() != kEd25519SignatureSize) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Compared with 1 because OpenSSL answers 0 for a mismatch and may answer a negative number for
  // other errors, which would count as true in a plain test.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

Result<Bytes> random_bytes(size_t n) {
  Bytes out(n);
  // For n = 0 the generator is not called and the result is an empty success.
  if (n > 0 && RAND_bytes(out.data(), int(n)) != 1) return fail("random source failed");
  return out;
}

uint64_t now_seconds() {
  // The system clock counts from 1970; a steady clock has an arbitrary start and could not be
  // compared with key package lifetimes.
  return uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

}  // namespace mls::crypto
