// Seeded matches of two seats' rollback layers on the real console (tests/state/rb_sim_real.h): each
// seat's machine runs a netplay guest, the layer snapshots and loads it, and the seats take turns
// on the one machine through save and load. A seed passes when both seats end at the last tick,
// having played the same inputs and committed the same machine digests at every tick.
//
// CI runs the harness's own check (a seat's machine plays the same game whether it ran alone, took
// turns with another seat or went back to a snapshot and replayed) and the seeds of two guests that
// ever failed. The soak (scripts/rb-sim-soak --real, one 3,000-tick seed per repetition) runs with
// the disabled tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/state/rb_sim_real.h"

namespace {

constexpr uint32_t kRowTicks = 300;

// A seed of a guest: the guest that reads both pads every frame, or the one whose pads' buttons set
// modes, mode locks and configuration mode. Each of these once parted the seats (equal digests,
// then a tick that ended at another check point on each): a seat's machine put on the console and
// taken off again before it ran was saved with its devices run on by the other seat's clock.
struct Row {
    const char* program;
    uint64_t seed;
};
const Row kPadsRows[] = {{"netplay_pads", 1}, {"netplay_pads", 2}, {"netplay_pads", 4},
                         {"netplay_pads", 5}, {"netplay_pads", 6}, {"netplay_pads", 7},
                         {"netplay_pads", 8}, {"netplay_pads", 9}, {"netplay_pads", 10}};
const Row kPadModesRows[] = {{"netplay_pad_modes", 1},  {"netplay_pad_modes", 2},  {"netplay_pad_modes", 4},
                             {"netplay_pad_modes", 6},  {"netplay_pad_modes", 7},  {"netplay_pad_modes", 8},
                             {"netplay_pad_modes", 9},  {"netplay_pad_modes", 10}, {"netplay_pad_modes", 11},
                             {"netplay_pad_modes", 12}};

struct Run {
    rb_sim::Outcome o;
    std::string error, what, at_fork, at_end, sections;
    uint64_t ticks_run = 0, swaps = 0;
};

// One match; with dump on, the report of the machines' sections around its first fork.
Run run_match(const char* program, uint64_t seed, uint32_t ticks, bool dump) {
    Run r;
    rb_sim_real::RealSeats machines(program);
    machines.dump_sections = dump;
    rb_sim::Match match(seed, ticks);
    machines.attach(match.net);
    r.o = match.run();
    machines.end();
    r.what = std::string(program) + " seed " + std::to_string(seed) + " ticks " + std::to_string(ticks) + " (" +
             rb_sim::describe(match.path) + ")";
    r.error = machines.error;
    r.ticks_run = machines.ticks_run;
    r.swaps = machines.swaps;
    r.at_fork = machines.describe_tick(r.o.first_fork);
    r.at_end = machines.describe_tick(ticks - 1);
    if (dump && r.o.first_fork)
        r.sections = machines.section_report(r.o.first_fork > 3 ? r.o.first_fork - 3 : 0, r.o.first_fork + 1);
    return r;
}

void expect_match_ends_equal(const char* program, uint64_t seed, uint32_t ticks) {
    const Run r = run_match(program, seed, ticks, false);
    const rb_sim::Outcome& o = r.o;
    const std::string& what = r.what;
    ASSERT_EQ(r.error, "") << what;
    EXPECT_GE(r.ticks_run, 2u * (ticks - 1)) << what << ": the machines did not play every tick";
    EXPECT_GT(r.swaps, 0u) << what;
    EXPECT_GT(o.episodes, 0u) << what << ": no rollback happened";
    EXPECT_TRUE(o.settled) << what << ": never settled, seats at " << o.sim[0] << "/" << o.sim[1];
    // The seed replays exactly: a second run keeps each seat's sections for the report.
    EXPECT_EQ(o.first_fork, 0u) << what << ": digests differ from tick " << o.first_fork << "\n"
                                << r.at_fork << "at the last tick:\n"
                                << r.at_end << "sections:\n"
                                << (o.first_fork ? run_match(program, seed, ticks, true).sections : std::string());
    EXPECT_EQ(o.first_input_diff, 0u) << what << ": inputs differ from tick " << o.first_input_diff;
    if (!o.settled || o.first_fork || o.first_input_diff) {
        const size_t keep = 6000;
        std::printf("%s: the layers' last lines:\n%s\n", what.c_str(),
                    o.log.size() > keep ? o.log.substr(o.log.size() - keep).c_str() : o.log.c_str());
    }
}

// Two seats' machines with the same pads (on the guest that sets modes and locks): seat 0 plays
// straight on; seat 1 takes turns with it every third tick (after each, the harness turns to seat
// 0 and away again before it plays, as a frame in which seat 0's layer does nothing), keeps a
// snapshot (the layer's kind of blob) at tick 40, plays 41..60 with other pads, goes back to the
// snapshot and plays on with the right ones. Every tick's digest must be seat 0's: nothing of one
// seat's machine or of its past leaks into the other's ticks.
TEST(RbSimRealMachine, TurnsAndSnapshotLoadsKeepASeatOnItsStraightRun) {
    constexpr uint32_t kTicks = 120, kSnap = 40, kWrongUntil = 60;
    rb_sim_real::RealSeats machines("netplay_pad_modes");
    rb_two_peers::TwoPeers net;
    machines.attach(net);
    net.machine.boot(0, &net.peer[0].ctx);
    net.machine.boot(1, &net.peer[1].ctx);
    const auto pads = [](uint32_t t, uint16_t* b) {
        b[0] = uint16_t(0xFFFF ^ ((t * 2654435761u >> 9) & 0x0FF0));
        b[1] = uint16_t(0xFFFF ^ (((t + 7) * 2654435761u >> 9) & 0x0FF0));
    };
    uint32_t digest[2][kTicks] = {};
    void* snap = nullptr;
    uint64_t snap_size = 0;
    const auto play = [&](int seat, uint32_t t, bool wrong) {
        uint16_t b[2];
        pads(t, b);
        if (wrong) b[0] ^= 0x0100;
        net.machine.activate(seat);
        net.machine.step(seat, &net.peer[seat].ctx, t, b, 2);
        if (!wrong) digest[seat][t] = net.machine.digest(seat, net.peer[seat].ctx, 2);
    };
    uint32_t t1 = 0;
    bool went_back = false;
    const auto seat1_tick = [&] {
        play(1, t1, !went_back && t1 > kSnap && t1 <= kWrongUntil);
        if (t1 == kSnap && !went_back) {
            GuestCpuContext copy = net.peer[1].ctx;
            ASSERT_EQ(boot_state_save_buffer_pooled(&copy, STATE_TEST_BIOS, STATE_TEST_ENTRY, &snap, &snap_size), 1);
        }
        if (t1 == kWrongUntil && !went_back) {
            ASSERT_EQ(boot_state_load_buffer(snap, snap_size, STATE_TEST_BIOS, STATE_TEST_ENTRY, &net.peer[1].ctx), 1);
            boot_state_pool_release(snap);
            went_back = true;
            t1 = kSnap;
        }
        ++t1;
    };
    for (uint32_t t = 0; t < kTicks; ++t) {
        play(0, t, false);
        if (t % 3 == 0) {
            seat1_tick();
            // A frame whose harness turns to seat 0 and on without playing it: seat 0's machine
            // goes on the console behind seat 1's clock and off again before it runs.
            net.machine.activate(0);
            net.machine.activate(1);
        }
    }
    while (t1 < kTicks) seat1_tick();
    machines.end();
    ASSERT_EQ(machines.error, "");
    ASSERT_TRUE(went_back);
    for (uint32_t t = 0; t < kTicks; ++t) ASSERT_EQ(digest[1][t], digest[0][t]) << "tick " << t;
    EXPECT_NE(digest[0][kTicks - 1], digest[0][kTicks - 2]);
}

class RbSimRealRows : public ::testing::TestWithParam<Row> {};

TEST_P(RbSimRealRows, SeedEndsEqual) { expect_match_ends_equal(GetParam().program, GetParam().seed, kRowTicks); }

std::string row_name(const ::testing::TestParamInfo<Row>& info) { return "seed" + std::to_string(info.param.seed); }

// One suite per guest, so that the two run side by side.
INSTANTIATE_TEST_SUITE_P(Pads, RbSimRealRows, ::testing::ValuesIn(kPadsRows), row_name);
INSTANTIATE_TEST_SUITE_P(PadModes, RbSimRealRows, ::testing::ValuesIn(kPadModesRows), row_name);

// One 3,000-tick seed per run on the long pads guest: with --gtest_repeat=N and
// --gtest_random_seed=B it walks seeds B * 1,000,000 + 0, 1, 2 ... (scripts/rb-sim-soak --real).
TEST(RbSimReal, DISABLED_SoakOneSeedPerRun) {
    static uint64_t run = 0;
    static const uint64_t base = uint64_t(::testing::UnitTest::GetInstance()->random_seed()) * 1000000;
    expect_match_ends_equal("netplay_pads_long", base + run++, 3000);
}

}  // namespace
