// The ratchet tree of a group (RFC 9420 section 7): nodes in array order over a full binary
// tree, resolutions, filtered direct paths, tree hashes, parent hashes, the changes proposals
// make (add, update, remove, truncate) and the checks a joiner runs on a tree it receives.
#pragma once

#include <optional>
#include <vector>

#include "core/tree_nodes.h"
#include "codec/result.h"

namespace mls {

// A tree handed to us may not be larger than this many leaves: a blank node is one byte on the
// wire but a few hundred bytes decoded.
constexpr uint32_t kMaxTreeLeaves = 16384;

// One step of a filtered direct path: the parent node and its child on the copath.
struct PathStep {
  uint32_t node = 0;
  uint32_t copath_child = 0;
};

class RatchetTree {
 public:
  RatchetTree() = default;

  // From the ratchet_tree extension's node list (trailing blanks omitted there).
  static Result<RatchetTree> from_nodes(RatchetTreeNodes nodes);
  static Result<RatchetTree> decode_extension(ByteView data);
  // The node list without trailing blanks, as the extension carries it.
  RatchetTreeNodes to_nodes() const;
  Bytes encode_extension() const;
  // The saved form (the extension's bytes as one vector).
  void encode(Writer& w) const { w.opaque(encode_extension()); }
  void decode(Reader& r);

  uint32_t leaf_count() const { return n_leaves_; }
  uint32_t width() const { return uint32_t(nodes_.size()); }
  bool blank(uint32_t node) const { return !nodes_[node].has_value(); }
  const LeafNode* leaf(uint32_t leaf_index) const;
  LeafNode* leaf(uint32_t leaf_index);
  const ParentNode* parent(uint32_t node) const;
  ParentNode* parent(uint32_t node);
  // The encryption key of a non-blank node.
  const Bytes& encryption_key(uint32_t node) const;
  void set_parent(uint32_t node, ParentNode value) { nodes_[node] = Node{kNodeParent, {}, std::move(value)}; }

  // ---- changes ----
  // Places the leaf at the leftmost blank leaf (extending the tree when there is none) and
  // lists it as unmerged at its non-blank ancestors; answers its leaf index.
  uint32_t add_leaf(LeafNode leaf);
  // Replaces a member's leaf and blanks its direct path.
  void update_leaf(uint32_t leaf_index, LeafNode leaf);
  // Blanks a member's leaf and direct path.
  void blank_leaf(uint32_t leaf_index);
  // Drops right halves that hold no member.
  void truncate();

  // ---- structure ----
  std::vector<uint32_t> resolution(uint32_t node) const;
  std::vector<uint32_t> direct_path(uint32_t leaf_index) const;
  std::vector<PathStep> filtered_direct_path(uint32_t leaf_index) const;
  bool has_leaf_in_subtree(uint32_t node, uint32_t leaf_index) const;

  // ---- hashes ----
  Bytes tree_hash() const;
  Bytes node_hash(uint32_t node) const;
  // The parent hash of `node` with copath child `sibling`, over the tree as it is.
  Bytes parent_hash(uint32_t node, uint32_t sibling) const;
  // Sets the parent_hash fields along a freshly written filtered direct path, root first; answers
  // the value the leaf must carry.
  Bytes set_path_parent_hashes(const std::vector<PathStep>& path);

  // ---- checks ----
  // Every non-blank parent node chains back to a leaf through parent hashes (after the form of
  // the unmerged lists, which the hashes rely on).
  Status verify_parent_hashes() const;
  // What a joiner checks of the tree's structure: unmerged leaves (sorted, distinct, members below
  // the node and unmerged at every non-blank node in between), unique keys, parent hashes
  // (validate_tree in leaf_validation.h adds the leaves' own checks).
  Status validate() const;

  // Leaf index of the first member whose signature key is this one.
  std::optional<uint32_t> find_signature_key(ByteView signature_key) const;

 private:
  struct Excluded;
  // The tree hash of `node` as it was before the excluded leaves joined (blank, and gone from
  // unmerged lists); subtrees without one keep their hash (from `known` when given).
  Bytes original_hash(uint32_t node, const Excluded& excluded, const std::vector<Bytes>* known) const;
  Bytes parent_hash_over(uint32_t node, ByteView sibling_hash) const;
  // Every unmerged list sorted, without repeats, naming leaves below its node.
  Status check_unmerged_form() const;
  void extend();

  uint32_t n_leaves_ = 0;
  RatchetTreeNodes nodes_;
};

}  // namespace mls
