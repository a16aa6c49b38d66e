/*
 * Checks the key and code derivation for calls: which inputs change an output, which lengths and
 * epochs are refused, and the exact bytes of fixed cases. The tests that only compare outputs with
 * each other would still pass if a label changed, so KnownAnswers pins the bytes themselves.
 * expect_ok unwraps a result that must succeed, and expect_failure names the error a bad input
 * must give.
 */
#include "call/call_keys.h"

#include <cmath>
#include <limits>

#include "support/test_support.h"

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
  // The same inputs must give the same key again; otherwise the inequalities below would prove
  // nothing.
  EXPECT_EQ(alice, expect_ok(call_sender_key(kSecret, to_bytes("alice/1"))));
  EXPECT_NE(alice, expect_ok(call_sender_key(kSecret, to_bytes("alice/2"))));
  EXPECT_NE(alice, expect_ok(call_sender_key(test::secret("next epoch"), to_bytes("alice/1"))));
}

TEST(CallKeys, CodeDependsOnEpochAndNonceOrder) {
  auto code = expect_ok(call_code(kSecret, 5, kCaller, kCallee));
  EXPECT_EQ(code.size(), 32u);
  EXPECT_NE(code, expect_ok(call_code(kSecret, 6, kCaller, kCallee)));
  // Swapping the nonces changes the code, so both ends must pass the caller's nonce first to get
  // equal codes.
  EXPECT_NE(code, expect_ok(call_code(kSecret, 5, kCallee, kCaller)));
  EXPECT_NE(expect_ok(call_code_commit(5, kCaller)), expect_ok(call_code_commit(6, kCaller)));
}

TEST(CallKeys, LengthsAreChecked) {
  // The lengths 31 and 33 used here sit just either side of the required 32.
  expect_failure(call_sender_key(test::filled(31, 0), to_bytes("a")), "call secret must be 32 bytes");
  expect_failure(call_code_commit(1, test::filled(31, 0)), "code nonce must be 32 bytes");
  expect_failure(call_code(test::filled(33, 0), 1, kCaller, kCallee), "call secret must be 32 bytes");
  expect_failure(call_code(kSecret, 1, kCaller, test::filled(0, 0)), "code nonce must be 32 bytes");
  // The secret is checked before the nonces.
  expect_failure(call_code(test::filled(1, 0), 1, test::filled(1, 0), kCallee), "call secret must be 32 bytes");
}

TEST(CallKeys, EpochsAreWholeSafeNumbers) {
  EXPECT_EQ(expect_ok(epoch_from_double(0)), 0u);
  // 2^53 - 1 is the last value accepted; 2^53, though a double holds it exactly, is among the
  // refused ones below.
  EXPECT_EQ(expect_ok(epoch_from_double(kMaxSafeInteger)), 9007199254740991ull);
  // What no epoch is: each would otherwise wrap, truncate or be undefined in the conversion.
  for (double bad : {-1.0, 41.5, kMaxSafeInteger + 1, 1e300, std::nan(""), std::numeric_limits<double>::infinity()})
    expect_failure(call_code_commit(bad, kCaller), "call epoch must be a whole number");
}

// Fixed outputs (computed independently with Python's hmac and hashlib): the labels and layouts are
// shared with every other client, so a change must show.
TEST(CallKeys, KnownAnswers) {
  // Three different fill bytes, so that mixing up the secret and the nonces would show in the
  // output.
  const Bytes secret = test::filled(32, 0x11), nonce1 = test::filled(32, 0x22), nonce2 = test::filled(32, 0x33);
  EXPECT_EQ(to_hex(expect_ok(call_sender_key(secret, to_bytes("user-1/device-1")))), "682fcbe3708e93eec6ac23f4facf62430a3ef9999d2713d767ce9dfb80de6ef5");
  EXPECT_EQ(to_hex(expect_ok(call_code_commit(7, nonce1))), "ec0cec86bb13a76cabfff0ae13059c4a57b22a1699c4763b95ee8e2c09b57624");
  EXPECT_EQ(to_hex(expect_ok(call_code(secret, 7, nonce1, nonce2))), "9e7b80f3122267692574a6b8613b3a02f00f43900316670b507a616af634cf2f");
}

}  // namespace
}  // namespace mls::call
