// The device's serialized signature key pair: UTF-8 JSON text
//   {"private": [byte values], "public": [byte values], "signature_scheme": "ED25519"}
// The private part is the 32-byte Ed25519 seed; a 64-byte seed-and-public form is read too.
#pragma once

#include "codec/bytes.h"
#include "codec/result.h"

namespace mls::device {

struct SignatureKeyPair {
  Bytes private_key;  // 32-byte seed
  Bytes public_key;

  // The form the library signs with: the seed followed by the public key.
  Bytes signing_key() const { return concat({private_key, public_key}); }
};

Bytes write_signature_key(const SignatureKeyPair& pair);
Result<SignatureKeyPair> read_signature_key(ByteView json_text);
Result<SignatureKeyPair> new_signature_key();

}  // namespace mls::device
