// What input from outside may cost before it is authenticated: an 8 MiB message of nested empty
// structures is refused within a few times its own size, counted on the heap (natively and in
// WebAssembly), the key packages a commit takes are capped, and a crafted tree to join costs no
// more time than an honest one of its width.
#include <chrono>

#include "crypto/primitives.h"
#include "core/key_schedule.h"
#include "core/tree_math.h"
#include "device/web_device.h"
#include "support/group_fixture.h"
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

// A group info from Mallory whose tree is as wide as a tree may be and nearly all blank: her leaf
// first (a committer's, through which the root's parent hash is checked, and fails), two leaves at
// the far end, and the parents above those non-blank, naming them as unmerged. With `repeats` > 1
// every list repeats its last leaf that many times, which the parent hash check once paid for
// quadratically. `padding` bytes of a leaf extension make the group info as large as wanted.
// Signed, with the tree hash to match.
GroupInfo wide_group_info(test::Member& mallory, uint32_t repeats, size_t padding = 0) {
  GroupInfo gi = expect_ok(mallory.group.group_info(mallory.signature_key));
  const uint32_t last = kMaxTreeLeaves - 1;
  RatchetTreeNodes nodes(tree_math::node_width(kMaxTreeLeaves));
  LeafNode first = mallory.new_leaf(kLeafSourceCommit, [&](LeafNode& l) {
    l.parent_hash = Bytes(32, 7);
    if (padding) l.extensions.push_back(Extension{0xff00, Bytes(padding, 1)});
  });
  nodes[0] = Node{kNodeLeaf, first, {}};
  for (uint32_t leaf : {last - 1, last}) {
    Bytes key = *crypto::random_bytes(32);
    LeafNode other = expect_ok(create_key_package(Credential::basic(to_bytes("x")), key)).key_package.leaf_node;
    nodes[tree_math::leaf_to_node(leaf)] = Node{kNodeLeaf, other, {}};
  }
  for (auto p = tree_math::parent(tree_math::leaf_to_node(last), kMaxTreeLeaves); p;
       p = tree_math::parent(*p, kMaxTreeLeaves)) {
    const bool root = *p == tree_math::root(kMaxTreeLeaves);
    std::vector<uint32_t> unmerged = root ? std::vector<uint32_t>{} : std::vector<uint32_t>{last - 1};
    unmerged.insert(unmerged.end(), repeats, root ? last - 1 : last);
    nodes[*p] = Node{kNodeParent, {}, ParentNode{*crypto::random_bytes(32), {}, std::move(unmerged)}};
  }
  RatchetTree tree = expect_ok(RatchetTree::from_nodes(std::move(nodes)));
  for (auto& ext : gi.extensions)
    if (ext.extension_type == kExtensionRatchetTree) ext.extension_data = tree.encode_extension();
  gi.group_context.tree_hash = tree.tree_hash();
  gi.signature = expect_ok(sign_with_label(mallory.signature_key, "GroupInfoTBS", gi.to_be_signed()));
  return gi;
}

// A welcome of `gi` to the holder of `kp`, as a committer makes it.
Bytes welcome_to(const KeyPackage& kp, const GroupInfo& gi) {
  GroupSecrets secrets;
  secrets.joiner_secret = *crypto::random_bytes(kHashLength);
  Bytes member_secret = kdf_extract(secrets.joiner_secret, Bytes(kHashLength, 0));  // no pre-shared keys
  WelcomeKey key = expect_ok(welcome_key(expect_ok(derive_secret(member_secret, "welcome"))));
  Welcome welcome;
  welcome.encrypted_group_info = expect_ok(crypto::aes_gcm_seal(key.key, key.nonce, {}, encode(gi)));
  auto sealed = expect_ok(encrypt_with_label(kp.init_key, "Welcome", welcome.encrypted_group_info, encode(secrets)));
  welcome.secrets.push_back(
      EncryptedGroupSecrets{kp.ref(), HPKECiphertext{std::move(sealed.kem_output), std::move(sealed.ciphertext)}});
  return encode(MLSMessage{1, welcome});
}

// The crafted tree against the same tree without repeats, in the same run: each joined three times
// in turn and the fastest kept, so that a loaded machine slows both alike. Repeats in the lists
// cost the joiner over ten times the honest tree before they were refused outright.
TEST(UntrustedInput, CraftedUnmergedListsCostNoMoreThanAnHonestTree) {
  test::Member mallory("mallory");
  mallory.group = expect_ok(Group::create(kGroup, mallory.credential, mallory.signature_key));
  const GroupInfo honest = wide_group_info(mallory, 1);
  const GroupInfo crafted = wide_group_info(mallory, kMaxTreeLeaves);
  WebDevice victim = expect_ok(WebDevice::create(to_bytes("victim"), std::nullopt, {}, {}));
  const KeyPackage kp = expect_ok(decode_all<KeyPackage>(expect_ok(victim.last_resort_key_package())));

  struct Way {
    const char* name;
    Bytes honest, crafted;
    std::function<Status(ByteView)> join;
  };
  auto status = [](auto result) { return result.ok() ? Status(ok()) : Status(result.error()); };
  const Way ways[] = {
      {"welcome", welcome_to(kp, honest), welcome_to(kp, crafted),
       [&](ByteView in) { return status(victim.join(in)); }},
      {"external join", encode(MLSMessage{1, honest}), encode(MLSMessage{1, crafted}),
       [&](ByteView in) { return status(victim.join_external(in)); }},
  };
  using Clock = std::chrono::steady_clock;
  for (const auto& way : ways) {
    auto fastest = [&](const Bytes& input, Status& outcome) {
      Clock::duration best = Clock::duration::max();
      for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        outcome = way.join(input);
        best = std::min(best, Clock::now() - start);
      }
      return best;
    };
    Status honest_outcome = ok(), crafted_outcome = ok();
    const auto honest_time = fastest(way.honest, honest_outcome);
    const auto crafted_time = fastest(way.crafted, crafted_outcome);
    EXPECT_FALSE(honest_outcome.ok()) << way.name;
    EXPECT_FALSE(crafted_outcome.ok()) << way.name;
    auto us = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); };
    EXPECT_LE(us(crafted_time), 5 * us(honest_time))
        << way.name << ": crafted " << us(crafted_time) << " us, honest " << us(honest_time) << " us ("
        << crafted_outcome.message() << ")";
  }
}

// Joining holds to the same kind of bound as processing: a fixed allowance (the node table and
// hashes of the widest tree) plus a few times the input, whether the tree is wide and blank or
// carries long unmerged lists.
TEST(UntrustedInput, JoiningCostsAFewTimesTheInput) {
  test::Member mallory("mallory");
  mallory.group = expect_ok(Group::create(kGroup, mallory.credential, mallory.signature_key));
  WebDevice victim = expect_ok(WebDevice::create(to_bytes("victim"), std::nullopt, {}, {}));
  const KeyPackage kp = expect_ok(decode_all<KeyPackage>(expect_ok(victim.last_resort_key_package())));
  struct Input {
    const char* name;
    Bytes bytes;
    std::function<bool(ByteView)> join;
  };
  const GroupInfo wide = wide_group_info(mallory, 1), long_lists = wide_group_info(mallory, kMaxTreeLeaves * 2 - 1),
                  largest = wide_group_info(mallory, 1, kMaxMessageSize - 128 * 1024);
  const Input inputs[] = {
      {"wide welcome", welcome_to(kp, wide), [&](ByteView in) { return victim.join(in).ok(); }},
      {"wide group info", encode(MLSMessage{1, wide}), [&](ByteView in) { return victim.join_external(in).ok(); }},
      {"welcome with long lists", welcome_to(kp, long_lists), [&](ByteView in) { return victim.join(in).ok(); }},
      {"group info with long lists", encode(MLSMessage{1, long_lists}),
       [&](ByteView in) { return victim.join_external(in).ok(); }},
      {"largest welcome", welcome_to(kp, largest), [&](ByteView in) { return victim.join(in).ok(); }},
      {"largest group info", encode(MLSMessage{1, largest}), [&](ByteView in) { return victim.join_external(in).ok(); }},
  };
  for (const auto& input : inputs) {
    const size_t before = test::heap::live();
    test::heap::reset_peak();
    EXPECT_FALSE(input.join(input.bytes)) << input.name;
    const size_t taken = test::heap::peak() - before;
    EXPECT_LE(taken, (size_t(3) << 20) + 4 * input.bytes.size())
        << input.name << ": peak " << taken / 1024 << " KiB for " << input.bytes.size() / 1024 << " KiB";
  }
}

}  // namespace
}  // namespace mls::device
