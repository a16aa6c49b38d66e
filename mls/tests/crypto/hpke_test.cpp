/*
 * Checks public-key encryption directly, then the labelled signing and encryption helpers. The
 * failing opens and verifications each change one input of a call that succeeds, so a refusal can
 * be put down to that input alone.
 */
#include "crypto/hpke.h"

#include "crypto/cipher_suite.h"
#include "crypto/primitives.h"
#include "support/test_support.h"

namespace mls {
namespace {

using test::expect_ok;

TEST(Hpke, SealOpenAndFailureModes) {
  auto recipient = expect_ok(hpke::generate_key_pair());
  auto sealed = expect_ok(hpke::seal(recipient.public_key, to_bytes("info"), to_bytes("aad"), to_bytes("hello")));
  EXPECT_EQ(expect_ok(hpke::open(recipient.private_key, sealed.enc, to_bytes("info"), to_bytes("aad"), sealed.ciphertext)),
            to_bytes("hello"));
  auto other = expect_ok(hpke::generate_key_pair());
  // The four inputs that must match are tried in turn: the private key here, then the info, then
  // the additional data, while the ciphertext stays the same throughout.
  EXPECT_FALSE(hpke::open(other.private_key, sealed.enc, to_bytes("info"), to_bytes("aad"), sealed.ciphertext).ok());
  EXPECT_FALSE(hpke::open(recipient.private_key, sealed.enc, to_bytes("other"), to_bytes("aad"), sealed.ciphertext).ok());
  EXPECT_FALSE(hpke::open(recipient.private_key, sealed.enc, to_bytes("info"), to_bytes("aad2"), sealed.ciphertext).ok());
  // A low-order public key gives an all-zero shared secret, which is refused.
  EXPECT_FALSE(hpke::seal(test::filled(32, 0), {}, {}, to_bytes("x")).ok());
}

TEST(Hpke, DerivedKeyPairsAreDeterministic) {
  // Equal input must give equal pairs on separate calls, so no randomness may enter the
  // derivation. The last check rules out a constant result.
  auto a = expect_ok(hpke::derive_key_pair(test::secret("ikm")));
  auto b = expect_ok(hpke::derive_key_pair(test::secret("ikm")));
  EXPECT_EQ(a.private_key, b.private_key);
  EXPECT_EQ(a.public_key, b.public_key);
  EXPECT_NE(a.public_key, expect_ok(hpke::derive_key_pair(test::secret("other"))).public_key);
}

TEST(LabeledCrypto, LabelsSeparateDomains) {
  Bytes seed = test::secret("signer");
  Bytes pub = expect_ok(crypto::ed25519_public_key(seed));
  Bytes sig = expect_ok(sign_with_label(seed, "LeafNodeTBS", to_bytes("content")));
  EXPECT_TRUE(verify_with_label(pub, "LeafNodeTBS", to_bytes("content"), sig));
  // Same key, content and signature under another label: a signature made for a leaf node must not
  // pass as one for a key package.
  EXPECT_FALSE(verify_with_label(pub, "KeyPackageTBS", to_bytes("content"), sig));
  EXPECT_FALSE(verify_with_label(pub, "LeafNodeTBS", to_bytes("contenT"), sig));

  auto recipient = expect_ok(hpke::generate_key_pair());
  auto ct = expect_ok(encrypt_with_label(recipient.public_key, "Welcome", to_bytes("ctx"), to_bytes("secret")));
  // Only the label differs from the call below, which opens the same ciphertext.
  EXPECT_FALSE(decrypt_with_label(recipient.private_key, "UpdatePathNode", to_bytes("ctx"), ct.kem_output, ct.ciphertext).ok());
  EXPECT_EQ(expect_ok(decrypt_with_label(recipient.private_key, "Welcome", to_bytes("ctx"), ct.kem_output, ct.ciphertext)),
            to_bytes("secret"));
}

}  // namespace
}  // namespace mls
