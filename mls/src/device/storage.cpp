/*
 * Keeps an ordered map of byte keys and, during a transaction, the old value of each touched key.
 * After begin, put and del record through remember, and commit or rollback ends the transaction by
 * walking before_.
 */
#include "device/storage.h"

#include <algorithm>

namespace mls::device {

const Bytes* Storage::get(ByteView key) const {
  auto it = map_.find(Bytes(key.begin(), key.end()));
  return it == map_.end() ? nullptr : &it->second;
}

void Storage::remember(const Bytes& key) {
  // Only the first touch counts: a second would record a value written inside the transaction, and
  // rollback would restore that.
  if (!active_ || before_.count(key)) return;
  auto it = map_.find(key);
  before_[key] = it == map_.end() ? std::nullopt : std::optional<Bytes>(it->second);
}

void Storage::put(ByteView key, ByteView value) {
  Bytes k(key.begin(), key.end());
  remember(k);
  map_[std::move(k)] = Bytes(value.begin(), value.end());
}

void Storage::del(ByteView key) {
  Bytes k(key.begin(), key.end());
  remember(k);
  map_.erase(k);
}

std::vector<Bytes> Storage::keys_with_prefix(ByteView prefix) const {
  std::vector<Bytes> out;
  // Keys sharing a prefix are adjacent in the map, so the first mismatch ends the scan.
  for (auto it = map_.lower_bound(Bytes(prefix.begin(), prefix.end())); it != map_.end(); ++it) {
    if (it->first.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), it->first.begin())) break;
    out.push_back(it->first);
  }
  return out;
}

void Storage::begin() {
  before_.clear();
  active_ = true;
}

void Storage::commit() {
  // A key both added and deleted in this transaction matches neither branch and adds nothing to
  // the log.
  for (const auto& [key, old] : before_) {
    auto now = map_.find(key);
    if (now != map_.end()) {
      if (!old || *old != now->second) {
        log_.put[key] = now->second;
        log_.del.erase(key);
      }
    } else if (old) {
      log_.del.insert(key);
      log_.put.erase(key);
    }
  }
  before_.clear();
  active_ = false;
}

void Storage::rollback() {
  for (auto& [key, old] : before_) {
    if (old) {
      map_[key] = std::move(*old);
    } else {
      map_.erase(key);
    }
  }
  before_.clear();
  active_ = false;
}

ChangeLog Storage::take_changes() {
  ChangeLog out = std::move(log_);
  log_ = ChangeLog{};
  return out;
}

}  // namespace mls::device
