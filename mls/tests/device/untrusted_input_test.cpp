// What input from outside may cost before it is authenticated: an 8 MiB message of nested empty
// structures is refused within a few times its own size, counted on the heap (natively and in
// WebAssembly), and the key packages a commit takes are capped.
#include "crypto/primitives.h"
#include "device/web_device.h"
#include "support/heap_watch.h"
#include "support/nested_empties.h"
#include "support/test_support.h"

namespace mls::device {
namespace {

using test::expect_ok;

const Bytes kGroup = Bytes(16, 0x42);

TEST(UntrustedInput, NestedEmptyStructuresCostAFewTimesTheirSize) {
  WebDevice alice = expect_ok(WebDevice::create(to_bytes("alice"), std::nullopt, {}, {}));
  ASSERT_TRUE(alice.create_group(kGroup).ok());
  Bytes message = test::nested_empties(kGroup, 0, kMaxMessageSize);
  ASSERT_LE(message.size(), kMaxMessageSize);
  ASSERT_GT(message.size(), kMaxMessageSize - 64 * 1024);

  const size_t before = test::heap::live();
  test::heap::reset_peak();
  auto result = alice.process(kGroup, message);
  const size_t taken = test::heap::peak() - before;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "not a group message: input too complex");
  // With the input itself, at most four times its size.
  EXPECT_LE(taken, 3 * message.size()) << "peak " << taken / 1024 / 1024 << " MiB";
}

// Key packages that each decode within an input's fixed allowance, signed by whoever made them:
// together they share one budget, so a hundred of them cannot take a hundred allowances.
TEST(UntrustedInput, KeyPackagesOfOneCommitShareOneBudget) {
  WebDevice alice = expect_ok(WebDevice::create(to_bytes("alice"), std::nullopt, {}, {}));
  ASSERT_TRUE(alice.create_group(kGroup).ok());
  std::vector<Bytes> key_packages;
  size_t total = 0;
  for (int i = 0; i < 100; ++i) {
    Bytes key = *crypto::random_bytes(32);
    Credential credential{kCredentialX509, {}, std::vector<Bytes>(20000)};
    KeyPackage kp = expect_ok(create_key_package(credential, key)).key_package;
    kp.leaf_node.capabilities.credentials = {kCredentialBasic, kCredentialX509};
    ASSERT_TRUE(kp.leaf_node.sign(key).ok());
    kp.signature = expect_ok(sign_with_label(key, "KeyPackageTBS", kp.to_be_signed()));
    key_packages.push_back(encode(kp));
    total += key_packages.back().size();
  }
  const size_t before = test::heap::live();
  test::heap::reset_peak();
  auto result = alice.commit(kGroup, key_packages, {});
  const size_t taken = test::heap::peak() - before;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "invalid key package: input too complex");
  EXPECT_LE(taken, 3 * total + (size_t(2) << 20)) << "peak " << taken / 1024 << " KiB for " << total / 1024 << " KiB";
}

TEST(UntrustedInput, CommitTakesAtMostOneCommitsKeyPackages) {
  WebDevice alice = expect_ok(WebDevice::create(to_bytes("alice"), std::nullopt, {}, {}));
  ASSERT_TRUE(alice.create_group(kGroup).ok());
  auto many = alice.commit(kGroup, std::vector<Bytes>(kMaxProposals + 1), {});
  ASSERT_FALSE(many.ok());
  EXPECT_EQ(many.message(), "invalid key package: too many key packages");
  auto large = alice.commit(kGroup, {Bytes(kMaxMessageSize / 2 + 1), Bytes(kMaxMessageSize / 2)}, {});
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.message(), "invalid key package: key packages too large");
}

}  // namespace
}  // namespace mls::device
