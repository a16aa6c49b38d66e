/*
 * Runs the signing script as a separate process and checks its output against both the minisign
 * tool and the program's own verifier, then checks that it refuses incomplete or conflicting
 * arguments. Each test makes a new key pair in a temporary folder and puts the package there too.
 * Signatures are written next to the package as ".minisig", so a new one replaces the last.
 */
#include "test_support.h"

#include "updater/minisign.h"
#include "updater/release_manifest.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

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
    // What key generation prints must be the base64 of the public key file it wrote, since the
    // printed text is what goes into the settings.
    EXPECT_EQ(QByteArray::fromBase64(key->pubkey.toLatin1()), read_file(key->public_key_path()));
    const updater::MinisignPublicKey public_key = updater::parse_minisign_public_key(key->pubkey);

    const QString package = key->dir.filePath(QStringLiteral("package.bin"));
    write_file(package, QByteArray(70'000, 'v') + "end");
    const QString minisign = QStringLiteral(VELMOR_TEST_MINISIGN);

    // The first round uses the script's default form and the second the legacy one. Both write the
    // same signature file, so a round has to finish its checks before the next one signs.
    for (const QStringList& mode : {QStringList{}, QStringList{QStringLiteral("--legacy")}}) {
        const QString signature = sign_file(*key, package, QStringLiteral("1.4.0"), mode);
        EXPECT_EQ(QByteArray::fromBase64(signature.toLatin1()), read_file(package + QStringLiteral(".minisig")));
        // The signed trusted comment ends with the file, the target and the release's version.
        const QByteArray trusted_comment = updater::verify_minisign_signature(public_key, signature, read_file(package));
        // The anchors make the pattern cover the whole comment, so an additional field at either
        // end fails too. The target is escaped because it is inserted as literal text.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^timestamp:\\d+\tfile:package\\.bin\ttarget:")
                                       + QRegularExpression::escape(updater::default_update_target())
                                       + QStringLiteral("\tversion:1\\.4\\.0$"))
                        .match(QString::fromLatin1(trusted_comment))
                        .hasMatch())
            << trusted_comment.toStdString();
        // With no signature path given, the tool looks for the package name plus ".minisig", the
        // file the script has just written. A refusal shows as a non-zero exit, which run_program
        // reports.
        run_program(minisign, {QStringLiteral("-V"), QStringLiteral("-q"), QStringLiteral("-p"), key->public_key_path(),
                               QStringLiteral("-m"), package});
    }

    // Now the other direction: the tool signs with the script's secret key and replaces the
    // signature file, which is therefore read again afterwards.
    run_program(minisign, {QStringLiteral("-S"), QStringLiteral("-s"), key->secret_key_path(), QStringLiteral("-m"),
                           package, QStringLiteral("-t"), QStringLiteral("signed by the minisign tool")});
    const QString tool_signature = QString::fromLatin1(read_file(package + QStringLiteral(".minisig")).toBase64());
    // This trusted comment names no version or target and still passes, because
    // verify_minisign_signature checks the signatures and leaves the fields to its caller.
    EXPECT_NO_THROW(updater::verify_minisign_signature(public_key, tool_signature, read_file(package)));
}

// Every signature names a release version and a target, and only the script writes them and the file name.
TEST(SignScript, RefusesToSignWithoutAVersionAndTargetOrWithFieldsOfItsOwn)
{
    const auto key = make_signing_key();
    const QString package = key->dir.filePath(QStringLiteral("package.bin"));
    write_file(package, "content");
    // These four arguments start each command, and the trace below skips exactly that many to show
    // what differs.
    const QStringList sign{QStringLiteral(VELMOR_SIGN_UPDATE_SCRIPT), QStringLiteral("sign"), QStringLiteral("--key"),
                           key->secret_key_path()};
    const QStringList version{QStringLiteral("--version"), QStringLiteral("1.4.0")};
    const QStringList target{QStringLiteral("--target"), QStringLiteral("windows-x86_64")};
    // The tab inside the text matters: it separates fields, so what follows it would read as a
    // field of its own in the signed comment.
    const auto comment = [](const char* text) { return QStringList{QStringLiteral("--trusted-comment"), QLatin1String(text)}; };
    // The rows leave out the version, shorten it to "1.4", leave out the target, give it without a
    // processor, and then try to add a version, a target and a file name through the comment.
    const QStringList refused[] = {
        sign + target + QStringList{package},
        sign + target + QStringList{QStringLiteral("--version"), QStringLiteral("1.4"), package},
        sign + version + QStringList{package},
        sign + version + QStringList{QStringLiteral("--target"), QStringLiteral("windows"), package},
        sign + version + target + comment("release\tversion:9.9.9") + QStringList{package},
        sign + version + target + comment("release\ttarget:linux-x86_64") + QStringList{package},
        sign + version + target + comment("release\tfile:other.msi") + QStringList{package},
    };
    for (const QStringList& arguments : refused) {
        SCOPED_TRACE(arguments.mid(4).join(u' ').toStdString());
        QProcess process;
        // Started directly, because run_program treats a non-zero exit as a test failure and here
        // that exit is the wanted result.
        process.start(QStringLiteral(VELMOR_TEST_PYTHON3), arguments);
        // The wait also fails when the interpreter cannot be started, so a missing program is not
        // mistaken for a refusal.
        ASSERT_TRUE(process.waitForFinished(30'000));
        EXPECT_NE(process.exitCode(), 0);
        // The rows share one package path, so a signature left behind by one would make the later
        // rows fail as well.
        EXPECT_FALSE(QFile::exists(package + QStringLiteral(".minisig")));
    }
}

}  // namespace
