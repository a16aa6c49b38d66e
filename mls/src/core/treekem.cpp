/*
 * Creates, encrypts, merges and decrypts the chain of path secrets by which a commit renews the
 * keys above one leaf. When sending, prepare_path writes the new keys into the tree and
 * encrypt_path then encrypts the secrets against that tree. When receiving, merge_path checks and
 * installs the public keys, while decrypt_path recovers the matching private keys into
 * TreePrivateKeys. Both sides walk the same filtered direct path, so step i, path secret i and
 * update path node i belong together.
 */
#include "core/treekem.h"

#include <algorithm>
#include <set>

#include "crypto/cipher_suite.h"
#include "crypto/hpke.h"
#include "crypto/primitives.h"
#include "core/leaf_validation.h"
#include "core/tree_math.h"

namespace mls {
namespace {

// The key pair comes from a "node" derivation and the next step's secret from a "path" derivation
// of the same path secret, so holding a node's private key does not give away the secrets above
// it.
Result<hpke::KeyPair> node_key_pair(ByteView path_secret) {
  MLS_TRY_ASSIGN(node_secret, derive_secret(path_secret, "node"));
  return hpke::derive_key_pair(node_secret);
}

bool excluded(const std::vector<uint32_t>& new_leaves, uint32_t node) {
  // Leaves have even node indexes, so node 6 stands for leaf 3; a parent node is not excluded.
  return node % 2 == 0 && std::find(new_leaves.begin(), new_leaves.end(), node / 2) != new_leaves.end();
}

// Ciphertexts carry no node index and are matched to this list by position, so sender and receiver
// must get the same nodes in the same order.
std::vector<uint32_t> resolution_without(const RatchetTree& tree, uint32_t node,
                                         const std::vector<uint32_t>& new_leaves) {
  auto res = tree.resolution(node);
  std::erase_if(res, [&](uint32_t n) { return excluded(new_leaves, n); });
  return res;
}

}  // namespace

const Bytes* TreePrivateKeys::find(const RatchetTree& tree, uint32_t node) const {
  auto it = nodes.find(node);
  // The width test comes before blank(), so a key kept from a larger tree does not cause a lookup
  // beyond this one.
  if (it == nodes.end() || node >= tree.width() || tree.blank(node)) return nullptr;
  if (tree.encryption_key(node) != it->second.public_key) return nullptr;
  return &it->second.private_key;
}

void TreePrivateKeys::prune(const RatchetTree& tree) {
  std::erase_if(nodes, [&](const auto& entry) { return !find(tree, entry.first); });
}

void TreePrivateKeys::encode(Writer& w) const {
  // The map iterates in ascending node order, so equal contents give equal bytes.
  w.u32(uint32_t(nodes.size()));
  for (const auto& [node, entry] : nodes) {
    w.u32(node);
    mls::encode(w, entry);
  }
}

void TreePrivateKeys::decode(Reader& r) {
  nodes.clear();
  uint32_t n = r.u32();
  // Stops at the first read error instead of running through the whole announced count. The entry
  // being read at that moment is still stored, so the map counts only if r is ok afterwards.
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    uint32_t node = r.u32();
    Entry entry;
    mls::decode(r, entry);
    nodes[node] = std::move(entry);
  }
}

Result<Bytes> next_path_secret(ByteView path_secret) { return derive_secret(path_secret, "path"); }

Result<PreparedPath> prepare_path(RatchetTree& tree, uint32_t leaf_index, LeafNode leaf,
                                  ByteView signature_private_key, ByteView group_id, TreePrivateKeys& keys) {
  PreparedPath out;
  MLS_TRY_ASSIGN(leaf_keys, hpke::generate_key_pair());
  out.steps = tree.filtered_direct_path(leaf_index);
  MLS_TRY_ASSIGN(secret, crypto::random_bytes(kHashLength));
  // This leaf is provisional: the final one needs the parent hash, which depends on the path keys
  // set below.
  tree.update_leaf(leaf_index, leaf);  // blanks the direct path
  for (const auto& step : out.steps) {
    MLS_TRY_ASSIGN(pair, node_key_pair(secret));
    tree.set_parent(step.node, ParentNode{pair.public_key, {}, {}});
    keys.nodes[step.node] = TreePrivateKeys::Entry{pair.private_key, pair.public_key};
    out.path_secrets.push_back(secret);
    MLS_TRY_ASSIGN(next, next_path_secret(secret));
    secret = std::move(next);
  }
  // What remains is one derivation past the top step: with two steps, path_secrets holds s0 and
  // s1, and s2 becomes the commit secret. With no steps it is the random starting secret itself.
  out.commit_secret = std::move(secret);

  leaf.encryption_key = leaf_keys.public_key;
  leaf.leaf_node_source = kLeafSourceCommit;
  leaf.parent_hash = tree.set_path_parent_hashes(out.steps);
  // Signing waits until key, source and parent hash are in place. The signed leaf is then assigned
  // directly, since update_leaf would blank the path just written.
  MLS_TRY(leaf.sign(signature_private_key, group_id, leaf_index));
  *tree.leaf(leaf_index) = leaf;
  keys.nodes[tree_math::leaf_to_node(leaf_index)] = TreePrivateKeys::Entry{leaf_keys.private_key, leaf_keys.public_key};
  out.leaf = std::move(leaf);
  out.leaf_private_key = std::move(leaf_keys.private_key);
  return out;
}

// Needs the tree as prepare_path left it, since the public keys are read from there. The receiver
// must give decrypt_path the same group_context bytes, or decryption fails.
Result<UpdatePath> encrypt_path(const RatchetTree& tree, const PreparedPath& path, ByteView group_context,
                                const std::vector<uint32_t>& new_leaves) {
  UpdatePath out;
  out.leaf_node = path.leaf;
  for (size_t i = 0; i < path.steps.size(); ++i) {
    UpdatePathNode node;
    node.encryption_key = tree.parent(path.steps[i].node)->encryption_key;
    for (uint32_t r : resolution_without(tree, path.steps[i].copath_child, new_leaves)) {
      MLS_TRY_ASSIGN(ct, encrypt_with_label(tree.encryption_key(r), "UpdatePathNode", group_context,
                                            path.path_secrets[i]));
      node.encrypted_path_secret.push_back(HPKECiphertext{std::move(ct.kem_output), std::move(ct.ciphertext)});
    }
    out.nodes.push_back(std::move(node));
  }
  return out;
}

Status merge_path(RatchetTree& tree, uint32_t sender, const UpdatePath& path, const GroupContext& context,
                  bool new_member) {
  auto steps = tree.filtered_direct_path(sender);
  if (steps.size() != path.nodes.size()) return fail("update path has the wrong length");
  const LeafNode& leaf = path.leaf_node;
  auto valid = validate_leaf(leaf, kLeafSourceCommit, context.extensions, context.group_id, sender);
  if (!valid) return wrap("invalid update path leaf", valid.error());
  if (!new_member) {
    // Unless new_member is set, the sender's leaf must be present, as it is dereferenced here.
    const LeafNode* previous = tree.leaf(sender);
    auto same = check_succession(*previous, leaf);
    if (!same) return wrap("invalid update path leaf", same.error());
    if (previous->encryption_key == leaf.encryption_key)
      return fail("invalid update path leaf: the committer kept its encryption key");
    MLS_TRY(check_leaf_fits(tree, leaf, sender));
  }
  // The tree changes from here on, and a later failure does not undo it, so the caller must not go
  // on using the tree after an error.
  tree.update_leaf(sender, leaf);
  for (size_t i = 0; i < steps.size(); ++i) tree.set_parent(steps[i].node, ParentNode{path.nodes[i].encryption_key, {}, {}});
  Bytes leaf_parent_hash = tree.set_path_parent_hashes(steps);
  // This check has to follow set_parent, because the hash is computed over the new path keys. A
  // match ties those keys to the leaf.
  if (leaf_parent_hash != leaf.parent_hash) return fail("update path parent hash does not verify");
  // The path's new keys appear nowhere else in the tree.
  std::set<Bytes> fresh{leaf.encryption_key};
  for (const auto& node : path.nodes) {
    // The set starts with the leaf's key, so a path node repeating that key fails too, as does a
    // key of the wrong length.
    if (node.encryption_key.size() != crypto::kX25519KeySize || !fresh.insert(node.encryption_key).second)
      return fail("update path repeats an encryption key");
  }
  std::set<uint32_t> path_nodes{tree_math::leaf_to_node(sender)};
  for (const auto& step : steps) path_nodes.insert(step.node);
  for (uint32_t n = 0; n < tree.width(); ++n) {
    // The path's own nodes already hold the fresh keys and are skipped, or every merge would
    // collide with itself.
    if (!tree.blank(n) && !path_nodes.count(n) && fresh.count(tree.encryption_key(n)))
      return fail("encryption key already in the group");
  }
  return ok();
}

Result<Bytes> decrypt_path(const RatchetTree& tree, uint32_t sender, uint32_t own_leaf, const UpdatePath& path,
                           ByteView group_context, const std::vector<uint32_t>& new_leaves, TreePrivateKeys& keys,
                           Bytes* path_secret_out) {
  auto steps = tree.filtered_direct_path(sender);
  if (steps.size() != path.nodes.size()) return fail("update path has the wrong length");
  for (size_t i = 0; i < steps.size(); ++i) {
    // The first step that passes is the lowest one whose copath side covers own_leaf; secrets
    // below it are not meant for this member.
    if (!tree.has_leaf_in_subtree(steps[i].copath_child, own_leaf)) continue;
    auto res = resolution_without(tree, steps[i].copath_child, new_leaves);
    const auto& cts = path.nodes[i].encrypted_path_secret;
    // Equal sizes are what make cts[j] valid for each j below.
    if (cts.size() != res.size()) return fail("update path has the wrong number of ciphertexts");
    for (size_t j = 0; j < res.size(); ++j) {
      const Bytes* priv = keys.find(tree, res[j]);
      if (!priv) continue;
      MLS_TRY_ASSIGN(secret, decrypt_with_label(*priv, "UpdatePathNode", group_context, cts[j].kem_output,
                                                cts[j].ciphertext));
      if (path_secret_out) *path_secret_out = secret;
      // Climbs from step i to the top, checking each derived key against the announced one. With
      // four steps and i = 2 it handles steps 2 and 3, then returns the secret after them, equal
      // to the sender's commit_secret.
      for (size_t k = i; k < steps.size(); ++k) {
        MLS_TRY_ASSIGN(pair, node_key_pair(secret));
        if (pair.public_key != path.nodes[k].encryption_key) return fail("update path key does not match its secret");
        keys.nodes[steps[k].node] = TreePrivateKeys::Entry{pair.private_key, pair.public_key};
        MLS_TRY_ASSIGN(next, next_path_secret(secret));
        secret = std::move(next);
      }
      return secret;
    }
    return fail("no private key to decrypt the update path");
  }
  return fail("not in the update path's copath");
}

Status keys_from_path_secret(const RatchetTree& tree, uint32_t committer, uint32_t own_leaf, ByteView path_secret,
                             TreePrivateKeys& keys) {
  auto steps = tree.filtered_direct_path(committer);
  size_t i = 0;
  while (i < steps.size() && !tree.has_leaf_in_subtree(steps[i].copath_child, own_leaf)) ++i;
  if (i == steps.size()) return fail("no common ancestor with the committer");
  Bytes secret(path_secret.begin(), path_secret.end());
  for (; i < steps.size(); ++i) {
    MLS_TRY_ASSIGN(pair, node_key_pair(secret));
    // A joiner compares with the public keys in its tree, not with an UpdatePath. The secret left
    // after the last step is dropped, so no commit secret comes from here.
    if (tree.blank(steps[i].node) || pair.public_key != tree.encryption_key(steps[i].node))
      return fail("path secret does not match the tree");
    keys.nodes[steps[i].node] = TreePrivateKeys::Entry{pair.private_key, pair.public_key};
    MLS_TRY_ASSIGN(next, next_path_secret(secret));
    secret = std::move(next);
  }
  return ok();
}

}  // namespace mls
