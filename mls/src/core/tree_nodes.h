// Wire structures of the ratchet tree (RFC 9420 sections 7 and 12.4.1): tree nodes, the
// ratchet_tree extension's node list and the UpdatePath of a commit. Tree operations
// (hashes, TreeKEM) build on these.
#pragma once

#include <optional>
#include <vector>

#include "codec/codec.h"
#include "core/key_package.h"

namespace mls {

struct ParentNode {
  Bytes encryption_key;
  Bytes parent_hash;
  std::vector<uint32_t> unmerged_leaves;
  MLS_FIELDS(encryption_key, parent_hash, unmerged_leaves)
};

enum NodeType : uint8_t { kNodeLeaf = 1, kNodeParent = 2 };

struct Node {
  uint8_t node_type = kNodeLeaf;
  LeafNode leaf;
  ParentNode parent;

  void encode(Writer& w) const {
    w.u8(node_type);
    if (node_type == kNodeLeaf) {
      mls::encode(w, leaf);
    } else {
      mls::encode(w, parent);
    }
  }
  void decode(Reader& r) {
    node_type = r.u8();
    if (node_type == kNodeLeaf) {
      mls::decode(r, leaf);
    } else if (node_type == kNodeParent) {
      mls::decode(r, parent);
    } else {
      r.set_error("invalid node type");
    }
  }
};

// The ratchet_tree extension: nodes in array order, blanks absent.
using RatchetTreeNodes = std::vector<std::optional<Node>>;

struct HPKECiphertext {
  Bytes kem_output;
  Bytes ciphertext;
  MLS_FIELDS(kem_output, ciphertext)
};

struct UpdatePathNode {
  Bytes encryption_key;
  std::vector<HPKECiphertext> encrypted_path_secret;
  MLS_FIELDS(encryption_key, encrypted_path_secret)
};

struct UpdatePath {
  LeafNode leaf_node;
  std::vector<UpdatePathNode> nodes;
  MLS_FIELDS(leaf_node, nodes)
};

}  // namespace mls
