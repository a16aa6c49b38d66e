// The checks every leaf node we accept must pass (RFC 9420 section 7.3), wherever it comes from:
// a key package, an Update proposal, a commit's UpdatePath, an external joiner's path or a tree
// we join. Apart from the tree: source, signature, key sizes, capabilities and extensions. Against
// the tree: credential types every member supports, and signature and encryption keys no other
// node holds. And the one rule of credential succession (section 5.3.1) this service has: a
// member's new leaf keeps its credential.
#pragma once

#include <optional>
#include <vector>

#include "core/group_info.h"
#include "core/key_package.h"
#include "core/ratchet_tree.h"

namespace mls {

// The leaf on its own. `group_extensions` are the group context's: their types (and those a
// required_capabilities extension lists) must be in the leaf's capabilities. `group_id` and
// `leaf_index` take part in the signature of update and commit leaves.
Status validate_leaf(const LeafNode& leaf, uint8_t source, const std::vector<Extension>& group_extensions,
                     ByteView group_id, uint32_t leaf_index);

// The leaf among the tree's members: every member supports its credential type and it supports
// every member's; no other member has its signature key and no node its encryption key.
// `replacing`: the leaf it takes the place of (that leaf's own signature key may stay).
Status check_leaf_fits(const RatchetTree& tree, const LeafNode& leaf, std::optional<uint32_t> replacing);

// Credential succession: the new leaf of a member presents the same credential.
Status check_succession(const LeafNode& old_leaf, const LeafNode& new_leaf);

// What a joiner checks of a tree (RFC 9420 section 12.4.3.1): its structure and parent hashes,
// and every leaf as validate_leaf does, with credential types every member supports. Lifetimes
// are not checked: a member's leaf keeps its key package's lifetime until it commits, and a group
// must stay joinable while such a member is quiet.
Status validate_tree(const RatchetTree& tree, const GroupContext& context);

// Every member of the tree supports these group context extensions (and the capabilities a
// required_capabilities extension among them asks for).
Status check_members_support(const RatchetTree& tree, const std::vector<Extension>& group_extensions);

}  // namespace mls
