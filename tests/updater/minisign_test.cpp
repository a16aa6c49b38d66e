/*
 * Checks public key parsing and signature verification against fixture files and against copies of
 * them altered in one place. Fixtures are read as raw bytes, changed by line or by byte, and then
 * encoded to base64 as a whole, because the parser and the verifier take a complete file as base64
 * text. Outcomes are turned into strings, so a table can check why a signature was refused and not
 * just that it was.
 */
#include "test_support.h"

#include "updater/minisign.h"
#include "updater/update_error.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

namespace {

using updater::MinisignPublicKey;
using updater::parse_minisign_public_key;
using updater::UpdateError;
using updater::verify_minisign_signature;
using updater_test::read_file;

// Fixtures in data/ were made with the minisign tool itself: a key pair (only
// the public half is kept), a package, and its prehashed and legacy signatures.
QByteArray fixture(const char* name) { return read_file(QStringLiteral(VELMOR_UPDATER_TEST_DATA "/") + QLatin1String(name)); }
// The encoding wraps a file whose signature or key line is base64 already, so those bytes end up
// encoded twice and a test has to undo both layers to reach them.
QString as_base64(const QByteArray& file) { return QString::fromLatin1(file.toBase64()); }

MinisignPublicKey fixture_key() { return parse_minisign_public_key(as_base64(fixture("minisign.pub"))); }

// Rebuilds a signature file after changing one of its four lines.
QByteArray with_line(const QByteArray& signature_file, int index, const std::function<QByteArray(QByteArray)>& change)
{
    // The index must exist in the file. The tests use 1 for the signature, 2 for the trusted
    // comment and 3 for the global signature. A final newline splits into an empty last element,
    // so the join puts it back and only the chosen line differs.
    QList<QByteArray> lines = signature_file.split('\n');
    lines[index] = change(lines[index]);
    return lines.join('\n');
}

QByteArray with_signature_bytes(const QByteArray& signature_file, const std::function<void(QByteArray&)>& change)
{
    // The changed bytes are encoded again, so the line stays valid base64 and the verifier judges
    // its content instead of stopping at the decoding.
    return with_line(signature_file, 1, [&](QByteArray line) {
        QByteArray bytes = QByteArray::fromBase64(line);
        change(bytes);
        return bytes.toBase64();
    });
}

std::string failure_of(const std::function<void()>& action)
{
    // Another exception type is not caught here and fails the running test, so a refusal counts
    // only when it comes as an UpdateError.
    try {
        action();
    } catch (const UpdateError& error) {
        return error.what();
    }
    // No expected message starts with this text, so a signature that is wrongly accepted cannot
    // match a row of the table.
    return "(accepted)";
}

TEST(Minisign, VerifiesSignaturesMadeByTheMinisignTool)
{
    const QByteArray package = fixture("package.bin");
    EXPECT_NO_THROW(verify_minisign_signature(fixture_key(), as_base64(fixture("package.bin.prehashed.minisig")), package));
    EXPECT_NO_THROW(verify_minisign_signature(fixture_key(), as_base64(fixture("package.bin.legacy.minisig")), package));
}

TEST(Minisign, RejectsEveryAlteredOrForeignSignature)
{
    const QByteArray package = fixture("package.bin");
    const QByteArray prehashed = fixture("package.bin.prehashed.minisig");
    const QByteArray legacy = fixture("package.bin.legacy.minisig");
    QByteArray altered_package = package;
    // Flips the lowest bit of one byte and keeps the length, so only the content can give the
    // change away. The write detaches the copy, and `package` keeps its bytes.
    altered_package[100] = static_cast<char>(altered_package[100] ^ 1);

    // The other key's Ed25519 key under this key's id: the id check passes, the math does not.
    MinisignPublicKey impostor = parse_minisign_public_key(as_base64(fixture("other-key.pub")));
    impostor.key_id = fixture_key().key_id;

    // `expected` is the start of the message, and `name` only labels a failing row.
    struct Case {
        const char* name;
        MinisignPublicKey key;
        QByteArray signature_file;
        QByteArray data;
        const char* expected;
    };
    // Several rows differ in one byte. Byte 1 is the second letter of the algorithm: 'd' turns the
    // prehashed mark "ED" into the legacy "Ed", so the verifier checks the package itself instead
    // of its hash and the signature fails, while 'X' names no known form. The global signature
    // covers the signature and the trusted comment together, so one borrowed from the legacy file
    // does not fit.
    const Case cases[] = {
        {"package changed", fixture_key(), prehashed, altered_package, "the package signature does not verify"},
        {"legacy, package changed", fixture_key(), legacy, altered_package, "the package signature does not verify"},
        {"package truncated", fixture_key(), prehashed, package.left(1500), "the package signature does not verify"},
        {"trusted comment changed", fixture_key(),
         with_line(prehashed, 2, [](QByteArray line) { return line + " (edited)"; }), package,
         "the signature's trusted comment does not verify"},
        {"global signature of the other form", fixture_key(),
         with_line(prehashed, 3, [&](QByteArray) { return legacy.split('\n')[3]; }), package,
         "the signature's trusted comment does not verify"},
        {"signed with another key", parse_minisign_public_key(as_base64(fixture("other-key.pub"))), prehashed, package,
         "the package was signed with another key"},
        {"same key id, other key", impostor, prehashed, package, "the package signature does not verify"},
        {"prehashed flag dropped", fixture_key(), with_signature_bytes(prehashed, [](QByteArray& b) { b[1] = 'd'; }),
         package, "the package signature does not verify"},
        {"unknown algorithm", fixture_key(), with_signature_bytes(prehashed, [](QByteArray& b) { b[1] = 'X'; }), package,
         "the package signature uses an unsupported algorithm"},
        {"signature cut short", fixture_key(), with_signature_bytes(prehashed, [](QByteArray& b) { b.chop(1); }),
         package, "the package signature is malformed"},
        {"no trusted comment", fixture_key(), prehashed.split('\n').mid(0, 2).join('\n'), package,
         "the package signature is not a minisign signature file"},
    };
    for (const Case& c : cases) {
        const std::string failure =
            failure_of([&] { verify_minisign_signature(c.key, as_base64(c.signature_file), c.data); });
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test: a message may go on with details after the expected words.
        EXPECT_EQ(failure.rfind(c.expected, 0), 0u) << c.name << ": " << failure;
    }
    // The space and the exclamation mark lie outside the base64 alphabet, so this is refused
    // before the file's lines are looked at.
    EXPECT_EQ(failure_of([&] { verify_minisign_signature(fixture_key(), QStringLiteral("not base64!"), package); }),
              "the package signature is not base64 text");
}

TEST(Minisign, ParsesTheConfiguredKeyAndRefusesMalformedKeys)
{
    const QByteArray config = read_file(QStringLiteral(VELMOR_UPDATER_TEST_DATA "/../../../config/updater.json"));
    // A missing file, broken JSON or an absent setting ends here as an empty string, which the
    // size check below reports.
    const QString configured = QJsonDocument::fromJson(config).object().value(QLatin1String("pubkey")).toString();
    // 152 characters are 38 groups of four, which decode to 112 to 114 bytes: the comment line and
    // the key line together.
    EXPECT_EQ(configured.size(), 152);
    EXPECT_NO_THROW(parse_minisign_public_key(configured));

    const QByteArray good = fixture("minisign.pub");
    const QByteArray key_line = good.split('\n')[1];
    // The 40 characters kept of the cut key still decode without error, but to 30 bytes, fewer
    // than the 42 of a minisign key (2 for the algorithm, 8 for the id, 32 for the key).
    const QByteArray malformed[] = {
        "",
        key_line,                                                          // no comment line
        "untrusted comment: x\n" + key_line.left(40) + "\n",               // key cut short
        "untrusted comment: x\n" + QByteArray("Xd").toBase64() + "\n",     // not an Ed25519 key
        "comment: x\n" + key_line + "\n",                                  // not an untrusted comment
    };
    for (const QByteArray& file : malformed) {
        EXPECT_THROW(parse_minisign_public_key(as_base64(file)), UpdateError) << file.toStdString();
    }
    EXPECT_THROW(parse_minisign_public_key(QStringLiteral("%%%")), UpdateError);
}

}  // namespace
