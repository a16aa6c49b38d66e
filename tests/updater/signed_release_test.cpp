/*
 * Tests the check that follows signature verification: whether the fields in the trusted comment
 * match the release on offer. Each row supplies a comment, an offered version and a running
 * version, while the target and the file name stay fixed. The result is the complete error text,
 * or an empty string when the release is accepted.
 */
#include "updater/signed_release.h"

#include "updater/update_error.h"

#include <gtest/gtest.h>

namespace {

using updater::check_signed_release;

std::string failure_of(const QByteArray& trusted_comment, const char* offered, const char* running)
{
    try {
        // The running version is dereferenced without a test, so a row must give one that parses.
        check_signed_release(trusted_comment,
                             {QString::fromLatin1(offered), QStringLiteral("windows-x86_64"), QStringLiteral("velmor.msi")},
                             *updater::parse_semantic_version(running));
        return {};
    } catch (const updater::UpdateError& error) {
        return error.what();
    }
}

// The manifest offers "velmor.msi" for windows-x86_64 as `offered`.
TEST(SignedRelease, OnlyTheOfferedNewerVersionForThisTargetAndFileNamedOncePasses)
{
    struct Case {
        QByteArray trusted_comment;
        const char* offered;
        const char* running;
        const char* failure;  // empty: accepted
    };
    // The trailing tab closes the target field, so a row can append "version:" and have it read as
    // a new field.
    const QByteArray here = "file:velmor.msi\ttarget:windows-x86_64\t";
    // Some rows break more than one rule, and their message shows which check comes first. Signed
    // 0.1.0 against offered 9.9.9 is also older than the running 0.1.3, yet the mismatch is
    // reported. "file:velmor version:0.2.0" has no target either, but the version is named as
    // missing: a space does not separate fields, so the whole text is one file field. A trailing
    // space belongs to the value, which makes "0.2.0 " differ from "0.2.0". A pre-release ranks
    // below its release, so 0.1.3-rc.1 is not newer than 0.1.3.
    const Case cases[] = {
        {"timestamp:1796000000\t" + here + "version:0.2.0", "0.2.0", "0.1.3", ""},
        {here + "version:1.0.0-rc.1+build.7", "1.0.0-rc.1+build.7", "0.1.3", ""},
        {"version:0.2.0\ttarget:windows-x86_64\tfile:velmor.msi", "0.2.0", "0.1.3", ""},  // order does not matter
        // Version: the manifest's text exactly, named once, newer than the running program.
        {"timestamp:1796000000\t" + here + "version:0.1.0", "9.9.9", "0.1.3",
         "the package is signed as version 0.1.0, not as the offered 9.9.9"},
        {here + "version:0.2.0+other", "0.2.0", "0.1.3",
         "the package is signed as version 0.2.0+other, not as the offered 0.2.0"},
        {here + "version:0.2.0 ", "0.2.0", "0.1.3", "the package is signed as version 0.2.0 , not as the offered 0.2.0"},
        {"timestamp:1796000000\tfile:velmor.msi\ttarget:windows-x86_64", "0.2.0", "0.1.3",
         "the package's signature names no version"},
        {"file:velmor version:0.2.0", "0.2.0", "0.1.3", "the package's signature names no version"},
        {here + "version:0.2.0\tversion:0.1.0", "0.2.0", "0.1.3", "the package's signature names more than one version"},
        {here + "version:0.1.3", "0.1.3", "0.1.3",
         "the package is signed as version 0.1.3, which is not newer than the running version"},
        {here + "version:0.1.3-rc.1", "0.1.3-rc.1", "0.1.3",
         "the package is signed as version 0.1.3-rc.1, which is not newer than the running version"},
        // Target: another system or processor, none, or two.
        {"file:velmor.msi\ttarget:linux-x86_64\tversion:0.2.0", "0.2.0", "0.1.3",
         "the package is signed for linux-x86_64, not for windows-x86_64"},
        {"file:velmor.msi\ttarget:windows-aarch64\tversion:0.2.0", "0.2.0", "0.1.3",
         "the package is signed for windows-aarch64, not for windows-x86_64"},
        {"file:velmor.msi\tversion:0.2.0", "0.2.0", "0.1.3", "the package's signature names no target"},
        {"file:velmor.msi\ttarget:windows-x86_64\ttarget:linux-x86_64\tversion:0.2.0", "0.2.0", "0.1.3",
         "the package's signature names more than one target"},
        // File: the name in the package's address, exactly.
        {"file:velmor-setup.msi\ttarget:windows-x86_64\tversion:0.2.0", "0.2.0", "0.1.3",
         "the package is signed as the file velmor-setup.msi, not as velmor.msi"},
        {"file:Velmor.msi\ttarget:windows-x86_64\tversion:0.2.0", "0.2.0", "0.1.3",
         "the package is signed as the file Velmor.msi, not as velmor.msi"},
        {"target:windows-x86_64\tversion:0.2.0", "0.2.0", "0.1.3", "the package's signature names no file name"},
    };
    for (const Case& c : cases) {
        // The whole message is compared, so rewording an error in the checked code means changing
        // these rows too.
        EXPECT_EQ(failure_of(c.trusted_comment, c.offered, c.running), c.failure) << c.trusted_comment.toStdString();
    }
}

}  // namespace
