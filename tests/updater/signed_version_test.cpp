/*
 * Tests the check that looks at the version field alone: the signed version must be named once,
 * equal the offered text and be newer than the running program. The comments here may lack a
 * target, and the file field plays no part in the result.
 */
#include "updater/signed_version.h"

#include "updater/update_error.h"

#include <gtest/gtest.h>

namespace {

using updater::check_signed_version;

std::string failure_of(const QByteArray& trusted_comment, const QString& offered, const char* running)
{
    try {
        // The offered version goes in as text and the running one as a parsed value, because the
        // first is matched by its characters and the second by precedence.
        check_signed_version(trusted_comment, offered, *updater::parse_semantic_version(running));
        return {};
    } catch (const updater::UpdateError& error) {
        return error.what();
    }
}

TEST(SignedVersion, OnlyTheOfferedNewerVersionNamedOncePasses)
{
    // `running` must be a valid version, since the helper dereferences the parsed result without
    // testing it.
    struct Case {
        QByteArray trusted_comment;
        const char* offered;
        const char* running;
        const char* failure;  // empty: accepted
    };
    // A name such as "velmor-0.2.0" in the file field does not stand in for a version field. Two
    // version fields are refused even though the first matches the offer, so neither is picked
    // over the other. Running 0.1.3 against a signed 0.1.3 fails because equal is not newer.
    const Case cases[] = {
        {"timestamp:1796000000\tfile:velmor-0.2.0\tversion:0.2.0", "0.2.0", "0.1.3", ""},
        {"version:1.0.0-rc.1+build.7", "1.0.0-rc.1+build.7", "0.1.3", ""},
        {"timestamp:1796000000\tfile:velmor-0.1.0\tversion:0.1.0", "9.9.9", "0.1.3",
         "the package is signed as version 0.1.0, not as the offered 9.9.9"},
        // Equal precedence is not enough: the text must be the manifest's.
        {"version:0.2.0+other", "0.2.0", "0.1.3", "the package is signed as version 0.2.0+other, not as the offered 0.2.0"},
        {"version:0.2.0 ", "0.2.0", "0.1.3", "the package is signed as version 0.2.0 , not as the offered 0.2.0"},
        {"timestamp:1796000000\tfile:velmor-0.2.0", "0.2.0", "0.1.3", "the package's signature names no version"},
        {"file:velmor version:0.2.0", "0.2.0", "0.1.3", "the package's signature names no version"},
        {"version:0.2.0\tversion:0.1.0", "0.2.0", "0.1.3", "the package's signature names more than one version"},
        {"version:0.1.3", "0.1.3", "0.1.3",
         "the package is signed as version 0.1.3, which is not newer than the running version"},
        {"version:0.1.3-rc.1", "0.1.3-rc.1", "0.1.3",
         "the package is signed as version 0.1.3-rc.1, which is not newer than the running version"},
    };
    for (const Case& c : cases) {
        // An accepted row yields an empty string, so a wrongly accepted one shows up as a missing
        // message.
        EXPECT_EQ(failure_of(c.trusted_comment, QString::fromLatin1(c.offered), c.running), c.failure)
            << c.trusted_comment.toStdString();
    }
}

}  // namespace
