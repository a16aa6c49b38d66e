// TreeKEM (RFC 9420 sections 7.4 to 7.6): a committer's UpdatePath (fresh path secrets along its
// filtered direct path, encrypted to the copath resolutions) and a receiver's merge and
// decryption of it. The private keys a member holds for tree nodes live in TreePrivateKeys.
#pragma once

#include <map>
#include <vector>

#include "core/group_info.h"
#include "core/ratchet_tree.h"

namespace mls {

// HPKE private keys this member holds, by node index, with the public key they belong to (a key
// whose node has since changed is simply not used).
struct TreePrivateKeys {
  struct Entry {
    Bytes private_key;
    Bytes public_key;
    MLS_FIELDS(private_key, public_key)
  };
  std::map<uint32_t, Entry> nodes;

  const Bytes* find(const RatchetTree& tree, uint32_t node) const;
  // Drops keys of nodes that are blank now or carry another public key.
  void prune(const RatchetTree& tree);

  void encode(Writer& w) const;
  void decode(Reader& r);
};

Result<Bytes> next_path_secret(ByteView path_secret);

// A path whose new keys are in the tree already, before its secrets are encrypted.
struct PreparedPath {
  LeafNode leaf;
  std::vector<PathStep> steps;
  std::vector<Bytes> path_secrets;  // one per step
  Bytes commit_secret;
  Bytes leaf_private_key;
};

// Writes the committer's new leaf and path keys into the tree (parent hashes included) and signs
// the leaf; `leaf` carries the fields the committer keeps (credential, capabilities, ...).
Result<PreparedPath> prepare_path(RatchetTree& tree, uint32_t leaf_index, LeafNode leaf,
                                  ByteView signature_private_key, ByteView group_id, TreePrivateKeys& keys);
// Encrypts each path secret to its copath resolution, leaving out the leaves added by this commit.
Result<UpdatePath> encrypt_path(const RatchetTree& tree, const PreparedPath& path, ByteView group_context,
                                const std::vector<uint32_t>& new_leaves);

// Merges a received UpdatePath: its shape; its leaf, validated against the group context the
// commit leads to, with the committer's credential and a new encryption key (`new_member`: an
// external joiner, whose leaf the caller checked against the tree); the parent hash; and keys that
// no other node holds.
Status merge_path(RatchetTree& tree, uint32_t sender, const UpdatePath& path, const GroupContext& context,
                  bool new_member);
// Decrypts the path secret meant for `own_leaf`; stores the private keys it yields for the
// nodes above and answers the commit secret. `path_secret_out` receives the decrypted secret.
Result<Bytes> decrypt_path(const RatchetTree& tree, uint32_t sender, uint32_t own_leaf, const UpdatePath& path,
                           ByteView group_context, const std::vector<uint32_t>& new_leaves,
                           TreePrivateKeys& keys, Bytes* path_secret_out = nullptr);
// For a joiner given the path secret of the lowest common ancestor with the committer.
Status keys_from_path_secret(const RatchetTree& tree, uint32_t committer, uint32_t own_leaf, ByteView path_secret,
                             TreePrivateKeys& keys);

}  // namespace mls
