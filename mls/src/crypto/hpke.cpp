/*
 * Turns a recipient's X25519 public key into one-time AES-GCM keys, to seal one message to it or
 * to export a secret towards it. The sender derives an ephemeral key pair and runs X25519 against
 * the recipient's key; the receiver runs X25519 on the encapsulated key and its own private key
 * and gets the same value. Both sides pass that value through extract_and_expand and then
 * key_schedule_base. Each call builds its own context and drops it on return, so there is no
 * message counter. Both sides must supply the same info and concatenate the public keys in the
 * same order.
 */
#include "crypto/hpke.h"

#include "codec/codec.h"
#include "crypto/primitives.h"

namespace mls::hpke {
namespace {

constexpr uint16_t kKemId = 0x0020;   // DHKEM(X25519, HKDF-SHA256)
constexpr uint16_t kKdfId = 0x0001;   // HKDF-SHA256
constexpr uint16_t kAeadId = 0x0001;  // AES-128-GCM
constexpr size_t kKeySize = 16;
constexpr size_t kSecretSize = 32;

// Five bytes: three letters and a two-byte id. It separates the KEM's derivations from those of
// the key schedule, which use suite_id_hpke.
Bytes suite_id_kem() {
  Writer w;
  w.raw(to_bytes("KEM"));
  w.u16(kKemId);
  return w.take();
}

Bytes suite_id_hpke() {
  Writer w;
  w.raw(to_bytes("HPKE"));
  w.u16(kKemId);
  w.u16(kKdfId);
  w.u16(kAeadId);
  return w.take();
}

// Only the key material is labeled; the salt goes to HKDF as it is. Changing the order of the
// parts changes every derived key.
Bytes labeled_extract(ByteView suite, ByteView salt, std::string_view label, ByteView ikm) {
  Bytes labeled = concat({to_bytes("HPKE-v1"), suite, to_bytes(label), ikm});
  return crypto::hkdf_extract(salt, labeled);
}

Result<Bytes> labeled_expand(ByteView suite, ByteView prk, std::string_view label, ByteView info, size_t length) {
  Writer w;
  // The output length is part of the HKDF info, so a 16-byte output is not a prefix of a 32-byte
  // one. The cast would cut lengths above 65535, but hkdf_expand refuses anything above 8160.
  w.u16(uint16_t(length));
  w.raw(to_bytes("HPKE-v1"));
  w.raw(suite);
  w.raw(to_bytes(label));
  w.raw(info);
  return crypto::hkdf_expand(prk, w.bytes(), length);
}

Result<Bytes> extract_and_expand(ByteView dh, ByteView kem_context) {
  Bytes suite = suite_id_kem();
  Bytes prk = labeled_extract(suite, {}, "eae_prk", dh);
  return labeled_expand(suite, prk, "shared_secret", kem_context, kSecretSize);
}

struct Context {
  Bytes key;
  Bytes nonce;
  Bytes exporter_secret;
};

Result<Context> key_schedule_base(ByteView shared_secret, ByteView info) {
  Bytes suite = suite_id_hpke();
  Bytes psk_id_hash = labeled_extract(suite, {}, "psk_id_hash", {});
  Bytes info_hash = labeled_extract(suite, {}, "info_hash", info);
  // 1 + 32 + 32 = 65 bytes. The hash of the empty PSK id stays in even though this mode has no
  // PSK.
  Bytes context = concat({Bytes{0x00}, psk_id_hash, info_hash});  // mode_base
  // The shared secret is the salt here, not the key material; the latter is the PSK's place and is
  // empty.
  Bytes secret = labeled_extract(suite, shared_secret, "secret", {});
  MLS_TRY_ASSIGN(key, labeled_expand(suite, secret, "key", context, kKeySize));
  MLS_TRY_ASSIGN(nonce, labeled_expand(suite, secret, "base_nonce", context, crypto::kAeadNonceSize));
  MLS_TRY_ASSIGN(exporter, labeled_expand(suite, secret, "exp", context, kSecretSize));
  return Context{std::move(key), std::move(nonce), std::move(exporter)};
}

}  // namespace

// The same ikm gives the same pair, which seal_with_ephemeral relies on.
Result<KeyPair> derive_key_pair(ByteView ikm) {
  Bytes suite = suite_id_kem();
  Bytes prk = labeled_extract(suite, {}, "dkp_prk", ikm);
  MLS_TRY_ASSIGN(sk, labeled_expand(suite, prk, "sk", {}, crypto::kX25519KeySize));
  MLS_TRY_ASSIGN(pk, crypto::x25519_public_key(sk));
  return KeyPair{std::move(sk), std::move(pk)};
}

Result<KeyPair> generate_key_pair() {
  MLS_TRY_ASSIGN(ikm, crypto::random_bytes(kSecretSize));
  return derive_key_pair(ikm);
}

Result<Sealed> seal_with_ephemeral(ByteView recipient_public_key, ByteView info, ByteView aad, ByteView plaintext,
                                   ByteView ephemeral_ikm) {
  MLS_TRY_ASSIGN(ephemeral, derive_key_pair(ephemeral_ikm));
  MLS_TRY_ASSIGN(dh, crypto::x25519(ephemeral.private_key, recipient_public_key));
  // Encapsulated key first, recipient's key second; open and export_from must build the same 64
  // bytes.
  Bytes kem_context = concat({ephemeral.public_key, recipient_public_key});
  MLS_TRY_ASSIGN(shared, extract_and_expand(dh, kem_context));
  MLS_TRY_ASSIGN(ctx, key_schedule_base(shared, info));
  // The base nonce is used directly. Repeating the ephemeral ikm with the same recipient and info
  // therefore repeats both key and nonce, which breaks GCM once the plaintexts differ.
  MLS_TRY_ASSIGN(ciphertext, crypto::aes_gcm_seal(ctx.key, ctx.nonce, aad, plaintext));
  return Sealed{std::move(ephemeral.public_key), std::move(ciphertext)};
}

Result<Sealed> seal(ByteView recipient_public_key, ByteView info, ByteView aad, ByteView plaintext) {
  MLS_TRY_ASSIGN(ikm, crypto::random_bytes(kSecretSize));
  return seal_with_ephemeral(recipient_public_key, info, aad, plaintext, ikm);
}

Result<Bytes> open(ByteView recipient_private_key, ByteView enc, ByteView info, ByteView aad, ByteView ciphertext) {
  MLS_TRY_ASSIGN(dh, crypto::x25519(recipient_private_key, enc));
  // The caller passes just the private key, so the public half that kem_context needs is computed
  // again.
  MLS_TRY_ASSIGN(recipient_public, crypto::x25519_public_key(recipient_private_key));
  Bytes kem_context = concat({enc, recipient_public});
  MLS_TRY_ASSIGN(shared, extract_and_expand(dh, kem_context));
  MLS_TRY_ASSIGN(ctx, key_schedule_base(shared, info));
  return crypto::aes_gcm_open(ctx.key, ctx.nonce, aad, ciphertext);
}

Result<Exported> export_to(ByteView recipient_public_key, ByteView info, ByteView exporter_context, size_t length) {
  MLS_TRY_ASSIGN(ikm, crypto::random_bytes(kSecretSize));
  MLS_TRY_ASSIGN(ephemeral, derive_key_pair(ikm));
  MLS_TRY_ASSIGN(dh, crypto::x25519(ephemeral.private_key, recipient_public_key));
  MLS_TRY_ASSIGN(shared, extract_and_expand(dh, concat({ephemeral.public_key, recipient_public_key})));
  MLS_TRY_ASSIGN(ctx, key_schedule_base(shared, info));
  MLS_TRY_ASSIGN(secret, labeled_expand(suite_id_hpke(), ctx.exporter_secret, "sec", exporter_context, length));
  return Exported{std::move(ephemeral.public_key), std::move(secret)};
}

Result<Bytes> export_from(ByteView recipient_private_key, ByteView enc, ByteView info, ByteView exporter_context,
                          size_t length) {
  MLS_TRY_ASSIGN(dh, crypto::x25519(recipient_private_key, enc));
  MLS_TRY_ASSIGN(recipient_public, crypto::x25519_public_key(recipient_private_key));
  MLS_TRY_ASSIGN(shared, extract_and_expand(dh, concat({enc, recipient_public})));
  MLS_TRY_ASSIGN(ctx, key_schedule_base(shared, info));
  // No tag is checked on this path: a different info or exporter context yields a different
  // secret, not an error.
  return labeled_expand(suite_id_hpke(), ctx.exporter_secret, "sec", exporter_context, length);
}

}  // namespace mls::hpke
