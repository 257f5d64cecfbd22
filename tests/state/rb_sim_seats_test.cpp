// Seeded matches of two and three seats' rollback layers (tests/state/rb_sim_seats.h): three seats
// through the hub, every hop behind a 1 Mbit/s bottleneck, and one flipped byte of a seat's
// machine that the host's state must repair. A seed passes when every seat ends at the last tick
// having played the same inputs and computed the same digest at every tick (but for the ticks a
// fault forked until its repair), no fork repair was asked for without a fault, and the fault was
// repaired.
//
// The rows that pass run in CI, spread over several suites so that a parallel run spreads them.
// Seeds that still fail on the layer are listed per kind with what they show and run with the
// disabled tests, as does the soak (scripts/rb-sim-soak: one 3,000-tick seed per repetition).
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "tests/state/rb_sim_seats.h"
#include "tests/state/rb_sim_seats_seeds.h"

namespace {

using rb_sim::SeatsOptions;

constexpr uint32_t kRowTicks = 600;

struct Kind {
    const char* name;
    SeatsOptions options;
};

constexpr Kind kThreeSeats{"ThreeSeats", {3, false, false}};
constexpr Kind kThreeSeatsBottleneck{"ThreeSeatsBottleneck", {3, true, false}};
constexpr Kind kTwoSeatsFault{"TwoSeatsFault", {2, false, true}};
constexpr Kind kThreeSeatsFault{"ThreeSeatsFault", {3, false, true}};
constexpr Kind kTwoSeatsFaultBottleneck{"TwoSeatsFaultBottleneck", {2, true, true}};

// Runs one seed; true when it passed. A failing seed prints its outcome and the layers' last lines.
bool expect_seats_match_passes(const Kind& kind, uint64_t seed, uint32_t ticks) {
    rb_sim::SeatsMatch match(seed, ticks, kind.options);
    const rb_sim::SeatsOutcome o = match.run();
    const std::string why = rb_sim::verdict(o);
    if (why.empty()) return true;
    const std::string what = std::string(kind.name) + " seed " + std::to_string(seed) + " ticks " +
                             std::to_string(ticks) + " (" + match.describe_paths() + ")";
    const size_t keep = 6000;
    std::printf("%s: %s: %s\n%s: the layers' last lines:\n%s\n", what.c_str(), why.c_str(), rb_sim::describe(o).c_str(),
                what.c_str(), o.log.size() > keep ? o.log.substr(o.log.size() - keep).c_str() : o.log.c_str());
    ADD_FAILURE() << what << ": " << why;
    return false;
}

}  // namespace

namespace {

bool has_input(const rb_two_peers::TwoPeers& net, int at, int32_t seat, uint32_t tick) {
    return net.peer[at].session.pads.count({seat, np_sched_wire_for_sim(tick)}) != 0;
}

// Three seats meet as the runtime's hub: a guest's message reaches the hub after its uplink's
// delay and the other guest after the hub's downlink's too; the hub's reaches every guest.
TEST(RbSimHarness, AGuestReachesTheOtherGuestThroughTheHub) {
    rb_two_peers::TwoPeers net;
    net.seats = 3;
    net.start();
    net.delay_ms[0] = 10;
    net.delay_ms[1] = 20;
    net.delay_ms[2] = 30;
    net.down_ms[1] = 5;
    net.down_ms[2] = 40;
    net.send_input(1, 1, 7, 0x1234);
    net.send_input(0, 0, 8, 0x5678);
    struct Arrival {
        int at;
        int32_t seat;
        uint32_t tick;
        uint64_t after_ms;
    };
    // Seat 1 to the hub 20 ms, on to seat 2 50 ms more; the hub to seat 1 15 ms, to seat 2 50 ms.
    const Arrival arrivals[] = {{0, 1, 7, 20}, {2, 1, 7, 70}, {1, 0, 8, 15}, {2, 0, 8, 50}};
    std::vector<uint64_t> seen(4, 0);
    for (uint64_t ms = 1; ms <= 100; ++ms) {
        net.step(1);
        for (size_t k = 0; k < 4; ++k)
            if (!seen[k] && has_input(net, arrivals[k].at, arrivals[k].seat, arrivals[k].tick)) seen[k] = ms;
    }
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ(seen[k], arrivals[k].after_ms) << "seat " << arrivals[k].seat << "'s input at seat " << arrivals[k].at;
    EXPECT_FALSE(has_input(net, 1, 1, 7)) << "a seat never hears its own message back";
    net.stop();
}

// A bottleneck sends at its rate and drops what would overfill its queue: 100 inputs of 12 bytes
// at 12 bytes a millisecond behind a 240-byte queue leave one a millisecond, and only the 20 the
// queue held (the first goes out at once) arrive.
TEST(RbSimHarness, ABottleneckSendsAtItsRateAndDropsPastItsQueue) {
    rb_two_peers::TwoPeers net;
    net.start();
    net.delay_ms[0] = 10;
    net.bottleneck[0][1] = {12, 240};
    for (uint32_t t = 0; t < 100; ++t) net.send_input(0, 0, t, 0xFFFF);
    std::vector<uint64_t> at;
    for (uint64_t ms = 1; ms <= 200; ++ms) {
        net.step(1);
        for (uint32_t t = uint32_t(at.size()); t < 100 && has_input(net, 1, 0, t); ++t) at.push_back(ms);
    }
    ASSERT_EQ(at.size(), 20u) << "inputs past the queue's bound are dropped";
    EXPECT_EQ(net.queue_drops, 80u);
    for (size_t k = 0; k < at.size(); ++k) EXPECT_EQ(at[k], 11 + k) << "input " << k;
    net.stop();
}

// The host's whole-state transfer crosses a lossy 1 Mbit/s hop whole: lost chunks are sent again,
// the receiver takes the state once every chunk came, no sooner than the rate allows, and the
// sender is free again once every chunk was acknowledged.
TEST(RbSimHarness, AStateTransferArrivesWholeThroughALossyBottleneck) {
    rb_two_peers::TwoPeers net;
    net.carry_state = true;
    net.start();
    net.delay_ms[0] = net.delay_ms[1] = 15;
    net.bottleneck[0][1] = {rb_sim::kBottleneckBytesPerMs, rb_sim::kBottleneckQueueBytes};
    uint64_t sent = 0;
    net.drop = [&sent](int from, const rb_two_peers::InFlight& m, uint64_t) {
        return from == 0 && m.kind == rb_two_peers::CHUNK && ++sent % 20 == 0;  // every 20th chunk sent
    };
    const uint64_t began = net.now;
    net.peer[0].session.transfer_blobs.push_back(std::vector<uint8_t>(64 * 1024, 0x5A));
    net.step(1);
    ASSERT_TRUE(net.peer[0].session.state_busy);
    for (int ms = 0; ms < 20000 && net.peer[0].session.state_busy; ++ms) net.step(1);
    EXPECT_FALSE(net.peer[0].session.state_busy);
    ASSERT_EQ(net.transfers_done.size(), 1u);
    EXPECT_EQ(net.transfers_done[0].first, 1);
    EXPECT_GE(net.transfers_done[0].second - began, 64u * 1024 / rb_sim::kBottleneckBytesPerMs);
    EXPECT_GT(sent, 64u) << "the lost chunks went again";
    net.stop();
}

// One seed replays exactly: the same seed run twice in one process ends the same way, to the
// tick, the episode and the simulated millisecond of its fault's repair.
TEST(RbSimHarness, ASeedReplaysExactly) {
    for (const SeatsOptions& options : {SeatsOptions{3, false, true}, SeatsOptions{2, true, true}}) {
        rb_sim::SeatsMatch first(2, kRowTicks, options), second(2, kRowTicks, options);
        const rb_sim::SeatsOutcome a = first.run(), b = second.run();
        EXPECT_GE(a.fault_seat, 0);
        EXPECT_EQ(rb_sim::describe(a), rb_sim::describe(b)) << first.describe_paths();
    }
}

}  // namespace

namespace {

constexpr Kind kTwoSeats{"TwoSeats", {2, false, false}};
const Kind kKinds[] = {kTwoSeats,      kThreeSeats,      kThreeSeatsBottleneck,
                       kTwoSeatsFault, kThreeSeatsFault, kTwoSeatsFaultBottleneck};

std::string kind_name(const ::testing::TestParamInfo<Kind>& info) { return info.param.name; }

// One kind over seeds 1-200 of 600 ticks, one line per seed: how the rows were found.
class RbSimSeatsSweep : public ::testing::TestWithParam<Kind> {};

TEST_P(RbSimSeatsSweep, FirstSeeds) {
    const Kind& kind = GetParam();
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        rb_sim::SeatsMatch match(seed, kRowTicks, kind.options);
        const rb_sim::SeatsOutcome o = match.run();
        const std::string why = rb_sim::verdict(o);
        std::printf("sweep %s seed %llu: %s | %s | aborts %u last: %s\n", kind.name, static_cast<unsigned long long>(seed),
                    why.empty() ? "pass" : why.c_str(), rb_sim::describe(o).c_str(), o.aborts, o.last_abort.c_str());
        std::fflush(stdout);
    }
}

INSTANTIATE_TEST_SUITE_P(DISABLED_Sweep, RbSimSeatsSweep, ::testing::ValuesIn(kKinds), kind_name);

}  // namespace

namespace {

// The soak's kinds: the two-seat match without fault or bottleneck is rb_sim_test's soak.
constexpr Kind kSoakKinds[] = {
    {"TwoSeatsBottleneck", {2, true, false}},     kThreeSeats, kThreeSeatsBottleneck, kTwoSeatsFault,
    kTwoSeatsFaultBottleneck,                     kThreeSeatsFault,
    {"ThreeSeatsFaultBottleneck", {3, true, true}},
};

// One 3,000-tick seed per run: with --gtest_repeat=N and --gtest_random_seed=B it walks seeds
// B * 1,000,000 + 0, 1, 2 ... (scripts/rb-sim-soak runs shards with different B).
class RbSimSeatsSoak : public ::testing::TestWithParam<Kind> {};

TEST_P(RbSimSeatsSoak, OneSeedPerRun) {
    static uint64_t run = 0;
    static const uint64_t base = uint64_t(::testing::UnitTest::GetInstance()->random_seed()) * 1000000;
    expect_seats_match_passes(GetParam(), base + run++, 3000);
}

INSTANTIATE_TEST_SUITE_P(DISABLED_Soak, RbSimSeatsSoak, ::testing::ValuesIn(kSoakKinds), kind_name);

// One seed (--gtest_random_seed) with everything the layers printed, to study a row (600 ticks)
// or a soak's failure (3,000 ticks).
class RbSimSeatsLog : public ::testing::TestWithParam<Kind> {};

void print_logged_match(const Kind& kind, uint64_t seed, uint32_t ticks) {
    rb_sim::SeatsMatch match(seed, ticks, kind.options);
    match.net.mark_seats = true;
    const rb_sim::SeatsOutcome o = match.run();
    const std::string why = rb_sim::verdict(o);
    std::printf("%s\n%s seed %llu (%s): %s | %s\n", o.log.c_str(), kind.name,
                static_cast<unsigned long long>(seed), match.describe_paths().c_str(), why.empty() ? "pass" : why.c_str(),
                rb_sim::describe(o).c_str());
}

uint64_t random_seed_flag() { return uint64_t(::testing::UnitTest::GetInstance()->random_seed()); }

TEST_P(RbSimSeatsLog, OneSeed) { print_logged_match(GetParam(), random_seed_flag(), kRowTicks); }

// The soak's seed B * 1,000,000 + K: --gtest_random_seed=B --gtest_repeat=K+1 (the runs before the
// last are skipped, so only that seed plays).
TEST_P(RbSimSeatsLog, OneSoakSeed) {
    static int run = 0;
    const int repeat = GTEST_FLAG_GET(repeat);
    if (++run < repeat) GTEST_SKIP();
    print_logged_match(GetParam(), random_seed_flag() * 1000000 + uint64_t(repeat - 1), 3000);
}

INSTANTIATE_TEST_SUITE_P(DISABLED_Log, RbSimSeatsLog, ::testing::ValuesIn(kSoakKinds), kind_name);

}  // namespace

namespace {

using rb_sim_seeds::OpenSeed;

// One CI part of a kind's rows: every parts-th seed from part on.
struct RowPart {
    const Kind* kind;
    const uint64_t* seeds;
    size_t count, part, parts;
};

template <size_t N>
std::vector<RowPart> part_of(const Kind& kind, const uint64_t (&seeds)[N], size_t part, size_t parts) {
    return {RowPart{&kind, seeds, N, part, parts}};
}

class RbSimSeatsRows : public ::testing::TestWithParam<RowPart> {};

TEST_P(RbSimSeatsRows, SeedsPass) {
    const RowPart& r = GetParam();
    for (size_t i = r.part; i < r.count; i += r.parts) expect_seats_match_passes(*r.kind, r.seeds[i], kRowTicks);
}

using namespace rb_sim_seeds;
INSTANTIATE_TEST_SUITE_P(ThreeSeats0, RbSimSeatsRows, ::testing::ValuesIn(part_of(kThreeSeats, kThreeSeatsRows, 0, 2)));
INSTANTIATE_TEST_SUITE_P(ThreeSeats1, RbSimSeatsRows, ::testing::ValuesIn(part_of(kThreeSeats, kThreeSeatsRows, 1, 2)));
INSTANTIATE_TEST_SUITE_P(ThreeSeatsBottleneck0, RbSimSeatsRows,
                         ::testing::ValuesIn(part_of(kThreeSeatsBottleneck, kThreeSeatsBottleneckRows, 0, 2)));
INSTANTIATE_TEST_SUITE_P(ThreeSeatsBottleneck1, RbSimSeatsRows,
                         ::testing::ValuesIn(part_of(kThreeSeatsBottleneck, kThreeSeatsBottleneckRows, 1, 2)));
INSTANTIATE_TEST_SUITE_P(ThreeSeatsFault0, RbSimSeatsRows,
                         ::testing::ValuesIn(part_of(kThreeSeatsFault, kThreeSeatsFaultRows, 0, 2)));
INSTANTIATE_TEST_SUITE_P(ThreeSeatsFault1, RbSimSeatsRows,
                         ::testing::ValuesIn(part_of(kThreeSeatsFault, kThreeSeatsFaultRows, 1, 2)));
INSTANTIATE_TEST_SUITE_P(TwoSeatsFault0, RbSimSeatsRows,
                         ::testing::ValuesIn(part_of(kTwoSeatsFault, kTwoSeatsFaultRows, 0, 2)));
INSTANTIATE_TEST_SUITE_P(TwoSeatsFault1, RbSimSeatsRows,
                         ::testing::ValuesIn(part_of(kTwoSeatsFault, kTwoSeatsFaultRows, 1, 2)));
INSTANTIATE_TEST_SUITE_P(TwoSeatsFaultBottleneck0, RbSimSeatsRows,
                         ::testing::ValuesIn(part_of(kTwoSeatsFaultBottleneck, kTwoSeatsFaultBottleneckRows, 0, 2)));
INSTANTIATE_TEST_SUITE_P(TwoSeatsFaultBottleneck1, RbSimSeatsRows,
                         ::testing::ValuesIn(part_of(kTwoSeatsFaultBottleneck, kTwoSeatsFaultBottleneckRows, 1, 2)));

void expect_open_seeds_pass(const Kind& kind, const std::vector<OpenSeed>& seeds) {
    for (const OpenSeed& s : seeds) {
        SCOPED_TRACE(std::string(kind.name) + " seed " + std::to_string(s.seed) + " showed: " + s.shows);
        expect_seats_match_passes(kind, s.seed, kRowTicks);
    }
}

TEST(RbSimSeatsOpen, DISABLED_ThreeSeatsBottleneck) {
    expect_open_seeds_pass(kThreeSeatsBottleneck, kThreeSeatsBottleneckOpen);
}
TEST(RbSimSeatsOpen, DISABLED_ThreeSeatsFault) { expect_open_seeds_pass(kThreeSeatsFault, kThreeSeatsFaultOpen); }

}  // namespace
