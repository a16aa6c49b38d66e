// Ratchet trees handed to us: the shapes a decoder must refuse, and the size cap that keeps a
// list of one-byte blank nodes from growing into megabytes of decoded nodes.
#include "core/ratchet_tree.h"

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

}  // namespace
}  // namespace mls
