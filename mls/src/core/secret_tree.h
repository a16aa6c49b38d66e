// The secret tree and per-sender hash ratchets (RFC 9420 section 9). Every secret is erased as
// soon as what derives from it exists; keys of skipped generations are kept only within the
// out-of-order tolerance, and a sender may not jump further ahead than the forward distance.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "codec/bytes.h"
#include "codec/codec.h"
#include "codec/result.h"

namespace mls {

struct RatchetLimits {
  uint32_t out_of_order_tolerance = 100;
  uint32_t maximum_forward_distance = 5000;
};

enum class RatchetKind { kHandshake, kApplication };

struct RatchetKey {
  uint32_t generation = 0;
  Bytes key;
  Bytes nonce;
  MLS_FIELDS(generation, key, nonce)
};

class SenderRatchet {
 public:
  SenderRatchet() = default;
  explicit SenderRatchet(Bytes secret) : secret_(std::move(secret)) {}

  // The key for the next message this member sends; the ratchet moves past it.
  Result<RatchetKey> next();
  // The key of a received message's generation; each generation's key is handed out once.
  Result<RatchetKey> get(uint32_t generation, const RatchetLimits& limits);

  // The saved form, for a group's stored state.
  void encode(Writer& w) const;
  void decode(Reader& r);

 private:
  Result<RatchetKey> derive_current();
  Status advance();

  Bytes secret_;
  uint32_t next_generation_ = 0;
  std::map<uint32_t, RatchetKey> skipped_;
};

class SecretTree {
 public:
  SecretTree() = default;
  SecretTree(ByteView encryption_secret, uint32_t n_leaves, RatchetLimits limits = {});

  uint32_t leaf_count() const { return n_leaves_; }
  Result<RatchetKey> next(uint32_t leaf, RatchetKind kind);
  Result<RatchetKey> get(uint32_t leaf, RatchetKind kind, uint32_t generation);

  // The saved form (the limits are the group configuration's, not saved).
  void encode(Writer& w) const;
  void decode(Reader& r);

 private:
  Result<SenderRatchet*> ratchet(uint32_t leaf, RatchetKind kind);

  uint32_t n_leaves_ = 0;
  RatchetLimits limits_;
  std::vector<std::optional<Bytes>> node_secrets_;
  std::map<uint32_t, std::pair<SenderRatchet, SenderRatchet>> ratchets_;  // handshake, application
};

}  // namespace mls
