// A member driven at the group level, for tests that need to send what a device never would:
// proposals, hand-made commits and group infos, signed and encrypted with the member's own keys.
#pragma once

#include "crypto/hpke.h"
#include "crypto/primitives.h"
#include "core/group.h"
#include "support/test_support.h"

namespace mls::test {

struct Member {
  Credential credential;
  Bytes signature_key;
  KeyPackageSecrets kp;
  Group group;
  AuthenticatedContent last_sent;  // what send() signed last

  explicit Member(const char* name) : credential(Credential::basic(to_bytes(name))) {
    signature_key = *crypto::random_bytes(32);
    auto bundle = expect_ok(create_key_package(credential, signature_key));
    kp = KeyPackageSecrets{bundle.key_package, bundle.init_private_key, bundle.encryption_private_key};
  }
  uint32_t leaf() const { return group.state.own_leaf; }
  const LeafNode& own_leaf() const { return *group.state.tree.leaf(leaf()); }
  Bytes public_key() const { return *crypto::ed25519_public_key(signature_key); }

  void join(const Welcome& welcome) {
    auto lookup = [&](ByteView ref) -> std::optional<KeyPackageSecrets> {
      if (Bytes(ref.begin(), ref.end()) == kp.key_package.ref()) return kp;
      return std::nullopt;
    };
    group = expect_ok(Group::join(welcome, lookup, GroupOptions{}));
  }

  // Content of the current epoch from this member, signed for a private message.
  MLSMessage send(std::variant<Bytes, Proposal, Commit> body) {
    FramedContent content;
    content.group_id = group.group_id();
    content.epoch = group.epoch();
    content.sender = Sender{kSenderMember, leaf()};
    content.body = std::move(body);
    auto auth = expect_ok(sign_content(kWirePrivateMessage, content, signature_key, group.state.context));
    if (content.content_type() == kContentCommit) auth.auth.confirmation_tag = Bytes(32, 0);
    last_sent = auth;
    MLSMessage out;
    out.body = expect_ok(protect_private(auth, group.current.secret_tree, group.current.sender_data_secret));
    return out;
  }

  // A new leaf for this member, from its current one: fresh encryption key, the given source,
  // changed by `change`, then signed.
  LeafNode new_leaf(uint8_t source, const std::function<void(LeafNode&)>& change = {}) const {
    LeafNode out = own_leaf();
    out.encryption_key = expect_ok(hpke::generate_key_pair()).public_key;
    out.leaf_node_source = source;
    if (change) change(out);
    EXPECT_TRUE(out.sign(signature_key, group.group_id(), leaf()).ok());
    return out;
  }

  // An UpdatePath whose leaf is `leaf` and whose nodes have the right count but no secrets: for
  // commits that receivers must refuse before they decrypt anything.
  UpdatePath hollow_path(LeafNode path_leaf) const {
    UpdatePath path{std::move(path_leaf), {}};
    for (size_t i = 0; i < group.state.tree.filtered_direct_path(leaf()).size(); ++i)
      path.nodes.push_back(UpdatePathNode{*crypto::random_bytes(32), {}});
    return path;
  }
};

// Alice's group with Bob and Carol, everyone at epoch 1.
struct ThreeMembers {
  Member alice{"alice"}, bob{"bob"}, carol{"carol"};
  ThreeMembers() {
    alice.group = expect_ok(Group::create(Bytes(16, 1), alice.credential, alice.signature_key));
    auto add = expect_ok(alice.group.commit({bob.kp.key_package, carol.kp.key_package}, {}, alice.signature_key, {}));
    alice.group = add.next;
    bob.join(*add.welcome);
    carol.join(*add.welcome);
  }
};

inline ProposalOrRef by_value(Proposal p) { return ProposalOrRef{kProposalOrRefProposal, std::move(p), {}}; }
inline ProposalOrRef by_reference(Bytes ref) { return ProposalOrRef{kProposalOrRefReference, {}, std::move(ref)}; }

}  // namespace mls::test
