#include "test_support.h"

#include "updater/minisign.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using updater_test::make_signing_key;
using updater_test::read_file;
using updater_test::run_program;
using updater_test::sign_file;
using updater_test::write_file;

// The script's keys and signatures are minisign's own formats: the minisign
// tool accepts them, and our verifier accepts what the tool signs with them.
TEST(SignScript, KeysAndSignaturesInteroperateWithTheMinisignTool)
{
    const auto key = make_signing_key();
    EXPECT_EQ(key->pubkey.size(), 152);
    EXPECT_EQ(QByteArray::fromBase64(key->pubkey.toLatin1()), read_file(key->public_key_path()));
    const updater::MinisignPublicKey public_key = updater::parse_minisign_public_key(key->pubkey);

    const QString package = key->dir.filePath(QStringLiteral("package.bin"));
    write_file(package, QByteArray(70'000, 'v') + "end");
    const QString minisign = QStringLiteral(VELMOR_TEST_MINISIGN);

    for (const QStringList& mode : {QStringList{}, QStringList{QStringLiteral("--legacy")}}) {
        const QString signature = sign_file(*key, package, mode);
        EXPECT_EQ(QByteArray::fromBase64(signature.toLatin1()), read_file(package + QStringLiteral(".minisig")));
        EXPECT_NO_THROW(updater::verify_minisign_signature(public_key, signature, read_file(package)));
        run_program(minisign, {QStringLiteral("-V"), QStringLiteral("-q"), QStringLiteral("-p"), key->public_key_path(),
                               QStringLiteral("-m"), package});
    }

    run_program(minisign, {QStringLiteral("-S"), QStringLiteral("-s"), key->secret_key_path(), QStringLiteral("-m"),
                           package, QStringLiteral("-t"), QStringLiteral("signed by the minisign tool")});
    const QString tool_signature = QString::fromLatin1(read_file(package + QStringLiteral(".minisig")).toBase64());
    EXPECT_NO_THROW(updater::verify_minisign_signature(public_key, tool_signature, read_file(package)));
}

}  // namespace
