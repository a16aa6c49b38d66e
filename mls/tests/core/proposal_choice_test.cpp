// The committer's choice of queued proposals: which ones it leaves out so that its commit stays
// valid, and that a long queue with one conflict costs about what the same queue without it does.
#include <chrono>

#include "core/proposal_validation.h"
#include "support/group_fixture.h"

namespace mls {
namespace {

using test::expect_ok;
using test::ThreeMembers;

// The queued proposals Alice (leaf 0) keeps when she commits, as indexes into `queued`, in the
// order she commits them.
std::vector<size_t> chosen_by_alice(const ThreeMembers& g, const std::vector<SentProposal>& queued) {
  const GroupState& st = g.alice.group.state;
  std::vector<size_t> out;
  for (const SentProposal& p : choose_proposals(st.tree, st.context, {}, queued, 0, {}))
    for (size_t i = 0; i < queued.size(); ++i)
      if (queued[i].proposal == p.proposal) out.push_back(i);
  return out;
}

Proposal add_of(const char* name, ByteView signature_key) {
  return Proposal{Add{expect_ok(create_key_package(Credential::basic(to_bytes(name)), signature_key)).key_package}};
}

TEST(ProposalChoice, LeavesOutWhatWouldInvalidateTheCommit) {
  ThreeMembers g;
  const Bytes dave_key = *crypto::random_bytes(32);
  const Proposal dave = add_of("dave", dave_key), dave_again = add_of("dave", dave_key),
                 erin = add_of("erin", *crypto::random_bytes(32)), bob_twin = add_of("bob", g.bob.signature_key);
  const Proposal bob_update{Update{g.bob.new_leaf(kLeafSourceUpdate)}},
      bob_later_update{Update{g.bob.new_leaf(kLeafSourceUpdate)}};
  const Proposal remove_alice{Remove{0}}, remove_bob{Remove{1}};
  struct Case {
    const char* name;
    std::vector<SentProposal> queued;
    std::vector<size_t> chosen;
  };
  const Case cases[] = {
      {"nothing in conflict", {{&dave, 1}, {&erin, 1}}, {0, 1}},
      {"an Add whose signature key an earlier Add has", {{&dave, 1}, {&dave_again, 2}, {&erin, 1}}, {0, 2}},
      {"an Add with a member's signature key", {{&bob_twin, 2}, {&erin, 1}}, {1}},
      {"the committer's removal", {{&remove_alice, 1}, {&remove_bob, 2}}, {1}},
      {"an update of a leaf that goes (removals first)", {{&bob_update, 1}, {&remove_bob, 2}}, {1}},
      {"two updates of one leaf: the later stays", {{&bob_update, 1}, {&bob_later_update, 1}}, {1}},
  };
  for (const auto& c : cases) EXPECT_EQ(chosen_by_alice(g, c.queued), c.chosen) << c.name;
}

// A thousand queued Adds, two of whose key packages share a signature key, against the same queue
// without that conflict, in the same run (the fastest of three each, so that a loaded machine
// slows both alike). Trying the growing list once per Add made the conflict cost dozens of times
// more.
TEST(ProposalChoice, OneConflictInALongQueueCostsAboutWhatNoneDoes) {
  ThreeMembers g;
  std::vector<Proposal> adds;
  std::vector<Bytes> keys;
  for (size_t i = 0; i < kMaxProposals; ++i) {
    keys.push_back(*crypto::random_bytes(32));
    adds.push_back(add_of("member", keys.back()));
  }
  const Proposal conflicting = add_of("member", keys[10]);
  std::vector<SentProposal> clean, conflict;
  for (const auto& p : adds) clean.push_back({&p, 1});
  conflict = clean;
  conflict[500] = {&conflicting, 1};

  using Clock = std::chrono::steady_clock;
  auto fastest = [&](const std::vector<SentProposal>& queued, size_t& chosen) {
    Clock::duration best = Clock::duration::max();
    for (int run = 0; run < 3; ++run) {
      const auto start = Clock::now();
      chosen = chosen_by_alice(g, queued).size();
      best = std::min(best, Clock::now() - start);
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(best).count();
  };
  size_t clean_chosen = 0, conflict_chosen = 0;
  const auto clean_us = fastest(clean, clean_chosen);
  const auto conflict_us = fastest(conflict, conflict_chosen);
  EXPECT_EQ(clean_chosen, kMaxProposals);
  EXPECT_EQ(conflict_chosen, kMaxProposals - 1);
  EXPECT_LE(conflict_us, 3 * clean_us) << "conflict " << conflict_us << " us, none " << clean_us << " us";
}

}  // namespace
}  // namespace mls
