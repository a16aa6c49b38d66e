/*
 * Checks the codec's length prefixes, vectors and optionals against hand-written hex, both for
 * values that must decode and for input that must fail. The length tests drive Writer and Reader
 * directly; the others go through decode_all, which also demands that the input is used up.
 */
#include <gtest/gtest.h>

#include "codec/codec.h"
#include "support/hex.h"

namespace mls {
namespace {

using test::hex;

// The top two bits of the first byte give the size, leaving 6, 14 or 30 bits for the value; the
// cases sit on either side of each step. 64 no longer fits 6 bits, so it becomes 40 40.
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
    // The returned value is ignored; failure shows in ok() and error().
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
  // The prefix 02 announces two bytes, 01 02, so ff is left over.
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
  // The three-byte body 00 01 00 holds one uint16 and half of another.
  EXPECT_FALSE(bad);
  auto good = decode_all<std::vector<uint16_t>>(hex("0400010002"));
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, (std::vector<uint16_t>{1, 2}));
}

}  // namespace
}  // namespace mls
