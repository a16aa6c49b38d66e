/*
 * Tests the two halves of a staged rollout: reading the percentage out of the raw manifest text,
 * and deciding from a bucket number, that percentage and the declined version whether an update is
 * offered.
 */
#include "updater/rollout_gate.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using updater::passes_rollout_gate;
using updater::rollout_percentage;

TEST(RolloutGate, PercentageComesOnlyFromNonNegativeIntegers)
{
    // Whatever is not a plain non-negative integer counts as 100, and larger integers are capped
    // there, so 150 gives 100. The spelling matters, not the value: 30.0 and 3e1 equal 30 but
    // still give 100. An escaped key matches, the last of two duplicates wins, and nested keys or
    // text inside strings are ignored.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {R"({"rollout": 0})", 0},
        {R"({"rollout": 30})", 30},
        {R"({"rollout": 100})", 100},
        {R"({"rollout": 150})", 100},
        {R"({})", 100},
        {R"({"rollout": 30.5})", 100},
        {R"({"rollout": 30.0})", 100},
        {R"({"rollout": 3e1})", 100},
        {R"({"rollout": -5})", 100},
        {R"({"rollout": "30"})", 100},
        {R"({"rollout": true})", 100},
        {R"({"rollout": null})", 100},
        {R"({"rollout": [30]})", 100},
        {R"({"rollout": {"share": 30}})", 100},
        {R"({"rollout": 18446744073709551615})", 100},
        {R"({"rollout": 123456789012345678901234567890})", 100},
        {R"({"rollout": -0})", 100},
        {R"({ "rollout" :	42 , "version": "1.0.0"})", 42},
        {R"({"rollo\u0075t": 30})", 30},
        {R"({"platforms": {"rollout": 5, "x": ["rollout", 7]}, "notes": "\"rollout\": 9", "rollout": 30})", 30},
        {R"({"rollout": 5, "rollout": 60})", 60},
        {R"({"version": "1.0.0"})", 100},
    };
    for (const auto& [manifest, expected] : cases) {
        // Proves that the row is valid JSON, so a result of 100 comes from the field and not from
        // a broken manifest.
        ASSERT_TRUE(QJsonDocument::fromJson(manifest).isObject()) << manifest;
        EXPECT_EQ(rollout_percentage(QByteArray(manifest)), expected) << manifest;
    }
}

TEST(RolloutGate, OffersBelowThePercentageUnlessPostponed)
{
    struct Case {
        std::uint64_t bucket;
        std::uint64_t percentage;
        const char* declined;
        bool offered;
    };
    // The bucket must be strictly below the percentage: at 30, bucket 29 is in and bucket 30 is
    // out, and at 0 nobody is. Bucket 250 stays out even at 100.
    const Case cases[] = {
        {0, 30, "", true},
        {29, 30, "", true},
        {30, 30, "", false},
        {0, 0, "", false},
        {99, 100, "", true},
        {250, 100, "", false},
        {0, 100, "0.2.0", false},        // postponed in this run
        {0, 100, "0.1.9", true},         // a different version is offered
        {0, 100, "0.2.0+build", true},   // compared byte for byte
        {50, 30, "0.1.9", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(passes_rollout_gate(c.bucket, c.percentage, QStringLiteral("0.2.0"), QString::fromUtf8(c.declined)),
                  c.offered)
            << "bucket " << c.bucket << ", percentage " << c.percentage << ", declined [" << c.declined << "]";
    }
}

}  // namespace
