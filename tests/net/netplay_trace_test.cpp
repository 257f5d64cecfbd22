// Netplay input traces: the pad edge lines, the pad trace with its Start verdicts, the Start
// bisection and Start consumer logs, and the per-tick CD-ROM/MDEC line's window. The front end
// holds an unstarted in-process session whose tick the tests set; the host clock is injected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/psx_netplay_diag.h"
#include "net/psx_netplay_state.h"
#include "net/qnet_session.h"
#include "tests/support/netplay_bare_seat.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_sched_host.h"

namespace {

// The host time that the trace lines print as ms or wall_ms. SetUp installs the clock but leaves
// this value alone, so a test that asserts on a printed time has to set it first.
uint64_t s_now = 5000;
uint64_t test_clock(void) { return s_now; }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The search resumes one character after each hit, so overlapping matches count too.
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// A front end in a delay-sync match on seat 0 with input delay 2.
class NetTrace : public ::testing::Test {
protected:
    // A fatal assertion here makes gtest skip the test body, so the bodies can use session_
    // without checking it for null.
    void SetUp() override {
        np_trace_reset_for_test();
        np_trace_set_clock_for_test(test_clock);
        session_ = netplay_install_quiet_session(0);
        ASSERT_NE(session_, nullptr);
    }
    // The front end state is cleared before the session it refers to is destroyed. The same
    // assignment also undoes what a body changed, such as enabled or the cpu pointer.
    void TearDown() override {
        g_np = PsxNetplayState{};
        qnet_session_destroy(session_);
        np_trace_reset_for_test();
    }
    // psx_netplay_pad_trace_dev takes no tick argument. The sim= it prints follows the session
    // tick set here.
    void at(uint32_t tick) { qnet_session_set_sim_tick(session_, tick); }
    QNetSession* session_ = nullptr;
};

// The tail expected on pad-trace lines while nothing is held or replayed. D is the fixture's input
// delay of 2.
const char kStatus[] = "tip_hold=0 resim=0 episode=0 D=2";

// Only the exact text "1" turns a switch on, so "true", "yes" and "0" behave like an unset
// variable. The trace switch brings the edge lines with it, while the log switch alone gives edge
// lines and no trace lines.
TEST_F(NetTrace, SwitchesAreExactlyOne) {
    struct Case {
        const char* trace;
        const char* log;
        bool trace_lines, edge_lines;
    };
    for (const Case& c : {Case{nullptr, nullptr, false, false}, Case{"true", nullptr, false, false},
                          Case{"1", nullptr, true, true}, Case{nullptr, "1", false, true},
                          Case{"0", "yes", false, false}}) {
        SCOPED_TRACE(env_case_name("PSX_RB_PAD_TRACE", c.trace) + " " + env_case_name("PSX_RB_PAD_LOG", c.log));
        ScopedEnv trace("PSX_RB_PAD_TRACE", c.trace);
        ScopedEnv log("PSX_RB_PAD_LOG", c.log);
        // Runs after the variables are set, so each case starts from fresh trace state under its
        // own switches, and the first staged word is compared with an idle ffff.
        np_trace_reset_for_test();
        const std::string out = capture_stderr([] {
            np_trace_stage(10, 0xFFF7, 1);
            np_trace_stage(11, 0xFFFF, 1);
        });
        EXPECT_EQ(has(out, "krovaneth: rb pad-trace ON (PSX_RB_PAD_TRACE=1 \xE2\x80\x94 dev/stage/tip/sio + VERDICT "
                           "tags for Start doubles)\n"),
                  c.trace_lines);
        // This banner depends on PSX_RB_PAD_LOG itself: with only the trace switch on, the edge
        // lines appear without it.
        EXPECT_EQ(has(out, "krovaneth: rb pad-log ON (PSX_RB_PAD_LOG=1 \xE2\x80\x94 local edges + SIO apply; Start = "
                           "bit3 \xE2\x86\x92 buttons=fff7)\n"),
                  c.log && std::string(c.log) == "1");
        // Pad words are active low: Start is bit 3, so ffff to fff7 is a press and the way back is
        // a release with mask 0008. The literal is split after the arrow because a hex escape
        // would otherwise swallow the f digits that follow it.
        EXPECT_EQ(has(out, "krovaneth: rb pad-trace stage sim=10 buttons=ffff\xE2\x86\x92" "fff7 latch=new START\xE2\x86\x93 "),
                  c.trace_lines);
        // Two edges: the press staged at 10 and the release staged at 11.
        EXPECT_EQ(count_of(out, "krovaneth: rb pad-edge local"), c.edge_lines ? 2u : 0u) << out;
        EXPECT_EQ(has(out, "krovaneth: rb pad-edge local slot=0 sim=11 buttons=fff7\xE2\x86\x92" "ffff press=0000 "
                           "release=0008 START\xE2\x86\x91\n"),
                  c.edge_lines);
    }
}

TEST_F(NetTrace, EdgesOfEveryStepOnlyWhenTheWordChanges) {
    ScopedEnv log("PSX_RB_PAD_LOG", "1");
    const std::string out = capture_stderr([] {
        np_trace_sio_apply(1, 7, 0xFFBF);  // a remote seat: edge only
        np_trace_sio_apply(1, 8, 0xFFBF);
        // The sio step has already seen ffbf for this seat, yet the invent line still goes from
        // ffff to ffbf: each step compares with its own last word. Tick 8 above and a repeated
        // word in general give no line.
        np_trace_invent(1, 9, 0xFFBF);
        np_trace_invent(1, 10, 0xFFFF);
        // ffff to efff clears bit 12, hence press=1000. Bit 3 does not change, so the line carries
        // no START mark.
        np_trace_stage(12, 0xEFFF, 1);
    });
    const std::vector<std::string> lines = text_lines(out);
    const std::vector<std::string> want = {
        "krovaneth: rb pad-log ON (PSX_RB_PAD_LOG=1 \xE2\x80\x94 local edges + SIO apply; Start = bit3 \xE2\x86\x92 "
        "buttons=fff7)",
        "krovaneth: rb pad-edge sio slot=1 sim=7 buttons=ffff\xE2\x86\x92" "ffbf press=0040 release=0000",
        "krovaneth: rb pad-edge invent slot=1 sim=9 buttons=ffff\xE2\x86\x92" "ffbf press=0040 release=0000",
        "krovaneth: rb pad-edge invent slot=1 sim=10 buttons=ffbf\xE2\x86\x92" "ffff press=0000 release=0040",
        "krovaneth: rb pad-edge local slot=0 sim=12 buttons=ffff\xE2\x86\x92" "efff press=1000 release=0000",
    };
    // Comparing the whole list fixes the order and also proves that the repeated word at tick 8
    // printed nothing.
    EXPECT_EQ(lines, want) << out;
}

// The verdict depends on the ticks between the last release and the new press: 22 - 20 = 2 is a
// pulse, 55 - 25 = 30 a multipress, and 160 - 60 = 100 gives none. The press at 10 has no release
// before it, so it gets no verdict either.
TEST_F(NetTrace, CaptureTraceAndStartVerdicts) {
    ScopedEnv trace("PSX_RB_PAD_TRACE", "1");
    struct Step {
        uint32_t tick;
        uint16_t buttons;
        const char* want;  // a verdict expected after this capture, or null
    };
    // Press, release, a press 2 ticks later (a bounce), release, a press 30 ticks later (a second
    // Start period), release, a press 100 ticks later (a fresh press: no verdict).
    const Step steps[] = {
        {10, 0xFFF7, nullptr},
        {20, 0xFFFF, nullptr},
        {22, 0xFFF7, "krovaneth: rb pad-trace VERDICT pulse src=dev sim=22 gap_after_up=2 (bounce/debounce hole "
                     "\xE2\x89\xA4" "2) tip_hold=0 resim=0 episode=0 D=2"},
        {25, 0xFFFF, nullptr},
        {55, 0xFFF7, "krovaneth: rb pad-trace VERDICT multipress src=dev sim=55 gap_after_up=30 (capture saw "
                     "multiple Start periods) tip_hold=0 resim=0 episode=0 D=2"},
        {60, 0xFFFF, nullptr},
        {160, 0xFFF7, nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.tick);
        at(s.tick);
        // Time moves with the tick, so tick 22 must print ms=1022, which shows that the line reads
        // the injected clock.
        s_now = 1000 + s.tick;
        // Raw Start stays 1 in each step, even on the releases, so start_bit can be right only if
        // it is taken from the button word.
        const std::string out = capture_stderr([&] { psx_netplay_pad_trace_dev(2, 1, 1, s.buttons); });
        EXPECT_TRUE(has(out, "krovaneth: rb pad-trace dev sim=" + std::to_string(s.tick) +
                                 " ms=" + std::to_string(1000 + s.tick) + " card=2 fallback=1 sdl_start=1 start_bit=" +
                                 (s.buttons == 0xFFF7 ? "1" : "0")))
            << out;
        EXPECT_TRUE(has(out, std::string(" ") + kStatus + "\n")) << out;
        // Counting verdicts catches an unwanted one on a quiet step as well as a second one beside
        // the expected one.
        EXPECT_EQ(count_of(out, "pad-trace VERDICT"), s.want ? 1u : 0u) << out;
        if (s.want) EXPECT_TRUE(has(out, std::string(s.want) + "\n")) << out;
    }
    // The same word with the same raw Start prints nothing; outside a match nothing either.
    EXPECT_EQ(capture_stderr([] { psx_netplay_pad_trace_dev(2, 1, 1, 0xFFF7); }), "");
    g_np.enabled = 0;
    // Both the word and the raw Start differ from the last call here, so only the cleared enabled
    // flag can explain the silence.
    EXPECT_EQ(capture_stderr([] { psx_netplay_pad_trace_dev(2, 1, 0, 0xFFFF); }), "");
}

TEST_F(NetTrace, SioApplyVerdicts) {
    ScopedEnv trace("PSX_RB_PAD_TRACE", "1");
    std::string out = capture_stderr([] {
        // The gap is 42 - 40 = 2, equal to D, so the pair is reported as the input delay at work.
        np_trace_stage(40, 0xFFF7, 1);     // Start staged at 40
        np_trace_sio_apply(0, 42, 0xFFF7);  // applied D = 2 ticks later: the delay, not a double
    });
    EXPECT_TRUE(has(out, "krovaneth: rb pad-trace sio sim=42 slot=0 buttons=ffff\xE2\x86\x92" "fff7 apply_n=1 "
                         "START\xE2\x86\x93 tip_hold=0 resim=0 episode=0 D=2\n"))
        << out;
    EXPECT_TRUE(has(out, "krovaneth: rb pad-trace VERDICT sample_vs_apply stage_sim=40 sio_sim=42 delta=2 D=2 "
                         "(real-delay pair \xE2\x80\x94 not a double press) tip_hold=0 resim=0 episode=0 D=2\n"))
        << out;
    // The same tick applied again with Start held: a re-applied press, counted.
    out = capture_stderr([] {
        // The apply count carries over from the capture above: tick 42 had apply_n=1 there and
        // reaches 2 and 3 here. A repeated tick prints even though its word is unchanged.
        np_trace_sio_apply(0, 42, 0xFFF7);
        np_trace_sio_apply(0, 42, 0xFFF7);
    });
    EXPECT_TRUE(has(out, "sio sim=42 slot=0 buttons=fff7\xE2\x86\x92" "fff7 apply_n=2 ")) << out;
    EXPECT_TRUE(has(out, "krovaneth: rb pad-trace VERDICT dup_sio slot=0 sim=42 apply_n=3 (same sim "
                         "Start\xE2\x86\x93 re-applied \xE2\x80\x94 \xC2\xA7" "63 class) "))
        << out;
    // A press applied 5 ticks after its stage is no delay pair; an unchanged later tick prints nothing.
    out = capture_stderr([] {
        np_trace_sio_apply(0, 43, 0xFFF7);
        np_trace_sio_apply(0, 44, 0xFFFF);
        // The staged release at 50 makes 51 a new press. Its apply at 56 is 5 ticks later, not D =
        // 2, so no sample_vs_apply verdict follows.
        np_trace_stage(50, 0xFFFF, 1);
        np_trace_stage(51, 0xFFF7, 1);
        np_trace_sio_apply(0, 56, 0xFFF7);
    });
    // The two lines are the release at 44 and the press at 56. Tick 43 repeats the held word and
    // stays silent.
    EXPECT_EQ(count_of(out, "pad-trace sio "), 2u) << out;
    EXPECT_EQ(count_of(out, "sample_vs_apply"), 0u) << out;
    // Remote seats get no sio trace line.
    EXPECT_EQ(count_of(capture_stderr([] { np_trace_sio_apply(1, 56, 0xFFF7); }), "pad-trace sio"), 0u);
}

TEST_F(NetTrace, TipProduceAndLiveOnlyLines) {
    ScopedEnv trace("PSX_RB_PAD_TRACE", "1");
    // Nothing has been staged in this test yet, so a produced Start has no sample behind it and
    // draws the verdict. The wire tick is the sim tick less D: 30 - 2 = 28.
    std::string out = capture_stderr([] { np_trace_tip_produce(30, 28, 0xFFF7); });
    EXPECT_TRUE(has(out, "krovaneth: rb pad-trace tip-produce sim=30 wire=28 buttons=ffff\xE2\x86\x92" "fff7 "
                         "START\xE2\x86\x93 path=replay/finish tip_hold=0 resim=0 episode=0 D=2\n"))
        << out;
    EXPECT_TRUE(has(out, "krovaneth: rb pad-trace VERDICT tip_without_stage sim=30 (produce Start\xE2\x86\x93 with no "
                         "staged Start \xE2\x80\x94 \xC2\xA7" "58-class bypass) tip_hold=0 resim=0 episode=0 D=2\n"))
        << out;
    // A produce whose staged sample holds the press is no bypass.
    out = capture_stderr([] {
        // Releases the produced word first. Without it, tick 32 would repeat fff7 and there would
        // be no second press to judge.
        np_trace_tip_produce(31, 29, 0xFFFF);
        np_trace_stage(32, 0xFFF7, 1);
        np_trace_tip_produce(32, 30, 0xFFF7);
    });
    EXPECT_EQ(count_of(out, "tip-produce"), 2u) << out;
    EXPECT_EQ(count_of(out, "tip_without_stage"), 0u) << out;
    // The live sample of an already staged tick.
    out = capture_stderr([] { np_trace_stage(32, 0xFFFF, 0); });
    EXPECT_TRUE(has(out, "krovaneth: rb pad-trace live-only sim=32 (latched) buttons=fff7\xE2\x86\x92" "ffff "
                         "START\xE2\x86\x91 tip_hold=0 resim=0 episode=0 D=2\n"))
        << out;
}

TEST_F(NetTrace, StartBisectLog) {
    ScopedEnv on("PSX_START_BISECT", "1");
    np_diag_reset_for_test();
    s_now = 4321;
    const std::string out = capture_stderr([] {
        // The values after the tick are sdl, cap, deb, sio, latch, tip_hold and resim. A -1 is
        // printed as na.
        psx_start_bisect_log("cap", 17, 1, 0, -1, -1, 0, 1, 0);
        g_np.enabled = 0;
        // With enabled cleared the mode becomes offline, and a null path prints as a question
        // mark. The line number n runs on across both modes.
        psx_start_bisect_log(nullptr, 3, 0, 1, 1, 0, 1, 0, 1);
    });
    const std::vector<std::string> lines = text_lines(out);
    ASSERT_GE(lines.size(), 2u) << out;
    // Indexed from the end, so lines printed ahead of these two do not matter.
    EXPECT_EQ(lines[lines.size() - 2], "krovaneth: start-bisect n=1 mode=online path=cap wall_ms=4321 sim=17 sdl=1 "
                                       "cap=0 deb=na sio=na latch=0 tip_hold=1 resim=0");
    EXPECT_EQ(lines.back(), "krovaneth: start-bisect n=2 mode=offline path=? wall_ms=4321 sim=3 sdl=0 cap=1 deb=1 "
                            "sio=0 latch=1 tip_hold=0 resim=1");
}

TEST_F(NetTrace, StartConsumerLog) {
    {
        ScopedEnv off("PSX_START_CONSUMER", nullptr);
        np_diag_reset_for_test();
        // With the switch off the offline frame counter does not advance and returns 0. With it
        // on, below, it counts from 1.
        EXPECT_EQ(psx_start_consumer_offline_frame(), 0u);
        EXPECT_EQ(capture_stderr([] { psx_start_consumer_note(0, 1, 0xFFF7); }), "");
    }
    ScopedEnv on("PSX_START_CONSUMER", "1");
    np_diag_reset_for_test();
    s_now = 77;
    EXPECT_EQ(psx_start_consumer_offline_frame(), 1u);
    EXPECT_EQ(psx_start_consumer_offline_frame(), 2u);
    const std::string out = capture_stderr([] {
        psx_start_consumer_note(0, 5, 0xFFFF);  // first note of the seat
        psx_start_consumer_note(0, 5, 0xFFFF);  // same tick and state: skipped
        psx_start_consumer_note(0, 6, 0xFFFF);  // new tick, unchanged
        // A note is skipped only when both tick and Start state repeat, so a press on tick 6 still
        // gets its own line.
        psx_start_consumer_note(0, 6, 0xFFF7);  // press on the same tick
        psx_start_consumer_note(0, 7, 0xFFFF);  // release
        psx_start_consumer_note(5, 7, 0xFFFF);  // no such seat
    });
    std::vector<std::string> lines = text_lines(out);
    // An optional banner is dropped so that the list can be compared exactly.
    if (!lines.empty() && has(lines[0], "start-consumer ON")) lines.erase(lines.begin());
    // Six calls give four lines, and n counts only the printed ones: the repeat at tick 5 and the
    // note for seat 5 use up no number.
    const std::vector<std::string> want = {
        "krovaneth: start-consumer n=1 mode=online sim=5 slot=0 start=0 edge=- buttons=ffff wall_ms=77 resim=0",
        "krovaneth: start-consumer n=2 mode=online sim=6 slot=0 start=0 edge=- buttons=ffff wall_ms=77 resim=0",
        "krovaneth: start-consumer n=3 mode=online sim=6 slot=0 start=1 edge=\xE2\x86\x93 buttons=fff7 wall_ms=77 "
        "resim=0",
        "krovaneth: start-consumer n=4 mode=online sim=7 slot=0 start=0 edge=\xE2\x86\x91 buttons=ffff wall_ms=77 "
        "resim=0",
    };
    EXPECT_EQ(lines, want) << out;
}

TEST_F(NetTrace, CdFrameLineOncePerTickInTheWindow) {
    // Both ends of the range are inclusive: of ticks 8 to 14 only 10, 11 and 12 are traced.
    ScopedEnv cd("PSX_RB_CD_BISECT", "10-12");
    np_diag_reset_for_test();
    GuestCpuContext cpu{};
    // Points at a local variable, so it has to be cleared before the context goes out of scope.
    g_np.cpu = &cpu;
    std::string out = capture_stderr([] {
        for (uint32_t t = 8; t <= 14; t++) np_cd_bisect_frame_end(t);
        np_cd_bisect_frame_end(12);  // traced already
    });
    EXPECT_EQ(count_of(out, "krovaneth: rb cd-bisect sim="), 3u) << out;
    // The trailing " cyc=" ends the number, so a longer tick that begins with the same digits
    // cannot match.
    for (uint32_t t : {10u, 11u, 12u}) EXPECT_TRUE(has(out, "krovaneth: rb cd-bisect sim=" + std::to_string(t) + " cyc="));
    EXPECT_TRUE(has(out, " mdec_busy=0 in=0 out=0/0 depth24=0 xa=0 fmv_pend=0\n")) << out;
    // An arm extends the window past the range; without a CPU context nothing is traced.
    out = capture_stderr([] {
        psx_netplay_cd_bisect_arm(100, 2);
        for (uint32_t t = 99; t <= 103; t++) np_cd_bisect_frame_end(t);
    });
    EXPECT_EQ(count_of(out, "krovaneth: rb cd-bisect sim="), 3u) << out;  // every tick below 102
    EXPECT_TRUE(has(out, "krovaneth: rb CD bisect arm sim=100..102 (media flush_resume)\n")) << out;
    g_np.cpu = nullptr;
    EXPECT_EQ(count_of(capture_stderr([] { np_cd_bisect_frame_end(11); np_cd_bisect_frame_end(10); }), "cd-bisect sim="), 0u);
}

}  // namespace
