/*
 * Runs one device's MLS group operations on top of its key-value storage. A changing operation
 * goes through transaction, usually loads the Group from its records, lets it do the protocol work
 * and writes back what changed; an error result undoes its storage writes. A commit of our own
 * waits as a pending record beside the unchanged epoch until merge_pending is called or process
 * sees the same bytes come back. Private keys of key packages wait in storage for join to find
 * them by reference.
 */
#include "device/web_device.h"

#include <algorithm>
#include <cstdlib>

#include "call/call_keys.h"
#include "crypto/cipher_suite.h"
#include "crypto/primitives.h"

namespace mls::device {
namespace {

Bytes group_prefix(ByteView group_id) {
  Writer w;
  w.u8('g');
  w.opaque(group_id);
  return w.take();
}

// The tag after the group prefix tells a group's records apart: 's' for its state, 'e' plus an
// epoch for that epoch's keys, 'p' for a pending commit. Key packages lie outside these, under
// 'k'.
Bytes group_key(ByteView group_id, char tag) {
  Bytes key = group_prefix(group_id);
  key.push_back(uint8_t(tag));
  return key;
}

// The epoch comes last so that a scan over the 'e' prefix finds all epochs of a group; load relies
// on that scan running in epoch order.
Bytes epoch_key(ByteView group_id, uint64_t epoch) {
  Writer w;
  w.raw(group_key(group_id, 'e'));
  w.u64(epoch);
  return w.take();
}

// No expected group means any group will do.
bool same_group(ByteView group_id, std::optional<ByteView> expected) {
  return !expected || std::equal(group_id.begin(), group_id.end(), expected->begin(), expected->end());
}

Bytes key_package_key(ByteView ref) {
  Writer w;
  w.u8('k');
  w.raw(ref);
  return w.take();
}

// The private keys a welcome needs later, with the flag that tells join whether to keep the record
// after use.
struct StoredKeyPackage {
  KeyPackageSecrets secrets;
  uint8_t last_resort = 0;
  MLS_FIELDS(secrets, last_resort)
};

// The state our pending commit leads to, and the hash of the commit message itself: the server
// echoes exactly those bytes when it accepts it.
struct PendingCommit {
  GroupState state;
  EpochKeys current;
  Bytes message_hash;
  MLS_FIELDS(state, current, message_hash)
};

}  // namespace

GroupOptions WebDevice::options() { return GroupOptions{}; }

template <class F>
auto WebDevice::transaction(F&& operation) -> decltype(operation()) {
  // Operations must not nest either: a second begin would clear the old values the outer one needs
  // for its rollback. Code already inside a transaction therefore calls helpers such as
  // merge_pending_into, not merge_pending.
  if (busy_) std::abort();  // the page's device chain never overlaps operations
  busy_ = true;
  storage_.begin();
  // An early return, also one from the MLS_TRY macros, leaves only the lambda, so control still
  // reaches the commit or rollback below.
  auto result = operation();
  if (result.ok()) {
    storage_.commit();
  } else {
    storage_.rollback();
  }
  busy_ = false;
  return result;
}

Result<WebDevice> WebDevice::create(ByteView identity, const std::optional<Bytes>& signature_key,
                                    const std::vector<Bytes>& keys, const std::vector<Bytes>& values) {
  WebDevice device;
  if (signature_key) {
    auto pair = read_signature_key(*signature_key);
    if (!pair) return wrap("signature key", pair.error());
    device.signer_ = std::move(*pair);
  } else {
    auto pair = new_signature_key();
    if (!pair) std::abort();  // no randomness for a signature key is fatal
    device.signer_ = std::move(*pair);
  }
  device.credential_ = Credential::basic(Bytes(identity.begin(), identity.end()));
  size_t n = std::min(keys.size(), values.size());
  // load bypasses the change log, so records that came from the page are not reported back to it
  // as changes.
  for (size_t i = 0; i < n; ++i) device.storage_.load(keys[i], values[i]);
  return device;
}

// ---- storage of groups --------------------------------------------------------------------

Result<Group> WebDevice::load(ByteView group_id) const {
  const Bytes* state_bytes = storage_.get(group_key(group_id, 's'));
  if (!state_bytes) return fail("no such group");
  auto state = decode_stored<GroupState>(*state_bytes);
  if (!state) return wrap("load group", state.error());
  Group group;
  group.state = std::move(*state);
  bool have_current = false;
  // Sorts the stored keys by comparing with the state's epoch. With the state at 7, record 7
  // becomes current, 5 and 6 become past in that order, and a record above 7 is ignored.
  for (const Bytes& key : storage_.keys_with_prefix(group_key(group_id, 'e'))) {
    auto keys = decode_stored<EpochKeys>(*storage_.get(key));
    if (!keys) return wrap("load group", keys.error());
    if (keys->context.epoch == group.epoch()) {
      group.current = std::move(*keys);
      have_current = true;
    } else if (keys->context.epoch < group.epoch()) {
      group.past.push_back(std::move(*keys));  // keys are in epoch order
    }
  }
  if (!have_current) return fail("load group: missing keys of the current epoch");
  return group;
}

// Makes the stored records match the group, so it must run inside a transaction to be undone on
// failure. Epoch records the group no longer holds are deleted: with current 7 and past 5 and 6, a
// stored 4 goes. The pending commit is not touched; callers delete it where needed.
void WebDevice::save(const Group& group) {
  const Bytes& id = group.group_id();
  storage_.put(group_key(id, 's'), encode(group.state));
  std::vector<Bytes> kept{epoch_key(id, group.epoch())};
  storage_.put(kept.back(), encode(group.current));
  for (const auto& keys : group.past) {
    kept.push_back(epoch_key(id, keys.context.epoch));
    storage_.put(kept.back(), encode(keys));
  }
  // The scan returns copies of the keys, so deleting while looping over them is fine.
  for (const Bytes& key : storage_.keys_with_prefix(group_key(id, 'e'))) {
    if (std::find(kept.begin(), kept.end(), key) == kept.end()) storage_.del(key);
  }
}

void WebDevice::remove_group_records(ByteView group_id) {
  // The prefix has no tag, so state, epoch keys and pending commit go together.
  for (const Bytes& key : storage_.keys_with_prefix(group_prefix(group_id))) storage_.del(key);
}

// ---- key packages -------------------------------------------------------------------------

Result<Bytes> WebDevice::new_key_package(bool last_resort) {
  KeyPackageOptions kp_options;
  kp_options.last_resort = last_resort;
  MLS_TRY_ASSIGN(bundle, create_key_package(credential_, signer_.signing_key(), kp_options));
  // Only the public key package is returned; its private keys stay here under its reference, which
  // is what join looks up when a welcome names it.
  StoredKeyPackage stored{{bundle.key_package, bundle.init_private_key, bundle.encryption_private_key},
                          uint8_t(last_resort ? 1 : 0)};
  storage_.put(key_package_key(bundle.key_package.ref()), encode(stored));
  return encode(bundle.key_package);
}

Result<std::vector<Bytes>> WebDevice::key_packages(uint32_t count) {
  if (count > kMaxKeyPackagesAtOnce) return fail("key package: too many at once");
  // One transaction covers the whole batch: if the third of five fails, the first two are not
  // kept, as the caller never gets them.
  return transaction([&]() -> Result<std::vector<Bytes>> {
    std::vector<Bytes> out;
    for (uint32_t i = 0; i < count; ++i) {
      auto kp = new_key_package(false);
      if (!kp) return wrap("key package", kp.error());
      out.push_back(std::move(*kp));
    }
    return out;
  });
}

Result<Bytes> WebDevice::last_resort_key_package() {
  return transaction([&]() -> Result<Bytes> {
    auto kp = new_key_package(true);
    if (!kp) return wrap("last resort key package", kp.error());
    return kp;
  });
}

// ---- read-only queries --------------------------------------------------------------------

Result<bool> WebDevice::has_group(ByteView group_id) const {
  const Bytes* state_bytes = storage_.get(group_key(group_id, 's'));
  if (!state_bytes) return false;
  // Decodes the state alone, so an unreadable state is an error rather than "no group", while
  // missing epoch keys go unnoticed here and make load fail.
  auto state = decode_stored<GroupState>(*state_bytes);
  if (!state) return wrap("load group", state.error());
  return true;
}

Result<uint64_t> WebDevice::epoch(ByteView group_id) const {
  MLS_TRY_ASSIGN(group, load(group_id));
  return group.epoch();
}

Result<uint32_t> WebDevice::own_index(ByteView group_id) const {
  MLS_TRY_ASSIGN(group, load(group_id));
  return group.state.own_leaf;
}

Result<std::vector<Member>> WebDevice::members(ByteView group_id) const {
  MLS_TRY_ASSIGN(group, load(group_id));
  std::vector<Member> out;
  for (uint32_t i = 0; i < group.state.tree.leaf_count(); ++i) {
    // Blank leaves are skipped, so a member's index is its leaf and not its place in the list:
    // with leaf 1 blank, the list holds indexes 0 and 2.
    if (const LeafNode* leaf = group.state.tree.leaf(i)) out.push_back({i, leaf->credential.identity, leaf->signature_key});
  }
  return out;
}

// ---- group operations ---------------------------------------------------------------------

Status WebDevice::create_group(ByteView group_id) {
  return transaction([&]() -> Status {
    // Replaces any group stored under the same id. If creation fails, the rollback brings the old
    // records back.
    remove_group_records(group_id);
    auto group = Group::create(group_id, credential_, signer_.signing_key());
    if (!group) return wrap("create group", group.error());
    save(*group);
    return ok();
  });
}

Result<CommitOutput> WebDevice::commit(ByteView group_id, const std::vector<Bytes>& key_packages,
                                       const std::vector<uint32_t>& remove_leaves) {
  return transaction([&]() -> Result<CommitOutput> {
    MLS_TRY_ASSIGN(group, load(group_id));
    // Should a later step fail, the rollback restores the earlier pending commit too.
    storage_.del(group_key(group_id, 'p'));  // a new commit replaces a pending one
    // As many as one commit may carry, and no more bytes than one message.
    if (key_packages.size() > kMaxProposals) return fail("invalid key package: too many key packages");
    // Sizes are summed before anything is decoded, so oversized input is refused cheaply; the sum
    // also sets the decoding budget below.
    size_t total = 0;
    for (const Bytes& bytes : key_packages) total += bytes.size();
    if (total > kMaxMessageSize) return fail("invalid key package: key packages too large");
    std::vector<KeyPackage> adds;
    uint64_t now = crypto::now_seconds();
    size_t budget = decode_budget(total);  // one for all: each on its own would get the fixed allowance
    for (const Bytes& bytes : key_packages) {
      auto kp = decode_all<KeyPackage>(bytes, &budget);
      if (!kp) return wrap("invalid key package", kp.error());
      auto valid = validate_key_package(*kp, now);
      if (!valid) return wrap("invalid key package", valid.error());
      adds.push_back(std::move(*kp));
    }
    // The group itself stays in its current epoch; the epoch the commit leads to comes back
    // separately in result->next and takes effect only on merging.
    auto result = group.commit(adds, remove_leaves, signer_.signing_key(), options());
    if (!result) {
      // This kind is returned without wrapping, unlike the other commit errors.
      if (result.error().kind == ErrorKind::commit_psk) return result.error();
      return wrap("commit", result.error());
    }
    save(group);  // the handshake key this commit used is gone
    CommitOutput out;
    out.commit = encode(result->commit);
    // The hash covers the encoded bytes handed out, because process compares it with the hash of
    // the bytes it receives. Encoding must therefore come first.
    storage_.put(group_key(group_id, 'p'),
                 encode(PendingCommit{result->next.state, result->next.current, hash(out.commit)}));
    if (result->welcome) out.welcome = encode(MLSMessage{1, *result->welcome});
    out.group_info = encode(MLSMessage{1, result->group_info});
    return out;
  });
}

// Moves a group into the epoch of its pending commit. It starts no transaction of its own and must
// be called inside one, by merge_pending on request or by process when the commit is echoed.
Status WebDevice::merge_pending_into(const Group& group) {
  const Bytes& group_id = group.group_id();
  const Bytes* pending_bytes = storage_.get(group_key(group_id, 'p'));
  if (!pending_bytes) return fail("merge commit: no pending commit");
  auto pending = decode_stored<PendingCommit>(*pending_bytes);
  if (!pending) return wrap("merge commit", pending.error());
  // The pending record carries the next state and its keys but no past epochs; those have to come
  // from the loaded group through archive.
  Group next;
  next.state = std::move(pending->state);
  next.current = std::move(pending->current);
  // The epoch we leave keeps its keys as they are now (messages may have been opened since).
  next.archive(group);
  // save leaves the 'p' record alone, so it is deleted here; otherwise the same commit could be
  // merged a second time.
  storage_.del(group_key(group_id, 'p'));
  save(next);
  return ok();
}

Status WebDevice::merge_pending(ByteView group_id) {
  return transaction([&]() -> Status {
    MLS_TRY_ASSIGN(group, load(group_id));
    return merge_pending_into(group);
  });
}

Status WebDevice::clear_pending(ByteView group_id) {
  return transaction([&]() -> Status {
    // The loaded group is not used; loading makes an unknown group an error. An existing group
    // without a pending commit succeeds.
    MLS_TRY_ASSIGN(group, load(group_id));
    storage_.del(group_key(group_id, 'p'));
    return ok();
  });
}

Status WebDevice::delete_group(ByteView group_id) {
  return transaction([&]() -> Status {
    // Does not load first, so deleting a group that is unknown or unreadable succeeds.
    remove_group_records(group_id);
    return ok();
  });
}

Result<Bytes> WebDevice::join(ByteView welcome_bytes, std::optional<ByteView> expected_group) {
  return transaction([&]() -> Result<Bytes> {
    if (welcome_bytes.size() > kMaxMessageSize) return fail("welcome: message too large");
    auto message = decode_all<MLSMessage>(welcome_bytes);
    if (!message || !std::holds_alternative<Welcome>(message->body)) return fail("not a welcome");
    Bytes used_ref;
    // Gives Group::join the private keys for a key package reference. Nothing found means the
    // reference is not one of ours, or its record was already used or cannot be decoded.
    auto lookup = [&](ByteView ref) -> std::optional<KeyPackageSecrets> {
      const Bytes* stored = storage_.get(key_package_key(ref));
      if (!stored) return std::nullopt;
      auto kp = decode_all<StoredKeyPackage>(*stored);
      if (!kp) return std::nullopt;
      return kp->secrets;
    };
    auto group = Group::join(std::get<Welcome>(message->body), lookup, options(), std::nullopt, &used_ref);
    if (!group) return wrap("welcome", group.error());
    // The group id is taken from the joined group, so this check has to follow the join. Failing
    // here leaves the key package in place for another welcome.
    if (!same_group(group->group_id(), expected_group)) return fail("welcome of another group");
    // A key package is used once, except the last-resort one.
    auto stored = decode_all<StoredKeyPackage>(*storage_.get(key_package_key(used_ref)));
    if (stored && !stored->last_resort) storage_.del(key_package_key(used_ref));
    // Records of an earlier membership in the same group go first, including a pending commit,
    // which save would not remove.
    remove_group_records(group->group_id());
    save(*group);
    return group->group_id();
  });
}

Result<ExternalJoinOutput> WebDevice::join_external(ByteView group_info_bytes, std::optional<ByteView> expected_group) {
  return transaction([&]() -> Result<ExternalJoinOutput> {
    if (group_info_bytes.size() > kMaxMessageSize) return fail("external commit: message too large");
    auto message = decode_all<MLSMessage>(group_info_bytes);
    if (!message || !std::holds_alternative<GroupInfo>(message->body)) return fail("not a group info");
    // Refers into message, which has to outlive the join below.
    const GroupInfo& info = std::get<GroupInfo>(message->body);
    if (!same_group(info.group_context.group_id, expected_group)) return fail("group info of another group");
    // Clears an earlier membership before rejoining; if the join fails, the rollback brings it
    // back.
    remove_group_records(info.group_context.group_id);
    auto joined = Group::join_external(info, credential_, signer_.signing_key(), options());
    if (!joined) return wrap("external commit", joined.error());
    // Unlike commit, this stores the new group at once and writes no pending record, so no merge
    // follows.
    save(joined->group);
    return ExternalJoinOutput{joined->group.group_id(), encode(joined->commit),
                              encode(MLSMessage{1, joined->group_info})};
  });
}

Result<Bytes> WebDevice::encrypt(ByteView group_id, ByteView plaintext) {
  return transaction([&]() -> Result<Bytes> {
    MLS_TRY_ASSIGN(group, load(group_id));
    auto message = group.encrypt(plaintext, signer_.signing_key());
    if (!message) return wrap("encrypt", message.error());
    // Encrypting moves the sending ratchet in the current epoch's keys. Without storing them, the
    // next load would encrypt with the same key again. Nothing else changed, so this one record is
    // enough.
    storage_.put(epoch_key(group_id, group.epoch()), encode(group.current));
    return encode(*message);
  });
}

// Sorts an incoming message by epoch, sender and content type, in that order, before opening it.
// The first field of the result names the outcome. Outcomes such as "ahead" and "old" are
// successes that change nothing in storage, while an error rolls back.
Result<Processed> WebDevice::process(ByteView group_id, ByteView bytes) {
  return transaction([&]() -> Result<Processed> {
    if (bytes.size() > kMaxMessageSize) return fail("not a group message: message too large");
    auto message = decode_all<MLSMessage>(bytes);
    if (!message) return wrap("not a group message", message.error());
    const auto* pub = std::get_if<PublicMessage>(&message->body);
    const auto* priv = std::get_if<PrivateMessage>(&message->body);
    if (!pub && !priv) return fail("not a group message: not a public or private message");
    const Bytes& message_group = pub ? pub->content.group_id : priv->group_id;
    uint64_t message_epoch = pub ? pub->content.epoch : priv->epoch;
    uint8_t content_type = pub ? pub->content.content_type() : priv->content_type;
    MLS_TRY_ASSIGN(group, load(group_id));
    if (!std::equal(message_group.begin(), message_group.end(), group_id.begin(), group_id.end()))
      return fail("message of another group");
    // With the group at epoch 5, a message of epoch 7 gives "ahead" with 7 and a commit of epoch 4
    // gives "old". An application message of epoch 4 goes on, as load may still hold that epoch's
    // keys.
    if (message_epoch > group.epoch()) return Processed{"ahead", message_epoch, {}, {}};
    if (content_type == kContentCommit && message_epoch < group.epoch()) return Processed{"old", 0, {}, {}};

    // Our own messages come back from the server: a commit of ours means the server took it.
    std::optional<uint32_t> sender;
    if (pub && pub->content.sender.sender_type == kSenderMember) sender = pub->content.sender.index;
    // A private message hides its sender, so the group has to recover it first. This comes before
    // open because our own messages are answered without being opened.
    if (priv) {
      auto leaf = group.private_sender(*priv);
      if (!leaf) return wrap("process", leaf.error());
      sender = *leaf;
    }
    if (sender && *sender == group.state.own_leaf) {
      if (content_type != kContentCommit) return Processed{"own", 0, {}, {}};
      // Only the commit still pending merges; an earlier one it replaced was discarded.
      const Bytes* pending = storage_.get(group_key(group_id, 'p'));
      // A missing, unreadable or different pending commit ends in the same error. The hash tells
      // two commits of ours from the same epoch apart.
      auto pending_commit = pending ? decode_stored<PendingCommit>(*pending) : Result<PendingCommit>(fail("none"));
      if (!pending_commit || pending_commit->message_hash != hash(bytes)) return fail("own commit was discarded");
      MLS_TRY(merge_pending_into(group));
      // group still stands at the epoch we left, since the merge built a separate next group: from
      // 7 this reports 8.
      return Processed{"own-commit", group.epoch() + 1, {}, {}};
    }

    auto content = group.open(*message, options());
    if (!content) return wrap("process", content.error());
    if (content_type == kContentApplication) {
      // Only the message's epoch record changes: its ratchet moved past the key it used.
      storage_.put(epoch_key(group_id, message_epoch), encode(*group.epoch_keys(message_epoch)));
      // Looked up in the message's epoch, because a leaf index can belong to another member in a
      // later one.
      auto identity = group.sender_identity(message_epoch, content->content.sender.index);
      if (!identity) return wrap("process", identity.error());
      return Processed{"application", message_epoch, std::move(*identity), std::get<Bytes>(content->content.body)};
    }
    if (content_type == kContentProposal) {
      // A proposal counts only in the epoch it was made for. One from a past epoch is opened but
      // not stored for a commit; the save below still records the keys after opening.
      if (message_epoch == group.epoch()) {
        auto stored = group.store_proposal(*content, options());
        if (!stored) return wrap("store proposal", stored.error());
      }
      save(group);
      return Processed{"proposal", 0, {}, {}};
    }
    // A commit that gets here belongs to the current epoch: later ones returned "ahead" and
    // earlier ones "old".
    auto next = group.apply_commit(*content, options());
    if (!next) {
      // Passed on without wrapping, unlike other failures of apply_commit. The error return also
      // undoes this transaction, so the group stays in its epoch.
      if (next.error().kind == ErrorKind::external_commit_removes_member) return next.error();
      return wrap("process", next.error());
    }
    storage_.del(group_key(group_id, 'p'));  // a pending commit of ours lost the race
    uint64_t new_epoch = next->epoch();
    if (next->removed()) {
      remove_group_records(group_id);  // this device was removed: the group is over for it
    } else {
      save(*next);
    }
    return Processed{"commit", new_epoch, {}, {}};
  });
}

Result<CallSecret> WebDevice::call_secret(ByteView group_id, ByteView call_id) {
  return transaction([&]() -> Result<CallSecret> {
    MLS_TRY_ASSIGN(group, load(group_id));
    // The call id is the exporter's context, so two calls in one epoch get different 32-byte
    // secrets. The epoch is returned along with the secret, as the same call id gives another
    // secret after a commit.
    auto secret = group.exporter(to_bytes(call::kCallSecretExporterLabel), call_id, 32);
    if (!secret) return wrap("call secret", secret.error());
    return CallSecret{group.epoch(), std::move(*secret)};
  });
}

}  // namespace mls::device
