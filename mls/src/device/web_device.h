// The page's MLS device: its signer and credential, its key packages and every group's state in
// a key-value storage the page persists through takeChanges. Each changing operation is one
// storage transaction: on failure the storage and the change log stay exactly as they were.
//
// Storage layout (our own; opaque to the page):
//   'k' KeyPackageRef                      -> a key package's private keys
//   'g' len(group id) group id 's'         -> the group's state (tree, secrets, proposal queue)
//   'g' len(group id) group id 'e' epoch   -> the message keys of one kept epoch (u64 big-endian)
//   'g' len(group id) group id 'p'         -> the pending commit's next state
// so sending or opening a message rewrites one small record, not the whole group.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/group.h"
#include "device/signature_key.h"
#include "device/storage.h"

namespace mls::device {

struct Member {
  uint32_t index = 0;
  Bytes identity;
  Bytes signature_key;
};

struct CommitOutput {
  Bytes commit;
  std::optional<Bytes> welcome;
  Bytes group_info;
};

struct ExternalJoinOutput {
  Bytes group_id;
  Bytes commit;
  Bytes group_info;
};

struct Processed {
  std::string kind;  // application, proposal, commit, own-commit, own, ahead, old
  uint64_t epoch = 0;
  std::optional<Bytes> sender;
  std::optional<Bytes> data;
};

struct CallSecret {
  uint64_t epoch = 0;
  Bytes secret;
};

// More key packages than this in one call are refused (the page asks for a hundred at most).
constexpr uint32_t kMaxKeyPackagesAtOnce = 1000;
// Messages, welcomes and group infos larger than this are refused before they are decoded (a group
// info with a full tree of 16,384 members is about 5 MiB).
constexpr size_t kMaxMessageSize = 8 * 1024 * 1024;

class WebDevice {
 public:
  WebDevice() = default;  // an empty device; use create()
  // Loads the pairs (keys[i], values[i]) for i below the shorter list's length.
  static Result<WebDevice> create(ByteView identity, const std::optional<Bytes>& signature_key,
                                  const std::vector<Bytes>& keys, const std::vector<Bytes>& values);

  const Bytes& public_key() const { return signer_.public_key; }
  Bytes signature_key() const { return write_signature_key(signer_); }
  ChangeLog take_changes() { return storage_.take_changes(); }
  const Storage& storage() const { return storage_; }

  Result<std::vector<Bytes>> key_packages(uint32_t count);
  Result<Bytes> last_resort_key_package();

  Result<bool> has_group(ByteView group_id) const;
  Result<uint64_t> epoch(ByteView group_id) const;
  Result<uint32_t> own_index(ByteView group_id) const;
  Result<std::vector<Member>> members(ByteView group_id) const;

  Status create_group(ByteView group_id);
  Result<CommitOutput> commit(ByteView group_id, const std::vector<Bytes>& key_packages,
                              const std::vector<uint32_t>& remove_leaves);
  Status merge_pending(ByteView group_id);
  Status clear_pending(ByteView group_id);
  Status delete_group(ByteView group_id);
  // With `expected_group`, a welcome or group info of any other group is refused before the stored
  // group of its id is touched: a member of one chat must not replace this device's group of another.
  Result<Bytes> join(ByteView welcome, std::optional<ByteView> expected_group = std::nullopt);
  Result<ExternalJoinOutput> join_external(ByteView group_info, std::optional<ByteView> expected_group = std::nullopt);
  Result<Bytes> encrypt(ByteView group_id, ByteView plaintext);
  Result<Processed> process(ByteView group_id, ByteView message);
  Result<CallSecret> call_secret(ByteView group_id, ByteView call_id);

  // The group configuration every group of the device uses.
  static GroupOptions options();

 private:
  // Runs a changing operation as one storage transaction; re-entry is a fatal error.
  template <class F>
  auto transaction(F&& operation) -> decltype(operation());

  Result<Group> load(ByteView group_id) const;
  void save(const Group& group);
  Status merge_pending_into(const Group& group);
  void remove_group_records(ByteView group_id);
  Result<Bytes> new_key_package(bool last_resort);

  Storage storage_;
  SignatureKeyPair signer_;
  Credential credential_;
  bool busy_ = false;
};

}  // namespace mls::device
