// Admit decisions of the rollback scheduler against a scripted host: which rung of the miss ladder
// decides, with what stall tag or invent reason, and after how many milliseconds a wait turns into
// an invention; the once-only lines (boot tip, freeze enter and exit) and the wire-hole diagnosis.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/env_switch.h"
#include "state/rbe_sched.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_sched_host.h"

namespace {

struct Answer {
    bool hold;
    std::string reason;
    std::string tag;
};

class RbeSchedAdmit : public ::testing::Test {
protected:
    // The scheduler functions take no handle, so their state outlives a fixture. It is dropped
    // before and after each test, or a wait, a freeze or a printed once-only line would carry over
    // into the next one.
    void SetUp() override {
        env_switch_relatch_for_test();
        rbe_sched_forget_all_for_test();
    }
    void TearDown() override { rbe_sched_forget_all_for_test(); }

    // Reports one missing remote input, with the same number as simulation tick and wire. A null
    // reason becomes an empty string. The tag is read right after the call because it is shared
    // state that the next call may change.
    Answer miss(uint32_t wire, int pcap = 8, int slot = 1) {
        const char* reason = nullptr;
        const bool hold = rbe_sched_on_remote_miss(slot, wire, wire, &host.stats, pcap, &reason);
        return {hold, reason ? reason : "", rbe_sched_admit_stall_tag()};
    }

    ScriptedSchedHost host;
};

int count_lines_with(const std::string& text, const std::string& needle) {
    int n = 0;
    for (const std::string& line : text_lines(text)) n += line.find(needle) != std::string::npos;
    return n;
}

// The first call of a miss, on a fresh session: which rung decides.
struct FirstMissCase {
    const char* name;
    uint32_t delay;
    bool with_delay;
    // Two distances follow from these: the gap is wire - tip and the lead is tip - sim_tick. With
    // 10, 9 and 12 the gap is 2 and the lead 1.
    uint32_t tip, sim_tick, wire;
    int pcap;
    bool lockstep, media, desync;
    const char* lockstep_tag;  // null: no tag callback
    const char* floor_env;     // RBE_RB_INVENT_GRACE_MS
    const char* gap1_env;      // RBE_RB_GAP1_INVENT
    bool hold;
    const char* reason;
    const char* tag;
};

// The rows are grouped by rung: lockstep, boot prefix, prediction cap, then the gap rules. At tip
// 10 with a cap of 8, wire 20 has gap 10 and freezes, while wire 18 has gap 8 and falls through to
// depth_stale_wait. A tip of 2 still counts as boot with a delay of 1 or none, so the prefix is at
// least 2 long; tip 6 with delay 5 is past it. An empty host tag or an empty floor is treated as
// unset.
const FirstMissCase kFirstMiss[] = {
    {"lockstep plain", 3, true, 20, 19, 21, 8, true, false, false, nullptr, nullptr, nullptr, true,
     "lockstep_no_invent", "lockstep_no_invent"},
    {"lockstep media", 3, true, 20, 19, 21, 8, true, true, false, nullptr, nullptr, nullptr, true, "media", "media"},
    {"lockstep desync", 3, true, 20, 19, 21, 8, true, false, true, nullptr, nullptr, nullptr, true, "desync_hold",
     "desync_hold"},
    {"lockstep host tag", 3, true, 20, 19, 21, 8, true, true, false, "fmv_media", nullptr, nullptr, true, "fmv_media",
     "fmv_media"},
    {"lockstep empty host tag", 3, true, 20, 19, 21, 8, true, false, false, "", nullptr, nullptr, true,
     "lockstep_no_invent", "lockstep_no_invent"},
    {"boot tip at D", 2, true, 2, 1, 3, 8, false, false, false, nullptr, nullptr, nullptr, true, "boot_tip_wait",
     "boot_tip_wait"},
    {"boot tip D below 2", 1, true, 2, 1, 3, 8, false, false, false, nullptr, nullptr, nullptr, true, "boot_tip_wait",
     "boot_tip_wait"},
    {"boot tip no delay", 0, false, 2, 1, 3, 8, false, false, false, nullptr, nullptr, nullptr, true, "boot_tip_wait",
     "boot_tip_wait"},
    {"past boot prefix", 5, true, 6, 5, 7, 8, false, false, false, nullptr, nullptr, nullptr, true, "gap1_grace",
     "gap1_grace"},
    {"prediction cap", 3, true, 10, 9, 20, 8, false, false, false, nullptr, nullptr, nullptr, true, "pcap_freeze",
     "pcap_freeze"},
    {"at the prediction cap", 3, true, 10, 9, 18, 8, false, false, false, nullptr, nullptr, nullptr, true,
     "depth_stale_wait", "depth_stale_wait"},
    {"gap 2", 3, true, 10, 9, 12, 8, false, false, false, nullptr, nullptr, nullptr, true, "depth_stale_wait",
     "depth_stale_wait"},
    {"gap 1 invent off", 3, true, 10, 9, 11, 8, false, false, false, nullptr, nullptr, "0", true, "tip_stale_wait",
     "tip_stale_wait"},
    {"gap 1 invent off, no lead", 3, true, 10, 10, 11, 8, false, false, false, nullptr, nullptr, "0", true,
     "runway_grace", "runway_grace"},
    {"floor 0 gap 1", 3, true, 10, 9, 11, 8, false, false, false, nullptr, "0", nullptr, false, "GAP1_LEGACY", ""},
    {"floor 0 gap 1 via fallback", 3, true, 10, 9, 11, 8, false, false, false, nullptr, "", nullptr, true,
     "gap1_grace", "gap1_grace"},
};

TEST_F(RbeSchedAdmit, FirstMissDecisionsFollowTheLadder) {
    for (const FirstMissCase& c : kFirstMiss) {
        SCOPED_TRACE(c.name);
        // The switches are set before the scheduler is reset and the host bound, so the case
        // starts under its own values and nothing kept from the previous row remains.
        ScopedEnv floor("RBE_RB_INVENT_GRACE_MS", c.floor_env);
        ScopedEnv gap1("RBE_RB_GAP1_INVENT", c.gap1_env);
        rbe_sched_forget_all_for_test();
        host = ScriptedSchedHost{};
        host.delay = c.delay;
        host.with_delay = c.with_delay;
        host.lockstep = c.lockstep;
        host.media = c.media;
        host.desync = c.desync;
        // This decides whether the tag callback exists, so it is set before bind. Plain values
        // such as lockstep or episode may change afterwards, as later tests do.
        host.with_lockstep_tag = c.lockstep_tag != nullptr;
        if (c.lockstep_tag) host.lockstep_tag = c.lockstep_tag;
        host.set_tip(c.tip, c.sim_tick);
        host.bind();
        Answer a;
        capture_stderr([&] {
            ASSERT_EQ(rbe_sched_pre_admit(c.wire, c.wire, &host.stats), 0);
            a = miss(c.wire, c.pcap);
        });
        EXPECT_EQ(a.hold, c.hold);
        EXPECT_EQ(a.reason, c.reason);
        EXPECT_EQ(a.tag, c.tag);
    }
}

TEST_F(RbeSchedAdmit, FloorFallsBackToThePsxNameOnlyWhenTheFirstIsUnsetOrEmpty) {
    struct Case {
        const char* rbe;
        const char* psx;
        bool invents_at_once;
    };
    // A miss with gap 1 invents on the first call when the floor is 0, so the answer tells which
    // variable was used: with 8 and 0 the first one wins and the miss waits.
    const Case cases[] = {{nullptr, "0", true}, {"", "0", true}, {"8", "0", false}, {nullptr, nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(env_case_name("RBE_RB_INVENT_GRACE_MS", c.rbe) + " " + env_case_name("PSX_RB_INVENT_GRACE_MS", c.psx));
        ScopedEnv a("RBE_RB_INVENT_GRACE_MS", c.rbe);
        ScopedEnv b("PSX_RB_INVENT_GRACE_MS", c.psx);
        rbe_sched_forget_all_for_test();
        host = ScriptedSchedHost{};
        host.set_tip(10, 9);
        host.bind();
        Answer first;
        capture_stderr([&] { first = miss(11); });
        EXPECT_EQ(!first.hold, c.invents_at_once);
    }
}

// A wait held over time: each step moves the clock and calls the miss again.
struct Step {
    uint32_t at_ms;  // since the first call
    bool hold;
    const char* reason;
};

struct TimedCase {
    const char* name;
    uint32_t tip, sim_tick, wire;
    uint32_t rtt;
    bool with_rtt;
    const char* gap1_env;
    const char* budget_line;  // expected grace budget line fragment, or null
    std::vector<Step> steps;
};

TEST_F(RbeSchedAdmit, WaitsTurnIntoInventionsAtTheirBudgets) {
    // The steps sit on the last millisecond of a wait and the first one after it. Deep gaps add
    // two waits: an RTT of 6 gives 40 + 12 = 52 ms until the invention, an RTT of 60 gives 60 + 12
    // = 72. The stale tip has a single wait: RTT 0 gives 4 x 12 = 48, raised to 150; RTT 80 gives
    // 320; RTT 200 gives 800, cut to 400.
    const TimedCase cases[] = {
        // D 3: synthetic RTT 12; gap 2 waits one RTT (at least 40 ms), then the strict 12 ms grace.
        // The frame-budget example: measured RTT 6, floor 8, cap 12 -> max(18, 8) limited to 12.
        {"gap 2, rtt 6", 10, 9, 12, 6, true, nullptr, "rbe: invent grace budget=12 ms (floor=8 rtt=12 rtt_raw=6 tick_ema=0 delay_ms=51 cap=12) slot=1 wire=12",
         {{0, true, "depth_stale_wait"}, {39, true, "depth_stale_wait"}, {40, true, "runway_grace"},
          {51, true, "runway_grace"}, {52, false, "RUNWAY_EMPTY"}}},
        {"gap 3, rtt 60", 10, 9, 13, 60, true, nullptr, nullptr,
         {{0, true, "depth_stale_wait"}, {59, true, "depth_stale_wait"}, {60, true, "runway_grace"},
          {71, true, "runway_grace"}, {72, false, "RUNWAY_EMPTY"}}},
        // Gap 1, adaptive cap: RTT 40 -> 20 ms, RTT 10 -> 9 ms, no RTT callback -> 4 ms.
        {"gap 1, rtt 40", 10, 9, 11, 40, true, nullptr, "budget=20 ms",
         {{0, true, "gap1_grace"}, {19, true, "gap1_grace"}, {20, false, "GAP1_LEGACY"}}},
        {"gap 1, rtt 10", 10, 9, 11, 10, true, nullptr, "budget=9 ms",
         {{0, true, "gap1_grace"}, {8, true, "gap1_grace"}, {9, false, "GAP1_LEGACY"}}},
        {"gap 1, no rtt", 10, 9, 11, 0, false, nullptr, "budget=4 ms",
         {{0, true, "gap1_grace"}, {3, true, "gap1_grace"}, {4, false, "GAP1_LEGACY"}}},
        // Gap-1 invent off with a healthy lead: 4 x max(RTT, 12) clamped to 150..400 ms.
        {"tip stale, rtt 0", 10, 9, 11, 0, true, "0", nullptr,
         {{0, true, "tip_stale_wait"}, {149, true, "tip_stale_wait"}, {150, false, "TIP_STALE"}}},
        {"tip stale, rtt 80", 10, 9, 11, 80, true, "0", nullptr,
         {{0, true, "tip_stale_wait"}, {319, true, "tip_stale_wait"}, {320, false, "TIP_STALE"}}},
        {"tip stale, rtt 200", 10, 9, 11, 200, true, "0", nullptr,
         {{0, true, "tip_stale_wait"}, {399, true, "tip_stale_wait"}, {400, false, "TIP_STALE"}}},
    };
    for (const TimedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv gap1("RBE_RB_GAP1_INVENT", c.gap1_env);
        rbe_sched_forget_all_for_test();
        host = ScriptedSchedHost{};
        host.rtt = c.rtt;
        host.with_rtt = c.with_rtt;
        host.set_tip(c.tip, c.sim_tick);
        host.bind();
        const uint32_t start = host.now;
        const std::string err = capture_stderr([&] {
            for (const Step& s : c.steps) {
                // The clock is set from the start, not advanced, so at_ms is the age of the wait.
                // The wire stays the same, because a different one would begin a new wait.
                host.now = start + s.at_ms;
                const Answer a = miss(c.wire);
                EXPECT_EQ(a.hold, s.hold) << "at " << s.at_ms << " ms";
                EXPECT_EQ(a.reason, s.reason) << "at " << s.at_ms << " ms";
            }
        });
        if (c.budget_line) {
            EXPECT_EQ(count_lines_with(err, c.budget_line), 1) << err;
        }
    }
}

TEST_F(RbeSchedAdmit, FirstCallOfANewGraceWaitHoldsEvenWithAZeroBudget) {
    ScopedEnv cap("RBE_RB_GAP1_GRACE_MS", "1");  // flat cap 1 ms: budget 1
    rbe_sched_forget_all_for_test();
    host.set_tip(10, 9);
    host.bind();
    capture_stderr([&] {
        // The first call opens the wait and holds at an age of 0. One millisecond later the age
        // has reached the budget of 1 and the same miss is answered with an invention.
        EXPECT_TRUE(miss(11).hold);
        host.now += 1;
        EXPECT_EQ(miss(11).reason, "GAP1_LEGACY");
    });
}

TEST_F(RbeSchedAdmit, BootTipLinePrintsOncePerSession) {
    host.delay = 2;
    host.set_tip(2, 1);
    host.bind();
    std::string err = capture_stderr([&] {
        for (int i = 0; i < 5; ++i) EXPECT_EQ(miss(3).reason, "boot_tip_wait");
    });
    EXPECT_EQ(count_lines_with(err, "rbe: boot tip wait"), 1);
    EXPECT_NE(err.find("rbe: boot tip wait sim=3 wire=3 remote_tip=2 D=2 (no invent until peer past delay-prefix "
                       "\xE2\x80\x94 rematch dig asymmetry)\n"),
              std::string::npos)
        << err;
    rbe_sched_reset_session();
    err = capture_stderr([&] { miss(3); });
    EXPECT_EQ(count_lines_with(err, "rbe: boot tip wait"), 1) << "a new session prints it again";
}

TEST_F(RbeSchedAdmit, PredictionCapFreezeEntersOnceAndExitsAtTheNextAdmit) {
    host.set_tip(10, 9);
    host.bind();
    std::string err = capture_stderr([&] {
        // Wire 20 is 10 past the tip, above the cap of 8, so the freeze starts at the first miss.
        // The next three find it already on and add no second enter line.
        for (int i = 0; i < 4; ++i) {
            host.now += 5;
            EXPECT_EQ(miss(20, 8).reason, "pcap_freeze");
        }
        EXPECT_TRUE(rbe_sched_pcap_frozen());
    });
    EXPECT_EQ(count_lines_with(err, "rbe: pcap FREEZE enter wire=20 remote=10 P=8 gap=10 D=3"), 1) << err;
    EXPECT_EQ(count_lines_with(err, "rbe: pcap FREEZE exit"), 0);
    // The admit statistics line: due at the first freeze stall, then not again within 5 s.
    EXPECT_EQ(count_lines_with(err, "rbe: admit stats"), 1);
    // The counters were printed at the first stall, hence pcap_stalls=1 although four stalls have
    // happened by now.
    EXPECT_NE(err.find("pcap_stalls=1 pcap_enters=1 freeze=1"), std::string::npos) << err;

    // The freeze outlasts the misses and ends when a tick is admitted. The whole output is
    // compared, so the exit line must be the single thing printed; a second admit finds no freeze
    // to leave.
    err = capture_stderr([&] { rbe_sched_post_admit(false); });
    EXPECT_EQ(err, "rbe: pcap FREEZE exit (remote caught up / invent ok) D=3 enters=1\n");
    EXPECT_FALSE(rbe_sched_pcap_frozen());
    err = capture_stderr([&] { rbe_sched_post_admit(false); });
    EXPECT_EQ(count_lines_with(err, "FREEZE exit"), 0);
}

TEST_F(RbeSchedAdmit, CushionRebuildRefusesInventionUnlessAnArmedCatchupSeesAnAbsurdLead) {
    host.delay = 4;
    host.prediction = 4;
    host.set_tip(30, 28);  // lead 2, gap 1 at wire 31
    host.bind();
    capture_stderr([&] {
        // The boundary starts the cushion rebuild. While it lasts, a miss with gap 1 is refused
        // even though the gap rules alone would give gap1_grace.
        rbe_sched_note_episode_boundary();
        EXPECT_EQ(miss(31).reason, "cushion_rebuild");
        // During an episode the rebuild does not refuse.
        host.episode = true;
        EXPECT_EQ(miss(31).reason, "gap1_grace");
        // The flag is taken back so that the rebuild applies again; otherwise gap1_grace below
        // would prove nothing about the armed catch-up.
        host.episode = false;
        // Armed catch-up with a lead above D + P = 8 goes on to the gap rules.
        rbe_sched_arm_absurd_invent_catchup();
        host.set_tip(40, 30);  // lead 10
        EXPECT_EQ(miss(41).reason, "gap1_grace");
        EXPECT_TRUE(rbe_sched_on_remote_miss(1, 41, 41, &host.stats, 8, nullptr));
        // A lead within D + P still holds while armed.
        host.set_tip(40, 34);  // lead 6
        EXPECT_EQ(miss(41).reason, "cushion_rebuild");
        // Once the catch-up deadline passes, an absurd lead holds again.
        host.now += 2500;
        host.set_tip(40, 30);
        EXPECT_EQ(miss(41).reason, "cushion_rebuild");
    });
}

// After a realignment the peer stands 20 ticks ahead. Its inputs of ticks 21..23 never arrived and
// lie below what its packets still resend (the last D + 1 wires): no wait brings them, and the
// peer may be waiting for this side. The rebuild does not hold such a hole (the usual stale wait
// and then a prediction take it); a wire inside the resend window is still waited for.
TEST_F(RbeSchedAdmit, CushionRebuildDoesNotWaitForAHolePastThePeersResends) {
    host.delay = 4;
    host.prediction = 4;
    host.set_tip(40, 20);  // lead 20
    host.bind();
    capture_stderr([&] {
        rbe_sched_note_episode_boundary();
        // Delay 4 gives a resend window of 5 wires, from 40 - 4 = 36 up to 40. Wire 38 lies inside
        // and may still arrive, wire 21 lies below it, so the rebuild holds just the first.
        EXPECT_EQ(miss(38).reason, "cushion_rebuild");  // 36..40 are resent
        const Answer hole = miss(21);
        EXPECT_NE(hole.reason, "cushion_rebuild");
        host.now += 1000;  // past every stale wait
        EXPECT_FALSE(rbe_sched_on_remote_miss(1, 21, 21, &host.stats, 8, nullptr)) << "predicted";
    });
}

TEST_F(RbeSchedAdmit, CushionLimitWithSmallPredictions) {
    struct Case {
        int32_t prediction;
        bool with_prediction;
        int32_t lead;
        const char* reason;
    };
    // d = D + P, D + 4 with P missing or below 1, D + 2 with P = 1 (D = 4 here).
    const Case cases[] = {{1, true, 6, "cushion_rebuild"}, {1, true, 7, "gap1_grace"}, {0, true, 8, "cushion_rebuild"},
                          {0, true, 9, "gap1_grace"},      {0, false, 9, "gap1_grace"}, {6, true, 10, "cushion_rebuild"},
                          {6, true, 11, "gap1_grace"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "P=" << c.prediction << " lead=" << c.lead);
        rbe_sched_forget_all_for_test();
        host = ScriptedSchedHost{};
        host.delay = 4;
        host.prediction = c.prediction;
        host.with_prediction = c.with_prediction;
        // The lead is set through the simulation tick; the tip stays at 40 so that wire 41 keeps a
        // gap of 1. With P = 1 the limit is 4 + 2 = 6: lead 6 holds and lead 7 goes on. With P = 6
        // the limit is 10, and leads 10 and 11 part in the same way.
        host.set_tip(40, uint32_t(40 - c.lead));
        host.bind();
        capture_stderr([&] {
            rbe_sched_note_episode_boundary();
            // Without the armed catch-up a lead above the limit would be refused as well, and the
            // limit could not be seen.
            rbe_sched_arm_absurd_invent_catchup();
            EXPECT_EQ(miss(41).reason, c.reason);
        });
    }
}

TEST_F(RbeSchedAdmit, WireHoleNamesTheHoleButGivesTheStall) {
    host.delay = 3;
    host.set_tip(20, 15);
    host.present.insert({1, 18});
    host.bind();
    std::string err = capture_stderr([&] {
        // The hole covers 16 and 17, so hole_end is 17 and hole_span 2. The window bound in the
        // line is tip - D = 20 - 3 = 17; the need of 16 is below it, which gives
        // need_in_red_win=0. The reason still names the rung that held, while the tag is replaced
        // by wire_hole.
        const Answer a = miss(16);  // below the tip: the first present tick after it is 18
        EXPECT_TRUE(a.hold);
        EXPECT_EQ(a.reason, "runway_grace");
        EXPECT_EQ(a.tag, "wire_hole");
        host.lockstep = true;  // keeps holding through the lockstep rung, which diagnoses holes too
        host.now += 500;
        const Answer b = miss(16);  // same need and tip within a second: no new line
        EXPECT_EQ(b.reason, "lockstep_no_invent");
        EXPECT_EQ(b.tag, "wire_hole");
    });
    // The literal is split after the escape because a hex escape in C++ takes in all hex digits
    // that follow, so the 17 would otherwise become part of it.
    EXPECT_NE(err.find("rbe: WIRE_HOLE slot=1 sim=16 need=16 tip=20 hole_end=17 hole_span=2 first_present=18 lead=5 "
                       "red_win_lo\xE2\x89\x88"
                       "17 need_in_red_win=0 stall=runway_grace (tip-window retransmit may no longer cover need)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(count_lines_with(err, "WIRE_HOLE"), 1);
    err = capture_stderr([&] {
        // The line was printed at 0 ms and suppressed at 500; this brings its age to 1000, where
        // the same hole may be reported again.
        host.now += 500;
        miss(16);
    });
    EXPECT_EQ(count_lines_with(err, "WIRE_HOLE"), 1) << "a second after the line it prints again";
    // With nothing present the hole runs to the tip.
    host.present.clear();
    // The clock stands still here, but need and tip have changed, so the hole is reported at once.
    // Ticks 19 to 21 give a span of 3, and 19 is not below the bound 21 - 3 = 18.
    host.set_tip(21, 15);
    err = capture_stderr([&] { miss(19); });
    EXPECT_NE(err.find("need=19 tip=21 hole_end=21 hole_span=3 first_present=-1 lead=6 red_win_lo\xE2\x89\x88"
                       "18 need_in_red_win=1 stall=lockstep_no_invent"),
              std::string::npos)
        << err;
}

TEST_F(RbeSchedAdmit, StrictExpiriesInARowTurnTheGraceOffForFiveSeconds) {
    host.set_tip(10, 9);
    host.bind();
    std::string err = capture_stderr([&] {
        for (uint32_t i = 0; i < 15; ++i) {
            const uint32_t wire = 100 + 2 * i;  // never consecutive: no interval fold
            // Tip and simulation tick move along with the wire, so each round is a fresh miss with
            // gap 2 and lead 1: 40 ms of stale wait, then 12 ms of strict grace that runs out.
            // Fifteen such expiries in a row turn the grace off. The runway_grace check in the
            // loop also shows that it was still on in the fifteenth round.
            host.set_tip(wire - 2, wire - 3);
            ASSERT_TRUE(miss(wire).hold);
            host.now += 40;
            ASSERT_EQ(miss(wire).reason, "runway_grace");
            host.now += 12;
            ASSERT_EQ(miss(wire).reason, "RUNWAY_EMPTY");
            host.now += 100;
        }
    });
    EXPECT_EQ(count_lines_with(err, "rbe: invent grace OFF 5s (remote input consistently later than 12 ms)"), 1);
    // While off, a deep miss invents right after its round-trip wait.
    capture_stderr([&] {
        host.set_tip(200, 199);
        miss(202);
        // With the grace off, the 12 ms are skipped and the invention comes at 40 ms instead of
        // 52.
        host.now += 40;
        EXPECT_EQ(miss(202).reason, "RUNWAY_EMPTY");
        host.now += 5000;
        host.set_tip(300, 299);
        miss(302);
        host.now += 40;
        EXPECT_EQ(miss(302).reason, "runway_grace") << "the window has passed";
    });
}

TEST_F(RbeSchedAdmit, AWaitEndingBeforeExpiryResetsTheStrictStreak) {
    host.set_tip(10, 9);
    host.bind();
    std::string err = capture_stderr([&] {
        for (uint32_t i = 0; i < 20; ++i) {
            const uint32_t wire = 100 + 2 * i;
            host.set_tip(wire - 2, wire - 3);
            miss(wire);
            host.now += 40;
            miss(wire);
            // Round 10 is left before its 12 ms are over, and the next round asks for another
            // wire. That splits the expiries into runs of 10 and 9, both below the 15 of the test
            // above; counted together, 19 would have turned the grace off.
            if (i != 10) {
                host.now += 12;
                miss(wire);  // expires
            }
            host.now += 100;
        }
    });
    EXPECT_EQ(count_lines_with(err, "invent grace OFF"), 0) << err;
}

TEST_F(RbeSchedAdmit, InventLinesAreRateLimitedWithBursts) {
    // A floor of 0 makes a gap-1 miss invent at once, so the 40 calls produce 40 inventions in 40
    // ms.
    ScopedEnv floor("RBE_RB_INVENT_GRACE_MS", "0");
    rbe_sched_forget_all_for_test();
    host.set_tip(10, 9);
    host.bind();
    const std::string err = capture_stderr([&] {
        for (uint32_t i = 0; i < 40; ++i) {
            host.set_tip(10 + i, 9 + i);
            EXPECT_FALSE(miss(11 + i).hold);
            host.now += 1;  // all within 49 ms of the last line
        }
        // The last line came at 32 ms and the loop ended at 40, so the next miss is 58 ms after it
        // and prints as an ordinary line.
        host.now += 50;
        host.set_tip(100, 99);
        miss(101);
    });
    const std::vector<std::string> lines = text_lines(err);
    std::vector<std::string> invents;
    for (const std::string& l : lines)
        if (l.rfind("rbe: invent sim=", 0) == 0) invents.push_back(l);
    ASSERT_EQ(invents.size(), 4u) << err;
    // Every sixteenth invention gets through during the burst: after wire 11 come 27 and 43, and
    // the next would be 59, but the loop stops at 50.
    EXPECT_EQ(invents[0], "rbe: invent sim=11 wire=11 remote_tip=10 D=3 pred_depth=1 remote_lead=1 reason=GAP1_LEGACY");
    EXPECT_EQ(invents[1], "rbe: invent sim=27 wire=27 remote_tip=26 D=3 pred_depth=1 remote_lead=1 reason=GAP1_LEGACY (burst)");
    EXPECT_EQ(invents[2], "rbe: invent sim=43 wire=43 remote_tip=42 D=3 pred_depth=1 remote_lead=1 reason=GAP1_LEGACY (burst)");
    EXPECT_EQ(invents[3], "rbe: invent sim=101 wire=101 remote_tip=100 D=3 pred_depth=1 remote_lead=1 reason=GAP1_LEGACY");
}

TEST_F(RbeSchedAdmit, GapOneShrinkOpensAfterTenTrustedExpiries) {
    ScopedEnv cap("RBE_RB_GAP1_GRACE_MS", "20");
    rbe_sched_forget_all_for_test();
    host.rtt = 40;
    host.bind();
    std::string err = capture_stderr([&] {
        for (uint32_t i = 0; i < 10; ++i) {
            const uint32_t wire = 100 + 2 * i;
            host.set_tip(wire - 1, wire - 2);
            miss(wire);
            host.now += 20;
            ASSERT_EQ(miss(wire).reason, "GAP1_LEGACY");
            host.now += 50;
        }
    });
    EXPECT_EQ(count_lines_with(err, "rbe: gap1 invent grace SHRINK 6ms for 1000ms (stall expired into invent repeatedly; trusted RTT only)"), 1) << err;
    EXPECT_EQ(count_lines_with(err, "rbe: gap1 invent grace cap=20 ms (RBE_RB_GAP1_GRACE_MS override;"), 1);
    // Within the window the cap is 6 ms.
    capture_stderr([&] {
        host.set_tip(199, 198);
        miss(200);
        // This wait began 50 ms after the tenth expiry, well inside the 1000 ms window, so 6 ms
        // suffice where 20 were needed before.
        host.now += 6;
        EXPECT_EQ(miss(200).reason, "GAP1_LEGACY");
    });
}

TEST_F(RbeSchedAdmit, PreAdmitHostVetoAndMissingStats) {
    host.bind();
    EXPECT_EQ(rbe_sched_pre_admit(1, 1, nullptr), 0);
    // The pointer starts non-null to show that the call clears it. Without statistics there is no
    // tip to measure a gap from, and the miss holds without giving a reason.
    const char* reason = "x";
    EXPECT_TRUE(rbe_sched_on_remote_miss(1, 1, 1, nullptr, 8, &reason));
    EXPECT_EQ(reason, nullptr);
    host.set_tip(10, 9);
    host.veto = true;
    capture_stderr([&] {
        EXPECT_EQ(rbe_sched_pre_admit(1, 1, &host.stats), 1);
        EXPECT_STREQ(rbe_sched_admit_stall_tag(), "pre_admit_hold");
        host.veto_tag = "boot_dig0_wait";
        EXPECT_EQ(rbe_sched_pre_admit(1, 1, &host.stats), 1);
        EXPECT_STREQ(rbe_sched_admit_stall_tag(), "boot_dig0_wait");
        host.veto = false;
        EXPECT_EQ(rbe_sched_pre_admit(1, 1, &host.stats), 0);
    });
}

TEST_F(RbeSchedAdmit, PacingDiagnosticNeedsExactlyOneAndPrintsOncePerSecond) {
    struct Case {
        const char* rbe;
        const char* psx;
        int lines;
    };
    // Admits every 100 ms for 2.5 s: lines at 0, 1000 and 2000 ms when on.
    const Case cases[] = {{"1", nullptr, 3}, {"yes", nullptr, 0}, {"10", nullptr, 0}, {nullptr, "1", 3},
                          {"", "1", 3},      {"0", "1", 0},       {nullptr, nullptr, 0}};
    // The value must be exactly 1, so yes and 10 leave the diagnostic off. A 0 in the first
    // variable is a set value and hides the 1 in the second, while an empty one falls through to
    // it.
    for (const Case& c : cases) {
        SCOPED_TRACE(env_case_name("RBE_CROSS_OS_PACING_DIAG", c.rbe) + " " +
                     env_case_name("PSX_NETPLAY_CROSS_OS_PACING_DIAG", c.psx));
        ScopedEnv a("RBE_CROSS_OS_PACING_DIAG", c.rbe);
        ScopedEnv b("PSX_NETPLAY_CROSS_OS_PACING_DIAG", c.psx);
        rbe_sched_forget_all_for_test();
        host = ScriptedSchedHost{};
        host.bind();
        const std::string err = capture_stderr([&] {
            for (uint32_t i = 0; i < 25; ++i) {
                host.set_tip(100 + i + 3, 100 + i);
                rbe_sched_pre_admit(100 + i, 100 + i, &host.stats);
                host.now += 100;
            }
        });
        EXPECT_EQ(count_lines_with(err, "rbe: cross_os_pacing platform=linux slot=0 "), c.lines) << err;
    }
}

TEST_F(RbeSchedAdmit, StallTagKeepsAtMost79Characters) {
    const std::string long_tag(100, 'x');
    rbe_sched_set_admit_stall(long_tag.c_str());
    EXPECT_EQ(std::string(rbe_sched_admit_stall_tag()), long_tag.substr(0, 79));
    rbe_sched_set_admit_stall(nullptr);
    EXPECT_STREQ(rbe_sched_admit_stall_tag(), "");
    rbe_sched_set_admit_stall("x");
    rbe_sched_clear_admit_stall();
    EXPECT_STREQ(rbe_sched_admit_stall_tag(), "");
}

TEST_F(RbeSchedAdmit, UnboundSchedulerReadsEveryCallbackAsMissing) {
    rbe_sched_bind(nullptr);
    // With no host to supply them, the statistics are filled by hand: tip 10 and lead 1 put wire
    // 11 at gap 1. The miss must still hold rather than invent.
    RbeSchedStats stats{};
    stats.remote_tip = 10;
    stats.remote_lead = 1;
    capture_stderr([&] {
        EXPECT_EQ(rbe_sched_pre_admit(11, 11, &stats), 0);
        EXPECT_TRUE(rbe_sched_on_remote_miss(1, 11, 11, &stats, 8, nullptr));
        rbe_sched_post_admit(true);
        rbe_sched_sync_delay_from_session();
        rbe_sched_note_mispredict(3);
    });
}

}  // namespace
