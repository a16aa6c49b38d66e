// Wire structures of the ratchet tree (RFC 9420 sections 7 and 12.4.1): tree nodes, the
// ratchet_tree extension's node list and the UpdatePath of a commit. Tree operations
// (hashes, TreeKEM) build on these.
#pragma once

#include <memory>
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

// A node of the tree, or a blank, as the tree holds it: a blank takes two pointers' room and a
// node only its own kind's, since a tree handed to us may be thousands of blanks of one byte each
// on the wire. On the wire an optional<Node>; copies are deep.
class NodeSlot {
 public:
  NodeSlot() = default;
  NodeSlot(Node node) {
    if (node.node_type == kNodeLeaf) {
      leaf_ = std::make_unique<LeafNode>(std::move(node.leaf));
    } else {
      parent_ = std::make_unique<ParentNode>(std::move(node.parent));
    }
  }
  NodeSlot(const NodeSlot& other) { *this = other; }
  NodeSlot(NodeSlot&&) noexcept = default;
  NodeSlot& operator=(const NodeSlot& other) {
    if (this == &other) return *this;
    leaf_ = other.leaf_ ? std::make_unique<LeafNode>(*other.leaf_) : nullptr;
    parent_ = other.parent_ ? std::make_unique<ParentNode>(*other.parent_) : nullptr;
    return *this;
  }
  NodeSlot& operator=(NodeSlot&&) noexcept = default;

  bool has_value() const { return leaf_ || parent_; }
  explicit operator bool() const { return has_value(); }
  uint8_t type() const { return leaf_ ? kNodeLeaf : kNodeParent; }
  // The node as its kind: only on a present node of that kind.
  LeafNode& leaf() { return *leaf_; }
  const LeafNode& leaf() const { return *leaf_; }
  ParentNode& parent() { return *parent_; }
  const ParentNode& parent() const { return *parent_; }
  void reset() {
    leaf_.reset();
    parent_.reset();
  }

  void encode(Writer& w) const {
    w.u8(has_value() ? 1 : 0);
    if (!has_value()) return;
    w.u8(type());
    if (leaf_) {
      mls::encode(w, *leaf_);
    } else {
      mls::encode(w, *parent_);
    }
  }
  // A present node's own storage counts against the input's budget like its contents.
  void decode(Reader& r) {
    reset();
    const uint8_t present = r.u8();
    if (present == 0 || !r.ok()) return;
    if (present != 1) return r.set_error("invalid optional flag");
    const uint8_t node_type = r.u8();
    if (node_type == kNodeLeaf) {
      if (!r.charge(sizeof(LeafNode) + kAllocationOverhead)) return;
      LeafNode leaf;
      mls::decode(r, leaf);
      if (r.ok()) leaf_ = std::make_unique<LeafNode>(std::move(leaf));
    } else if (node_type == kNodeParent) {
      if (!r.charge(sizeof(ParentNode) + kAllocationOverhead)) return;
      ParentNode parent;
      mls::decode(r, parent);
      if (r.ok()) parent_ = std::make_unique<ParentNode>(std::move(parent));
    } else {
      r.set_error("invalid node type");
    }
  }

 private:
  std::unique_ptr<LeafNode> leaf_;
  std::unique_ptr<ParentNode> parent_;
};

// The ratchet_tree extension: nodes in array order, blanks absent.
using RatchetTreeNodes = std::vector<NodeSlot>;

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
