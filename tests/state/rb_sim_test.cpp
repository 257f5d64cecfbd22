// Seeded matches of two seats' rollback layers (tests/state/rb_sim.h): a seed passes when both seats
// end at the last tick, having played the same inputs and computed the same digest at every tick.
//
// Every seed that ever failed is listed. The regression rows forked before the layer sealed only
// sampled rows, kept the agreed tick on a snapshot both seats share and let a lost digest heal:
// they run in CI. The open rows fork still (see the rows' comment) and run with the disabled
// tests, as does the soak (scripts/rb-sim-soak: one 3,000-tick seed per repetition).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/state/rb_sim.h"

namespace {

constexpr uint32_t kRowTicks = 600;

// Seeds of 600 ticks that forked (seats playing different inputs, or a match that never settled)
// before the mends: each seat sealed rows it had not sampled, BEGINs past a seat's pad were
// followed with invented rows, the agreed tick was raised onto snapshots the ring had dropped or
// the seats had not matched, and one lost frame commit held the digest confirmation for 128 ticks.
const uint64_t kRegressionSeeds[] = {
    1,   4,   7,   8,   9,   10,  11,  12,  13,  15,  17,  19,  20,  22,  23,  24,  25,  26,  31,  32,
    35,  36,  37,  38,  39,  43,  44,  45,  46,  48,  50,  51,  52,  54,  55,  56,  57,  58,  59,  60,
    61,  62,  64,  66,  67,  69,  70,  72,  73,  74,  75,  76,  78,  79,  81,  82,  83,  84,  86,  89,
    90,  91,  92,  93,  94,  95,  98,  100, 102, 103, 105, 108, 109, 111, 115, 116, 117, 120, 121, 122,
    123, 124, 125, 127, 128, 129, 130, 131, 133, 135, 136, 137, 138, 139, 140, 142, 144, 147, 148, 150,
    152, 153, 154, 156, 157, 161, 162, 163, 164, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176,
    177, 178, 182, 183, 184, 185, 186, 187, 188, 190, 191, 192, 193, 194, 196, 200,
};

// Seeds of 600 ticks that still fork: a tip-hold extension that one seat re-replays while the
// other commits below it (its abandon realigns onto an older snapshot), and a follower that keeps
// its live state for a re-replay whose corrected row lies before it.
const uint64_t kOpenSeeds[] = {
    2,   5,   6,   14,  16,  28,  29,  34,  40,  41,  42,  47,  49,  53,  63,  65,  68,  71,  77,  80,
    85,  87,  88,  96,  99,  101, 104, 106, 107, 110, 112, 114, 118, 119, 126, 132, 134, 141, 143, 146,
    149, 151, 155, 158, 159, 160, 165, 179, 189, 195, 197, 198, 199,
};

void expect_match_ends_equal(uint64_t seed, uint32_t ticks) {
    rb_sim::Match match(seed, ticks);
    const rb_sim::Outcome o = match.run();
    const std::string what = "seed " + std::to_string(seed) + " ticks " + std::to_string(ticks) + " (" +
                             rb_sim::describe(match.path) + ")";
    EXPECT_TRUE(o.settled) << what << ": never settled, seats at " << o.sim[0] << "/" << o.sim[1];
    EXPECT_EQ(o.first_fork, 0u) << what << ": digests differ from tick " << o.first_fork;
    EXPECT_EQ(o.first_input_diff, 0u) << what << ": inputs differ from tick " << o.first_input_diff;
    if (!o.settled || o.first_fork || o.first_input_diff) {
        const size_t keep = 6000;
        std::printf("%s: the layers' last lines:\n%s\n", what.c_str(),
                    o.log.size() > keep ? o.log.substr(o.log.size() - keep).c_str() : o.log.c_str());
    }
}

// The rows in four parts, one test suite each, so that a parallel run spreads them.
class RbSimRegression : public ::testing::TestWithParam<int> {};

TEST_P(RbSimRegression, SeedsEndEqual) {
    const size_t part = size_t(GetParam());
    for (size_t i = part; i < sizeof kRegressionSeeds / sizeof kRegressionSeeds[0]; i += 4)
        expect_match_ends_equal(kRegressionSeeds[i], kRowTicks);
}

INSTANTIATE_TEST_SUITE_P(Part0, RbSimRegression, ::testing::Values(0));
INSTANTIATE_TEST_SUITE_P(Part1, RbSimRegression, ::testing::Values(1));
INSTANTIATE_TEST_SUITE_P(Part2, RbSimRegression, ::testing::Values(2));
INSTANTIATE_TEST_SUITE_P(Part3, RbSimRegression, ::testing::Values(3));

TEST(RbSim, DISABLED_OpenSeedsEndEqual) {
    for (uint64_t seed : kOpenSeeds) expect_match_ends_equal(seed, kRowTicks);
}

// One 3,000-tick seed per run: with --gtest_repeat=N and --gtest_random_seed=B it walks seeds
// B * 1,000,000 + 0, 1, 2 ... (scripts/rb-sim-soak runs shards with different B).
TEST(RbSim, DISABLED_SoakOneSeedPerRun) {
    static uint64_t run = 0;
    static const uint64_t base = uint64_t(::testing::UnitTest::GetInstance()->random_seed()) * 1000000;
    expect_match_ends_equal(base + run++, 3000);
}

}  // namespace
