// X25519 (RFC 7748) and Ed25519 (RFC 8032) in portable C++, for the WebAssembly module: there
// they run several times faster than the page's JavaScript curves, which matters for commits that
// add many members (a key package check is two signature checks, each welcome an X25519 pair).
// Secret scalars go through constant-time table selection and a constant-time ladder.
// Verification is strict: canonical S below the group order and a canonical public key, with the
// recomputed R compared byte for byte.
#pragma once

#include <array>

#include "../bytes.h"

namespace mls::crypto::curve25519 {

using Key = std::array<uint8_t, 32>;

Key x25519_base(const Key& scalar);
Key x25519(const Key& scalar, const Key& u);

Key ed25519_public_key(const Key& seed);
std::array<uint8_t, 64> ed25519_sign(const Key& seed, ByteView message);
bool ed25519_verify(const Key& public_key, ByteView message, const std::array<uint8_t, 64>& signature);

}  // namespace mls::crypto::curve25519
