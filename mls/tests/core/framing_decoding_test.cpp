// Decoding of the framing structures: malformed, cut and oversized input fails before anything is
// authenticated.
#include <gtest/gtest.h>

#include "codec/codec.h"
#include "core/framing.h"
#include "support/hex.h"

namespace mls {
namespace {

using test::hex;

TEST(FramingDecoding, EveryPrefixOfAMessageFailsCleanly) {
  // A private message (wire format 2) with small fields; each cut must fail with an error.
  Bytes full = hex("0001000202aabb00000000000000050100020304020506");
  ASSERT_TRUE(decode_all<MLSMessage>(full)) << decode_all<MLSMessage>(full).message();
  for (size_t n = 0; n < full.size(); ++n) {
    auto cut = decode_all<MLSMessage>(ByteView(full).first(n));
    EXPECT_FALSE(cut) << "prefix of " << n << " bytes";
  }
}

TEST(FramingDecoding, UnknownTagsAreRejected) {
  EXPECT_EQ(decode_all<MLSMessage>(hex("00010009")).message(), "unsupported wire format");
  EXPECT_EQ(decode_all<MLSMessage>(hex("00020001")).message(), "unsupported protocol version");
  EXPECT_EQ(decode_all<Proposal>(hex("0063")).message(), "unsupported proposal type");
}

// A by-reference proposal is two bytes on the wire but a whole Proposal in memory: a commit may
// carry only so many before anything is authenticated, and other vectors are capped too.
TEST(FramingDecoding, ElementCountsAreCappedWhileDecoding) {
  auto commit_of = [](size_t n) {
    Bytes body;
    for (size_t i = 0; i < n; ++i) body.insert(body.end(), {kProposalOrRefReference, 0});
    Writer w;
    w.opaque(body);
    w.u8(0);  // no path
    return w.take();
  };
  EXPECT_TRUE(decode_all<Commit>(commit_of(kMaxProposals)).ok());
  auto too_many = decode_all<Commit>(commit_of(kMaxProposals + 1));
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.message(), "too many elements");

  Writer extensions;  // 32,769 empty extensions of three bytes each
  Bytes body;
  for (int i = 0; i <= 32768; ++i) body.insert(body.end(), {0, 1, 0});
  extensions.opaque(body);
  EXPECT_EQ(decode_all<std::vector<Extension>>(extensions.bytes()).message(), "too many elements");
}

}  // namespace
}  // namespace mls
