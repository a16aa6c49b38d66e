// One member's view of an MLS group (RFC 9420 sections 11 to 12): creation, commits with Add and
// Remove proposals (plus the queued proposals of others), welcomes, joins by welcome and by
// external commit, opening and sealing messages of the current and the past epochs, and applying
// received commits. A Group is a value: operations that move to a new epoch answer a new Group,
// so a caller can keep the old one until it decides (pending commits).
#pragma once

#include <deque>
#include <functional>
#include <optional>

#include "core/framing.h"
#include "core/group_info.h"
#include "core/group_options.h"
#include "core/key_schedule.h"
#include "core/secret_tree.h"
#include "core/ratchet_tree.h"
#include "core/treekem.h"

namespace mls {

// How many past epochs keep their keys for late messages.
constexpr size_t kPastEpochsKept = 5;

// A member's signature key and identity in one epoch, for opening that epoch's messages later.
struct EpochMember {
  uint32_t leaf = 0;
  Bytes signature_key;
  Bytes identity;
  MLS_FIELDS(leaf, signature_key, identity)
};

// What opens the messages of one epoch.
struct EpochKeys {
  GroupContext context;
  uint32_t own_leaf = 0;
  Bytes sender_data_secret;
  SecretTree secret_tree;
  std::vector<EpochMember> members;  // filled once the epoch is past
  MLS_FIELDS(context, own_leaf, sender_data_secret, secret_tree, members)
};

struct CachedProposal {
  Bytes ref;
  Proposal proposal;
  uint32_t sender = 0;
  MLS_FIELDS(ref, proposal, sender)
};

// Everything of the current epoch except the message keys.
struct GroupState {
  GroupContext context;
  RatchetTree tree;
  TreePrivateKeys keys;
  uint32_t own_leaf = 0;
  Bytes interim_transcript_hash;
  Bytes init_secret;
  Bytes exporter_secret;
  Bytes external_secret;
  Bytes confirmation_key;
  Bytes membership_key;
  Bytes resumption_psk;
  Bytes epoch_authenticator;
  Bytes confirmation_tag;  // of the commit that began this epoch, for our GroupInfo
  std::vector<CachedProposal> proposals;
  MLS_FIELDS(context, tree, keys, own_leaf, interim_transcript_hash, init_secret, exporter_secret, external_secret,
             confirmation_key, membership_key, resumption_psk, epoch_authenticator, confirmation_tag, proposals)
};

// The private parts of a key package this device made.
struct KeyPackageSecrets {
  KeyPackage key_package;
  Bytes init_private_key;
  Bytes encryption_private_key;
  MLS_FIELDS(key_package, init_private_key, encryption_private_key)
};
using KeyPackageLookup = std::function<std::optional<KeyPackageSecrets>(ByteView ref)>;

struct CommitResult;
struct ExternalJoinResult;

class Group {
 public:
  GroupState state;
  EpochKeys current;
  std::deque<EpochKeys> past;  // oldest first, at most kPastEpochsKept

  uint64_t epoch() const { return state.context.epoch; }
  const Bytes& group_id() const { return state.context.group_id; }

  static Result<Group> create(ByteView group_id, const Credential& credential, ByteView signature_private_key);
  // `tree` for a welcome without the ratchet tree extension.
  static Result<Group> join(const Welcome& welcome, const KeyPackageLookup& key_packages,
                            const GroupOptions& options, const std::optional<RatchetTree>& tree = std::nullopt,
                            Bytes* used_key_package_ref = nullptr);
  static Result<ExternalJoinResult> join_external(const GroupInfo& group_info, const Credential& credential,
                                                  ByteView signature_private_key, const GroupOptions& options);

  // One commit adding the key packages and removing the leaves, with the queued proposals of
  // others by reference and an UpdatePath. The caller has validated the key packages
  // (validate_key_package). The result holds the next group; this one only used a handshake key.
  Result<CommitResult> commit(const std::vector<KeyPackage>& adds, const std::vector<uint32_t>& removes,
                              ByteView signature_private_key, const GroupOptions& options);

  Result<MLSMessage> encrypt(ByteView plaintext, ByteView signature_private_key);

  // Decrypts and authenticates a member's message of the current or a kept past epoch, or an
  // external commit. Consumes the message key.
  Result<AuthenticatedContent> open(const MLSMessage& message, const GroupOptions& options);
  // The leaf that sent a private message (sender data only), for the own-message check.
  Result<uint32_t> private_sender(const PrivateMessage& message) const;
  Status store_proposal(const AuthenticatedContent& content, const GroupOptions& options);
  // The group after a received commit of the current epoch.
  Result<Group> apply_commit(const AuthenticatedContent& commit, const GroupOptions& options) const;

  // The member identity of a sender leaf in the message's epoch.
  Result<Bytes> sender_identity(uint64_t epoch, uint32_t leaf) const;
  Result<GroupInfo> group_info(ByteView signature_private_key) const;
  Result<Bytes> exporter(ByteView label, ByteView context, size_t length) const;
  const EpochKeys* epoch_keys(uint64_t epoch) const { return keys_for(epoch); }
  bool removed() const { return state.tree.leaf(state.own_leaf) == nullptr; }
  // The past epochs of a group that moves on from `leaving`: its past ones and its current one,
  // with the member table that opens its late messages, at most kPastEpochsKept.
  void archive(const Group& leaving);

 private:
  EpochKeys* keys_for(uint64_t epoch);
  const EpochKeys* keys_for(uint64_t epoch) const;
};

struct CommitResult {
  MLSMessage commit;
  std::optional<Welcome> welcome;
  GroupInfo group_info;
  Group next;
};

struct ExternalJoinResult {
  Group group;
  MLSMessage commit;
  GroupInfo group_info;
};

// The welcome's GroupInfo needs the ratchet tree from this extension when the caller has none.
Result<RatchetTree> tree_from_group_info(const GroupInfo& group_info);
bool verify_group_info(const GroupInfo& group_info, const RatchetTree& tree);
// psk_secret over a list of PSK ids (RFC 9420 section 8.4); empty list: all-zero.
Result<Bytes> psk_secret(const std::vector<PreSharedKeyID>& ids, const PskLookup& lookup);

}  // namespace mls
