// Group-level paths the device scenarios do not reach: others' proposals committed by reference,
// and the checks on an external commit's removals.
#include "core/group.h"

#include "support/group_fixture.h"

namespace mls {
namespace {

using test::expect_ok;

using test::Member;
using test::ThreeMembers;


MLSMessage propose(Member& from, Proposal proposal) { return from.send(std::move(proposal)); }

TEST(Group, QueuedProposalsAreCommittedByReference) {
  ThreeMembers g;
  MLSMessage proposal = propose(g.bob, Proposal{Remove{2}});  // Bob proposes to remove Carol
  for (Member* m : {&g.alice, &g.carol}) {
    auto content = expect_ok(m->group.open(proposal, {}));
    ASSERT_TRUE(m->group.store_proposal(content, {}).ok());
  }
  // Bob's own queue holds the same entry (he keeps what he proposed).
  g.bob.group.state.proposals = g.alice.group.state.proposals;

  auto commit = expect_ok(g.alice.group.commit({}, {}, g.alice.signature_key, {}));
  EXPECT_EQ(commit.next.state.tree.leaf(2), nullptr);
  EXPECT_EQ(commit.next.state.tree.leaf_count(), 2u);

  auto at_carol = expect_ok(g.carol.group.open(commit.commit, {}));
  const Commit& body = std::get<Commit>(at_carol.content.body);
  ASSERT_EQ(body.proposals.size(), 1u);
  EXPECT_EQ(body.proposals[0].type, kProposalOrRefReference);
  EXPECT_TRUE(expect_ok(g.carol.group.apply_commit(at_carol, {})).removed());

  Group bob_next = expect_ok(g.bob.group.apply_commit(expect_ok(g.bob.group.open(commit.commit, {})), {}));
  EXPECT_EQ(encode(bob_next.state.context), encode(commit.next.state.context));
  EXPECT_EQ(bob_next.state.epoch_authenticator, commit.next.state.epoch_authenticator);
}

TEST(Group, ACommitterLeavesOutItsOwnRemovalAndDuplicates) {
  ThreeMembers g;
  // Bob proposes removing Alice, and removing Carol twice.
  for (Proposal p : {Proposal{Remove{0}}, Proposal{Remove{2}}, Proposal{Remove{2}}}) {
    auto content = expect_ok(g.alice.group.open(propose(g.bob, p), {}));
    ASSERT_TRUE(g.alice.group.store_proposal(content, {}).ok());
  }
  auto commit = expect_ok(g.alice.group.commit({}, {}, g.alice.signature_key, {}));
  EXPECT_NE(commit.next.state.tree.leaf(0), nullptr);  // Alice stays
  EXPECT_EQ(commit.next.state.tree.leaf(2), nullptr);  // Carol goes, once
}

TEST(Group, CommitReferencingAnUnknownProposalFails) {
  ThreeMembers g;
  MLSMessage proposal = propose(g.bob, Proposal{Remove{2}});
  auto content = expect_ok(g.alice.group.open(proposal, {}));
  ASSERT_TRUE(g.alice.group.store_proposal(content, {}).ok());
  auto commit = expect_ok(g.alice.group.commit({}, {}, g.alice.signature_key, {}));
  // Carol never saw the proposal.
  auto result = g.carol.group.apply_commit(expect_ok(g.carol.group.open(commit.commit, {})), {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "unknown proposal reference");
}

TEST(Group, ExternalCommitMayRemoveOnlyTheJoinersOldLeaf) {
  ThreeMembers g;
  // Mallory's external commit would remove Alice: refused before anything else is looked at.
  AuthenticatedContent auth;
  auth.content.group_id = g.bob.group.group_id();
  auth.content.epoch = g.bob.group.epoch();
  auth.content.sender = Sender{kSenderNewMemberCommit, 0};
  Commit commit;
  commit.proposals.push_back(ProposalOrRef{kProposalOrRefProposal, Proposal{ExternalInit{Bytes(32, 9)}}, {}});
  commit.proposals.push_back(ProposalOrRef{kProposalOrRefProposal, Proposal{Remove{0}}, {}});
  commit.path = UpdatePath{};
  commit.path->leaf_node.credential = Credential::basic(to_bytes("mallory"));
  auth.content.body = commit;
  auto result = g.bob.group.apply_commit(auth, {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "external commit removes another member");
  EXPECT_EQ(result.error().kind, ErrorKind::external_commit_removes_member);  // the device reports it as it is

  // An external commit may not carry an Add.
  std::get<Commit>(auth.content.body).proposals[1] =
      ProposalOrRef{kProposalOrRefProposal, Proposal{Add{g.bob.kp.key_package}}, {}};
  EXPECT_FALSE(g.bob.group.apply_commit(auth, {}).ok());
}

}  // namespace
}  // namespace mls
