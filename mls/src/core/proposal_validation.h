// What a commit's proposals may be (RFC 9420 section 12.2) and what they do to the tree, applied
// in the order of section 12.4.2; and the committer's choice of queued proposals (section 12.4),
// which leaves out what would make its commit invalid.
#pragma once

#include <optional>
#include <vector>

#include "core/group_info.h"
#include "core/group_options.h"
#include "core/ratchet_tree.h"

namespace mls {

struct SentProposal {
  const Proposal* proposal;
  std::optional<uint32_t> sender;  // nothing for the external joiner
};

struct AppliedProposals {
  std::vector<uint32_t> new_leaves;
  std::vector<KeyPackage> added;  // parallel to new_leaves
  std::vector<uint32_t> removed;
  std::vector<PreSharedKeyID> psks;
  std::optional<Bytes> external_init;
  std::optional<std::vector<Extension>> extensions;
  bool path_required = false;
};

// Checks the list and applies it to `tree` (a working copy). `committer`: nothing for an external
// commit. `adds_checked`: the caller validated the added key packages already (our own commits).
Result<AppliedProposals> apply_proposals(RatchetTree& tree, const GroupContext& context,
                                         const std::vector<SentProposal>& list, std::optional<uint32_t> committer,
                                         const GroupOptions& options, bool adds_checked = false);

// A proposal received on its own, checked against the current epoch before it is queued.
Status validate_queued_proposal(const RatchetTree& tree, const GroupContext& context, const Proposal& proposal,
                                uint32_t sender, const GroupOptions& options);

// The committer's list: `own` (its proposals by value) first, then those of `queued` that keep
// the commit valid; a queued proposal that would make it invalid (a PSK this device does not
// hold, a duplicate key, an update of a leaf that goes, a key package that has expired by our
// clock, ...) is left out, so that no proposal can block every later commit.
std::vector<SentProposal> choose_proposals(const RatchetTree& tree, const GroupContext& context,
                                           const std::vector<SentProposal>& own,
                                           const std::vector<SentProposal>& queued, uint32_t committer,
                                           const GroupOptions& options);

uint64_t current_time(const GroupOptions& options);

}  // namespace mls
