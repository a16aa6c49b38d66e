// The cryptographic primitives the library needs, and nothing more. Two backends implement this
// interface: OpenSSL 3 in native builds (primitives_openssl.cpp) and, in the WebAssembly build,
// functions imported from the page (primitives_imports.cpp). No primitive is implemented here.
#pragma once

#include "codec/bytes.h"
#include "codec/result.h"

namespace mls::crypto {

constexpr size_t kHashSize = 32;  // SHA-256
constexpr size_t kAeadTagSize = 16;
constexpr size_t kAeadNonceSize = 12;
constexpr size_t kX25519KeySize = 32;
constexpr size_t kEd25519SeedSize = 32;
constexpr size_t kEd25519SignatureSize = 64;

Bytes sha256(ByteView data);
Bytes hmac_sha256(ByteView key, ByteView data);
Bytes hkdf_extract(ByteView salt, ByteView ikm);
// The key is a 32-byte pseudorandom key (what hkdf_extract answers); fails on another size or
// when length exceeds 255 hash lengths.
Result<Bytes> hkdf_expand(ByteView prk, ByteView info, size_t length);

// AES-GCM with a 16-byte key (AES-128) or a 32-byte key (AES-256) and a 12-byte nonce;
// the result is the ciphertext followed by the 16-byte tag.
Result<Bytes> aes_gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
// Fails when the tag does not verify.
Result<Bytes> aes_gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext);

Result<Bytes> x25519_public_key(ByteView private_key);
// Fails on a malformed key or an all-zero shared secret (a low-order public key).
Result<Bytes> x25519(ByteView private_key, ByteView public_key);

// From either form of private key (see ed25519_sign).
Result<Bytes> ed25519_public_key(ByteView private_key);
// The private key is the 32-byte seed, or the seed followed by its public key (64 bytes), which
// spares deriving the public key again for every signature.
Result<Bytes> ed25519_sign(ByteView private_key, ByteView message);
bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature);

// Cryptographically secure random bytes.
Result<Bytes> random_bytes(size_t n);

// Wall-clock time in seconds since 1970 (key package lifetimes).
uint64_t now_seconds();

}  // namespace mls::crypto
