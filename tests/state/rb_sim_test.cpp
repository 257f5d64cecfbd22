// Seeded matches of two seats' rollback layers (tests/state/rb_sim.h): every seed ends with both
// seats at the last tick, having played the same inputs and computed the same digest at every
// tick. The regression rows are seeds that once forked; the sweep runs a range of fresh seeds.
// The soak (scripts/rb-sim-soak) runs the disabled test once per seed, thousands of times.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/state/rb_sim.h"

namespace {

struct SeedRow {
    uint64_t seed;
    uint32_t ticks;
};

// Seeds that forked before the layer's invariants held, with what they showed.
const SeedRow kRegressions[] = {
    {0, 0},
};

void expect_match_ends_equal(uint64_t seed, uint32_t ticks) {
    rb_sim::Match match(seed, ticks);
    const rb_sim::Outcome o = match.run();
    const std::string what = "seed " + std::to_string(seed) + " ticks " + std::to_string(ticks) + " (" +
                             rb_sim::describe(match.path) + ")";
    const bool ok = o.settled && o.sim[0] == ticks && o.sim[1] == ticks && !o.first_fork && !o.first_input_diff;
    EXPECT_TRUE(o.settled) << what << ": never settled, seats at " << o.sim[0] << "/" << o.sim[1];
    EXPECT_EQ(o.first_fork, 0u) << what << ": digests differ from tick " << o.first_fork;
    EXPECT_EQ(o.first_input_diff, 0u) << what << ": inputs differ from tick " << o.first_input_diff;
    if (!ok) {
        const size_t keep = 6000;
        std::printf("%s: the layers' last lines:\n%s\n", what.c_str(),
                    o.log.size() > keep ? o.log.substr(o.log.size() - keep).c_str() : o.log.c_str());
    }
}

TEST(RbSim, RegressionSeedsEndEqual) {
    for (const SeedRow& row : kRegressions)
        if (row.ticks) expect_match_ends_equal(row.seed, row.ticks);
}

TEST(RbSim, SweepOfSeedsEndsEqual) {
    for (uint64_t seed = 1; seed <= 200; ++seed) expect_match_ends_equal(seed, 600);
}

// One seed per run: --gtest_repeat=N walks seeds 100000, 100001, ... (scripts/rb-sim-soak).
TEST(RbSim, DISABLED_SoakOneSeedPerRun) {
    static uint64_t next_seed = 100000;
    expect_match_ends_equal(next_seed++, 3000);
}

}  // namespace
