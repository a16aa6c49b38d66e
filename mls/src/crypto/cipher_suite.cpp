/*
 * Puts a label into the input of HKDF, Ed25519 and HPKE, so that a result made for one purpose
 * does not fit another. Label and context or content are serialized as separate fields before they
 * reach the primitive. Both sides of a signature or encryption must therefore pass identical
 * labels and contexts.
 */
#include "crypto/cipher_suite.h"

#include "codec/codec.h"
#include "crypto/primitives.h"

namespace mls {
namespace {

Bytes mls_label(std::string_view label) { return concat({to_bytes("MLS 1.0 "), to_bytes(label)}); }

}  // namespace

Bytes hash(ByteView data) { return crypto::sha256(data); }
Bytes mac(ByteView key, ByteView data) { return crypto::hmac_sha256(key, data); }
Bytes kdf_extract(ByteView salt, ByteView ikm) { return crypto::hkdf_extract(salt, ikm); }

Result<Bytes> expand_with_label(ByteView secret, std::string_view label, ByteView context, size_t length) {
  Writer w;  // KDFLabel
  // The length is part of the derived input, so asking for 16 bytes does not give the first half
  // of a 32-byte output. It must fit in 16 bits.
  w.u16(uint16_t(length));
  w.opaque(mls_label(label));
  w.opaque(context);
  return crypto::hkdf_expand(secret, w.bytes(), length);
}

Result<Bytes> derive_secret(ByteView secret, std::string_view label) {
  return expand_with_label(secret, label, {}, kHashLength);
}

Result<Bytes> derive_tree_secret(ByteView secret, std::string_view label, uint32_t generation, size_t length) {
  Writer w;
  w.u32(generation);
  return expand_with_label(secret, label, w.bytes(), length);
}

// SignContent: the label, then the content with its length prefix.
static Bytes sign_content(std::string_view label, const WriteContent& write) {
  // The length prefix precedes the content, so a counting pass finds the size first. The callback
  // must write the same bytes on both runs.
  Writer counter = Writer::counter();
  write(counter);
  return write_exactly([&](Writer& w) {
    w.opaque(mls_label(label));
    w.varint(counter.size());
    write(w);
  });
}

Result<Bytes> sign_with_label(ByteView private_key, std::string_view label, const WriteContent& write) {
  return crypto::ed25519_sign(private_key, sign_content(label, write));
}

bool verify_with_label(ByteView public_key, std::string_view label, const WriteContent& write, ByteView signature) {
  return crypto::ed25519_verify(public_key, sign_content(label, write), signature);
}

Result<Bytes> sign_with_label(ByteView private_key, std::string_view label, ByteView content) {
  return sign_with_label(private_key, label, [&](Writer& w) { w.raw(content); });
}

bool verify_with_label(ByteView public_key, std::string_view label, ByteView content, ByteView signature) {
  return verify_with_label(public_key, label, [&](Writer& w) { w.raw(content); }, signature);
}

static Bytes encrypt_context(std::string_view label, ByteView context) {
  // Exactly sized: a welcome's context is its whole encrypted group info.
  return write_exactly([&](Writer& w) {
    w.opaque(mls_label(label));
    w.opaque(context);
  });
}

Result<LabeledCiphertext> encrypt_with_label(ByteView public_key, std::string_view label, ByteView context,
                                             ByteView plaintext) {
  // Label and context are bound into the encryption without being sent; decrypt_with_label
  // rebuilds them, and a difference in either makes opening fail.
  MLS_TRY_ASSIGN(sealed, hpke::seal(public_key, encrypt_context(label, context), {}, plaintext));
  return LabeledCiphertext{std::move(sealed.enc), std::move(sealed.ciphertext)};
}

Result<Bytes> decrypt_with_label(ByteView private_key, std::string_view label, ByteView context, ByteView kem_output,
                                 ByteView ciphertext) {
  return hpke::open(private_key, kem_output, encrypt_context(label, context), {}, ciphertext);
}

Bytes ref_hash(std::string_view label, ByteView value) {
  Writer w;
  // The label goes in as given, without the prefix that mls_label adds elsewhere, so callers pass
  // it complete.
  w.opaque(to_bytes(label));
  w.opaque(value);
  return hash(w.bytes());
}

}  // namespace mls
