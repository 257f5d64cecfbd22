// Seeded matches of two seats' rollback layers (tests/state/rb_sim.h): a seed passes when both seats
// end at the last tick, having played the same inputs and computed the same digest at every tick,
// and neither asked for a fork heal (no fault is injected).
//
// Every seed that ever failed is listed. The regression rows forked before the layer sealed only
// sampled rows, kept the agreed tick on a snapshot both seats share and let a lost digest heal,
// and before the session resent and took inputs lost below the peer's newest; the soak's rows
// forked at 3,000 ticks. All run in CI; the soak (scripts/rb-sim-soak: one 3,000-tick seed per
// repetition) runs with the disabled tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/state/rb_sim.h"

namespace {

constexpr uint32_t kRowTicks = 600;

// Seeds of 600 ticks that forked (seats playing different inputs, or a match that never settled)
// before the mends: each seat sealed rows it had not sampled, BEGINs past a seat's pad were
// followed with invented rows, the agreed tick was raised onto snapshots the ring had dropped or
// the seats had not matched, one lost frame commit held the digest confirmation for 128 ticks, an
// empty re-replay ran its tip tick twice, a re-replay reloaded the pinned tip past its corrected
// row, a verified tip extension was abandoned on the peer's commit of it, a NACK's frontier named
// a snapshot its seat was about to drop (or an earlier RESOLVED outlived the peer's realignment),
// the tip hold listed interval snapshots as dense ones and dropped them, a full ring evicted the
// interval snapshots the other seat still held before its own dense ones, a follower whose
// loaded episode the leader aborted played on from the live tick over the load's state, the
// session acknowledged the highest input it held (so one lost below it, in a partition or on a
// long path, was never resent nor taken), and an episode whose load a queued realign had withdrawn
// took the realign's place and played on over the live state from the realign's tick.
const uint64_t kRegressionSeeds[] = {
    1,   2,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  19,  20,  22,  23,
    24,  25,  26,  28,  29,  31,  32,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,
    47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  65,  66,
    67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,
    87,  88,  89,  90,  91,  92,  93,  94,  95,  96,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107,
    108, 109, 110, 111, 112, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128,
    129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 146, 147, 148, 149,
    150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 169,
    170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191,
    192, 193, 194, 195, 196, 197, 198, 199, 200,
};

void expect_match_ends_equal(uint64_t seed, uint32_t ticks) {
    rb_sim::Match match(seed, ticks);
    const rb_sim::Outcome o = match.run();
    const std::string what = "seed " + std::to_string(seed) + " ticks " + std::to_string(ticks) + " (" +
                             rb_sim::describe(match.path) + ")";
    EXPECT_TRUE(o.settled) << what << ": never settled, seats at " << o.sim[0] << "/" << o.sim[1];
    EXPECT_EQ(o.first_fork, 0u) << what << ": digests differ from tick " << o.first_fork;
    EXPECT_EQ(o.first_input_diff, 0u) << what << ": inputs differ from tick " << o.first_input_diff;
    EXPECT_EQ(o.heals, 0u) << what << ": " << o.heals << " fork heals asked for with no fault injected";
    if (!o.settled || o.first_fork || o.first_input_diff || o.heals) {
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

// Soak seeds of 3,000 ticks that forked (their 600-tick forms never did): on short paths (one-way
// 15-29 ms) with 7-8 % loss. In 1000318 both seats' commits of tick 0 were lost and the front end
// ran on past the boot gate, so neither confirmation ever started, the agreed tick stayed 0 and
// the first mispredict asked for a fork heal. In 1000089 a light follower's baselines were all
// lost in a partition while it replayed and verified at once; it sent no more, and the leader
// waited out its handshake budget. In 4000070 a verifying follower re-replayed its own rows again
// at the leader's word after its own re-replay had dropped every snapshot in reach, aborted an
// episode the leader committed, and left the leader's agreed tick where only it held a snapshot.
// In 2000160 a ring full of interval snapshots far behind the tip had evicted the dense ones near
// it, so one seat committed its tip hold at a tick it held no snapshot of while the other made it
// its agreed tick and refused every load below (4000240 too). In 2000196 the seats committed a
// tip hold apart, one at the tip and one re-replaying below it, and the one at the tip refused
// every load below its agreed tick, which the other held no snapshot of. 1000068 and 2000230
// forked once the front end kept the boot gate but before the layer's mends of the other three.
// In 11000314 (one-way 70/48 ms, 8 % loss) every copy of a leader's ABORT was lost; the follower
// followed the episode's BEGIN afterwards, loaded its snapshot, waited out its handshake and
// aborted, and played the live ticks on top of the load's state.
const uint64_t kSoakRegressionSeeds[] = {1000068, 1000089, 1000318, 2000160, 2000196,
                                         2000230, 4000070, 4000240, 11000314};

// In two parts, as the rows above.
class RbSimSoakRegression : public ::testing::TestWithParam<int> {};

TEST_P(RbSimSoakRegression, SeedsEndEqual) {
    for (size_t i = size_t(GetParam()); i < sizeof kSoakRegressionSeeds / sizeof kSoakRegressionSeeds[0]; i += 2)
        expect_match_ends_equal(kSoakRegressionSeeds[i], 3000);
}

INSTANTIATE_TEST_SUITE_P(Soak0, RbSimSoakRegression, ::testing::Values(0));
INSTANTIATE_TEST_SUITE_P(Soak1, RbSimSoakRegression, ::testing::Values(1));

// One 3,000-tick seed per run: with --gtest_repeat=N and --gtest_random_seed=B it walks seeds
// B * 1,000,000 + 0, 1, 2 ... (scripts/rb-sim-soak runs shards with different B).
TEST(RbSim, DISABLED_SoakOneSeedPerRun) {
    static uint64_t run = 0;
    static const uint64_t base = uint64_t(::testing::UnitTest::GetInstance()->random_seed()) * 1000000;
    expect_match_ends_equal(base + run++, 3000);
}

}  // namespace
