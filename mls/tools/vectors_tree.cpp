// Vector runners for the ratchet tree: tree-operations, tree-validation and treekem.
#include "crypto/cipher_suite.h"
#include "crypto/hpke.h"
#include "core/group_info.h"
#include "core/proposals.h"
#include "core/leaf_validation.h"
#include "core/ratchet_tree.h"
#include "core/tree_math.h"
#include "core/treekem.h"
#include "vector_check.h"

namespace mls::vectors {

// Applies a single proposal and compares both the encoding and the tree hash. Checking the hash
// before the change separates a decoding or hashing error from an error in the operation itself.
void tree_operations_case(Check& c, const json& v) {
  auto tree = RatchetTree::decode_extension(hex(c, v, "tree_before"));
  if (!c.ok(tree, "tree_before")) return;
  c.equal(tree->tree_hash(), hex(c, v, "tree_hash_before"), "tree_hash_before");
  auto proposal = decode_all<Proposal>(hex(c, v, "proposal"));
  if (!c.ok(proposal, "proposal")) return;
  // Only an update uses the sender, since it replaces the sender's own leaf. A remove names its
  // target in the proposal, and an add is given no position.
  uint32_t sender = uint32_t(number(c, v, "proposal_sender"));
  if (auto* add = std::get_if<Add>(&proposal->body)) {
    tree->add_leaf(add->key_package.leaf_node);
  } else if (auto* update = std::get_if<Update>(&proposal->body)) {
    tree->update_leaf(sender, update->leaf_node);
  } else if (auto* remove = std::get_if<Remove>(&proposal->body)) {
    tree->blank_leaf(remove->removed);
    // Truncation must follow blanking, because the right half may become empty only then. With
    // members at leaves 0 to 4 the tree spans eight leaves; removing leaf 4 empties leaves 4 to 7,
    // so four are enough.
    tree->truncate();
  } else {
    return c.fail("unexpected proposal type");
  }
  c.equal(tree->encode_extension(), hex(c, v, "tree_after"), "tree_after");
  c.equal(tree->tree_hash(), hex(c, v, "tree_hash_after"), "tree_hash_after");
}

void tree_validation_case(Check& c, const json& v) {
  auto tree = RatchetTree::decode_extension(hex(c, v, "tree"));
  if (!c.ok(tree, "tree")) return;
  const json& hashes = field(c, v, "tree_hashes");
  const json& resolutions = field(c, v, "resolutions");
  // Both arrays are indexed by node number below, parents included, so their sizes must equal the
  // tree width. Four leaves, for example, need seven entries.
  if (!hashes.is_array() || !resolutions.is_array() || hashes.size() != tree->width() ||
      resolutions.size() != tree->width())
    return c.fail("node count");
  for (uint32_t n = 0; n < tree->width(); ++n) {
    Bytes want;
    from_hex(hashes[n].get<std::string>(), want);
    c.equal(tree->node_hash(n), want, "tree hash of node " + std::to_string(n));
    auto got = tree->resolution(n);
    std::vector<uint32_t> expected;
    for (const auto& x : resolutions[n]) expected.push_back(x.get<uint32_t>());
    // The vectors are compared element by element, so the order of a resolution matters as well as
    // its members.
    c.expect(got == expected, "resolution of node " + std::to_string(n));
  }
  GroupContext context;
  // Leaf signatures made in an update or commit cover the group id, so validation needs it.
  context.group_id = hex(c, v, "group_id");
  c.ok(validate_tree(*tree, context), "validate");
}

void treekem_case(Check& c, const json& v) {
  auto initial = RatchetTree::decode_extension(hex(c, v, "ratchet_tree"));
  if (!c.ok(initial, "ratchet_tree")) return;
  GroupContext context;
  context.group_id = hex(c, v, "group_id");
  context.epoch = number(c, v, "epoch");
  context.confirmed_transcript_hash = hex(c, v, "confirmed_transcript_hash");

  // Each member's private keys: its leaf key and the parent keys from its path secrets.
  std::map<uint32_t, TreePrivateKeys> members;
  for (const json& p : field(c, v, "leaves_private")) {
    uint32_t leaf = uint32_t(number(c, p, "index"));
    TreePrivateKeys& keys = members[leaf];
    Bytes priv = hex(c, p, "encryption_priv");
    // The vector gives only the private half of a leaf key; the public half comes from the tree.
    // Leaves sit at even node numbers, so leaf 3 is node 6.
    keys.nodes[tree_math::leaf_to_node(leaf)] = {priv, initial->encryption_key(tree_math::leaf_to_node(leaf))};
    for (const json& ps : field(c, p, "path_secrets")) {
      // A path secret is not itself a key: a node secret is derived from it first, and the key
      // pair comes from that.
      auto node_secret = derive_secret(hex(c, ps, "path_secret"), "node");
      if (!c.ok(node_secret, "node secret")) return;
      auto pair = hpke::derive_key_pair(*node_secret);
      if (!c.ok(pair, "node key")) return;
      keys.nodes[uint32_t(number(c, ps, "node"))] = TreePrivateKeys::Entry{pair->private_key, pair->public_key};
    }
  }

  for (const json& u : field(c, v, "update_paths")) {
    uint32_t sender = uint32_t(number(c, u, "sender"));
    std::string where = "update from " + std::to_string(sender);
    auto path = decode_all<UpdatePath>(hex(c, u, "update_path"));
    if (!c.ok(path, where)) continue;
    // Each update applies to the initial tree, not to the result of the previous one. That is why
    // a failed update is skipped with continue while the rest still run.
    RatchetTree tree = *initial;
    if (!c.ok(merge_path(tree, sender, *path, context, /*new_member=*/false), where + " merge")) continue;
    c.equal(tree.tree_hash(), hex(c, u, "tree_hash_after"), where + " tree hash");
    GroupContext ctx = context;
    // Path secrets are encrypted under a context holding the tree hash after the merge, so this
    // must be set after merge_path and before encoding.
    ctx.tree_hash = tree.tree_hash();
    Bytes ctx_bytes = encode(ctx);
    const json& secrets = field(c, u, "path_secrets");
    for (auto& [leaf, keys] : members) {
      // The sender made the path, so nothing in it is encrypted to its own leaf.
      if (leaf == sender) continue;
      // Decryption works on a copy, so keys gained from one update cannot carry over into the
      // next.
      TreePrivateKeys mine = keys;
      Bytes path_secret;
      auto commit_secret = decrypt_path(tree, sender, leaf, *path, ctx_bytes, {}, mine, &path_secret);
      std::string who = where + " at leaf " + std::to_string(leaf);
      if (!c.ok(commit_secret, who)) continue;
      c.equal(*commit_secret, hex(c, u, "commit_secret"), who + " commit secret");
      // Expected secrets are indexed by leaf number, and an entry that is not a string means there
      // is nothing to compare for that leaf.
      if (secrets.is_array() && leaf < secrets.size() && secrets[leaf].is_string()) {
        Bytes want;
        from_hex(secrets[leaf].get<std::string>(), want);
        c.equal(path_secret, want, who + " path secret");
      }
    }
  }
}

}  // namespace mls::vectors
