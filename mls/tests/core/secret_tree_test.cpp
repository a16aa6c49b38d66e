/*
 * Checks the per-sender key ratchets that grow from one epoch secret. Two trees built from the
 * same secret and leaf count stand for the two ends: one steps forward with next, the other asks
 * for a generation by number. The remaining tests fix how far behind or ahead such a request may
 * be.
 */
#include "core/secret_tree.h"

#include "support/test_support.h"

namespace mls {
namespace {

using test::expect_failure;
using test::expect_ok;

constexpr auto kApp = RatchetKind::kApplication;

TEST(SecretTree, SenderAndReceiverAgreeOnEveryGeneration) {
  SecretTree sender(test::secret("epoch"), 4), receiver(test::secret("epoch"), 4);
  for (uint32_t g = 0; g < 5; ++g) {
    auto sent = expect_ok(sender.next(3, kApp));
    EXPECT_EQ(sent.generation, g);
    auto received = expect_ok(receiver.get(3, kApp, g));
    EXPECT_EQ(sent.key, received.key);
    EXPECT_EQ(sent.nonce, received.nonce);
  }
}

TEST(SecretTree, LeavesAndContentKindsHaveDistinctKeys) {
  SecretTree tree(test::secret("epoch"), 4);
  auto a = expect_ok(tree.get(0, kApp, 0));
  auto b = expect_ok(tree.get(1, kApp, 0));
  auto c = expect_ok(tree.get(0, RatchetKind::kHandshake, 0));
  EXPECT_NE(a.key, b.key);
  EXPECT_NE(a.key, c.key);
}

TEST(SecretTree, OutOfOrderWithinToleranceThenNoReplay) {
  SecretTree sender(test::secret("epoch"), 2), receiver(test::secret("epoch"), 2);
  std::vector<RatchetKey> sent;
  // Generations 0 to 100, so that index and generation match below.
  for (int i = 0; i < 101; ++i) sent.push_back(expect_ok(sender.next(1, kApp)));
  // Generation 100 first, then 0 (exactly 100 behind) still opens.
  EXPECT_EQ(expect_ok(receiver.get(1, kApp, 100)).key, sent[100].key);
  EXPECT_EQ(expect_ok(receiver.get(1, kApp, 0)).key, sent[0].key);
  EXPECT_EQ(expect_ok(receiver.get(1, kApp, 57)).key, sent[57].key);
  // Each key is handed out once.
  expect_failure(receiver.get(1, kApp, 57), "generation too old or already used");
  expect_failure(receiver.get(1, kApp, 100), "generation too old or already used");
}

TEST(SecretTree, OlderThanToleranceIsRefused) {
  SecretTree receiver(test::secret("epoch"), 2);
  // After 101, generation 0 is 101 behind and refused, while 1 is exactly 100 behind and still
  // opens.
  expect_ok(receiver.get(0, kApp, 101));
  expect_failure(receiver.get(0, kApp, 0), "generation too old or already used");
  EXPECT_TRUE(receiver.get(0, kApp, 1).ok());
}

TEST(SecretTree, ForwardDistanceIsBounded) {
  SecretTree receiver(test::secret("epoch"), 2);
  // The refused request must leave the ratchet usable for the next line. Once 5000 is taken the
  // next generation is 5001, and 10001 is again 5000 ahead of that.
  expect_failure(receiver.get(0, kApp, 5001), "generation too far ahead");
  EXPECT_TRUE(receiver.get(0, kApp, 5000).ok());
  // The window moves with the ratchet.
  EXPECT_TRUE(receiver.get(0, kApp, 10001).ok());
}

TEST(SecretTree, SenderOutsideTheTreeIsRefused) {
  SecretTree tree(test::secret("epoch"), 2);
  // Two leaves have indexes 0 and 1, so 2 is the first one outside.
  expect_failure(tree.get(2, kApp, 0), "sender leaf outside the tree");
}

}  // namespace
}  // namespace mls
