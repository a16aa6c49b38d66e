/*
 * Parses minisign public keys and checks package signatures against them, using OpenSSL for
 * Ed25519 and BLAKE2b-512. Both inputs are whole minisign files wrapped in base64, so each is
 * decoded once as a file and again line by line. verify_minisign_signature needs the key from
 * parse_minisign_public_key and makes two checks with it, one over the package data and one over
 * the first signature joined to the trusted comment. Failures surface as UpdateError, and a normal
 * return means both checks passed.
 */
#include "updater/minisign.h"

#include "updater/update_error.h"

#include <QList>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace updater {
namespace {

// Both layouts start with a 2-byte algorithm mark and an 8-byte key id, so the key or signature
// proper begins at offset 10. The totals are 42 and 74 bytes.
constexpr std::size_t PUBLIC_KEY_BYTES = 2 + 8 + 32;
constexpr std::size_t SIGNATURE_BYTES = 2 + 8 + 64;
constexpr std::size_t GLOBAL_SIGNATURE_BYTES = 64;

std::optional<QByteArray> decode_base64(const QByteArray& text)
{
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // Empty text decodes without an error, so it has to be refused separately.
    if (!result || text.isEmpty()) {
        return std::nullopt;
    }
    return *result;
}

// Splits a key or signature file into lines, tolerating CR LF line ends.
QList<QByteArray> file_lines(const QByteArray& file)
{
    QList<QByteArray> lines = file.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
    }
    return lines;
}

// The signature must point to 64 readable bytes, which callers ensure by checking sizes first. A
// failed OpenSSL setup returns false, just like a signature that does not match.
bool ed25519_verify(const std::array<unsigned char, 32>& public_key, const QByteArray& message,
                    const unsigned char* signature)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing, and OpenSSL accepts it
    // only in the one-shot call below.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // Only 1 means verified. Errors can be negative, so a plain truth test would accept them.
    return EVP_DigestVerify(context.get(), signature, 64, reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<size_t>(message.size()))
           == 1;
}

QByteArray blake2b512(const QByteArray& data)
{
    QByteArray digest(64, '\0');
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), reinterpret_cast<unsigned char*>(digest.data()),
                   &length, EVP_blake2b512(), nullptr)
            != 1
        || length != 64) {
        throw UpdateError("BLAKE2b-512 is not available");
    }
    return digest;
}

}  // namespace

QString key_id_text(const std::array<unsigned char, 8>& key_id)
{
    QString text;
    // The id is stored low byte first, so it is printed from the last byte: 01 followed by seven
    // zero bytes reads 0000000000000001.
    for (int i = 7; i >= 0; --i) {
        text += QStringLiteral("%1").arg(key_id[static_cast<std::size_t>(i)], 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

MinisignPublicKey parse_minisign_public_key(const QString& base64_key_file)
{
    const auto file = decode_base64(base64_key_file.trimmed().toLatin1());
    if (!file) {
        throw UpdateError("the update public key is not base64 text");
    }
    const QList<QByteArray> lines = file_lines(*file);
    if (lines.size() < 2 || !lines[0].startsWith("untrusted comment: ")) {
        throw UpdateError("the update public key is not a minisign public key file");
    }
    const auto key_bytes = decode_base64(lines[1]);
    if (!key_bytes || static_cast<std::size_t>(key_bytes->size()) != PUBLIC_KEY_BYTES || !key_bytes->startsWith("Ed")) {
        throw UpdateError("the update public key is not an Ed25519 minisign key");
    }
    MinisignPublicKey key;
    std::copy_n(key_bytes->constData() + 2, 8, key.key_id.begin());
    std::copy_n(key_bytes->constData() + 10, 32, key.ed25519_key.begin());
    return key;
}

QByteArray verify_minisign_signature(const MinisignPublicKey& key, const QString& base64_signature_file,
                                     const QByteArray& data)
{
    const auto file = decode_base64(base64_signature_file.trimmed().toLatin1());
    if (!file) {
        throw UpdateError("the package signature is not base64 text");
    }
    const QList<QByteArray> lines = file_lines(*file);
    const QByteArray trusted_prefix = "trusted comment: ";
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature. The untrusted comment is covered by neither check below.
    if (lines.size() < 4 || !lines[0].startsWith("untrusted comment: ") || !lines[2].startsWith(trusted_prefix)) {
        throw UpdateError("the package signature is not a minisign signature file");
    }
    const auto signature = decode_base64(lines[1]);
    const auto global_signature = decode_base64(lines[3]);
    if (!signature || static_cast<std::size_t>(signature->size()) != SIGNATURE_BYTES || !global_signature
        || static_cast<std::size_t>(global_signature->size()) != GLOBAL_SIGNATURE_BYTES) {
        throw UpdateError("the package signature is malformed");
    }

    // The case of the second letter decides what was signed: "ED" means the BLAKE2b-512 digest of
    // the data, "Ed" the data itself.
    const bool prehashed = signature->startsWith("ED");
    if (!prehashed && !signature->startsWith("Ed")) {
        throw UpdateError("the package signature uses an unsupported algorithm");
    }
    std::array<unsigned char, 8> signer_id{};
    std::copy_n(signature->constData() + 2, 8, signer_id.begin());
    // The id only selects a clearer error for a wrong key; the proof is the Ed25519 check that
    // follows.
    if (signer_id != key.key_id) {
        throw UpdateError(("the package was signed with another key (key id " + key_id_text(signer_id)
                           + ", expected " + key_id_text(key.key_id) + ")")
                              .toStdString());
    }

    const auto* signature_bytes = reinterpret_cast<const unsigned char*>(signature->constData() + 10);
    if (!ed25519_verify(key.ed25519_key, prehashed ? blake2b512(data) : data, signature_bytes)) {
        throw UpdateError("the package signature does not verify");
    }
    const QByteArray trusted_comment = lines[2].mid(trusted_prefix.size());
    // The global signature covers the 64 signature bytes followed by the comment without its
    // prefix or line end. This ties the comment to this signature, so one taken from another
    // signature file fails.
    const QByteArray signed_comment = signature->mid(10) + trusted_comment;
    if (!ed25519_verify(key.ed25519_key, signed_comment,
                        reinterpret_cast<const unsigned char*>(global_signature->constData()))) {
        throw UpdateError("the signature's trusted comment does not verify");
    }
    return trusted_comment;
}

}  // namespace updater
