/*
 * Builds key packages for one fixed identity, signer and time, then checks what validation accepts
 * and which error an altered package gets. The same fixed time goes into creation and validation,
 * so results do not depend on the machine's clock. Tests that aim at a check other than the outer
 * signature sign the package again after changing it, so that a stale outer signature cannot be
 * what fails.
 */
#include "core/key_package.h"

#include "crypto/primitives.h"
#include "core/framing.h"
#include "support/test_support.h"

namespace mls {
namespace {

using test::expect_failure;
using test::expect_ok;

constexpr uint64_t kNow = 1'800'000'000;

// Signs with the secret named "signer", which the tests below use again to re-sign a package they
// have changed.
KeyPackageBundle make(bool last_resort = false) {
  return expect_ok(create_key_package(Credential::basic(to_bytes("user/device")), test::secret("signer"),
                                      KeyPackageOptions{last_resort, kNow}));
}

TEST(KeyPackage, FreshPackageValidatesAndSurvivesTheWire) {
  auto bundle = make();
  auto wire = encode(MLSMessage{1, bundle.key_package});
  // std::get throws if the body decodes as another kind of message, which also fails the test.
  auto decoded = std::get<KeyPackage>(expect_ok(decode_all<MLSMessage>(wire)).body);
  EXPECT_TRUE(validate_key_package(decoded, kNow).ok()) << validate_key_package(decoded, kNow).message();
  EXPECT_EQ(decoded.leaf_node.credential.identity, to_bytes("user/device"));
  EXPECT_EQ(decoded.ref(), bundle.key_package.ref());
  // The private keys belong to the public ones in the package.
  EXPECT_EQ(expect_ok(crypto::x25519_public_key(bundle.init_private_key)), decoded.init_key);
  EXPECT_EQ(expect_ok(crypto::x25519_public_key(bundle.encryption_private_key)), decoded.leaf_node.encryption_key);
  EXPECT_TRUE(decoded.extensions.empty());
}

TEST(KeyPackage, LifetimeRunsFromAnHourBeforeToEightyFourDaysAfter) {
  auto kp = make().key_package;
  EXPECT_EQ(kp.leaf_node.lifetime.not_before, kNow - 3600);
  EXPECT_EQ(kp.leaf_node.lifetime.not_after, kNow + 7'257'600);
  // Both ends are inclusive and one second beyond either is refused. The later end is 84 * 86,400
  // = 7,257,600 seconds after creation.
  EXPECT_TRUE(validate_key_package(kp, kNow - 3600).ok());
  EXPECT_TRUE(validate_key_package(kp, kNow + 7'257'600).ok());
  expect_failure(validate_key_package(kp, kNow - 3601), "key package lifetime");
  expect_failure(validate_key_package(kp, kNow + 7'257'601), "key package lifetime");
}

TEST(KeyPackage, LastResortCarriesItsExtension) {
  auto kp = make(true).key_package;
  ASSERT_EQ(kp.extensions.size(), 1u);
  EXPECT_EQ(kp.extensions[0].extension_type, kExtensionLastResort);
  EXPECT_EQ(kp.leaf_node.capabilities.extensions, std::vector<uint16_t>{kExtensionLastResort});
  EXPECT_TRUE(validate_key_package(kp, kNow).ok());
}

TEST(KeyPackage, ValidationRejectsAlteredPackages) {
  struct Case {
    const char* name;
    std::function<void(KeyPackage&)> change;
    const char* error;
  };
  // No case is signed again, so the outer signature is stale in each. The last three still expect
  // their own error, which fixes an order: version, cipher suite and leaf source are checked
  // before the signature.
  const Case cases[] = {
      {"init key", [](KeyPackage& kp) { kp.init_key[0] ^= 1; }, "bad key package signature"},
      {"identity", [](KeyPackage& kp) { kp.leaf_node.credential.identity = to_bytes("mallory"); }, "bad key package signature"},
      {"cipher suite", [](KeyPackage& kp) { kp.cipher_suite = 2; }, "unsupported cipher suite"},
      {"version", [](KeyPackage& kp) { kp.version = 2; }, "unsupported protocol version"},
      {"leaf source", [](KeyPackage& kp) { kp.leaf_node.leaf_node_source = kLeafSourceUpdate; }, "leaf node is not from a key package"},
  };
  for (const auto& c : cases) {
    // A fresh package for each case keeps one change from carrying over into the next.
    auto kp = make().key_package;
    c.change(kp);
    auto status = validate_key_package(kp, kNow);
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.message(), c.error) << c.name;
  }
}

TEST(KeyPackage, LeafSignatureIsCheckedOnItsOwn) {
  // Re-signing the outer package over a changed leaf must still fail on the leaf's signature.
  auto kp = make().key_package;
  // The leaf keeps the signature made before this change. The outer signature has to be computed
  // after it, since it covers the leaf as well.
  kp.leaf_node.capabilities.extensions.push_back(0x0F00);
  kp.signature = expect_ok(sign_with_label(test::secret("signer"), "KeyPackageTBS", kp.to_be_signed()));
  expect_failure(validate_key_package(kp, kNow), "bad leaf node signature");
}

TEST(KeyPackage, InitKeyMustDifferFromEncryptionKey) {
  auto bundle = make();
  KeyPackage& kp = bundle.key_package;
  // The leaf is left as it was, so its signature still holds, and with the outer one renewed only
  // the equality of the two keys is left to refuse.
  kp.init_key = kp.leaf_node.encryption_key;
  kp.signature = expect_ok(sign_with_label(test::secret("signer"), "KeyPackageTBS", kp.to_be_signed()));
  expect_failure(validate_key_package(kp, kNow), "init key equals encryption key");
}

}  // namespace
}  // namespace mls
