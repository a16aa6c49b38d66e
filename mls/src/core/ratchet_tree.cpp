#include "core/ratchet_tree.h"

#include <algorithm>
#include <set>

#include "crypto/cipher_suite.h"
#include "core/tree_math.h"

namespace mls {

Result<RatchetTree> RatchetTree::from_nodes(RatchetTreeNodes nodes) {
  if (nodes.empty()) return fail("empty tree");
  if (nodes.size() % 2 == 0) return fail("even number of tree nodes");
  if (!nodes.back()) return fail("tree ends in a blank node");
  uint32_t leaves = uint32_t((nodes.size() + 1) / 2);
  if (leaves > kMaxTreeLeaves) return fail("tree too large");
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (!nodes[i]) continue;
    uint8_t want = (i % 2 == 0) ? kNodeLeaf : kNodeParent;
    if (nodes[i].type() != want) return fail("node type does not match its position");
  }
  RatchetTree tree;
  tree.n_leaves_ = 1;
  while (tree.n_leaves_ < leaves) tree.n_leaves_ *= 2;
  nodes.resize(tree_math::node_width(tree.n_leaves_));
  tree.nodes_ = std::move(nodes);
  return tree;
}

namespace {

// The node table of the largest tree we take (with room to grow): a blank node is one byte on the
// wire and one slot in memory, so the table is bounded by the node count.
constexpr size_t kMaxNodeTableBytes = size_t(4) * kMaxTreeLeaves * sizeof(NodeSlot);
// A present node takes its kind's storage besides its contents: a few times its size on the wire
// for the smallest real ones (a parent's two hashes, a leaf's keys and signature), which the
// input's own budget does not cover on top of their contents.
constexpr size_t kNodeBudgetPerInputByte = 2;

// The extension's node list from `r`, which must hold nothing else.
Result<RatchetTreeNodes> read_nodes(Reader& r) {
  Reader body = r.sub_vector();
  RatchetTreeNodes nodes;
  while (body.ok() && !body.empty()) {
    if (nodes.size() >= tree_math::node_width(kMaxTreeLeaves)) return fail("tree too large");
    NodeSlot node;
    mls::decode(body, node);
    if (body.ok() && grow_for_one(body, nodes)) nodes.push_back(std::move(node));
  }
  r.absorb(body);
  if (r.ok() && !r.empty()) r.set_error("trailing bytes");
  if (!r.ok()) return fail(r.error());
  return nodes;
}

}  // namespace

Result<RatchetTree> RatchetTree::decode_extension(ByteView data) {
  Reader r(data, decode_budget(data.size()) + kMaxNodeTableBytes + kNodeBudgetPerInputByte * data.size());
  MLS_TRY_ASSIGN(nodes, read_nodes(r));
  return from_nodes(std::move(nodes));
}

RatchetTreeNodes RatchetTree::to_nodes() const {
  size_t end = nodes_.size();
  while (end > 0 && !nodes_[end - 1]) --end;
  return RatchetTreeNodes(nodes_.begin(), nodes_.begin() + end);
}

Bytes RatchetTree::encode_extension() const { return mls::encode(to_nodes()); }

void RatchetTree::decode(Reader& r) {
  Reader extension = r.sub_vector();  // shares the budget of the record it is part of
  auto nodes = read_nodes(extension);
  if (!nodes) return r.set_error(nodes.message());
  auto tree = from_nodes(std::move(*nodes));
  if (!tree) return r.set_error(tree.message());
  *this = std::move(*tree);
}

const LeafNode* RatchetTree::leaf(uint32_t leaf_index) const {
  uint32_t n = tree_math::leaf_to_node(leaf_index);
  if (leaf_index >= n_leaves_ || !nodes_[n]) return nullptr;
  return &nodes_[n].leaf();
}

LeafNode* RatchetTree::leaf(uint32_t leaf_index) {
  return const_cast<LeafNode*>(static_cast<const RatchetTree*>(this)->leaf(leaf_index));
}

const ParentNode* RatchetTree::parent(uint32_t node) const {
  if (node >= nodes_.size() || node % 2 == 0 || !nodes_[node]) return nullptr;
  return &nodes_[node].parent();
}

ParentNode* RatchetTree::parent(uint32_t node) {
  return const_cast<ParentNode*>(static_cast<const RatchetTree*>(this)->parent(node));
}

const Bytes& RatchetTree::encryption_key(uint32_t node) const {
  return node % 2 == 0 ? nodes_[node].leaf().encryption_key : nodes_[node].parent().encryption_key;
}

// ---- changes ------------------------------------------------------------------------------

void RatchetTree::extend() {
  n_leaves_ = n_leaves_ == 0 ? 1 : n_leaves_ * 2;
  nodes_.resize(tree_math::node_width(n_leaves_));
}

uint32_t RatchetTree::add_leaf(LeafNode leaf) {
  uint32_t index = 0;
  while (index < n_leaves_ && nodes_[tree_math::leaf_to_node(index)]) ++index;
  if (index == n_leaves_) extend();
  nodes_[tree_math::leaf_to_node(index)] = Node{kNodeLeaf, std::move(leaf), {}};
  for (uint32_t p : direct_path(index)) {
    if (nodes_[p]) nodes_[p].parent().unmerged_leaves.push_back(index);
  }
  return index;
}

void RatchetTree::update_leaf(uint32_t leaf_index, LeafNode leaf) {
  nodes_[tree_math::leaf_to_node(leaf_index)] = Node{kNodeLeaf, std::move(leaf), {}};
  for (uint32_t p : direct_path(leaf_index)) nodes_[p].reset();
}

void RatchetTree::blank_leaf(uint32_t leaf_index) {
  nodes_[tree_math::leaf_to_node(leaf_index)].reset();
  for (uint32_t p : direct_path(leaf_index)) nodes_[p].reset();
}

void RatchetTree::truncate() {
  while (n_leaves_ > 1) {
    // The right half holds no member when all its leaves are blank.
    bool right_empty = true;
    for (uint32_t i = n_leaves_ / 2; i < n_leaves_ && right_empty; ++i) right_empty = !nodes_[2 * i];
    if (!right_empty) break;
    n_leaves_ /= 2;
    nodes_.resize(tree_math::node_width(n_leaves_));
  }
}

// ---- structure ----------------------------------------------------------------------------

std::vector<uint32_t> RatchetTree::resolution(uint32_t node) const {
  if (nodes_[node]) {
    std::vector<uint32_t> out{node};
    if (node % 2 == 1) {
      for (uint32_t leaf : nodes_[node].parent().unmerged_leaves) out.push_back(tree_math::leaf_to_node(leaf));
    }
    return out;
  }
  if (node % 2 == 0) return {};
  auto out = resolution(*tree_math::left(node));
  auto right = resolution(*tree_math::right(node));
  out.insert(out.end(), right.begin(), right.end());
  return out;
}

std::vector<uint32_t> RatchetTree::direct_path(uint32_t leaf_index) const {
  std::vector<uint32_t> path;
  uint32_t node = tree_math::leaf_to_node(leaf_index);
  while (auto p = tree_math::parent(node, n_leaves_)) {
    path.push_back(*p);
    node = *p;
  }
  return path;
}

std::vector<PathStep> RatchetTree::filtered_direct_path(uint32_t leaf_index) const {
  std::vector<PathStep> path;
  uint32_t node = tree_math::leaf_to_node(leaf_index);
  while (auto p = tree_math::parent(node, n_leaves_)) {
    uint32_t copath = *tree_math::sibling(node, n_leaves_);
    if (!resolution(copath).empty()) path.push_back(PathStep{*p, copath});
    node = *p;
  }
  return path;
}

bool RatchetTree::has_leaf_in_subtree(uint32_t node, uint32_t leaf_index) const {
  uint32_t k = tree_math::level(node);
  uint32_t leaf = tree_math::leaf_to_node(leaf_index);
  uint32_t first = node - ((uint32_t(1) << k) - 1);
  uint32_t last = node + ((uint32_t(1) << k) - 1);
  return leaf >= first && leaf <= last;
}

// ---- hashes -------------------------------------------------------------------------------

namespace {

Bytes leaf_hash(uint32_t leaf_index, const LeafNode* leaf) {
  // Exactly sized: a leaf may be megabytes.
  return hash(write_exactly([&](Writer& w) {
    w.u8(kNodeLeaf);
    w.u32(leaf_index);
    w.u8(leaf ? 1 : 0);
    if (leaf) mls::encode(w, *leaf);
  }));
}

Bytes parent_tree_hash(const ParentNode* parent, ByteView left, ByteView right) {
  Writer w;
  w.u8(kNodeParent);
  w.u8(parent ? 1 : 0);
  if (parent) mls::encode(w, *parent);
  w.opaque(left);
  w.opaque(right);
  return hash(w.bytes());
}

// The leaves below a node, first and last.
std::pair<uint32_t, uint32_t> leaf_span(uint32_t node) {
  uint32_t half = (uint32_t(1) << tree_math::level(node)) - 1;
  return {(node - half) / 2, (node + half) / 2};
}

}  // namespace

// A parent's unmerged leaves, to be hashed as if they had not joined yet: the sorted list for
// finding which subtrees hold one, and a mark per leaf for looking one up at once.
struct RatchetTree::Excluded {
  const std::vector<uint32_t>& sorted;
  std::vector<bool>& marked;
  bool in_span(uint32_t node) const {
    auto [first, last] = leaf_span(node);
    auto it = std::lower_bound(sorted.begin(), sorted.end(), first);
    return it != sorted.end() && *it <= last;
  }
};

Bytes RatchetTree::node_hash(uint32_t node) const {
  if (node % 2 == 0) return leaf_hash(node / 2, blank(node) ? nullptr : &nodes_[node].leaf());
  return parent_tree_hash(parent(node), node_hash(*tree_math::left(node)), node_hash(*tree_math::right(node)));
}

Bytes RatchetTree::original_hash(uint32_t node, const Excluded& excluded, const std::vector<Bytes>* known) const {
  // Every unmerged leaf lies below its node, so a subtree without excluded leaves is unchanged.
  if (!excluded.in_span(node)) return known ? (*known)[node] : node_hash(node);
  if (node % 2 == 0) {
    const bool kept = !blank(node) && !excluded.marked[node / 2];
    return leaf_hash(node / 2, kept ? &nodes_[node].leaf() : nullptr);
  }
  Bytes left = original_hash(*tree_math::left(node), excluded, known);
  Bytes right = original_hash(*tree_math::right(node), excluded, known);
  if (blank(node)) return parent_tree_hash(nullptr, left, right);
  ParentNode copy = nodes_[node].parent();
  std::erase_if(copy.unmerged_leaves, [&](uint32_t l) { return bool(excluded.marked[l]); });
  return parent_tree_hash(&copy, left, right);
}

Bytes RatchetTree::tree_hash() const { return node_hash(tree_math::root(n_leaves_)); }

Bytes RatchetTree::parent_hash(uint32_t node, uint32_t sibling) const {
  const std::vector<uint32_t>& unmerged = nodes_[node].parent().unmerged_leaves;
  std::vector<bool> marked(n_leaves_);
  for (uint32_t l : unmerged) marked[l] = true;
  return parent_hash_over(node, original_hash(sibling, Excluded{unmerged, marked}, nullptr));
}

Bytes RatchetTree::parent_hash_over(uint32_t node, ByteView sibling_hash) const {
  const ParentNode& p = nodes_[node].parent();
  Writer w;
  w.opaque(p.encryption_key);
  w.opaque(p.parent_hash);
  w.opaque(sibling_hash);
  return hash(w.bytes());
}

Bytes RatchetTree::set_path_parent_hashes(const std::vector<PathStep>& path) {
  Bytes above;  // the root's parent_hash is empty
  for (auto step = path.rbegin(); step != path.rend(); ++step) {
    nodes_[step->node].parent().parent_hash = above;
    above = parent_hash(step->node, step->copath_child);
  }
  return above;
}

// ---- checks -------------------------------------------------------------------------------

Status RatchetTree::check_unmerged_form() const {
  for (uint32_t n = 1; n < nodes_.size(); n += 2) {
    if (blank(n)) continue;
    const std::vector<uint32_t>& unmerged = nodes_[n].parent().unmerged_leaves;
    for (size_t i = 0; i < unmerged.size(); ++i) {
      if (i > 0 && unmerged[i] <= unmerged[i - 1]) return fail("unmerged leaves unsorted or repeated");
      if (unmerged[i] >= n_leaves_ || !has_leaf_in_subtree(n, unmerged[i])) return fail("bad unmerged leaf");
    }
  }
  return ok();
}

Status RatchetTree::verify_parent_hashes() const {
  MLS_TRY(check_unmerged_form());
  // Tree hashes of every node, computed once; a parent hash over a sibling whose unmerged leaves
  // are excluded recomputes only the paths down to those leaves.
  std::vector<Bytes> hashes(nodes_.size());
  for (uint32_t level = 0; (uint32_t(1) << level) <= n_leaves_; ++level) {
    for (uint32_t n = (uint32_t(1) << level) - 1; n < nodes_.size(); n += uint32_t(2) << level)
      hashes[n] = level == 0 ? node_hash(n)
                             : parent_tree_hash(parent(n), hashes[*tree_math::left(n)], hashes[*tree_math::right(n)]);
  }
  std::vector<bool> marked(n_leaves_);
  for (uint32_t p = 1; p < nodes_.size(); p += 2) {
    if (!nodes_[p]) continue;
    const ParentNode& parent_node = nodes_[p].parent();
    int chains = 0;
    const uint32_t children[2] = {*tree_math::left(p), *tree_math::right(p)};
    for (uint32_t l : parent_node.unmerged_leaves) marked[l] = true;
    for (int side = 0; side < 2; ++side) {
      uint32_t c = children[side], s = children[1 - side];
      // P is parent-hash valid through C when exactly one node D of C's resolution carries P's
      // parent hash and the rest of the resolution is P's unmerged leaves under C.
      std::vector<uint32_t> unmerged;  // as node indexes, sorted as the list is
      for (uint32_t l : parent_node.unmerged_leaves)
        if (has_leaf_in_subtree(c, l)) unmerged.push_back(tree_math::leaf_to_node(l));
      auto res = resolution(c);
      std::optional<uint32_t> d;
      size_t found = 0;
      for (uint32_t r : res) {
        if (std::binary_search(unmerged.begin(), unmerged.end(), r)) {
          ++found;
        } else if (d) {
          d.reset();  // two nodes outside the unmerged leaves: no D fits
          found = res.size() + 1;
          break;
        } else {
          d = r;
        }
      }
      if (!d || found != unmerged.size()) continue;
      const Bytes* d_hash = nullptr;
      if (*d % 2 == 0) {
        const LeafNode& leaf = nodes_[*d].leaf();
        if (leaf.leaf_node_source == kLeafSourceCommit) d_hash = &leaf.parent_hash;
      } else {
        d_hash = &nodes_[*d].parent().parent_hash;
      }
      if (!d_hash) continue;
      Bytes sibling_hash = original_hash(s, Excluded{parent_node.unmerged_leaves, marked}, &hashes);
      if (*d_hash == parent_hash_over(p, sibling_hash)) ++chains;
    }
    for (uint32_t l : parent_node.unmerged_leaves) marked[l] = false;
    if (chains != 1) return fail("parent hash of node " + std::to_string(p) + " does not verify");
  }
  return ok();
}

Status RatchetTree::validate() const {
  MLS_TRY(check_unmerged_form());
  std::set<Bytes> encryption_keys;
  std::set<Bytes> signature_keys;
  for (uint32_t n = 0; n < nodes_.size(); ++n) {
    if (!nodes_[n]) continue;
    if (!encryption_keys.insert(encryption_key(n)).second) return fail("duplicate encryption key in the tree");
    if (n % 2 == 0) {
      if (!signature_keys.insert(nodes_[n].leaf().signature_key).second)
        return fail("duplicate signature key in the tree");
      continue;
    }
    for (uint32_t l : nodes_[n].parent().unmerged_leaves) {
      // An unmerged leaf is a member, and unmerged at every non-blank node between it and this one.
      if (!nodes_[tree_math::leaf_to_node(l)]) return fail("bad unmerged leaf");
      for (uint32_t a : direct_path(l)) {
        if (a == n) break;
        if (nodes_[a] && !std::binary_search(nodes_[a].parent().unmerged_leaves.begin(),
                                             nodes_[a].parent().unmerged_leaves.end(), l))
          return fail("bad unmerged leaf");
      }
    }
  }
  return verify_parent_hashes();
}

std::optional<uint32_t> RatchetTree::find_signature_key(ByteView signature_key) const {
  for (uint32_t i = 0; i < n_leaves_; ++i) {
    const LeafNode* l = leaf(i);
    if (l && std::equal(l->signature_key.begin(), l->signature_key.end(), signature_key.begin(), signature_key.end()))
      return i;
  }
  return std::nullopt;
}

}  // namespace mls
