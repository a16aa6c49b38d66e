/*
 * Turns one encryption secret into a key and nonce per message for each leaf, dropping secrets as
 * it moves on so that used keys cannot be derived again. SecretTree splits node secrets down to a
 * leaf when that leaf is first asked for, then keeps two SenderRatchet chains for it, handshake
 * and application. Its next and get both fetch the chain through ratchet and then step it. The
 * encode and decode pairs save and restore this state, so their field orders must match.
 */
#include "core/secret_tree.h"

#include "crypto/cipher_suite.h"
#include "core/tree_math.h"

namespace mls {

// Leaves the state alone, so it must run before advance replaces the secret it derives from.
Result<RatchetKey> SenderRatchet::derive_current() {
  MLS_TRY_ASSIGN(key, derive_tree_secret(secret_, "key", next_generation_, kAeadKeyLength));
  MLS_TRY_ASSIGN(nonce, derive_tree_secret(secret_, "nonce", next_generation_, kAeadNonceLength));
  return RatchetKey{next_generation_, std::move(key), std::move(nonce)};
}

Status SenderRatchet::advance() {
  // Stopping here keeps the counter from wrapping to 0 and repeating generations. As next also
  // fails then, the last value is never handed out.
  if (next_generation_ == UINT32_MAX) return fail("ratchet exhausted");
  MLS_TRY_ASSIGN(next_secret, derive_tree_secret(secret_, "secret", next_generation_, kHashLength));
  secret_ = std::move(next_secret);
  ++next_generation_;
  return ok();
}

Result<RatchetKey> SenderRatchet::next() {
  MLS_TRY_ASSIGN(key, derive_current());
  MLS_TRY(advance());
  return key;
}

Result<RatchetKey> SenderRatchet::get(uint32_t generation, const RatchetLimits& limits) {
  // A passed generation can only come from the stored keys, and erasing it there means a second
  // request for it fails.
  if (generation < next_generation_) {
    auto it = skipped_.find(generation);
    if (it == skipped_.end()) return fail("generation too old or already used");
    RatchetKey key = std::move(it->second);
    skipped_.erase(it);
    return key;
  }
  // The subtraction cannot wrap, as smaller generations were handled above. The limit bounds how
  // many derivations one message can cause.
  if (generation - next_generation_ > limits.maximum_forward_distance) return fail("generation too far ahead");
  while (next_generation_ < generation) {
    // Keys for skipped messages that may still arrive out of order.
    if (generation - next_generation_ <= limits.out_of_order_tolerance) {
      // With tolerance 2, next generation 5 and a request for 9, generations 5 and 6 are stepped
      // over without a key, while 7 and 8 are stored.
      MLS_TRY_ASSIGN(skipped, derive_current());
      skipped_[next_generation_] = std::move(skipped);
    }
    MLS_TRY(advance());
  }
  MLS_TRY_ASSIGN(key, next());
  // Forget keys that fell out of the tolerance window.
  while (!skipped_.empty() && skipped_.begin()->first + limits.out_of_order_tolerance < generation)
    skipped_.erase(skipped_.begin());
  return key;
}

SecretTree::SecretTree(ByteView encryption_secret, uint32_t n_leaves, RatchetLimits limits)
    : n_leaves_(n_leaves), limits_(limits), node_secrets_(tree_math::node_width(n_leaves)) {
  if (n_leaves > 0) node_secrets_[tree_math::root(n_leaves)] = Bytes(encryption_secret.begin(), encryption_secret.end());
}

Result<SenderRatchet*> SecretTree::ratchet(uint32_t leaf, RatchetKind kind) {
  if (leaf >= n_leaves_) return fail("sender leaf outside the tree");
  auto it = ratchets_.find(leaf);
  if (it == ratchets_.end()) {
    // Walk from the leaf up to the closest ancestor whose secret is still held...
    uint32_t node = tree_math::leaf_to_node(leaf);
    std::vector<uint32_t> path{node};
    while (!node_secrets_[path.back()]) {
      auto parent = tree_math::parent(path.back(), n_leaves_);
      // No secret up to the root means this leaf's share was already taken.
      if (!parent) return fail("leaf secret already consumed");
      path.push_back(*parent);
    }
    // ...then derive down, erasing each parent secret once both children exist.
    for (size_t i = path.size() - 1; i > 0; --i) {
      uint32_t p = path[i];
      // With four leaves, the first use of leaf 0 splits root node 3 into 1 and 5, then 1 into 0
      // and 2. Nodes 2 and 5 stay for the other leaves.
      Bytes secret = std::move(*node_secrets_[p]);
      node_secrets_[p].reset();
      MLS_TRY_ASSIGN(left, expand_with_label(secret, "tree", to_bytes("left"), kHashLength));
      MLS_TRY_ASSIGN(right, expand_with_label(secret, "tree", to_bytes("right"), kHashLength));
      node_secrets_[*tree_math::left(p)] = std::move(left);
      node_secrets_[*tree_math::right(p)] = std::move(right);
    }
    Bytes leaf_secret = std::move(*node_secrets_[path[0]]);
    node_secrets_[path[0]].reset();
    MLS_TRY_ASSIGN(handshake, expand_with_label(leaf_secret, "handshake", {}, kHashLength));
    MLS_TRY_ASSIGN(application, expand_with_label(leaf_secret, "application", {}, kHashLength));
    it = ratchets_.emplace(leaf, std::make_pair(SenderRatchet(std::move(handshake)), SenderRatchet(std::move(application))))
             .first;
  }
  // Points into ratchets_, so it must not be kept across a decode, which clears the map.
  return kind == RatchetKind::kHandshake ? &it->second.first : &it->second.second;
}

Result<RatchetKey> SecretTree::next(uint32_t leaf, RatchetKind kind) {
  MLS_TRY_ASSIGN(r, ratchet(leaf, kind));
  return r->next();
}

Result<RatchetKey> SecretTree::get(uint32_t leaf, RatchetKind kind, uint32_t generation) {
  MLS_TRY_ASSIGN(r, ratchet(leaf, kind));
  return r->get(generation, limits_);
}

void SenderRatchet::encode(Writer& w) const {
  mls::encode(w, secret_);
  w.u32(next_generation_);
  std::vector<RatchetKey> skipped;
  // The map's keys need no saving, since each RatchetKey carries its generation and decode
  // rebuilds the map from that.
  for (const auto& [generation, key] : skipped_) skipped.push_back(key);
  mls::encode(w, skipped);
}

void SenderRatchet::decode(Reader& r) {
  mls::decode(r, secret_);
  next_generation_ = r.u32();
  std::vector<RatchetKey> skipped;
  mls::decode(r, skipped);
  skipped_.clear();
  for (auto& key : skipped) skipped_[key.generation] = std::move(key);
}

void SecretTree::encode(Writer& w) const {
  // limits_ is not saved, so a decoded tree keeps the limits it was constructed with.
  w.u32(n_leaves_);
  mls::encode(w, node_secrets_);
  w.u32(uint32_t(ratchets_.size()));
  for (const auto& [leaf, pair] : ratchets_) {
    w.u32(leaf);
    pair.first.encode(w);
    pair.second.encode(w);
  }
}

void SecretTree::decode(Reader& r) {
  n_leaves_ = r.u32();
  mls::decode(r, node_secrets_);
  // ratchet indexes this table by positions computed from n_leaves_, so the two sizes must agree.
  if (r.ok() && node_secrets_.size() != tree_math::node_width(n_leaves_)) r.set_error("bad secret tree");
  uint32_t count = r.u32();
  ratchets_.clear();
  // Testing the reader each round ends the loop once input runs out, however large the count
  // claims to be.
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    uint32_t leaf = r.u32();
    std::pair<SenderRatchet, SenderRatchet> pair;
    pair.first.decode(r);
    pair.second.decode(r);
    ratchets_[leaf] = std::move(pair);
  }
}

}  // namespace mls
