/*
 * Derives 32-byte call values from a secret or from nonces, refusing secrets and nonces of the
 * wrong length before any hashing. The two code functions pass the page's epoch through
 * epoch_from_double, so a bad epoch fails before anything is derived from it.
 */
#include "call/call_keys.h"

#include <cmath>

#include "codec/codec.h"
#include "crypto/primitives.h"

namespace mls::call {

static_assert(kSenderKeyLabel.size() == 22 && kSenderKeyLabel.back() == ':');
static_assert(kCodeCommitLabel.size() == 26);
static_assert(kCodeLabel.size() == 19);
static_assert(kCallSecretExporterLabel.size() == 14);

Result<uint64_t> epoch_from_double(double epoch) {
  // The negated test also refuses NaN, for which every comparison is false. It must come before
  // the cast, which is undefined for values uint64_t cannot hold. 2.5 fails because trunc gives 2.
  if (!(epoch >= 0 && epoch <= kMaxSafeInteger) || std::trunc(epoch) != epoch)
    return fail("call epoch must be a whole number");
  return uint64_t(epoch);
}

static Result<Bytes> hkdf_no_salt(ByteView secret, ByteView info) {
  Bytes prk = crypto::hkdf_extract({}, secret);
  return crypto::hkdf_expand(prk, info, 32);
}

Result<Bytes> call_sender_key(ByteView secret, ByteView identity) {
  if (secret.size() != 32) return fail("call secret must be 32 bytes");
  // The identity needs no length prefix: it comes last, after a label of fixed length.
  auto key = hkdf_no_salt(secret, concat({to_bytes(kSenderKeyLabel), identity}));
  if (!key) return fail("sender key: " + key.message());
  return key;
}

Result<Bytes> call_code_commit(double epoch, ByteView nonce) {
  if (nonce.size() != 32) return fail("code nonce must be 32 bytes");
  MLS_TRY_ASSIGN(whole_epoch, epoch_from_double(epoch));
  Writer w;
  w.raw(to_bytes(kCodeCommitLabel));
  w.u64(whole_epoch);
  w.raw(nonce);
  return crypto::sha256(w.bytes());
}

Result<Bytes> call_code(ByteView secret, double epoch, ByteView caller_nonce, ByteView callee_nonce) {
  if (secret.size() != 32) return fail("call secret must be 32 bytes");
  if (caller_nonce.size() != 32 || callee_nonce.size() != 32) return fail("code nonce must be 32 bytes");
  MLS_TRY_ASSIGN(whole_epoch, epoch_from_double(epoch));
  Writer w;
  w.raw(to_bytes(kCodeLabel));
  w.u64(whole_epoch);
  // Both ends must pass the caller's nonce first, or their codes differ.
  w.raw(caller_nonce);
  w.raw(callee_nonce);
  auto code = hkdf_no_salt(secret, w.bytes());
  if (!code) return fail("call code: " + code.message());
  return code;
}

}  // namespace mls::call
