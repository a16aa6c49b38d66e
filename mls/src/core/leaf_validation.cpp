/*
 * Decides whether leaf nodes may enter or stay in a group. validate_leaf judges a leaf by its own
 * contents, check_leaf_fits compares it with the nodes of a tree, and check_succession compares it
 * with the leaf it replaces. validate_tree and check_members_support walk a whole tree, and share
 * the extension rules in supports_extensions with validate_leaf. The functions change nothing and
 * stop at the first failure, so a caller must run them before it writes the leaf into the tree.
 */
#include "core/leaf_validation.h"

#include <algorithm>
#include <set>

#include "crypto/cipher_suite.h"
#include "crypto/primitives.h"

namespace mls {
namespace {

bool contains(const std::vector<uint16_t>& list, uint16_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Extension and proposal types every implementation supports without listing them.
bool default_extension(uint16_t type) { return type >= kExtensionApplicationId && type <= kExtensionExternalSenders; }
// Type 7 passes unlisted, while type 8 has to appear in the leaf's proposals.
bool default_proposal(uint16_t type) { return type >= 1 && type <= 7; }

struct RequiredCapabilities {
  std::vector<uint16_t> extension_types;
  std::vector<uint16_t> proposal_types;
  std::vector<uint16_t> credential_types;
  MLS_FIELDS(extension_types, proposal_types, credential_types)
};

// An extension's type is checked first; a required_capabilities extension is then decoded and its
// three lists are checked too. Credential types have no default range: even basic credentials must
// be listed when required.
Status supports_extensions(const Capabilities& caps, const std::vector<Extension>& group_extensions) {
  for (const auto& ext : group_extensions) {
    if (!default_extension(ext.extension_type) && !contains(caps.extensions, ext.extension_type))
      return fail("leaf does not support the group's extensions");
    if (ext.extension_type != kExtensionRequiredCapabilities) continue;
    auto required = decode_all<RequiredCapabilities>(ext.extension_data);
    if (!required) return fail("bad required capabilities: " + required.message());
    for (uint16_t t : required->extension_types)
      if (!default_extension(t) && !contains(caps.extensions, t)) return fail("leaf lacks a required capability");
    for (uint16_t t : required->proposal_types)
      if (!default_proposal(t) && !contains(caps.proposals, t)) return fail("leaf lacks a required capability");
    for (uint16_t t : required->credential_types)
      if (!contains(caps.credentials, t)) return fail("leaf lacks a required capability");
  }
  return ok();
}

}  // namespace

// The capability checks come after the signature check, so they read lists that the leaf's key has
// signed. Lifetime is left to the caller.
Status validate_leaf(const LeafNode& leaf, uint8_t source, const std::vector<Extension>& group_extensions,
                     ByteView group_id, uint32_t leaf_index) {
  if (leaf.leaf_node_source != source) return fail("leaf node has the wrong source");
  if (leaf.encryption_key.size() != crypto::kX25519KeySize || leaf.signature_key.size() != 32)
    return fail("bad public key");
  // For update and commit leaves the signature covers the group and position, so a leaf copied to
  // another index fails here.
  if (!leaf.verify(group_id, leaf_index)) return fail("bad leaf node signature");
  const Capabilities& caps = leaf.capabilities;
  if (!contains(caps.versions, kProtocolVersion) || !contains(caps.cipher_suites, kCipherSuite))
    return fail("capabilities lack the group's version or cipher suite");
  if (!contains(caps.credentials, leaf.credential.credential_type))
    return fail("capabilities lack the credential type");
  for (const auto& ext : leaf.extensions) {
    if (!default_extension(ext.extension_type) && !contains(caps.extensions, ext.extension_type))
      return fail("leaf extension not in capabilities");
  }
  return supports_extensions(caps, group_extensions);
}

// Nodes are numbered with leaves at even positions and parents at odd ones. With `replacing` = 1,
// node 2 skips the signature key and credential tests, but its encryption key has already been
// compared, so a replacement leaf must bring a fresh one. When `replacing` is empty, no leaf is
// exempt.
Status check_leaf_fits(const RatchetTree& tree, const LeafNode& leaf, std::optional<uint32_t> replacing) {
  for (uint32_t n = 0; n < tree.width(); ++n) {
    if (tree.blank(n)) continue;
    if (tree.encryption_key(n) == leaf.encryption_key) return fail("encryption key already in the group");
    if (n % 2 == 1 || n / 2 == replacing) continue;
    const LeafNode& member = *tree.leaf(n / 2);
    if (member.signature_key == leaf.signature_key) return fail("signature key already in the group");
    // Support must hold both ways: the member has to understand the newcomer's credential, and the
    // newcomer the member's.
    if (!contains(member.capabilities.credentials, leaf.credential.credential_type) ||
        !contains(leaf.capabilities.credentials, member.credential.credential_type))
      return fail("credential type not supported by every member");
  }
  return ok();
}

// Keys are not compared, so a member may change its signature key while its credential stays the
// same.
Status check_succession(const LeafNode& old_leaf, const LeafNode& new_leaf) {
  const Credential& a = old_leaf.credential;
  const Credential& b = new_leaf.credential;
  if (a.credential_type != b.credential_type || a.identity != b.identity || a.certificates != b.certificates)
    return fail("a member may not change its identity");
  return ok();
}

Status validate_tree(const RatchetTree& tree, const GroupContext& context) {
  MLS_TRY(tree.validate());
  // Credential types: every type in use must be supported by every member.
  std::set<uint16_t> in_use;
  // Holds the running intersection of the members' credential lists. Unset means no member has
  // been seen yet, which differs from an empty set, where members share no type. Lists {1, 2} and
  // {1} leave {1}, so a member using type 2 makes the tree fail.
  std::optional<std::set<uint16_t>> supported_by_all;
  for (uint32_t i = 0; i < tree.leaf_count(); ++i) {
    const LeafNode* leaf = tree.leaf(i);
    if (!leaf) continue;
    // Passing the leaf's own source makes the source comparison succeed, since a tree may hold
    // leaves of different sources; the signature check still depends on it.
    auto valid = validate_leaf(*leaf, leaf->leaf_node_source, context.extensions, context.group_id, i);
    if (!valid) return wrap("invalid leaf " + std::to_string(i), valid.error());
    in_use.insert(leaf->credential.credential_type);
    std::set<uint16_t> own(leaf->capabilities.credentials.begin(), leaf->capabilities.credentials.end());
    if (!supported_by_all) {
      supported_by_all = std::move(own);
    } else {
      std::erase_if(*supported_by_all, [&](uint16_t t) { return !own.count(t); });
    }
  }
  for (uint16_t t : in_use)
    if (!supported_by_all || !supported_by_all->count(t)) return fail("credential type not supported by every member");
  return ok();
}

Status check_members_support(const RatchetTree& tree, const std::vector<Extension>& group_extensions) {
  for (uint32_t i = 0; i < tree.leaf_count(); ++i) {
    const LeafNode* member = tree.leaf(i);
    // Blank leaves are skipped. A required_capabilities extension that does not decode also ends
    // in this failure, so long as the tree has a member.
    if (member && !supports_extensions(member->capabilities, group_extensions))
      return fail("group context extensions not supported by every member");
  }
  return ok();
}

}  // namespace mls
