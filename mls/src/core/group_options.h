// The settings a group operation runs with: the device's configuration, or a test vector's.
#pragma once

#include <functional>

#include "core/proposals.h"

namespace mls {

// Finds the PSK value for an id; the device keeps none, the vector runner the vectors' ones.
using PskLookup = std::function<Result<Bytes>(const PreSharedKeyID&)>;

struct GroupOptions {
  // Members' handshake messages as public messages (the device sends and accepts private only).
  bool public_handshake = false;
  // Time for key package lifetimes; 0: the current time. Lifetimes are not checked when false.
  uint64_t now_seconds = 0;
  bool check_lifetimes = true;
  // Our commits that only add members carry an UpdatePath too (fresh keys for the committer's path).
  bool path_for_adds = true;
  PskLookup psks;
};

}  // namespace mls
