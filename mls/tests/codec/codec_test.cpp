#include <gtest/gtest.h>

#include "codec/codec.h"
#include "core/framing.h"

namespace mls {
namespace {

Bytes hex(const char* text) {
  Bytes out;
  EXPECT_TRUE(from_hex(text, out));
  return out;
}

TEST(Codec, VarintUsesTheShortestForm) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "00"}, {63, "3f"}, {64, "4040"}, {16383, "7fff"}, {16384, "80004000"}, {kMaxVectorLength, "bfffffff"}};
  for (const auto& [value, encoded] : cases) {
    Writer w;
    w.varint(value);
    EXPECT_EQ(to_hex(w.bytes()), encoded);
    Bytes bytes = hex(encoded);
    Reader r(bytes);
    EXPECT_EQ(r.varint(), value);
    EXPECT_TRUE(r.ok());
  }
}

TEST(Codec, RejectsMalformedLengths) {
  const std::pair<const char*, const char*> cases[] = {
      {"4005", "non-minimal length"},     // 5 in two bytes
      {"80000040", "non-minimal length"}, // 64 in four bytes
      {"c0", "invalid length prefix"},    // 8-byte lengths are not MLS
      {"40", "truncated"},
      {"", "truncated"},
  };
  for (const auto& [input, error] : cases) {
    Bytes bytes = hex(input);
    Reader r(bytes);
    r.varint();
    EXPECT_FALSE(r.ok()) << input;
    EXPECT_EQ(r.error(), error) << input;
  }
}

TEST(Codec, VectorLongerThanItsInputIsTruncatedNotAllocated) {
  // Declares a vector of 2^30 - 1 bytes but carries three.
  auto result = decode_all<Bytes>(hex("bfffffff010203"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.message(), "truncated");
}

TEST(Codec, TrailingBytesAreAnError) {
  auto result = decode_all<Bytes>(hex("020102ff"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.message(), "trailing bytes");
}

TEST(Codec, OptionalFlagMustBeZeroOrOne) {
  EXPECT_TRUE(decode_all<std::optional<uint8_t>>(hex("0107")));
  EXPECT_TRUE(decode_all<std::optional<uint8_t>>(hex("00")));
  auto bad = decode_all<std::optional<uint8_t>>(hex("0207"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.message(), "invalid optional flag");
}

TEST(Codec, ListItemsMustFillTheirVectorExactly) {
  // A vector of uint16 whose body has an odd number of bytes.
  auto bad = decode_all<std::vector<uint16_t>>(hex("03000100"));
  EXPECT_FALSE(bad);
  auto good = decode_all<std::vector<uint16_t>>(hex("0400010002"));
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, (std::vector<uint16_t>{1, 2}));
}

TEST(Codec, EveryPrefixOfAMessageFailsCleanly) {
  // A private message (wire format 2) with small fields; each cut must fail with an error.
  Bytes full = hex("0001000202aabb00000000000000050100020304020506");
  ASSERT_TRUE(decode_all<MLSMessage>(full)) << decode_all<MLSMessage>(full).message();
  for (size_t n = 0; n < full.size(); ++n) {
    auto cut = decode_all<MLSMessage>(ByteView(full).first(n));
    EXPECT_FALSE(cut) << "prefix of " << n << " bytes";
  }
}

TEST(Codec, UnknownTagsAreRejected) {
  EXPECT_EQ(decode_all<MLSMessage>(hex("00010009")).message(), "unsupported wire format");
  EXPECT_EQ(decode_all<MLSMessage>(hex("00020001")).message(), "unsupported protocol version");
  EXPECT_EQ(decode_all<Proposal>(hex("0063")).message(), "unsupported proposal type");
}

}  // namespace
}  // namespace mls

namespace mls {
namespace {

// A by-reference proposal is two bytes on the wire but a whole Proposal in memory: a commit may
// carry only so many before anything is authenticated, and other vectors are capped too.
TEST(Codec, ElementCountsAreCappedWhileDecoding) {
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
