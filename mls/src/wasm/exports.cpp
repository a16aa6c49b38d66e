// The module's plain C exports for the page (no generated binding glue: the page's policy
// forbids eval). Byte arguments arrive as (pointer, length) pairs in this module's memory,
// allocated by the host with velmor_alloc. Every byte-returning export answers a pointer to a
// result block that the host reads and then releases with velmor_free:
//   u32 status (0 ok, 1 error) | u32 length | length bytes (the value, or the UTF-8 error text)
#include <cstdlib>
#include <cstring>

#include "../call/call_keys.h"
#include "../media/attachment_cipher.h"

#define VELMOR_EXPORT(name) extern "C" __attribute__((export_name(#name), used))

namespace {

uint8_t* result_block(uint32_t status, mls::ByteView payload) {
  auto* block = static_cast<uint8_t*>(std::malloc(8 + payload.size()));
  if (!block) std::abort();  // out of memory is fatal
  std::memcpy(block, &status, 4);
  uint32_t length = uint32_t(payload.size());
  std::memcpy(block + 4, &length, 4);
  if (!payload.empty()) std::memcpy(block + 8, payload.data(), payload.size());
  return block;
}

uint8_t* answer(const mls::Result<mls::Bytes>& result) {
  if (result) return result_block(0, *result);
  const std::string& message = result.message();
  return result_block(1, mls::ByteView(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
}

mls::ByteView view(const uint8_t* data, size_t length) { return mls::ByteView(data, length); }

}  // namespace

VELMOR_EXPORT(velmor_alloc) void* velmor_alloc(size_t size) { return std::malloc(size ? size : 1); }
VELMOR_EXPORT(velmor_free) void velmor_free(void* pointer) { std::free(pointer); }

VELMOR_EXPORT(callSenderKey)
uint8_t* callSenderKey(const uint8_t* secret, size_t secret_len, const uint8_t* identity, size_t identity_len) {
  return answer(mls::call::call_sender_key(view(secret, secret_len), view(identity, identity_len)));
}

VELMOR_EXPORT(callCodeCommit) uint8_t* callCodeCommit(double epoch, const uint8_t* nonce, size_t nonce_len) {
  return answer(mls::call::call_code_commit(epoch, view(nonce, nonce_len)));
}

VELMOR_EXPORT(callCode)
uint8_t* callCode(const uint8_t* secret, size_t secret_len, double epoch, const uint8_t* caller_nonce,
                  size_t caller_len, const uint8_t* callee_nonce, size_t callee_len) {
  return answer(mls::call::call_code(view(secret, secret_len), epoch, view(caller_nonce, caller_len),
                                     view(callee_nonce, callee_len)));
}

VELMOR_EXPORT(mediaKey) uint8_t* mediaKey() { return answer(mls::media::media_key()); }

VELMOR_EXPORT(encryptMedia)
uint8_t* encryptMedia(const uint8_t* plaintext, size_t plaintext_len, const uint8_t* key, size_t key_len) {
  return answer(mls::media::encrypt_media(view(plaintext, plaintext_len), view(key, key_len)));
}

VELMOR_EXPORT(decryptMedia)
uint8_t* decryptMedia(const uint8_t* ciphertext, size_t ciphertext_len, const uint8_t* key, size_t key_len) {
  return answer(mls::media::decrypt_media(view(ciphertext, ciphertext_len), view(key, key_len)));
}

VELMOR_EXPORT(encryptedMediaSize) double encryptedMediaSize(double n) {
  if (!(n >= 0)) return 0;
  return double(mls::media::encrypted_media_size(uint64_t(n)));
}
