// Array-based tree arithmetic of RFC 9420 (appendix C): leaves sit at even node indexes,
// parents at odd ones, and the tree over n leaves (a power of two) has 2n - 1 nodes.
#pragma once

#include <cstdint>
#include <optional>

namespace mls::tree_math {

uint32_t level(uint32_t node);
uint32_t node_width(uint32_t n_leaves);
uint32_t root(uint32_t n_leaves);
// Children of a parent node; nothing for a leaf.
std::optional<uint32_t> left(uint32_t node);
std::optional<uint32_t> right(uint32_t node);
// Parent and sibling inside a tree of n_leaves leaves; nothing for the root.
std::optional<uint32_t> parent(uint32_t node, uint32_t n_leaves);
std::optional<uint32_t> sibling(uint32_t node, uint32_t n_leaves);

inline uint32_t leaf_to_node(uint32_t leaf) { return leaf * 2; }

}  // namespace mls::tree_math
