/*
 * Tests the random draw through its hash function, its upper bound and the absence of repeats,
 * within one thread and across two.
 */
#include "updater/random_below.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <thread>

namespace {

using updater::random_below;

TEST(RandomBelow, SipHash13MatchesAKnownAnswer)
{
    // SipHash-1-3 of the empty message under the all-zero key, as published
    // with an independent implementation.
    EXPECT_EQ(updater::siphash13_of_empty(0, 0), 0xd1fba762150c532cULL);
}

TEST(RandomBelow, StaysBelowTheBound)
{
    // The bound is exclusive, so for 1 the only permitted result is 0.
    for (std::uint64_t n : {1ULL, 2ULL, 100ULL, 3600ULL}) {
        for (int i = 0; i < 200; ++i) {
            EXPECT_LT(random_below(n), n);
        }
    }
}

TEST(RandomBelow, EveryDrawUsesANewKeyAndThreadsHaveTheirOwn)
{
    constexpr std::uint64_t everything = std::numeric_limits<std::uint64_t>::max();
    std::set<std::uint64_t> draws;
    for (int i = 0; i < 50; ++i) {
        draws.insert(random_below(everything));
    }
    // Joining at once keeps the two threads from using the set at the same time. With a range this
    // wide a chance repeat is negligible, so fewer than 100 values would mean repeated keys.
    std::thread([&] {
        for (int i = 0; i < 50; ++i) {
            draws.insert(random_below(everything));
        }
    }).join();
    EXPECT_EQ(draws.size(), 100u);
}

}  // namespace
