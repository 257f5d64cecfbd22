// Timing side of the rollback scheduler against a scripted host: the consumption mode and the
// committed delay, time-sync debt (running ahead, mispredictions, paying it back, switching itself
// off), automatic and adaptive delay proposals with their agreement rules and floors, and the
// cushion rebuild decisions after an episode boundary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/env_switch.h"
#include "state/rbe_sched.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_sched_host.h"

namespace {

// Scheduler state lives outside the fixture, behind free functions, so each test starts and ends
// by clearing it. A test sets the fields of host, binds it, then makes the scheduler calls a game
// loop would make and checks the debt, the delay requests or the captured standard error. Tests
// that loop over cases repeat the clearing themselves, because SetUp runs once per test and not
// once per case.
class RbeSchedTiming : public ::testing::Test {
protected:
    void SetUp() override {
        env_switch_relatch_for_test();
        rbe_sched_forget_all_for_test();
    }
    void TearDown() override { rbe_sched_forget_all_for_test(); }

    // One admitted tick: pre-admit at wire = sim with the given lead.
    int tick(uint32_t sim, int32_t lead) {
        // The sum is made in signed 64 bits so that a negative lead works: sim 2 with lead -1
        // gives tip 1. The result is the scheduler's own answer, 1 while it holds the tick and 0
        // when the tick may go on.
        host.set_tip(uint32_t(int64_t(sim) + lead), sim);
        return rbe_sched_pre_admit(sim, sim, &host.stats);
    }

    // Pre-admits of wires 1 and 2 spaced ms apart: the time-sync tick average becomes ms.
    void settle_tick_average(uint32_t ms) {
        // Both calls use lead 0, so no ahead streak has begun when the caller takes over. Wire 2
        // is then the newest one seen, which is why callers go on repeating wire 2: without a new
        // wire neither the average nor the payback moves.
        tick(1, 0);
        host.now += ms;
        tick(2, 0);
    }

    // Assigning a fresh ScriptedSchedHost between cases puts back the clock, the recorded delay
    // requests and all scripted fields at once. The case then sets what it needs and binds again.
    ScriptedSchedHost host;
};

// Counts lines and not occurrences: a line that holds the needle twice adds 1.
int count_lines_with(const std::string& text, const std::string& needle) {
    int n = 0;
    for (const std::string& line : text_lines(text)) n += line.find(needle) != std::string::npos;
    return n;
}

// ---- consumption mode and committed delay ----

TEST_F(RbeSchedTiming, ConsumptionModeMapsSimToWire) {
    struct Case {
        const char* zero_env;
        const char* fallback_env;
        uint32_t delay;
        bool with_delay;
        uint32_t wire_of_100;
        const char* line;
    };
    // With real delay the wire is the sim itself, so D = 3 leaves 100 at 100. With zero delay D is
    // added, giving 103, but no more than 255 of it: D = 300 gives 355. A missing D adds nothing.
    const Case cases[] = {
        {nullptr, nullptr, 3, true, 100, "rbe: consumption REAL-DELAY"},
        {"0", nullptr, 3, true, 100, "rbe: consumption REAL-DELAY"},
        {"1", nullptr, 3, true, 103, "rbe: consumption ZERO-DELAY"},
        {"", "1", 3, true, 103, "rbe: consumption ZERO-DELAY"},
        {"1", nullptr, 300, true, 355, "rbe: consumption ZERO-DELAY"},
        {"1", nullptr, 0xFFFFFFFFu, true, 100, "rbe: consumption ZERO-DELAY"},  // D reads as -1
        {"1", nullptr, 3, false, 100, "rbe: consumption ZERO-DELAY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(env_case_name("RBE_RB_ZERO_DELAY", c.zero_env));
        ScopedEnv a("RBE_RB_ZERO_DELAY", c.zero_env);
        ScopedEnv b("PSX_RB_ZERO_DELAY", c.fallback_env);
        // The switches are set before this point because the mode is latched when first asked for.
        // A decision left from the previous case would hide the new environment.
        rbe_sched_forget_all_for_test();
        host = ScriptedSchedHost{};
        host.delay = c.delay;
        host.with_delay = c.with_delay;
        host.bind();
        const std::string err = capture_stderr([&] {
            EXPECT_EQ(rbe_sched_wire_for_sim(100), c.wire_of_100);
            // A second way of asking for the mode. It has to reuse the decision made by the wire
            // lookup, or the line would be printed twice and the count below would fail.
            rbe_sched_real_delay_enabled();
        });
        EXPECT_EQ(count_lines_with(err, c.line), 1) << err;
        EXPECT_EQ(text_lines(err).size(), 1u) << "latched: printed once";
    }
}

// Each match decides its consumption mode afresh when it binds the scheduler, as its first one
// did: the next match in the same process does not start on the last one's decision.
TEST_F(RbeSchedTiming, EachMatchDecidesTheConsumptionModeAgain) {
    // There is deliberately no clearing call in this loop: bind() alone has to bring the decision
    // back. The second query in each pass shows that the mode is still latched within a match.
    for (int match = 0; match < 3; ++match) {
        SCOPED_TRACE(testing::Message() << "match " << match);
        host = ScriptedSchedHost{};
        host.bind();
        const std::string err = capture_stderr([] {
            rbe_sched_real_delay_enabled();
            rbe_sched_real_delay_enabled();
        });
        EXPECT_EQ(count_lines_with(err, "rbe: consumption "), 1) << err;
    }
}

TEST_F(RbeSchedTiming, CommittedDelayIsAdoptedWithTheRollbackFloor) {
    struct Case {
        uint8_t committed;
        bool rollback_mode;
        uint32_t before;
        uint32_t after;
        bool floor_line;
    };
    // In rollback mode a committed delay of 2, 3 or 4 is lifted to 5, and 6 is taken as it is.
    // Committed 0 or 1 is not adopted at all, so the host keeps its 4. Outside rollback mode there
    // is no floor and 3 stays 3.
    const Case cases[] = {
        {3, true, 2, 5, true}, {4, true, 2, 5, true}, {2, true, 3, 5, true}, {3, false, 2, 3, false},
        {6, true, 2, 6, false}, {1, true, 4, 4, false}, {0, true, 4, 4, false}, {5, true, 5, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "committed " << int(c.committed) << " rollback_mode " << c.rollback_mode);
        // Clearing also lets the floor line be printed again, so each case can expect its own.
        rbe_sched_forget_all_for_test();
        host = ScriptedSchedHost{};
        host.delay = c.before;
        host.with_rollback_mode = true;
        host.rollback_mode = c.rollback_mode ? 1 : 0;
        host.stats.delay = c.committed;
        host.bind();
        const std::string err = capture_stderr([&] {
            // The second sync finds the delay already in place and must print nothing, which the
            // counts of at most 1 below check.
            rbe_sched_sync_delay_from_session();
            rbe_sched_sync_delay_from_session();
        });
        EXPECT_EQ(host.delay, c.after);
        EXPECT_EQ(count_lines_with(err, "rbe: delay floor " + std::to_string(c.committed) +
                                            " \xE2\x86\x92 5 (rollback min D; lobby seed was undersized)"),
                  c.floor_line ? 1 : 0)
            << err;
        // The commit line follows a real change only: committed 5 over a current 5 is silent, and
        // so is an ignored 0 or 1.
        EXPECT_EQ(count_lines_with(err, "rbe: delay committed "), c.before != c.after ? 1 : 0) << err;
    }
    // The floor line is printed once per process, not once per session.
    rbe_sched_forget_all_for_test();
    host = ScriptedSchedHost{};
    host.delay = 2;
    host.with_rollback_mode = true;
    host.rollback_mode = 1;
    host.stats.delay = 3;
    host.bind();
    std::string err = capture_stderr([&] { rbe_sched_sync_delay_from_session(); });
    EXPECT_EQ(count_lines_with(err, "rbe: delay floor 3"), 1);
    // Putting the delay back to 2 gives the sync something to change. State is not cleared between
    // the two binds, so the floor still lifts the committed 3 to 5, but its line stays silent.
    host.delay = 2;
    host.bind();
    err = capture_stderr([&] { rbe_sched_sync_delay_from_session(); });
    EXPECT_EQ(count_lines_with(err, "rbe: delay floor"), 0) << err;
    // The new match decides its consumption mode again; nothing else is said but the commit.
    EXPECT_EQ(count_lines_with(err, "rbe: consumption REAL-DELAY"), 1) << err;
    EXPECT_EQ(count_lines_with(err, "rbe: delay committed 2 \xE2\x86\x92 5 (session)"), 1) << err;
    EXPECT_EQ(text_lines(err).size(), 2u) << err;
    // Without a session nothing happens.
    host.with_session = false;
    // The scripted session delay is still 3, so an unchanged 2 shows that the sync stopped for
    // want of a session.
    host.delay = 2;
    host.bind();
    rbe_sched_sync_delay_from_session();
    EXPECT_EQ(host.delay, 2u);
}

// ---- time sync ----

TEST_F(RbeSchedTiming, RunningAheadAddsDebtEveryFourthAdmitFromTheEighthUpToTheCap) {
    host.bind();
    capture_stderr([&] {
        // At an average of 16 ms each addition is 8 ms, half a tick, and the cap is 48 ms, three
        // ticks. The six additions at streaks 8, 12, 16, 20, 24 and 28 fill it exactly, so 32 and
        // 40 change nothing.
        settle_tick_average(16);
        // Same wire over and over: nothing is paid back, so the debt shows every addition.
        const std::vector<std::pair<int, uint32_t>> expect = {{7, 0},   {8, 8},   {11, 8},  {12, 16}, {16, 24},
                                                              {20, 32}, {24, 40}, {28, 48}, {32, 48}, {40, 48}};
        // Mirrors the scheduler's own count of consecutive ticks with a negative lead. The loop
        // only tops it up to the next checkpoint, so the checkpoints must be in rising order.
        int streak = 0;
        for (const auto& [at, debt] : expect) {
            while (streak < at) {
                tick(2, -1);
                ++streak;
            }
            EXPECT_EQ(rbe_sched_timesync_debt_ms(), debt) << "streak " << at;
        }
        // A lead of 0 or more resets the streak.
        tick(2, 0);
        for (int i = 0; i < 7; ++i) tick(2, -1);
        EXPECT_EQ(rbe_sched_timesync_debt_ms(), 48u);
    });
}

TEST_F(RbeSchedTiming, AheadStreakIsResetWhileTheHostHoldsOrAnEpisodeRuns) {
    // Each pass raises one condition for the seventh tick alone. Six ticks come before it and five
    // after, so neither stretch reaches the eight needed for a first addition, while twelve
    // unbroken ticks would have passed it.
    for (int which = 0; which < 4; ++which) {
        SCOPED_TRACE(which);
        rbe_sched_forget_all_for_test();
        host = ScriptedSchedHost{};
        host.bind();
        capture_stderr([&] {
            for (int i = 0; i < 12; ++i) {
                host.media = which == 0 && i == 6;
                host.episode = which == 1 && i == 6;
                host.tip_hold = which == 2 && i == 6;
                host.lockstep = which == 3 && i == 6;
                tick(2, -1);
            }
        });
        EXPECT_EQ(rbe_sched_timesync_debt_ms(), 0u);
    }
}

TEST_F(RbeSchedTiming, DebtIsPaidInSixMillisecondSlicesWithPacingLines) {
    host.bind();
    std::string err = capture_stderr([&] {
        // An average of 14 ms makes each addition 7 ms, so the additions at streaks 8 and 12 leave
        // the 14 ms that the steps below pay off.
        settle_tick_average(14);
        for (int i = 0; i < 12; ++i) tick(2, -1);  // adds 7 at streak 8 and 12
    });
    ASSERT_EQ(rbe_sched_timesync_debt_ms(), 14u);
    err = capture_stderr([&] {
        const struct {
            uint32_t wire;
            uint32_t debt_after;
            // How long the tick is held, which equals the slice taken off the debt: 14 goes to 8,
            // to 2, then to 0, with holds of 6, 6 and 2 ms. The last step has nothing left to pay
            // and passes at once.
            uint32_t hold_ms;
        } steps[] = {{3, 8, 6}, {4, 2, 6}, {5, 0, 2}, {6, 0, 0}};
        for (const auto& s : steps) {
            host.now += 14;
            const uint32_t start = host.now;
            // The whole slice comes off the debt on the first poll of a new wire. Later polls of
            // that wire only wait for the hold to end and pay nothing more.
            EXPECT_EQ(tick(s.wire, 0), s.hold_ms ? 1 : 0) << "wire " << s.wire;
            EXPECT_EQ(rbe_sched_timesync_debt_ms(), s.debt_after);
            if (s.hold_ms) {
                EXPECT_STREQ(rbe_sched_admit_stall_tag(), "timesync_pace");
                // Checks both sides of the deadline: still held 1 ms before start + hold_ms, and
                // let through exactly on it.
                host.now = start + s.hold_ms - 1;
                EXPECT_EQ(tick(s.wire, 0), 1);
                host.now = start + s.hold_ms;
                EXPECT_EQ(tick(s.wire, 0), 0);
            }
            // Going back to the start of the tick keeps new wires exactly 14 ms apart. Otherwise
            // the time spent polling would leak into the next interval and shift the average
            // printed in the pacing lines.
            host.now = start;
        }
    });
    const std::vector<std::string> lines = text_lines(err);
    std::vector<std::string> pacing;
    for (const std::string& l : lines)
        if (l.rfind("rbe: timesync pacing", 0) == 0) pacing.push_back(l);
    // Three ticks are held but only two lines are expected. The debt in a line is the one before
    // the slice is taken off: 14 at wire 3 and 2 at wire 5, with wire 4 silent.
    ASSERT_EQ(pacing.size(), 2u) << err;
    EXPECT_EQ(pacing[0], "rbe: timesync pacing (debt=14 ms tick=14 ms \xE2\x80\x94 shaving <=6 ms/tick)");
    EXPECT_EQ(pacing[1], "rbe: timesync pacing (debt=2 ms tick=14 ms \xE2\x80\x94 shaving <=6 ms/tick)");
}

TEST_F(RbeSchedTiming, PacingIsSkippedDuringEpisodesClearedByMediaAndOffBySwitch) {
    {
        host.bind();
        capture_stderr([&] {
            settle_tick_average(16);
            // Eight ticks ahead at 16 ms leave 8 ms of debt. Without it the zero returned during
            // the episode would prove nothing, as there would be no debt to pay.
            for (int i = 0; i < 8; ++i) tick(2, -1);
            host.now += 16;
            host.episode = true;
            EXPECT_EQ(tick(3, 0), 0) << "no pacing during an episode";
            host.episode = false;
            host.media = true;
            EXPECT_EQ(tick(3, 0), 0);
            EXPECT_EQ(rbe_sched_timesync_debt_ms(), 0u) << "media clears the debt";
        });
    }
    // The switch must be in place before the state is cleared and bound again. Twenty ticks ahead
    // would add debt several times over and the misprediction once more, so a debt of 0 covers
    // both sources.
    ScopedEnv off("RBE_RB_TIMESYNC", "0");
    rbe_sched_forget_all_for_test();
    host = ScriptedSchedHost{};
    host.bind();
    capture_stderr([&] {
        for (int i = 0; i < 20; ++i) tick(2, -1);
        rbe_sched_note_mispredict(5);
    });
    EXPECT_EQ(rbe_sched_timesync_debt_ms(), 0u);
}

TEST_F(RbeSchedTiming, MispredictionsAddDebtByAge) {
    struct Case {
        uint32_t delay;
        bool with_delay;
        uint32_t tick_ms;  // 0: no average yet
        uint32_t age;
        uint32_t debt;
    };
    // A note adds 20 ms plus 5 ms for each tick of age beyond D. An age at or below D still adds
    // the full 20. The tick average affects only the cap: three ticks when it is known, 50 ms when
    // it is not. So with D = 3, age 20 comes to 105 and is cut to 48, and age 40 is cut to 50.
    const Case cases[] = {
        {3, true, 16, 7, 40},  // 20 + (7 - 3) x 20 / 4
        {3, true, 16, 3, 20},  {3, true, 16, 1, 20}, {3, true, 16, 20, 48},  // capped at 3 x 16
        {3, true, 0, 3, 20},   {3, true, 0, 5, 30},  {3, true, 0, 40, 50},   // no average: 20, cap 50
        {0, true, 0, 4, 30},   {0, false, 0, 4, 30},                          // D below 1 or missing: 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "D=" << c.delay << " tick=" << c.tick_ms << " age=" << c.age);
        rbe_sched_forget_all_for_test();
        host = ScriptedSchedHost{};
        host.delay = c.delay;
        host.with_delay = c.with_delay;
        host.bind();
        capture_stderr([&] {
            // Skipping this step leaves the scheduler without an average, which selects the fixed
            // cap.
            if (c.tick_ms) settle_tick_average(c.tick_ms);
            rbe_sched_note_mispredict(c.age);
        });
        EXPECT_EQ(rbe_sched_timesync_debt_ms(), c.debt);
    }
}

TEST_F(RbeSchedTiming, PeggedMispredictionsTurnTimeSyncOffForTenSeconds) {
    host.bind();
    std::string err = capture_stderr([&] {
        settle_tick_average(16);
        rbe_sched_note_mispredict(3);
        rbe_sched_note_mispredict(3);
        rbe_sched_note_mispredict(3);  // 48: at the cap
        ASSERT_EQ(rbe_sched_timesync_debt_ms(), 48u);
        // The third note above found 40 ms, below the cap, and filled the debt up. Only notes that
        // already find 48 count as pegged, so the count starts here and 17 of them leave the
        // window shut.
        for (int i = 0; i < 17; ++i) rbe_sched_note_mispredict(3);
        EXPECT_EQ(rbe_sched_timesync_debt_ms(), 48u);
        EXPECT_FALSE(rbe_sched_timesync_off_window_open());
    });
    EXPECT_EQ(count_lines_with(err, "timesync OFF"), 0);
    err = capture_stderr([&] { rbe_sched_note_mispredict(3); });  // the 18th pegged note
    EXPECT_EQ(err,
              "rbe: timesync OFF 10s (mispredicts keep landing at the pacing cap \xE2\x80\x94 transit latency, not "
              "phase skew)\n");
    EXPECT_EQ(rbe_sched_timesync_debt_ms(), 0u);
    EXPECT_TRUE(rbe_sched_timesync_off_window_open());
    capture_stderr([&] {
        rbe_sched_note_mispredict(3);
        EXPECT_EQ(rbe_sched_timesync_debt_ms(), 0u) << "suppressed while off";
        // The clock does not move in this loop, so it uses up none of the window. In normal
        // running, twelve ticks ahead would have added debt twice.
        for (int i = 0; i < 12; ++i) tick(2, -1);
        EXPECT_EQ(rbe_sched_timesync_debt_ms(), 0u) << "running ahead adds nothing while off";
        // The window lasts 10000 ms from the 18th note and is over exactly at its end: open at
        // 9999, and one millisecond later a note adds its 20 ms again.
        host.now += 9999;
        EXPECT_TRUE(rbe_sched_timesync_off_window_open());
        host.now += 1;
        rbe_sched_note_mispredict(3);
        EXPECT_EQ(rbe_sched_timesync_debt_ms(), 20u) << "back on after 10 s";
    });
    // A note that finds the debt below the cap breaks the pegged streak.
    rbe_sched_forget_all_for_test();
    host = ScriptedSchedHost{};
    host.bind();
    err = capture_stderr([&] {
        for (int i = 0; i < 3; ++i) rbe_sched_note_mispredict(3);  // 50 without an average
        // The rounds make 30 notes, well over 18, but not in one run. Each pre-admit pays 6 ms
        // back, so the first note of the next round finds 44 ms, below the cap, and starts the
        // count afresh.
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 10; ++i) rbe_sched_note_mispredict(3);
            host.now += 16;
            host.set_tip(10 + round, 10 + round);
            // Every round uses a new wire, since repeating one pays nothing back, and a lead of 0
            // so that running ahead adds no debt of its own.
            rbe_sched_pre_admit(100 + round, 100 + round, &host.stats);  // pays 6 ms back
        }
    });
    EXPECT_EQ(count_lines_with(err, "timesync OFF"), 0) << err;
}

TEST_F(RbeSchedTiming, MispredictionsDuringEpisodesAreOnlyCounted) {
    host.bind();
    host.episode = true;
    capture_stderr([&] { rbe_sched_note_mispredict(9); });
    EXPECT_EQ(rbe_sched_timesync_debt_ms(), 0u);
    host.episode = false;
    // A tip hold keeps the debt at zero just as an episode does. Age 9 would otherwise add at
    // least the 20 ms base.
    host.tip_hold = true;
    capture_stderr([&] { rbe_sched_note_mispredict(9); });
    EXPECT_EQ(rbe_sched_timesync_debt_ms(), 0u);
}

// ---- automatic delay ----

// Plays ticks 16 ms apart from the current clock. Each tick in miss_every (0: none) misses at its
// start and its input arrives late_ms later (during the next tick).
struct AutoDelayRun {
    RbeSchedTiming* t;
    ScriptedSchedHost* host;
    // Kept between calls to play(), so that several calls form one timeline without a gap. Start a
    // new run after clearing the scheduler.
    uint32_t sim = 10;
    // Even sims get lead_a and odd ones lead_b, so 3 and 4 average 3.5. A miss takes up two ticks,
    // both with the lead of the first, and a miss on the last tick therefore runs one tick over.
    // late_ms has to be from 16 to 32 for the input to arrive within the second tick.
    void play(uint32_t ticks, int32_t lead_a, int32_t lead_b, uint32_t miss_every, uint32_t late_ms) {
        for (uint32_t i = 0; i < ticks; ++i) {
            const int32_t lead = (sim % 2) ? lead_b : lead_a;
            host->set_tip(uint32_t(int64_t(sim) + lead), sim);
            rbe_sched_pre_admit(sim, sim, &host->stats);
            if (miss_every && sim % miss_every == 0) {
                host->lockstep = true;  // the miss is counted before the lockstep rung holds
                rbe_sched_on_remote_miss(1, sim, sim, &host->stats, 8, nullptr);
                host->lockstep = false;
                host->now += 16;
                ++sim;
                host->set_tip(uint32_t(int64_t(sim) + lead), sim);
                rbe_sched_pre_admit(sim, sim, &host->stats);
                // The three clock steps of a miss add up to 32 ms whatever late_ms is: for 20 they
                // are 16, 4 and 12. The ticks stay on the 16 ms grid, and the hit comes 20 ms
                // after the miss.
                host->now += late_ms - 16;
                rbe_sched_note_remote_hit();
                host->now += 32 - late_ms;
                ++sim;
                ++i;
                continue;
            }
            host->now += 16;
            ++sim;
        }
    }
};

TEST_F(RbeSchedTiming, AutoDelayRaisesAtOnceThenNeedsAgreementAndThirtySeconds) {
    host.delay = 5;
    host.bind();
    AutoDelayRun run{this, &host};
    std::string err = capture_stderr([&] {
        // The first tick opens the window and the 314th closes it, 313 ticks or 5008 ms later.
        // Sims 10 to 323 contain nine multiples of 34, from 34 to 306, hence miss=9/313. The
        // transit estimate is (5 - 1) - 1 = 3 ticks.
        run.play(314, 1, 1, 34, 20);  // about 9 misses in 313 ticks, each 20 ms late
    });
    ASSERT_EQ(host.delay_requests, std::vector<uint8_t>{7}) << err;
    EXPECT_EQ(count_lines_with(err, "rbe: auto delay ON ("), 1);
    EXPECT_EQ(count_lines_with(err, "rbe: auto delay 5 \xE2\x86\x92 7 (arrival: miss=9/313 (28\xE2\x80\xB0) late avg=20ms "
                                    "max=20ms n=9 lead_avg=1.00 transit_est=3.00 ticks)"),
              1)
        << err;
    // The session commits 7; the same lateness now proposes 9.
    host.stats.delay = 7;
    // Carries the session's 7 into the scheduler, so that the next evaluations propose from 7 and
    // not from 5.
    rbe_sched_sync_delay_from_session();
    host.delay_requests.clear();
    std::vector<size_t> requests_after_eval;
    err = capture_stderr([&] {
        // Each pass is one window of 5008 ms. Six of them come to 30048 ms, just over the 30 s,
        // while five reach only 25040.
        for (int eval = 0; eval < 6; ++eval) {
            run.play(313, 1, 1, 34, 20);
            requests_after_eval.push_back(host.delay_requests.size());
        }
    });
    // First evaluation: a new target restarts agreement; then agreement but under 30 s since the
    // change; the 6th evaluation is 30 s after the change.
    EXPECT_EQ(requests_after_eval, (std::vector<size_t>{0, 0, 0, 0, 0, 1})) << err;
    ASSERT_EQ(host.delay_requests.size(), 1u);
    EXPECT_EQ(host.delay_requests[0], 9);
}

TEST_F(RbeSchedTiming, AutoDelayLowersOnlyOnTheThirdAgreeingEvaluationAboveTheFloors) {
    struct Case {
        uint32_t delay;
        uint32_t relay_only;
        bool freeze_stall;
        std::vector<uint8_t> requests;
    };
    // A lead of 3.5 with no misses leaves room to lower, and a request goes down one step: 7 asks
    // for 6, and 6 asks for 5.
    const Case cases[] = {
        {7, 0, false, {6}},
        {6, 0, false, {5}},
        {5, 0, false, {}},   // the floor keeps 5
        {6, 1, false, {}},   // relay-only floor 6
        {5, 1, false, {6}},  // relay-only lifts 5 to its floor
        {7, 0, true, {}},    // a freeze stall within 30 s blocks lowering
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "D=" << c.delay << " relay=" << c.relay_only << " freeze=" << c.freeze_stall);
        rbe_sched_forget_all_for_test();
        host = ScriptedSchedHost{};
        host.delay = c.delay;
        host.relay_only = c.relay_only;
        host.bind();
        AutoDelayRun run{this, &host};
        std::vector<size_t> after;
        capture_stderr([&] {
            if (c.freeze_stall) {  // before the first chance, so its miss leaves no window
                host.set_tip(100, 99);
                // Wire 200 is 100 past the tip, far beyond the prediction of 8 passed here, so the
                // miss ends in a freeze.
                rbe_sched_on_remote_miss(1, 200, 200, &host.stats, 8, nullptr);
                rbe_sched_post_admit(false);
                // Ends the miss as an arriving input would, before the window opens, so that the
                // windows below contain no lateness.
                rbe_sched_note_remote_hit();
            }
            run.play(1, 3, 4, 0, 0);  // the first chance: an empty window
            // Three windows last about 15 s. The freeze is therefore still within its 30 s when
            // the third agreement comes, and no request may follow.
            for (int eval = 0; eval < 3; ++eval) {
                run.play(313, 3, 4, 0, 0);  // average lead 3.5, no misses
                after.push_back(host.delay_requests.size());
            }
        });
        EXPECT_EQ(host.delay_requests, c.requests);
        // The first two evaluations only agree; the request has to come with the third and not
        // sooner.
        if (c.delay == 7 && !c.freeze_stall) {
            EXPECT_EQ(after, (std::vector<size_t>{0, 0, 1}));
        }
    }
}

TEST_F(RbeSchedTiming, AutoDelayIsHostOnlyNeedsASessionAndCanBeSwitchedOff) {
    struct Case {
        const char* env;
        int32_t local_slot;
        bool with_session;
        bool zero_delay;
    };
    const Case cases[] = {{"0", 0, true, false}, {nullptr, 1, true, false}, {nullptr, 0, false, false},
                          {nullptr, 0, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slot " << c.local_slot << " session " << c.with_session);
        ScopedEnv a("RBE_RB_AUTO_DELAY", c.env);
        ScopedEnv z("RBE_RB_ZERO_DELAY", c.zero_delay ? "1" : nullptr);
        rbe_sched_forget_all_for_test();
        host = ScriptedSchedHost{};
        host.delay = 5;
        host.local_slot = c.local_slot;
        host.with_session = c.with_session;
        host.bind();
        AutoDelayRun run{this, &host};
        // 700 ticks hold more than two full windows, with the same misses that raise the delay at
        // once for a host with a session. The absence of requests is thus due to the case's own
        // condition.
        const std::string err = capture_stderr([&] { run.play(700, 1, 1, 34, 20); });
        EXPECT_TRUE(host.delay_requests.empty()) << err;
        // The line reports the switch alone. It appears even for the peer in slot 1, without a
        // session or with zero delay, where nothing is ever proposed.
        EXPECT_EQ(count_lines_with(err, "rbe: auto delay ON"), c.env ? 0 : 1);
    }
}

TEST_F(RbeSchedTiming, AdaptiveBumpAfterThreeFreezesWithinFiveSeconds) {
    host.delay = 5;
    host.prediction = 4;
    host.bind();
    // One call makes one freeze: the wire is 100 past the tip against a prediction of 8, and the
    // post-admit then completes the tick. The clock is left to the caller, since the spacing of
    // the freezes is what the test varies.
    auto freeze = [&] {
        host.set_tip(100, 99);
        rbe_sched_on_remote_miss(1, 200, 200, &host.stats, 8, nullptr);
        rbe_sched_post_admit(false);
    };
    std::string err = capture_stderr([&] {
        freeze();
        host.now += 1000;
        freeze();
        host.now += 1000;
        freeze();
    });
    EXPECT_EQ(host.delay_requests, std::vector<uint8_t>{6});
    EXPECT_EQ(count_lines_with(err, "rbe: adaptive delay bump 5 \xE2\x86\x92 6 (pcap freezes in window; P stays 4)"), 1)
        << err;
    // At most one bump per 10 s: three more freezes soon after do nothing.
    err = capture_stderr([&] {
        // These freezes come 1, 2 and 3 s after the bump. They would fill the 5 s window again, so
        // only the 10 s limit between bumps holds them back.
        for (int i = 0; i < 3; ++i) {
            host.now += 1000;
            freeze();
        }
    });
    EXPECT_EQ(host.delay_requests.size(), 1u);
    // Spread-out freezes never fill the window.
    rbe_sched_forget_all_for_test();
    host = ScriptedSchedHost{};
    host.bind();
    capture_stderr([&] {
        // At 2600 ms apart the third freeze comes 5200 ms after the first, which has by then left
        // the 5 s window. No more than two are ever counted together.
        for (int i = 0; i < 6; ++i) {
            freeze();
            host.now += 2600;
        }
    });
    EXPECT_TRUE(host.delay_requests.empty());
    // Never above 16.
    rbe_sched_forget_all_for_test();
    host = ScriptedSchedHost{};
    host.delay = 16;
    host.bind();
    capture_stderr([&] {
        // All four freezes share one clock value, so the window is certainly full and only the
        // upper limit of 16 prevents a request.
        for (int i = 0; i < 4; ++i) freeze();
    });
    EXPECT_TRUE(host.delay_requests.empty());
}

// ---- cushion rebuild ----

TEST_F(RbeSchedTiming, CushionRebuildDecisions) {
    struct Case {
        const char* name;
        bool transit_one_tick;  // an automatic-delay window first leaves a transit estimate of 1 tick
        int32_t lead;
        uint32_t after_ms;  // time since the boundary at the pre-admit
        bool still_rebuilding;
        const char* line;  // expected line fragment, or null for none
    };
    // With D = 4 and P = 4 a lead from 4 to 8 ends the rebuild at once, and a lead above 8 keeps
    // it running. Below D, the achievable lead is D - 1 less the transit estimate, 3 without one
    // and 2 after one tick of transit, and it counts only once the rebuild has run for 400 ms. A
    // lead below that does not end the rebuild even after 5 s.
    const Case cases[] = {
        {"full at D", false, 4, 0, false, "rbe: cushion rebuilt FULL remote_lead=4 D=4"},
        {"full at D + P", false, 8, 0, false, "rbe: cushion rebuilt FULL remote_lead=8 D=4"},
        {"absurd keeps", false, 9, 0, true, "rbe: cushion KEEP (absurd lead=9 > 8 \xE2\x80\x94 not a rebuilt cushion; refuse invent)"},
        {"achievable D - 1 early", false, 3, 399, true, nullptr},
        {"achievable D - 1 held", false, 3, 400, false, "rbe: cushion rebuilt ACH remote_lead=3 achievable=3 D=4 transit_est=0.00 held=400ms"},
        {"below achievable", false, 2, 5000, true, nullptr},
        {"after transit: 2", true, 2, 400, false, "rbe: cushion rebuilt ACH remote_lead=2 achievable=2 D=4 transit_est=1.00 held=400ms"},
        {"after transit: 3", true, 3, 400, false, "achievable=2"},
        {"after transit: early", true, 2, 100, true, nullptr},
        {"after transit: below", true, 1, 5000, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rbe_sched_forget_all_for_test();
        host = ScriptedSchedHost{};
        host.delay = 4;
        host.prediction = 4;
        // The automatic-delay window played below may ask for another delay. Refusing the change
        // keeps D at 4, on which all the expected leads rest.
        host.accept_delay_change = 0;
        host.bind();
        std::string err = capture_stderr([&] {
            if (c.transit_one_tick) {
                AutoDelayRun run{this, &host};
                // This tick opens the window. The 313 ticks after it reach the evaluation that
                // leaves the transit estimate behind.
                run.play(1, 2, 2, 0, 0);
                run.play(313, 2, 2, 0, 0);  // lead 2 at D 4: transit (4 - 1) - 2 = 1 tick
            }
            rbe_sched_note_episode_boundary();
        });
        EXPECT_TRUE(rbe_sched_cushion_rebuilding());
        host.now += c.after_ms;
        err = capture_stderr([&] {
            host.set_tip(uint32_t(1000 + c.lead), 1000);
            EXPECT_EQ(rbe_sched_pre_admit(1000, 1000, &host.stats), 0) << "the rebuild never holds a pre-admit";
        });
        EXPECT_EQ(rbe_sched_cushion_rebuilding(), c.still_rebuilding);
        if (c.line)
            EXPECT_EQ(count_lines_with(err, c.line), 1) << err;
        else
            EXPECT_EQ(count_lines_with(err, "rbe: cushion"), 0) << err;
    }
}

TEST_F(RbeSchedTiming, CushionRebuildKeepsItsStartAndLinesAreRateLimited) {
    host.delay = 4;
    host.prediction = 4;
    host.bind();
    std::string err = capture_stderr([&] {
        rbe_sched_note_episode_boundary();
        host.now += 300;
        rbe_sched_note_episode_boundary();  // a running rebuild keeps its start
        // Brings the time since the first boundary to exactly 400 ms, the earliest at which a lead
        // of 3 is enough. Had the second boundary restarted the rebuild, only 100 ms would have
        // passed and it would still be running.
        host.now += 100;
        host.set_tip(1003, 1000);
        rbe_sched_pre_admit(1000, 1000, &host.stats);
    });
    EXPECT_FALSE(rbe_sched_cushion_rebuilding()) << err;
    rbe_sched_note_episode_boundary();
    err = capture_stderr([&] {
        rbe_sched_arm_absurd_invent_catchup();
        // The polls fall at 0 to 2900 ms after arming, with lines at 0, 1000 and 2000. The catchup
        // ends at 2500, but the next line is not due until 3000, so no KEEP line appears yet: both
        // kinds share one limit.
        for (int i = 0; i < 30; ++i) {
            host.set_tip(1020, 1000);
            rbe_sched_pre_admit(1000, 1000, &host.stats);
            host.now += 100;
        }
    });
    EXPECT_EQ(count_lines_with(err, "rbe: absurd invent catchup armed 2500 ms (baseline-abort realign"), 1);
    // 3 s of absurd lead: CATCHUP while armed (2.5 s), then KEEP; one line per second.
    EXPECT_EQ(count_lines_with(err, "rbe: cushion CATCHUP (absurd lead=20 > 8"), 3) << err;
    EXPECT_EQ(count_lines_with(err, "rbe: cushion KEEP (absurd lead=20 > 8"), 0) << err;
    err = capture_stderr([&] {
        // The tip is still 1020, so the lead stays at 20. These polls run from 3000 to 3900 ms:
        // the first is due a line, now KEEP as the catchup is over, and the next would be due at
        // 4000.
        for (int i = 0; i < 10; ++i) {
            rbe_sched_pre_admit(1000, 1000, &host.stats);
            host.now += 100;
        }
    });
    EXPECT_EQ(count_lines_with(err, "rbe: cushion KEEP (absurd lead=20 > 8"), 1) << err;
}

}  // namespace
