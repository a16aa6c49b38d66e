/*
 * Checks the derivation of call sender keys, code commitments and codes by comparing outputs, and
 * the conversion of an epoch from a double. The derivation tests share one secret and two nonces
 * and change part of the input to see the output change. The conversion is tested as one that
 * cannot fail: epoch_from_double answers a plain number for each input in its table.
 */
#include "call/call_keys.h"

#include <cmath>
#include <limits>

#include "test_support.h"

namespace mls::call {
namespace {

using test::expect_failure;
using test::expect_ok;

const Bytes kSecret = test::secret("call secret");
const Bytes kCaller = test::secret("caller nonce");
const Bytes kCallee = test::secret("callee nonce");

TEST(CallKeys, SenderKeysDifferPerIdentityAndSecret) {
  auto alice = expect_ok(call_sender_key(kSecret, to_bytes("alice/1")));
  EXPECT_EQ(alice.size(), 32u);
  EXPECT_EQ(alice, expect_ok(call_sender_key(kSecret, to_bytes("alice/1"))));
  // An identity that differs only in its last character gets another key.
  EXPECT_NE(alice, expect_ok(call_sender_key(kSecret, to_bytes("alice/2"))));
  EXPECT_NE(alice, expect_ok(call_sender_key(test::secret("next epoch"), to_bytes("alice/1"))));
}

TEST(CallKeys, CodeDependsOnEpochAndNonceOrder) {
  auto code = expect_ok(call_code(kSecret, 5, kCaller, kCallee));
  EXPECT_EQ(code.size(), 32u);
  EXPECT_NE(code, expect_ok(call_code(kSecret, 6, kCaller, kCallee)));
  EXPECT_NE(code, expect_ok(call_code(kSecret, 5, kCallee, kCaller)));
  EXPECT_NE(expect_ok(call_code_commit(5, kCaller)), expect_ok(call_code_commit(6, kCaller)));
}

TEST(CallKeys, LengthsAreChecked) {
  expect_failure(call_sender_key(test::filled(31, 0), to_bytes("a")), "call secret must be 32 bytes");
  expect_failure(call_code_commit(1, test::filled(31, 0)), "code nonce must be 32 bytes");
  expect_failure(call_code(test::filled(33, 0), 1, kCaller, kCallee), "call secret must be 32 bytes");
  // An empty callee nonce fails although the secret and the caller's nonce are good, so both
  // nonces are checked.
  expect_failure(call_code(kSecret, 1, kCaller, test::filled(0, 0)), "code nonce must be 32 bytes");
  // The secret is checked before the nonces.
  expect_failure(call_code(test::filled(1, 0), 1, test::filled(1, 0), kCallee), "call secret must be 32 bytes");
}

// The fraction is dropped, negatives and NaN become 0 and large values stop at UINT64_MAX; a plain
// cast is undefined for -1, NaN or 1e300. The literal 9007199254740993.0 is itself rounded to
// 9007199254740992 (2^53), as a double cannot hold it.
TEST(CallKeys, EpochConversionTruncatesAndSaturates) {
  const std::pair<double, uint64_t> cases[] = {
      {0, 0},
      {41.99, 41},
      {-1, 0},
      {std::nan(""), 0},
      {9007199254740993.0, 9007199254740992ull},
      {1e300, UINT64_MAX},
      {std::numeric_limits<double>::infinity(), UINT64_MAX},
      {-std::numeric_limits<double>::infinity(), 0},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(epoch_from_double(in), out) << in;
}

}  // namespace
}  // namespace mls::call
