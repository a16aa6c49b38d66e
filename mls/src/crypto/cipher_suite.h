// The labeled derivations, signatures and encryptions of RFC 9420 (section 5) for cipher suite
// MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519, built on the primitives and HPKE.
#pragma once

#include <functional>
#include <string_view>

#include "codec/bytes.h"
#include "codec/result.h"
#include "crypto/hpke.h"

namespace mls {

class Writer;

constexpr uint16_t kCipherSuite = 0x0001;
constexpr uint16_t kProtocolVersion = 1;  // mls10
constexpr size_t kHashLength = 32;         // Nh
constexpr size_t kAeadKeyLength = 16;      // Nk
constexpr size_t kAeadNonceLength = 12;    // Nn

Bytes hash(ByteView data);
Bytes mac(ByteView key, ByteView data);
Bytes kdf_extract(ByteView salt, ByteView ikm);

Result<Bytes> expand_with_label(ByteView secret, std::string_view label, ByteView context, size_t length);
Result<Bytes> derive_secret(ByteView secret, std::string_view label);
Result<Bytes> derive_tree_secret(ByteView secret, std::string_view label, uint32_t generation, size_t length);

Result<Bytes> sign_with_label(ByteView private_key, std::string_view label, ByteView content);
bool verify_with_label(ByteView public_key, std::string_view label, ByteView content, ByteView signature);
// The same with the content written by `write` straight into the signed buffer (it runs twice:
// to count, to write), so that a large content is not encoded and then copied.
using WriteContent = std::function<void(Writer&)>;
Result<Bytes> sign_with_label(ByteView private_key, std::string_view label, const WriteContent& write);
bool verify_with_label(ByteView public_key, std::string_view label, const WriteContent& write, ByteView signature);

struct LabeledCiphertext {
  Bytes kem_output;
  Bytes ciphertext;
};
Result<LabeledCiphertext> encrypt_with_label(ByteView public_key, std::string_view label, ByteView context,
                                             ByteView plaintext);
Result<Bytes> decrypt_with_label(ByteView private_key, std::string_view label, ByteView context, ByteView kem_output,
                                 ByteView ciphertext);

Bytes ref_hash(std::string_view label, ByteView value);

}  // namespace mls
