// Seeded matches lose nothing for good, as the session does not: an input lost for longer than
// the session's window of newest ticks still reaches every other seat (the bundle reaches back to
// the first hole any other seat's acknowledgement names; around the hub a guest's comes handed
// on), and a lost frame commit goes again, the one the other seat's confirmation waits for even
// when this seat holds both digests of its tick and they differ. Without the first, the seat that missed an input ran on its
// guess for good and the seats' inputs parted there; without the second, a commit lost at a fork
// held the host's confirmation below it, where it never saw the fork and never repaired it (the
// soak's seed 122000100 below shows that one).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/state/rb_sim_seats.h"
#include "tests/state/rb_sim_seats_seeds.h"

namespace {

// Seat 1's inputs of these ticks (more than the window) go missing.
constexpr uint32_t kLostFrom = 200, kLostTo = 240;

bool holds(const rb_sim::SeatsMatch& match, int at, int32_t seat, uint32_t tick) {
    return match.net.peer[at].session.pads.count({seat, np_sched_wire_for_sim(tick)}) != 0;
}

// Where seat 1's inputs go missing: the seats, a fault and a bottleneck or not, and the hop
// (around the hub, from guest 1 to the hub, which then hands on nothing, or from the hub to guest
// 2 only, whose acknowledgement alone names the hole).
struct LostLeg {
    rb_sim::SeatsOptions options;
    int from, to;
};

// Every copy of seat 1's inputs of a run of ticks goes missing on one hop for two simulated
// seconds from the first, while seat 1 plays on well past the window: every seat still gets them,
// and the match ends equal.
TEST(RbSimSeatsResend, AnInputLostForSecondsStillReachesEverySeat) {
    const LostLeg legs[] = {
        {{2, false, false}, 1, 0}, {{2, true, true}, 1, 0}, {{3, false, false}, 1, 0},
        {{3, false, false}, 0, 2}, {{3, true, false}, 0, 2},
    };
    for (const LostLeg& leg : legs) {
        rb_sim::SeatsMatch match(3, 600, leg.options);
        uint64_t first_ms = 0;
        uint32_t lost = 0;
        match.lose = [&](int from, const rb_two_peers::InFlight& m, uint64_t now) {
            if (from != leg.from || m.to != leg.to || m.kind != rb_two_peers::INPUT || m.seat != 1 ||
                m.tick < kLostFrom || m.tick > kLostTo)
                return false;
            if (!first_ms) first_ms = now;
            if (now - first_ms > 2000) return false;
            ++lost;
            return true;
        };
        const rb_sim::SeatsOutcome o = match.run();
        const std::string what = match.describe_paths() + ", lost " + std::to_string(leg.from) + "->" +
                                 std::to_string(leg.to) + ": " + rb_sim::describe(o);
        EXPECT_GT(lost, 0u) << what;
        for (int at = 0; at < leg.options.seats; ++at)
            for (uint32_t t = kLostFrom; t <= kLostTo && at != 1; ++t)
                EXPECT_TRUE(holds(match, at, 1, t)) << "seat " << at << " tick " << t << ": " << what;
        EXPECT_EQ(rb_sim::verdict(o), "") << what;
    }
}

// A match is not over while a correction is in flight: seat 1's inputs of its last ticks (fewer
// than the prediction reaches past) go missing for a while, the other seats run to the end on
// their guesses, and the match settles only once every seat holds them and replayed what they
// corrected. Settled at the end of the ticks, the soak's seed 1224000008 (three seats behind
// 1 Mbit/s) "failed" with inputs apart from tick 2995 that were still on their way.
TEST(RbSimSeatsResend, AMatchSettlesOnlyOnceEverySeatHoldsTheLastTicksInputs) {
    constexpr uint32_t kTicks = 600, kLastFrom = kTicks - 10;
    const rb_sim::SeatsOptions seats[] = {{2, false, false}, {3, false, false}, {3, true, false}};
    for (const rb_sim::SeatsOptions& options : seats) {
        rb_sim::SeatsMatch match(5, kTicks, options);
        uint64_t first_ms = 0;
        uint32_t lost = 0;
        match.lose = [&](int from, const rb_two_peers::InFlight& m, uint64_t now) {
            if (from != 1 || m.kind != rb_two_peers::INPUT || m.seat != 1 || m.tick < kLastFrom) return false;
            if (!first_ms) first_ms = now;
            if (now - first_ms > 1500) return false;
            ++lost;
            return true;
        };
        const rb_sim::SeatsOutcome o = match.run();
        const std::string what = match.describe_paths() + ": " + rb_sim::describe(o);
        EXPECT_GT(lost, 0u) << what;
        for (int at = 0; at < options.seats; ++at)
            for (uint32_t t = kLastFrom; t < kTicks && at != 1; ++t)
                EXPECT_TRUE(holds(match, at, 1, t)) << "seat " << at << " tick " << t << ": " << what;
        EXPECT_EQ(rb_sim::verdict(o), "") << what;
    }
}

// The soak's seeds that failed so: each a 3,000-tick match.
struct SoakRow {
    const char* kind;
    rb_sim::SeatsOptions options;
    uint64_t seed;
};

// Every `parts`-th row from `part`: the rows run as a few CI tests side by side, not one long one.
std::vector<SoakRow> soak_rows(size_t part, size_t parts) {
    std::vector<SoakRow> rows;
    for (const uint64_t seed : rb_sim_seeds::kTwoSeatsFaultSoakRows) rows.push_back({"TwoSeatsFault", {2, false, true}, seed});
    for (const uint64_t seed : rb_sim_seeds::kTwoSeatsFaultBottleneckSoakRows)
        rows.push_back({"TwoSeatsFaultBottleneck", {2, true, true}, seed});
    for (const uint64_t seed : rb_sim_seeds::kThreeSeatsSoakRows) rows.push_back({"ThreeSeats", {3, false, false}, seed});
    for (const uint64_t seed : rb_sim_seeds::kThreeSeatsFaultSoakRows) rows.push_back({"ThreeSeatsFault", {3, false, true}, seed});
    std::vector<SoakRow> mine;
    for (size_t i = part; i < rows.size(); i += parts) mine.push_back(rows[i]);
    return mine;
}

std::string soak_row_name(const ::testing::TestParamInfo<SoakRow>& info) {
    return std::string(info.param.kind) + "_" + std::to_string(info.param.seed);
}

class RbSimSeatsSoakRows : public ::testing::TestWithParam<SoakRow> {};

TEST_P(RbSimSeatsSoakRows, Passes) {
    const SoakRow& row = GetParam();
    rb_sim::SeatsMatch match(row.seed, 3000, row.options);
    const rb_sim::SeatsOutcome o = match.run();
    EXPECT_EQ(rb_sim::verdict(o), "") << match.describe_paths() << ": " << rb_sim::describe(o);
}

INSTANTIATE_TEST_SUITE_P(Seeds0, RbSimSeatsSoakRows, ::testing::ValuesIn(soak_rows(0, 4)), soak_row_name);
INSTANTIATE_TEST_SUITE_P(Seeds1, RbSimSeatsSoakRows, ::testing::ValuesIn(soak_rows(1, 4)), soak_row_name);
INSTANTIATE_TEST_SUITE_P(Seeds2, RbSimSeatsSoakRows, ::testing::ValuesIn(soak_rows(2, 4)), soak_row_name);
INSTANTIATE_TEST_SUITE_P(Seeds3, RbSimSeatsSoakRows, ::testing::ValuesIn(soak_rows(3, 4)), soak_row_name);

}  // namespace
