// The module's plain C exports for memory, calls and media (no generated binding glue: the
// page's policy forbids eval). The device's exports are in device_exports.cpp; the calling
// conventions in abi.h.
#include "call/call_keys.h"
#include "media/attachment_cipher.h"
#include "wasm/abi.h"

using mls::wasm::answer;
using mls::wasm::view;

VELMOR_EXPORT(velmor_alloc) void* velmor_alloc(size_t size) { return mls::wasm::allocate(size); }
VELMOR_EXPORT(velmor_free) void velmor_free(void* pointer) { mls::wasm::release(pointer); }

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
  // Sizes are whole numbers a JavaScript number holds exactly; anything else answers 0.
  if (!(n >= 0 && n <= mls::call::kMaxSafeInteger) || double(uint64_t(n)) != n) return 0;
  return double(mls::media::encrypted_media_size(uint64_t(n)));
}
