/*
 * Tests strict parsing of semantic versions and the order between parsed ones. The parser gives an
 * empty result for bad text, so a result has to be checked before it is compared.
 */
#include "updater/semantic_version.h"

#include <gtest/gtest.h>

namespace {

using updater::compare_precedence;
using updater::parse_semantic_version;

TEST(SemanticVersion, AcceptsOnlyStrictVersions)
{
    for (const char* valid : {"0.1.3", "1.0.0-alpha.1", "1.0.0+build.7", "1.0.0-rc.1+sha.5114f85", "10.20.30",
                              "1.0.0-0A.is.legal", "1.0.0-x-y-z.--"}) {
        EXPECT_TRUE(parse_semantic_version(valid)) << valid;
    }
    // A numeric pre-release part may not start with zero, so "-01" fails although "-0A" is legal.
    // The last entry is 2 to the power of 64, one more than an unsigned 64-bit number can hold.
    for (const char* invalid : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", "1.2.3-",
                                "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3+a_b", " 1.2.3", "1.2.3 ", "-1.2.3",
                                "1.2.x", "18446744073709551616.0.0"}) {
        EXPECT_FALSE(parse_semantic_version(invalid)) << invalid;
    }
}

TEST(SemanticVersion, PrecedenceFollowsTheSemverOrder)
{
    // Each entry is compared with its neighbour in both directions. Numbers compare by value, so
    // 0.9.0 comes before 0.10.0 and beta.2 before beta.11, and a number ranks below a word, as in
    // alpha.1 and alpha.beta.
    const char* ascending[] = {"0.1.3",        "0.1.4",          "0.2.0",        "0.9.0",        "0.10.0",
                               "1.0.0-alpha",  "1.0.0-alpha.1",  "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                               "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0",        "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const auto lower = parse_semantic_version(ascending[i]);
        const auto higher = parse_semantic_version(ascending[i + 1]);
        ASSERT_TRUE(lower && higher);
        EXPECT_LT(compare_precedence(*lower, *higher), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compare_precedence(*higher, *lower), 0) << ascending[i + 1] << " > " << ascending[i];
    }
    // Build metadata has no part in precedence, so versions that differ only there compare as
    // equal.
    EXPECT_EQ(compare_precedence(*parse_semantic_version("1.0.0+a"), *parse_semantic_version("1.0.0+b")), 0);
}

}  // namespace
