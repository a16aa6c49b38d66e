/*
 * Finds a node's relatives from bit operations on its index, with no tree in memory: the count of
 * trailing one bits is the level, and changing the bits next to them leads to children and parent.
 */
#include "core/tree_math.h"

namespace mls::tree_math {

static uint32_t log2_floor(uint32_t x) {
  uint32_t k = 0;
  while ((x >> k) > 1) ++k;
  return k;
}

uint32_t level(uint32_t node) {
  if ((node & 1) == 0) return 0;
  uint32_t k = 0;
  while ((node >> k) & 1) ++k;
  return k;
}

uint32_t node_width(uint32_t n_leaves) { return n_leaves == 0 ? 0 : 2 * (n_leaves - 1) + 1; }

uint32_t root(uint32_t n_leaves) {
  uint32_t w = node_width(n_leaves);
  return (uint32_t(1) << log2_floor(w)) - 1;
}

std::optional<uint32_t> left(uint32_t node) {
  uint32_t k = level(node);
  if (k == 0) return std::nullopt;
  return node ^ (uint32_t(1) << (k - 1));
}

std::optional<uint32_t> right(uint32_t node) {
  uint32_t k = level(node);
  if (k == 0) return std::nullopt;
  // Clears bit k-1 and sets bit k: node 3 has level 2 and gives 3 ^ 6 = 5.
  return node ^ (uint32_t(3) << (k - 1));
}

std::optional<uint32_t> parent(uint32_t node, uint32_t n_leaves) {
  if (node == root(n_leaves) || node >= node_width(n_leaves)) return std::nullopt;
  uint32_t k = level(node);
  uint32_t b = (node >> (k + 1)) & 1;
  // Node 5 (binary 101) has level 1 and b = 1: 7 ^ 4 = 3.
  return (node | (uint32_t(1) << k)) ^ (b << (k + 1));
}

std::optional<uint32_t> sibling(uint32_t node, uint32_t n_leaves) {
  auto p = parent(node, n_leaves);
  if (!p) return std::nullopt;
  return node < *p ? right(*p) : left(*p);
}

}  // namespace mls::tree_math
