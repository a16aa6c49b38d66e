#include "core/proposal_validation.h"

#include <map>
#include <set>

#include "crypto/primitives.h"
#include "core/leaf_validation.h"

namespace mls {

uint64_t current_time(const GroupOptions& options) {
  return options.now_seconds ? options.now_seconds : crypto::now_seconds();
}

namespace {

// The rules of section 12.2 that need no tree, taken one proposal at a time.
class ListRules {
 public:
  explicit ListRules(std::optional<uint32_t> committer) : committer_(committer) {}

  // Whether `p` may join the proposals taken so far; it is counted only when it may.
  Status take(const SentProposal& p) {
    const bool external = !committer_.has_value();
    const uint16_t type = p.proposal->type();
    if (external) {
      if (type != kProposalExternalInit && type != kProposalRemove && type != kProposalPsk)
        return fail("external commit with a proposal it may not carry");
    } else if (type == kProposalExternalInit) {
      return fail("external init in a member's commit");
    }
    switch (type) {
      case kProposalUpdate: {
        if (!p.sender || p.sender == committer_) return fail("the committer cannot commit its own update");
        if (auto it = touched_.find(*p.sender); it != touched_.end())
          return fail(it->second == kProposalUpdate ? "two updates of one leaf" : "update and remove of one leaf");
        touched_.emplace(*p.sender, type);
        break;
      }
      case kProposalRemove: {
        uint32_t leaf = std::get<Remove>(p.proposal->body).removed;
        if (leaf == committer_) return fail("the committer cannot remove itself");
        if (auto it = touched_.find(leaf); it != touched_.end())
          return fail(it->second == kProposalRemove ? "two removes of one leaf" : "update and remove of one leaf");
        touched_.emplace(leaf, type);
        ++removes_;
        break;
      }
      case kProposalPsk:
        if (!psk_ids_.insert(encode(std::get<PreSharedKey>(p.proposal->body).psk)).second)
          return fail("repeated pre-shared key");
        break;
      case kProposalReInit:
        return fail("reinit is not supported");
      case kProposalExternalInit:
        ++external_inits_;
        break;
      case kProposalGroupContextExtensions:
        if (extensions_ == 1) return fail("two group context extensions proposals");
        ++extensions_;
        break;
      default:
        break;
    }
    return ok();
  }

  // What the whole list needs.
  Status finish() const {
    if (!committer_ && external_inits_ != 1) return fail("external commit needs exactly one external init");
    if (!committer_ && removes_ > 1) return fail("external commit removes more than one leaf");
    return ok();
  }

 private:
  std::optional<uint32_t> committer_;
  std::map<uint32_t, uint16_t> touched_;  // leaf -> the Update or Remove that names it
  std::set<Bytes> psk_ids_;
  size_t external_inits_ = 0, removes_ = 0, extensions_ = 0;
};

Status check_list(const std::vector<SentProposal>& list, std::optional<uint32_t> committer) {
  if (list.size() > kMaxProposals) return fail("too many proposals");
  ListRules rules(committer);
  for (const auto& p : list) MLS_TRY(rules.take(p));
  return rules.finish();
}

// An Update on its own: the sender's new leaf, its signature, the same credential, fresh keys.
Status check_update(const RatchetTree& tree, const std::vector<Extension>& extensions, ByteView group_id,
                    const Update& update, uint32_t sender) {
  const LeafNode* old = tree.leaf(sender);
  if (!old) return fail("update from an empty leaf");
  auto valid = validate_leaf(update.leaf_node, kLeafSourceUpdate, extensions, group_id, sender);
  if (!valid) return wrap("invalid update leaf", valid.error());
  auto same = check_succession(*old, update.leaf_node);
  if (!same) return wrap("invalid update leaf", same.error());
  return check_leaf_fits(tree, update.leaf_node, sender);
}

// A key package's own checks, lifetime included: with our clock exactly for what we commit
// ourselves, with room for another member's clock for what others commit or propose.
Status check_key_package(const std::vector<Extension>& extensions, const KeyPackage& kp, const GroupOptions& options,
                         uint64_t clock_skew) {
  uint64_t now = options.check_lifetimes ? current_time(options) : kp.leaf_node.lifetime.not_before;
  auto valid = validate_key_package(kp, now, extensions, clock_skew);
  if (!valid) return wrap("invalid key package", valid.error());
  return ok();
}

// An Add another member sent or committed.
Status check_add(const RatchetTree& tree, const std::vector<Extension>& extensions, const KeyPackage& kp,
                 const GroupOptions& options) {
  MLS_TRY(check_key_package(extensions, kp, options, kClockSkewSeconds));
  return check_leaf_fits(tree, kp.leaf_node, std::nullopt);
}

}  // namespace

Result<AppliedProposals> apply_proposals(RatchetTree& tree, const GroupContext& context,
                                         const std::vector<SentProposal>& list, std::optional<uint32_t> committer,
                                         const GroupOptions& options, bool adds_checked) {
  MLS_TRY(check_list(list, committer));
  AppliedProposals out;
  out.path_required = list.empty();
  for (const auto& p : list) {
    uint16_t type = p.proposal->type();
    if (type == kProposalUpdate || type == kProposalRemove || type == kProposalExternalInit ||
        type == kProposalGroupContextExtensions)
      out.path_required = true;
    if (auto* gce = std::get_if<GroupContextExtensions>(&p.proposal->body)) out.extensions = gce->extensions;
  }
  // Leaves that come in must support the extensions the group has after this commit.
  const std::vector<Extension>& extensions = out.extensions ? *out.extensions : context.extensions;

  for (const auto& p : list) {
    if (auto* update = std::get_if<Update>(&p.proposal->body)) {
      MLS_TRY(check_update(tree, extensions, context.group_id, *update, *p.sender));
      tree.update_leaf(*p.sender, update->leaf_node);
    }
  }
  for (const auto& p : list) {
    if (auto* remove = std::get_if<Remove>(&p.proposal->body)) {
      if (!tree.leaf(remove->removed)) return fail("remove of an empty leaf");
      tree.blank_leaf(remove->removed);
      out.removed.push_back(remove->removed);
    }
  }
  tree.truncate();
  for (const auto& p : list) {
    auto* add = std::get_if<Add>(&p.proposal->body);
    if (!add) continue;
    if (adds_checked) {
      MLS_TRY(check_leaf_fits(tree, add->key_package.leaf_node, std::nullopt));
    } else {
      MLS_TRY(check_add(tree, extensions, add->key_package, options));
    }
    out.new_leaves.push_back(tree.add_leaf(add->key_package.leaf_node));
    if (tree.leaf_count() > kMaxTreeLeaves) return fail("group too large");
    out.added.push_back(add->key_package);
  }
  if (out.extensions) MLS_TRY(check_members_support(tree, *out.extensions));
  for (const auto& p : list) {
    if (auto* psk = std::get_if<PreSharedKey>(&p.proposal->body)) out.psks.push_back(psk->psk);
    if (auto* init = std::get_if<ExternalInit>(&p.proposal->body)) out.external_init = init->kem_output;
  }
  return out;
}

Status validate_queued_proposal(const RatchetTree& tree, const GroupContext& context, const Proposal& proposal,
                                uint32_t sender, const GroupOptions& options) {
  switch (proposal.type()) {
    case kProposalAdd:
      return check_add(tree, context.extensions, std::get<Add>(proposal.body).key_package, options);
    case kProposalUpdate:
      return check_update(tree, context.extensions, context.group_id, std::get<Update>(proposal.body), sender);
    case kProposalRemove:
      if (!tree.leaf(std::get<Remove>(proposal.body).removed)) return fail("remove of an empty leaf");
      return ok();
    case kProposalPsk:
      return ok();
    case kProposalGroupContextExtensions:
      return check_members_support(tree, std::get<GroupContextExtensions>(proposal.body).extensions);
    default:
      return fail("proposal type not accepted by value");
  }
}

std::vector<SentProposal> choose_proposals(const RatchetTree& tree, const GroupContext& context,
                                           const std::vector<SentProposal>& own,
                                           const std::vector<SentProposal>& queued, uint32_t committer,
                                           const GroupOptions& options) {
  // Candidates in order of preference: removals first, then the most recent update of each leaf,
  // then the rest; those that can never be committed here are left out at once.
  std::vector<SentProposal> candidates;
  for (int pass = 0; pass < 3; ++pass) {
    for (size_t k = 0; k < queued.size(); ++k) {
      const SentProposal& p = pass == 1 ? queued[queued.size() - 1 - k] : queued[k];
      const uint16_t type = p.proposal->type();
      if ((pass == 0) != (type == kProposalRemove) || (pass == 1) != (type == kProposalUpdate)) continue;
      if (type == kProposalPsk && (!options.psks || !options.psks(std::get<PreSharedKey>(p.proposal->body).psk)))
        continue;  // a pre-shared key this device does not hold
      if (type == kProposalReInit || type == kProposalExternalInit) continue;
      // A queued key package may have expired since it arrived: receivers would refuse the commit.
      if (type == kProposalAdd &&
          !check_key_package(context.extensions, std::get<Add>(p.proposal->body).key_package, options, 0))
        continue;
      candidates.push_back(p);
    }
  }
  // One pass over ours and the candidates, in the order a commit applies them (updates, removes,
  // adds, then the group's extensions), on one working copy of the tree: a candidate stays when
  // it keeps the list valid with those kept before it. Every queued proposal was checked on its
  // own when it arrived, and an Add's key package again just now, so only how they combine is
  // left to check; ours always stay (a fault in them fails the commit).
  std::vector<SentProposal> list = own;
  list.insert(list.end(), candidates.begin(), candidates.end());
  std::vector<bool> kept(list.size(), true);
  auto drop_if = [&](size_t i, bool offends) {
    if (offends && i >= own.size()) kept[i] = false;
  };
  ListRules rules(committer);
  for (size_t i = 0; i < list.size(); ++i) drop_if(i, !rules.take(list[i]).ok());

  const Proposal* own_extensions = nullptr;
  for (const auto& p : own)
    if (p.proposal->type() == kProposalGroupContextExtensions) own_extensions = p.proposal;
  const std::vector<Extension>& extensions =
      own_extensions ? std::get<GroupContextExtensions>(own_extensions->body).extensions : context.extensions;
  RatchetTree work = tree;
  auto each_kept = [&](uint16_t type, const auto& visit) {
    for (size_t i = 0; i < list.size(); ++i)
      if (kept[i] && list[i].proposal->type() == type) visit(i, list[i]);
  };
  each_kept(kProposalUpdate, [&](size_t i, const SentProposal& p) {
    const Update& update = std::get<Update>(p.proposal->body);
    drop_if(i, !check_update(work, extensions, context.group_id, update, *p.sender).ok());
    if (kept[i]) work.update_leaf(*p.sender, update.leaf_node);
  });
  each_kept(kProposalRemove, [&](size_t i, const SentProposal& p) {
    const uint32_t leaf = std::get<Remove>(p.proposal->body).removed;
    drop_if(i, !work.leaf(leaf));
    if (kept[i]) work.blank_leaf(leaf);
  });
  work.truncate();
  uint32_t members = 0;
  for (uint32_t leaf = 0; leaf < work.leaf_count(); ++leaf) members += work.leaf(leaf) ? 1 : 0;
  each_kept(kProposalAdd, [&](size_t i, const SentProposal& p) {
    const LeafNode& leaf = std::get<Add>(p.proposal->body).key_package.leaf_node;
    drop_if(i, members >= kMaxTreeLeaves || !check_leaf_fits(work, leaf, std::nullopt).ok());
    if (!kept[i]) return;
    work.add_leaf(leaf);
    ++members;
  });
  // A queued change of the group's extensions stays only when every member after this commit
  // supports it.
  each_kept(kProposalGroupContextExtensions, [&](size_t i, const SentProposal& p) {
    const auto& proposed = std::get<GroupContextExtensions>(p.proposal->body).extensions;
    drop_if(i, p.proposal != own_extensions && !check_members_support(work, proposed).ok());
  });

  std::vector<SentProposal> chosen;
  for (size_t i = 0; i < list.size(); ++i)
    if (kept[i] && (i < own.size() || chosen.size() < kMaxProposals)) chosen.push_back(list[i]);
  // The combination is checked once as receivers will: should anything above have missed a way
  // proposals conflict, the commit carries ours alone rather than fail.
  RatchetTree copy = tree;
  if (!apply_proposals(copy, context, chosen, committer, options, /*adds_checked=*/true).ok()) return own;
  return chosen;
}

}  // namespace mls
