// The device's key-value storage and its change log. Every changing operation runs as one
// transaction: the old value of each key it touches is kept, so a failure puts exactly those
// keys back, and a success merges the net differences into the change log that takeChanges
// hands to the page (a put set and a delete set, a key never in both).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "codec/bytes.h"

namespace mls::device {

struct ChangeLog {
  std::map<Bytes, Bytes> put;
  std::set<Bytes> del;
};

class Storage {
 public:
  void load(Bytes key, Bytes value) { map_[std::move(key)] = std::move(value); }

  const Bytes* get(ByteView key) const;
  void put(ByteView key, ByteView value);
  void del(ByteView key);
  // Keys starting with prefix, in order.
  std::vector<Bytes> keys_with_prefix(ByteView prefix) const;

  void begin();
  void commit();
  void rollback();
  bool in_transaction() const { return active_; }

  ChangeLog take_changes();
  const ChangeLog& changes() const { return log_; }
  size_t size() const { return map_.size(); }

 private:
  void remember(const Bytes& key);

  std::map<Bytes, Bytes, std::less<>> map_;
  std::map<Bytes, std::optional<Bytes>> before_;  // touched keys in the running transaction
  bool active_ = false;
  ChangeLog log_;
};

}  // namespace mls::device
