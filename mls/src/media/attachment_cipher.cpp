/*
 * Encrypts and decrypts a whole attachment held in memory, chunk by chunk. encrypt_media and
 * decrypt_media walk the chunks in the same order and rebuild each nonce from the chunk's
 * position, so no nonce is stored. Because the positions start again at 0 for each file, a key
 * must encrypt one file only; media_key makes a fresh one.
 */
#include "media/attachment_cipher.h"

#include <algorithm>

#include "crypto/primitives.h"

namespace mls::media {
namespace {

// Rounds up, with at least one chunk, so an empty file still gets a tag: 0 and 65,536 bytes give 1
// chunk, 65,537 give 2.
uint64_t chunk_count(uint64_t plaintext_size) {
  return std::max<uint64_t>(1, (plaintext_size + kChunkSize - 1) / kChunkSize);
}

// Bytes 3..10 hold the chunk index (big-endian), byte 11 marks the last chunk.
Bytes chunk_nonce(uint64_t index, bool last) {
  Bytes nonce(12, 0);
  for (int i = 0; i < 8; ++i) nonce[3 + i] = uint8_t(index >> (8 * (7 - i)));
  nonce[11] = last ? 1 : 0;
  return nonce;
}

}  // namespace

uint64_t encrypted_media_size(uint64_t n) { return n + chunk_count(n) * kTagSize; }

Result<Bytes> media_key() {
  auto key = crypto::random_bytes(kKeySize);
  if (!key) return fail("random: " + key.message());
  return key;
}

Result<Bytes> encrypt_media(ByteView plaintext, ByteView key) {
  if (key.size() != kKeySize) return fail("key must be 32 bytes");
  uint64_t k = chunk_count(plaintext.size());
  Bytes out;
  out.reserve(encrypted_media_size(plaintext.size()));
  for (uint64_t i = 0; i < k; ++i) {
    size_t begin = size_t(i * kChunkSize);
    size_t end = std::min(plaintext.size(), begin + kChunkSize);
    auto sealed = crypto::aes_gcm_seal(key, chunk_nonce(i, i == k - 1), {}, plaintext.subspan(begin, end - begin));
    if (!sealed) return fail(sealed.message() == "bad key" ? "bad key" : "encrypt");
    out.insert(out.end(), sealed->begin(), sealed->end());
  }
  return out;
}

Result<Bytes> decrypt_media(ByteView ciphertext, ByteView key) {
  if (key.size() != kKeySize) return fail("key must be 32 bytes");
  if (ciphertext.size() < kTagSize) return fail("truncated");
  // Rounds up over 65,552-byte sealed chunks: 65,560 bytes give k = 2 with 8 bytes left for the
  // last chunk, too few for a tag.
  uint64_t k = (ciphertext.size() + kEncryptedChunkSize - 1) / kEncryptedChunkSize;
  // Only the last chunk can be short; check it before any work so a cut file fails the same way
  // whatever its first chunks hold.
  if (ciphertext.size() - (k - 1) * kEncryptedChunkSize < kTagSize) return fail("truncated");
  Bytes out;
  // Cannot wrap: the checks above leave room for a tag in each of the k chunks.
  out.reserve(ciphertext.size() - k * kTagSize);
  for (uint64_t i = 0; i < k; ++i) {
    size_t begin = size_t(i * kEncryptedChunkSize);
    size_t end = std::min(ciphertext.size(), begin + kEncryptedChunkSize);
    auto opened = crypto::aes_gcm_open(key, chunk_nonce(i, i == k - 1), {}, ciphertext.subspan(begin, end - begin));
    if (!opened) return fail(opened.message() == "bad key" ? "bad key" : "decrypt: corrupted or wrong key");
    out.insert(out.end(), opened->begin(), opened->end());
  }
  return out;
}

}  // namespace mls::media
