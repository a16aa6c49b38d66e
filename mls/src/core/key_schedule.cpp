/*
 * Turns the secrets of one epoch into those of the next. advance_epoch mixes the init and commit
 * secrets into a joiner secret and passes it to epoch_from_joiner, which is also where a member
 * joining from a welcome starts, so both routes agree if they use the same PSK secret and group
 * context. The other functions expand single secrets from the result. Nothing is kept between
 * calls, and a failed derivation returns its error at once.
 */
#include "core/key_schedule.h"

#include "crypto/cipher_suite.h"
#include "crypto/hpke.h"

namespace mls {
namespace {

// The zeros must be kHashLength long: extracting from an empty input would give a different secret
// from the one other members compute.
Bytes or_zero(ByteView secret) {
  return secret.empty() ? Bytes(kHashLength, 0) : Bytes(secret.begin(), secret.end());
}

}  // namespace

Result<EpochSecrets> epoch_from_joiner(ByteView joiner_secret, ByteView psk_secret, const GroupContext& context) {
  Bytes context_bytes = encode(context);
  EpochSecrets s;
  s.joiner_secret = Bytes(joiner_secret.begin(), joiner_secret.end());
  Bytes member_secret = kdf_extract(joiner_secret, or_zero(psk_secret));
  // This secret leaves the group context out, unlike the epoch secret below: a joiner needs it to
  // decrypt the group info that carries the context.
  MLS_TRY_ASSIGN(welcome, derive_secret(member_secret, "welcome"));
  MLS_TRY_ASSIGN(epoch, expand_with_label(member_secret, "epoch", context_bytes, kHashLength));
  s.welcome_secret = std::move(welcome);
  s.epoch_secret = std::move(epoch);

  struct Derived {
    Bytes EpochSecrets::*field;
    const char* label;
  };
  // Each label is an input to the derivation, so changing one gives this member a different secret
  // from the rest of the group.
  static constexpr Derived kDerived[] = {
      {&EpochSecrets::sender_data_secret, "sender data"},
      {&EpochSecrets::encryption_secret, "encryption"},
      {&EpochSecrets::exporter_secret, "exporter"},
      {&EpochSecrets::external_secret, "external"},
      {&EpochSecrets::confirmation_key, "confirm"},
      {&EpochSecrets::membership_key, "membership"},
      {&EpochSecrets::resumption_psk, "resumption"},
      {&EpochSecrets::epoch_authenticator, "authentication"},
      {&EpochSecrets::init_secret, "init"},
  };
  for (const auto& d : kDerived) {
    MLS_TRY_ASSIGN(value, derive_secret(s.epoch_secret, d.label));
    s.*(d.field) = std::move(value);
  }
  return s;
}

Result<EpochSecrets> advance_epoch(ByteView init_secret, ByteView commit_secret, ByteView psk_secret,
                                   const GroupContext& context) {
  Bytes prk = kdf_extract(init_secret, or_zero(commit_secret));
  MLS_TRY_ASSIGN(joiner, expand_with_label(prk, "joiner", encode(context), kHashLength));
  return epoch_from_joiner(joiner, psk_secret, context);
}

Result<Bytes> mls_exporter(ByteView exporter_secret, ByteView label, ByteView context, size_t length) {
  // DeriveSecret with a byte-string label: ExpandWithLabel(secret, label, "", Nh).
  std::string label_text(label.begin(), label.end());
  MLS_TRY_ASSIGN(secret, derive_secret(exporter_secret, label_text));
  // The context goes in as a hash, so its length is unrestricted.
  return expand_with_label(secret, "exported", hash(context), length);
}

// The key pair is derived from the secret alone, so members of the same epoch arrive at the same
// public key; the private half is dropped here.
Result<Bytes> external_public_key(ByteView external_secret) {
  MLS_TRY_ASSIGN(pair, hpke::derive_key_pair(external_secret));
  return pair.public_key;
}

Result<WelcomeKey> welcome_key(ByteView welcome_secret) {
  MLS_TRY_ASSIGN(key, expand_with_label(welcome_secret, "key", {}, kAeadKeyLength));
  MLS_TRY_ASSIGN(nonce, expand_with_label(welcome_secret, "nonce", {}, kAeadNonceLength));
  return WelcomeKey{std::move(key), std::move(nonce)};
}

}  // namespace mls
