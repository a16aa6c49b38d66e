/*
 * Tests of the attachment cipher, which seals a file in chunks of 65536 bytes and adds 16 bytes to
 * each. Round trips fix the sizes; then sealed files are cut, reordered, altered or opened with
 * another key, and must fail with the exact message. The plaintext from pattern() repeats every
 * 256 bytes, so all full chunks hold the same bytes.
 */
#include "media/attachment_cipher.h"

#include "support/test_support.h"

namespace mls::media {
namespace {

using test::expect_failure;
using test::expect_ok;

Bytes pattern(size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(i * 31 + 7);
  return out;
}

const Bytes kKey = test::filled(32, 0x42);

TEST(AttachmentCipher, SizesAndRoundTrips) {
  // An empty file still takes one chunk of 16 bytes. With 65537 bytes the last one spills into a
  // second chunk: 65537 + 2 * 16 = 65569.
  const std::pair<size_t, size_t> cases[] = {
      {0, 16}, {1, 17}, {65535, 65551}, {65536, 65552}, {65537, 65569}, {131072, 131104}};
  for (const auto& [n, sealed_size] : cases) {
    EXPECT_EQ(encrypted_media_size(n), sealed_size) << n;
    auto sealed = expect_ok(encrypt_media(pattern(n), kKey));
    EXPECT_EQ(sealed.size(), sealed_size) << n;
    EXPECT_EQ(expect_ok(decrypt_media(sealed, kKey)), pattern(n)) << n;
  }
}

TEST(AttachmentCipher, ChunkNonceCarriesIndexAndLastFlag) {
  // A one-chunk file's chunk is sealed as last; the same bytes as chunk 0 of a longer file are not.
  auto one = expect_ok(encrypt_media(pattern(65536), kKey));
  auto two = expect_ok(encrypt_media(pattern(65537), kKey));
  EXPECT_NE(Bytes(one.begin(), one.begin() + 65552), Bytes(two.begin(), two.begin() + 65552));
}

TEST(AttachmentCipher, CutSwappedAndCorruptedFilesFail) {
  auto sealed = expect_ok(encrypt_media(pattern(3 * 65536), kKey));
  const size_t c = kEncryptedChunkSize;
  const std::string corrupted = "decrypt: corrupted or wrong key";

  expect_failure(decrypt_media(ByteView(sealed).first(c), kKey), corrupted);      // cut at a boundary
  expect_failure(decrypt_media(ByteView(sealed).first(2 * c), kKey), corrupted);  // dropped last chunk
  Bytes swapped = sealed;
  // Both chunks hold the same plaintext and neither is last, so only the index in the nonce tells
  // them apart.
  std::swap_ranges(swapped.begin(), swapped.begin() + c, swapped.begin() + c);
  expect_failure(decrypt_media(swapped, kKey), corrupted);
  Bytes flipped = sealed;
  flipped[c + 5] ^= 0x80;
  expect_failure(decrypt_media(flipped, kKey), corrupted);
  expect_failure(decrypt_media(sealed, test::filled(32, 0x43)), corrupted);

  // The 10 bytes after the first chunk are too few for a 16-byte tag.
  expect_failure(decrypt_media(ByteView(sealed).first(c + 10), kKey), "truncated");
  expect_failure(decrypt_media(test::filled(15, 0), kKey), "truncated");
}

TEST(AttachmentCipher, KeyMustBe32Bytes) {
  expect_failure(encrypt_media(pattern(10), test::filled(16, 1)), "key must be 32 bytes");
  // 16 bytes are enough for an empty file, so the message can only come from the key.
  expect_failure(decrypt_media(test::filled(16, 0), test::filled(33, 1)), "key must be 32 bytes");
}

TEST(AttachmentCipher, MediaKeysAreFresh) {
  auto a = expect_ok(media_key()), b = expect_ok(media_key());
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace mls::media
