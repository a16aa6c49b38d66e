// Ratchet trees handed to us: the shapes a decoder must refuse, the size cap that keeps a
// list of one-byte blank nodes from growing into megabytes of decoded nodes, and the unmerged
// lists a joiner refuses.
#include "core/ratchet_tree.h"

#include <map>

#include "core/tree_math.h"
#include "support/test_support.h"

namespace mls {
namespace {

Bytes leaf_node_bytes() {
  LeafNode leaf;
  leaf.encryption_key = Bytes(32, 1);
  leaf.signature_key = Bytes(32, 2);
  leaf.capabilities = Capabilities::defaults();
  Writer w;
  w.u8(1);  // present
  w.u8(kNodeLeaf);
  encode(w, leaf);
  return w.take();
}

// An extension body from present/blank markers: 'L' a leaf node, '_' a blank.
Bytes extension(const std::string& shape) {
  Writer body;
  for (char c : shape) {
    if (c == 'L') {
      body.raw(leaf_node_bytes());
    } else {
      body.u8(0);
    }
  }
  Writer w;
  w.opaque(body.bytes());
  return w.take();
}

TEST(RatchetTree, RefusesBadShapes) {
  struct Case {
    const char* shape;
    const char* error;
  };
  const Case cases[] = {
      {"", "empty tree"},
      {"L_", "even number of tree nodes"},
      {"L__", "tree ends in a blank node"},
      {"_L_", "tree ends in a blank node"},
      {"LLL", "node type does not match its position"},
  };
  for (const auto& c : cases) {
    auto tree = RatchetTree::decode_extension(extension(c.shape));
    ASSERT_FALSE(tree.ok()) << c.shape;
    EXPECT_EQ(tree.message(), c.error) << c.shape;
  }
  auto ok = RatchetTree::decode_extension(extension("L_L_L"));
  ASSERT_TRUE(ok.ok()) << ok.message();
  EXPECT_EQ(ok->leaf_count(), 4u);  // padded to a full tree
  EXPECT_EQ(ok->encode_extension(), extension("L_L_L"));
}

TEST(RatchetTree, CapsTheNodeCountWhileDecoding) {
  std::string shape(tree_math::node_width(kMaxTreeLeaves) + 1, '_');
  shape.back() = 'L';
  auto tree = RatchetTree::decode_extension(extension(shape));
  ASSERT_FALSE(tree.ok());
  EXPECT_EQ(tree.message(), "tree too large");
}

// The widest tree with every node present and as small as an honest one can be (keys, a short
// identity and a signature; no parent hashes) still decodes within the input's budget.
TEST(RatchetTree, DecodesTheWidestFullTree) {
  RatchetTreeNodes nodes(tree_math::node_width(kMaxTreeLeaves));
  for (uint32_t n = 0; n < nodes.size(); ++n) {
    Bytes key(32, 0);
    key[0] = uint8_t(n), key[1] = uint8_t(n >> 8), key[2] = uint8_t(n >> 16);
    if (n % 2 == 1) {
      nodes[n] = Node{kNodeParent, {}, ParentNode{key, {}, {}}};
      continue;
    }
    LeafNode leaf;
    leaf.encryption_key = key;
    leaf.signature_key = key;
    leaf.credential = Credential::basic(to_bytes("a"));
    leaf.capabilities = Capabilities::defaults();
    leaf.leaf_node_source = kLeafSourceUpdate;
    leaf.signature = Bytes(64, 1);
    nodes[n] = Node{kNodeLeaf, leaf, {}};
  }
  Bytes encoded = encode(nodes);
  auto tree = RatchetTree::decode_extension(encoded);
  ASSERT_TRUE(tree.ok()) << tree.message() << " (" << encoded.size() / 1024 << " KiB)";
  EXPECT_EQ(tree->leaf_count(), kMaxTreeLeaves);
}

// Four members, leaves 0 to 3, and the parents given as node -> unmerged list (others blank);
// `blank_leaf` empties one leaf.
RatchetTree four_members(const std::map<uint32_t, std::vector<uint32_t>>& parents,
                         std::optional<uint32_t> blank_leaf = std::nullopt) {
  RatchetTreeNodes nodes(7);
  for (uint32_t leaf = 0; leaf < 4; ++leaf) {
    if (leaf == blank_leaf) continue;
    LeafNode node;
    node.encryption_key = Bytes(32, uint8_t(leaf + 1));
    node.signature_key = Bytes(32, uint8_t(leaf + 0x11));
    nodes[tree_math::leaf_to_node(leaf)] = Node{kNodeLeaf, node, {}};
  }
  for (const auto& [node, unmerged] : parents)
    nodes[node] = Node{kNodeParent, {}, ParentNode{Bytes(32, uint8_t(node + 0x21)), {}, unmerged}};
  return test::expect_ok(RatchetTree::from_nodes(std::move(nodes)));
}

TEST(RatchetTree, RefusesBadUnmergedLists) {
  struct Case {
    const char* name;
    RatchetTree tree;
    const char* error;
  };
  const Case cases[] = {
      {"unsorted", four_members({{3, {2, 1}}}), "unmerged leaves unsorted or repeated"},
      {"repeated", four_members({{3, {1, 1}}}), "unmerged leaves unsorted or repeated"},
      {"outside the tree", four_members({{3, {4}}}), "bad unmerged leaf"},
      {"not below the node", four_members({{1, {2}}}), "bad unmerged leaf"},
      {"a blank leaf", four_members({{3, {1}}}, 1), "bad unmerged leaf"},
      {"merged at a node in between", four_members({{1, {}}, {3, {1}}}), "bad unmerged leaf"},
      // Well formed: the checks go on to the parent hashes, which these made-up nodes lack.
      {"well formed", four_members({{1, {1}}, {3, {1, 3}}, {5, {3}}}), "parent hash of node 1 does not verify"},
  };
  for (const auto& c : cases) {
    auto valid = c.tree.validate();
    ASSERT_FALSE(valid.ok()) << c.name;
    EXPECT_EQ(valid.message(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace mls
