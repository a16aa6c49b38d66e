// The attachment cipher: AES-256-GCM over 65,536-byte chunks, each with its own tag and a nonce
// that carries the chunk's index and whether it is the last one, so chunks cannot be reordered,
// dropped or cut off at a chunk boundary unnoticed. Byte-compatible with the page's own version.
#pragma once

#include "codec/bytes.h"
#include "codec/result.h"

namespace mls::media {

constexpr size_t kChunkSize = 65536;
constexpr size_t kTagSize = 16;
constexpr size_t kEncryptedChunkSize = kChunkSize + kTagSize;
constexpr size_t kKeySize = 32;

uint64_t encrypted_media_size(uint64_t plaintext_size);
Result<Bytes> media_key();
Result<Bytes> encrypt_media(ByteView plaintext, ByteView key);
Result<Bytes> decrypt_media(ByteView ciphertext, ByteView key);

}  // namespace mls::media
