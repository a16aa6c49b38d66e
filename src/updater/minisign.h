#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

namespace updater {

// Signatures in the minisign format, Ed25519 only.
//
// Public key: the base64 text of a two-line key file, an "untrusted comment:"
// line, then base64 of "Ed" + 8-byte key id + 32-byte Ed25519 public key.
//
// Signature: the base64 text of a four-line signature file:
//   untrusted comment: <anything>
//   base64("Ed" or "ED" + 8-byte key id + 64-byte signature)
//   trusted comment: <text>
//   base64(64-byte global signature)
// "Ed" signs the data itself, "ED" its BLAKE2b-512 digest. The global signature
// signs the 64 signature bytes followed by the trusted comment text, so the
// comment cannot be swapped.
struct MinisignPublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> ed25519_key{};
};

// Throws UpdateError when the text is not such a key.
MinisignPublicKey parse_minisign_public_key(const QString& base64_key_file);

// Throws UpdateError unless the signature is well formed, made with this key's
// id, valid over the data and valid over its trusted comment. Returns that
// trusted comment, which only now can be believed.
QByteArray verify_minisign_signature(const MinisignPublicKey& key, const QString& base64_signature_file,
                                     const QByteArray& data);

// The key id as minisign shows it: hex of the little-endian 64-bit number.
QString key_id_text(const std::array<unsigned char, 8>& key_id);

}  // namespace updater
