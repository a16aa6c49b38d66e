// Key derivations for calls that need no group: the per-participant frame key and the
// verification code with its commitment. The labels are fixed for every client of the service.
#pragma once

#include <string_view>

#include "codec/bytes.h"
#include "codec/result.h"

namespace mls::call {

// Exactly 22, 26, 19 and 14 bytes; changing one breaks calls with every other client.
constexpr std::string_view kSenderKeyLabel = "velmor call sender v1:";
constexpr std::string_view kCodeCommitLabel = "velmor call code commit v1";
constexpr std::string_view kCodeLabel = "velmor call code v1";
// The MLS exporter label of a group's call secret.
constexpr std::string_view kCallSecretExporterLabel = "velmor call v1";

// HKDF-SHA256(ikm = secret, no salt, info = label || identity), 32 bytes.
Result<Bytes> call_sender_key(ByteView secret, ByteView identity);
// SHA-256(label || epoch as u64 big-endian || nonce).
Result<Bytes> call_code_commit(double epoch, ByteView nonce);
// HKDF-SHA256(ikm = secret, no salt, info = label || epoch || caller nonce || callee nonce), 32 bytes.
Result<Bytes> call_code(ByteView secret, double epoch, ByteView caller_nonce, ByteView callee_nonce);

// The largest whole number a JavaScript number holds exactly (2^53 - 1).
constexpr double kMaxSafeInteger = 9007199254740991.0;

// The page hands epochs over as numbers: only whole numbers from 0 to 2^53 - 1 are epochs.
Result<uint64_t> epoch_from_double(double epoch);

}  // namespace mls::call
