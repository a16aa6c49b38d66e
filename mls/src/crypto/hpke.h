// HPKE (RFC 9180) base mode for the one suite MLS cipher suite 1 uses:
// DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, AES-128-GCM. Single-shot seal and open only.
#pragma once

#include "codec/bytes.h"
#include "codec/result.h"

namespace mls::hpke {

struct KeyPair {
  Bytes private_key;
  Bytes public_key;
};

struct Sealed {
  Bytes enc;         // the encapsulated key (kem_output)
  Bytes ciphertext;  // ciphertext and tag
};

// DeriveKeyPair(ikm) of the KEM.
Result<KeyPair> derive_key_pair(ByteView ikm);
Result<KeyPair> generate_key_pair();

Result<Sealed> seal(ByteView recipient_public_key, ByteView info, ByteView aad, ByteView plaintext);
// Deterministic variant for tests: the ephemeral key pair comes from ikm.
Result<Sealed> seal_with_ephemeral(ByteView recipient_public_key, ByteView info, ByteView aad, ByteView plaintext,
                                   ByteView ephemeral_ikm);
Result<Bytes> open(ByteView recipient_private_key, ByteView enc, ByteView info, ByteView aad, ByteView ciphertext);

// The secret export of a base-mode context (RFC 9180 section 5.3), for a sender that sets up
// the context towards a public key, and for the receiver of its encapsulated key.
struct Exported {
  Bytes enc;
  Bytes secret;
};
Result<Exported> export_to(ByteView recipient_public_key, ByteView info, ByteView exporter_context, size_t length);
Result<Bytes> export_from(ByteView recipient_private_key, ByteView enc, ByteView info, ByteView exporter_context,
                          size_t length);

}  // namespace mls::hpke
