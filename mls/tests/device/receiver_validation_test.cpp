// What a device refuses from other members, one crafted message or group info per case: each
// fails with its exact text and leaves the device's storage exactly as it was. Mallory (leaf 0)
// built the group and holds every key a member has; Bob (leaf 1) is honest; the victim (leaf 2) is
// a WebDevice as the page has it.
#include "device/web_device.h"
#include "support/group_fixture.h"

namespace mls::device {
namespace {

using test::by_reference;
using test::by_value;
using test::expect_ok;
using test::Member;

const Bytes kGroup = Bytes(16, 0x42);

std::map<Bytes, Bytes> snapshot(const WebDevice& d) {
  std::map<Bytes, Bytes> out;
  for (const auto& k : d.storage().keys_with_prefix({})) out[k] = *d.storage().get(k);
  return out;
}

struct Group3 {
  Member mallory{"mallory"}, bob{"bob"};
  WebDevice victim = expect_ok(WebDevice::create(to_bytes("victim"), std::nullopt, {}, {}));

  Group3() {
    KeyPackage victim_kp = expect_ok(decode_all<KeyPackage>(expect_ok(victim.key_packages(1)).at(0)));
    mallory.group = expect_ok(Group::create(kGroup, mallory.credential, mallory.signature_key));
    auto add = expect_ok(mallory.group.commit({bob.kp.key_package, victim_kp}, {}, mallory.signature_key, {}));
    mallory.group = add.next;
    bob.join(*add.welcome);
    EXPECT_TRUE(victim.join(encode(MLSMessage{1, *add.welcome})).ok());
  }

  // Bob's proposal as the victim receives it; answers its reference.
  Bytes bob_proposes(Proposal p) {
    MLSMessage message = bob.send(std::move(p));
    EXPECT_EQ(expect_ok(victim.process(kGroup, encode(message))).kind, "proposal");
    auto content = expect_ok(mallory.group.open(message, {}));
    return ref_hash("MLS 1.0 Proposal Reference", encode(content));
  }

  Bytes commit_by_mallory(std::vector<ProposalOrRef> proposals, std::optional<UpdatePath> path = std::nullopt) {
    return encode(mallory.send(Commit{std::move(proposals), std::move(path)}));
  }

  // A device from outside commits its own joining, with the given proposals after its external init.
  Bytes external_commit(const char* name, std::vector<Proposal> extra) {
    Bytes key = *crypto::random_bytes(32);
    LeafNode leaf;
    leaf.encryption_key = expect_ok(hpke::generate_key_pair()).public_key;
    leaf.signature_key = *crypto::ed25519_public_key(key);
    leaf.credential = Credential::basic(to_bytes(name));
    leaf.capabilities = Capabilities::defaults();
    leaf.leaf_node_source = kLeafSourceCommit;
    EXPECT_TRUE(leaf.sign(key, kGroup, 3).ok());
    Commit commit;
    commit.proposals.push_back(by_value(Proposal{ExternalInit{Bytes(32, 7)}}));
    for (auto& p : extra) commit.proposals.push_back(by_value(std::move(p)));
    commit.path = UpdatePath{leaf, {}};
    FramedContent content;
    content.group_id = kGroup;
    content.epoch = mallory.group.epoch();
    content.sender = Sender{kSenderNewMemberCommit, 0};
    content.body = std::move(commit);
    auto auth = expect_ok(sign_content(kWirePublicMessage, content, key, mallory.group.state.context));
    auth.auth.confirmation_tag = Bytes(32, 0);
    MLSMessage out;
    out.body = expect_ok(protect_public(auth, mallory.group.state.context, {}));
    return encode(out);
  }

  // Mallory's group info with her own leaf changed (and re-signed, with the tree hash to match).
  Bytes group_info_with(const std::function<void(LeafNode&)>& change) {
    GroupInfo gi = expect_ok(mallory.group.group_info(mallory.signature_key));
    RatchetTree tree = expect_ok(tree_from_group_info(gi));
    LeafNode& leaf = *tree.leaf(0);
    change(leaf);
    EXPECT_TRUE(leaf.sign(mallory.signature_key, kGroup, 0).ok());
    for (auto& ext : gi.extensions)
      if (ext.extension_type == kExtensionRatchetTree) ext.extension_data = tree.encode_extension();
    gi.group_context.tree_hash = tree.tree_hash();
    gi.signature = expect_ok(sign_with_label(mallory.signature_key, "GroupInfoTBS", gi.to_be_signed()));
    return encode(MLSMessage{1, gi});
  }
};

// A key package whose leaf presents an X.509 credential (and lists it), consistently signed.
KeyPackage x509_key_package() {
  Bytes key = *crypto::random_bytes(32);
  Credential credential{kCredentialX509, {}, {to_bytes("certificate")}};
  KeyPackage kp = expect_ok(create_key_package(credential, key)).key_package;
  kp.leaf_node.capabilities.credentials = {kCredentialBasic, kCredentialX509};
  EXPECT_TRUE(kp.leaf_node.sign(key).ok());
  kp.signature = expect_ok(sign_with_label(key, "KeyPackageTBS", kp.to_be_signed()));
  return kp;
}

// A key package made by a device whose clock read `now_seconds`.
KeyPackage key_package_made_at(uint64_t now_seconds) {
  KeyPackageOptions options;
  options.now_seconds = now_seconds;
  return expect_ok(create_key_package(Credential::basic(to_bytes("carol")), *crypto::random_bytes(32), options)).key_package;
}

PreSharedKeyID psk_id(const char* name) {
  PreSharedKeyID id;
  id.psk_id = to_bytes(name);
  id.psk_nonce = Bytes(32, 1);
  return id;
}

TEST(ReceiverValidation, RefusesAndChangesNothing) {
  using Step = std::function<Status()>;
  struct Case {
    const char* name;
    // Prepares the attack on a fresh group (the victim may take honest messages meanwhile) and
    // answers the step the victim must refuse.
    std::function<Step(Group3&)> attack;
    const char* text;
  };
  auto status = [](auto result) { return result.ok() ? Status(ok()) : Status(result.error()); };
  auto process = [&](Group3& g, const Bytes& message) -> Step {
    return [&g, message, status] { return status(g.victim.process(kGroup, message)); };
  };
  auto bob_update = [&](Group3& g, const std::function<void(LeafNode&)>& change) {
    return process(g, encode(g.bob.send(Proposal{Update{g.bob.new_leaf(kLeafSourceUpdate, change)}})));
  };
  auto mallory_path = [&](Group3& g, const std::function<void(LeafNode&)>& change) {
    return process(g, g.commit_by_mallory({}, g.mallory.hollow_path(g.mallory.new_leaf(kLeafSourceCommit, change))));
  };
  const Case cases[] = {
      // Leaves of updates, update paths, added key packages and joined trees.
      {"an update renames its sender",
       [&](Group3& g) { return bob_update(g, [](LeafNode& l) { l.credential.identity = to_bytes("mallory"); }); },
       "store proposal: invalid update leaf: a member may not change its identity"},
      {"an update keeps its encryption key",
       [&](Group3& g) { return bob_update(g, [&](LeafNode& l) { l.encryption_key = g.bob.own_leaf().encryption_key; }); },
       "store proposal: encryption key already in the group"},
      {"an update lists an extension its capabilities lack",
       [&](Group3& g) { return bob_update(g, [](LeafNode& l) { l.extensions = {Extension{0xF0F1, {}}}; }); },
       "store proposal: invalid update leaf: leaf extension not in capabilities"},
      {"a commit path renames the committer",
       [&](Group3& g) { return mallory_path(g, [](LeafNode& l) { l.credential.identity = to_bytes("bob"); }); },
       "process: invalid update path leaf: a member may not change its identity"},
      {"a commit path keeps the committer's encryption key",
       [&](Group3& g) {
         return mallory_path(g, [&](LeafNode& l) { l.encryption_key = g.mallory.own_leaf().encryption_key; });
       },
       "process: invalid update path leaf: the committer kept its encryption key"},
      {"a commit path leaf without the group's cipher suite",
       [&](Group3& g) { return mallory_path(g, [](LeafNode& l) { l.capabilities.cipher_suites.clear(); }); },
       "process: invalid update path leaf: capabilities lack the group's version or cipher suite"},
      {"an added key package has expired",
       [&](Group3& g) {
         KeyPackage old = key_package_made_at(crypto::now_seconds() - kLifetimeSeconds - 2 * kClockSkewSeconds);
         return process(g, g.commit_by_mallory({by_value(Proposal{Add{old}})}));
       },
       "process: invalid key package: key package lifetime"},
      {"an added member's credential type is not supported by the others",
       [&](Group3& g) { return process(g, g.commit_by_mallory({by_value(Proposal{Add{x509_key_package()}})})); },
       "process: credential type not supported by every member"},
      {"a joined tree holds a leaf without the group's cipher suite",
       [&](Group3& g) {
         Bytes info = g.group_info_with([](LeafNode& l) { l.capabilities.cipher_suites = {2}; });
         return Step([&g, info, status] { return status(g.victim.join_external(info)); });
       },
       "external commit: invalid leaf 0: capabilities lack the group's version or cipher suite"},
      // Proposal lists.
      {"an update and a removal of one leaf",
       [&](Group3& g) {
         Bytes ref = g.bob_proposes(Proposal{Update{g.bob.new_leaf(kLeafSourceUpdate)}});
         return process(g, g.commit_by_mallory({by_reference(ref), by_value(Proposal{Remove{1}})}));
       },
       "process: update and remove of one leaf"},
      {"two updates of one leaf",
       [&](Group3& g) {
         Bytes first = g.bob_proposes(Proposal{Update{g.bob.new_leaf(kLeafSourceUpdate)}});
         Bytes second = g.bob_proposes(Proposal{Update{g.bob.new_leaf(kLeafSourceUpdate)}});
         return process(g, g.commit_by_mallory({by_reference(first), by_reference(second)}));
       },
       "process: two updates of one leaf"},
      {"a pre-shared key twice",
       [&](Group3& g) {
         Proposal psk{PreSharedKey{psk_id("x")}};
         return process(g, g.commit_by_mallory({by_value(psk), by_value(psk)}));
       },
       "process: repeated pre-shared key"},
      {"an external commit with two removals",
       [&](Group3& g) { return process(g, g.external_commit("eve", {Proposal{Remove{1}}, Proposal{Remove{2}}})); },
       "process: external commit removes more than one leaf"},
      {"an external commit removing someone else",
       [&](Group3& g) { return process(g, g.external_commit("eve", {Proposal{Remove{1}}})); },
       "external commit removes another member"},
      {"group context extensions a member does not support",
       [&](Group3& g) {
         Proposal gce{GroupContextExtensions{{Extension{0xF0F0, {}}}}};
         return process(g, g.commit_by_mallory({by_value(gce)}, g.mallory.hollow_path(g.mallory.new_leaf(kLeafSourceCommit))));
       },
       "process: group context extensions not supported by every member"},
  };
  for (const auto& c : cases) {
    Group3 g;
    Step refused = c.attack(g);
    g.victim.take_changes();
    std::map<Bytes, Bytes> before = snapshot(g.victim);
    Status s = refused();
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.message(), c.text) << c.name;
    EXPECT_EQ(snapshot(g.victim), before) << c.name;
    ChangeLog log = g.victim.take_changes();
    EXPECT_TRUE(log.put.empty() && log.del.empty()) << c.name;
  }
}

// Queued proposals the victim's commit may not carry (a pre-shared key it does not hold, the same
// Add twice) are left out, and the commit that removes their sender still goes through.
TEST(ReceiverValidation, QueuedProposalsNeverBlockTheCommitter) {
  Group3 g;
  Member carol("carol");
  for (const auto& m : {g.bob.send(Proposal{PreSharedKey{psk_id("unknown")}}), g.bob.send(Proposal{Add{carol.kp.key_package}})}) {
    EXPECT_EQ(expect_ok(g.victim.process(kGroup, encode(m))).kind, "proposal");
    ASSERT_TRUE(g.mallory.group.store_proposal(expect_ok(g.mallory.group.open(m, {})), {}).ok());
  }
  MLSMessage again = g.mallory.send(Proposal{Add{carol.kp.key_package}});
  EXPECT_EQ(expect_ok(g.victim.process(kGroup, encode(again))).kind, "proposal");
  ASSERT_TRUE(g.mallory.group.store_proposal(g.mallory.last_sent, {}).ok());
  CommitOutput out = expect_ok(g.victim.commit(kGroup, {}, {1}));
  ASSERT_TRUE(g.victim.merge_pending(kGroup).ok());
  EXPECT_TRUE(out.welcome.has_value());  // Carol, once

  auto commit = expect_ok(g.mallory.group.open(expect_ok(decode_all<MLSMessage>(out.commit)), {}));
  const auto& proposals = std::get<Commit>(commit.content.body).proposals;
  EXPECT_EQ(proposals.size(), 2u);  // the removal of Bob and one Add
  Group next = expect_ok(g.mallory.group.apply_commit(commit, {}));
  EXPECT_EQ(next.state.tree.leaf(1)->credential.identity, to_bytes("carol"));  // in Bob's old place
  EXPECT_EQ(next.epoch(), expect_ok(g.victim.epoch(kGroup)));
  EXPECT_EQ(next.state.epoch_authenticator.size(), 32u);
}

// A queued Add whose key package expires before the next commit: the committer leaves it out
// by its own clock, and a receiver whose clock is off by less than the tolerated skew accepts
// what the committer chose, so no clock freezes the group. Mallory commits, Bob receives.
TEST(ReceiverValidation, QueuedAddsFollowTheCommittersClock) {
  struct Case {
    const char* name;
    int64_t committer_clock, receiver_clock;  // seconds after the key package's expiry
    bool added;
  };
  const int64_t half_skew = int64_t(kClockSkewSeconds / 2);
  const Case cases[] = {
      {"expired by both clocks", 7200, 7200, false},
      {"the committer's clock behind the receiver's", -half_skew, half_skew, true},
      {"the committer's clock ahead of the receiver's", half_skew, -half_skew, false},
  };
  for (const auto& c : cases) {
    Group3 g;
    Member carol("carol");
    const uint64_t expiry = carol.kp.key_package.leaf_node.lifetime.not_after;
    MLSMessage proposal = g.bob.send(Proposal{Add{carol.kp.key_package}});
    AuthenticatedContent sent = g.bob.last_sent;
    ASSERT_TRUE(g.mallory.group.store_proposal(expect_ok(g.mallory.group.open(proposal, {})), {}).ok()) << c.name;
    ASSERT_TRUE(g.bob.group.store_proposal(sent, {}).ok()) << c.name;

    GroupOptions committer, receiver;
    committer.now_seconds = uint64_t(int64_t(expiry) + c.committer_clock);
    receiver.now_seconds = uint64_t(int64_t(expiry) + c.receiver_clock);
    CommitResult out = expect_ok(g.mallory.group.commit({}, {}, g.mallory.signature_key, committer));
    EXPECT_EQ(out.welcome.has_value(), c.added) << c.name;
    auto content = g.bob.group.open(out.commit, receiver);
    ASSERT_TRUE(content.ok()) << c.name << ": " << content.message();
    auto next = g.bob.group.apply_commit(*content, receiver);
    ASSERT_TRUE(next.ok()) << c.name << ": " << next.message();
    EXPECT_EQ(next->state.epoch_authenticator, out.next.state.epoch_authenticator) << c.name;
    EXPECT_EQ(next->state.tree.leaf(3) != nullptr, c.added) << c.name;  // Carol
  }
}

}  // namespace
}  // namespace mls::device
