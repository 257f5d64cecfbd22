// The host frame's state machines with scripted inputs: disc-load turbo engaging and holding, the
// fast-forward key's present rotation and shortened pacing, and headless frames that count but
// never pace; mod frame hooks in registration order; the FMV auto-skip's hold and its two ways
// of ending a movie; the rollback present policy during a replay.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_input/sio.h"
#include "base/latency_ring.h"
#include "core/memory.h"
#include "disc/mdec.h"
#include "frontend/frame_pacer.h"
#include "frontend/frontend_state.h"
#include "frontend/host_frame.h"
#include "tests/support/json_value.h"

namespace {

// A 1 MHz counter that moves by a step on every read (so spins end) and by the time slept.
uint64_t s_now;
uint64_t fake_counter(void) { return s_now += 10; }
uint64_t fake_frequency(void) { return 1000000; }
void fake_sleep(unsigned ms) { s_now += uint64_t(ms) * 1000; }
const FramePacerClock kFakeClock = {fake_counter, fake_frequency, fake_sleep};

class HostFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        frontend_state_reset();
        host_frame_session_reset();
        s_now = 5000000;
        frame_pacer_set_clock(&kFakeClock);
        g_frame_period_ms = 16.0;  // 16,000 ticks
    }
    void TearDown() override {
        mod_frame_hooks_clear_for_test();
        frame_pacer_set_clock(nullptr);
        frontend_state_reset();
        host_frame_session_reset();
    }
};

TEST_F(HostFrameTest, TurboLoadEngagesOnTheFourthLoadingFrameAndHoldsForTheReleaseFrames) {
    g_turbo_load_release_frames = 6;
    struct Case {
        const char* name;
        std::string loading;  // one character per frame: L loading, . idle
        std::string turbo;    // expected: T on, . off
    };
    const Case cases[] = {
        {"a three-frame load never engages", "LLL.....", "........"},
        {"a four-frame load engages and holds six frames", "LLLL........", "...TTTTTTT.."},
        {"a load inside the hang-over re-engages at once", "LLLL..L.......", "...TTTTTTTTTT."},
    };
    for (const Case& c : cases) {
        host_frame_session_reset();
        std::string got;
        for (char frame : c.loading) got += host_frame_turbo_load_step(frame == 'L', 1) ? 'T' : '.';
        EXPECT_EQ(got, c.turbo) << c.name;
    }
}

TEST_F(HostFrameTest, TurboLoadOffWhenNotAllowedAndForgetsTheRun) {
    for (int i = 0; i < 5; i++) host_frame_turbo_load_step(1, 1);
    EXPECT_EQ(host_frame_turbo_load_step(1, 0), 0) << "netplay or turbo loads off: turbo off at once";
    EXPECT_EQ(host_frame_turbo_load_step(0, 1), 0) << "the hang-over was dropped too";
    EXPECT_EQ(host_frame_turbo_load_step(1, 1), 0) << "the load run starts again from 1";
}

TEST_F(HostFrameTest, FastForwardMultiplierText) {
    struct Case {
        const char* text;
        int multiplier;
    };
    const Case cases[] = {{nullptr, 4}, {"", 4},   {"max", 0},  {"MAX", 0}, {"0", 0},   {"2", 2},
                          {"16", 16},   {"17", 4}, {"1", 4},    {"Max", 4}, {"3x", 4},  {"-2", 4}};
    for (const Case& c : cases)
        EXPECT_EQ(fast_forward_multiplier_from_text(c.text), c.multiplier) << (c.text ? c.text : "(unset)");
}

TEST_F(HostFrameTest, FastForwardPresentsEverySecondFrameAndWaitsAQuarterPeriod) {
    unsetenv("PSX_FAST_FORWARD_SPEED");
    ASSERT_EQ(manual_fast_forward_multiplier(), 4);
    std::string presented;
    std::vector<uint64_t> deadlines;
    for (int frame = 0; frame < 6; frame++) {
        int paced = 0;
        const int dropped = host_frame_fast_forward(1, &paced);
        presented += dropped ? '.' : 'P';
        EXPECT_EQ(paced, 1) << "every held frame waited on the pacer";
        deadlines.push_back(s_frame_pacer);
    }
    EXPECT_EQ(presented, ".P.P.P");
    for (size_t i = 1; i < deadlines.size(); i++)
        EXPECT_EQ(deadlines[i] - deadlines[i - 1], 4000u) << "each held frame waits one quarter of the period";

    int paced = 0;
    EXPECT_EQ(host_frame_fast_forward(0, &paced), 0) << "released: every frame presents";
    EXPECT_EQ(paced, 0) << "released frames leave pacing to the normal step";
    EXPECT_EQ(host_frame_fast_forward(1, &paced), 1) << "the rotation starts over on the next press";
}

std::vector<int> s_hook_calls;
void hook_a(void) { s_hook_calls.push_back(1); }
void hook_b(void) { s_hook_calls.push_back(2); }

// A headless frame ends before pacing and before the per-frame work of a shown frame (the mod
// frame hooks), which the same frame windowed does run.
TEST_F(HostFrameTest, HeadlessFramesCountButNeverPaceOrPresent) {
    mod_register_frame_hook(hook_a);
    s_hook_calls.clear();
    g_headless = 1;
    for (int i = 0; i < 5; i++) EXPECT_EQ(sdl_vblank_present_body().skipped, 1);
    EXPECT_EQ(s_frame_count, 5u);
    EXPECT_EQ(s_frame_pacer, 0u) << "the pacer was never called";
    EXPECT_TRUE(s_hook_calls.empty());
    g_headless = 0;
    sdl_vblank_present_body();
    EXPECT_NE(s_frame_pacer, 0u);
    EXPECT_EQ(s_hook_calls, std::vector<int>{1});
}

TEST_F(HostFrameTest, WindowedFramesPaceOnTheFramePeriodAndRunModHooksInOrder) {
    g_headless = 0;
    mod_register_frame_hook(hook_a);
    mod_register_frame_hook(nullptr);
    mod_register_frame_hook(hook_b);
    mod_register_frame_hook(hook_a);  // registered twice: runs twice
    s_hook_calls.clear();
    sdl_vblank_present();
    const uint64_t first = s_frame_pacer;
    EXPECT_NE(first, 0u) << "the first paced frame sets the deadline";
    sdl_vblank_present();
    EXPECT_EQ(s_frame_pacer - first, 16000u) << "one full period per frame";
    EXPECT_EQ(s_hook_calls, (std::vector<int>{1, 2, 1, 1, 2, 1}));

    g_frame_period_ms = 0.0;  // uncapped: no pacing at all
    const uint64_t before = s_frame_pacer;
    sdl_vblank_present();
    EXPECT_EQ(s_frame_pacer, before);
    EXPECT_EQ(s_frame_count, 3u);
}

// The latency ring reads the fake counter's microseconds as nanoseconds, plus one microsecond more
// at every read: time moves between two stamps of one frame, as it does on a real clock.
uint64_t s_ring_reads;
uint64_t fake_ns(void) { return (s_now + ++s_ring_reads) * 1000; }

// The input-to-paced figure over the ring's last frames: its count and its mean.
std::pair<int, double> input_to_paced(void) {
    char text[2048];
    latency_ring_summary_json(text, sizeof text, 0);
    JsonValue v;
    std::string error;
    if (!json_parse(text, &v, &error)) return {-1, 0.0};
    const JsonValue* figure = v.get("input_to_paced");
    if (!figure || !figure->get("n") || !figure->get("mean_us")) return {-1, 0.0};
    return {std::atoi(figure->get("n")->text.c_str()), std::atof(figure->get("mean_us")->text.c_str())};
}

// Offline the wait comes inside the frame, before the present; in a match after the tick's
// admission. Either way a shown frame's record gets its paced stamp one period after its input, so
// the input-to-paced figure counts every shown frame (offline with low-latency input the pads are
// sampled again after the wait, and the input stamp moves there); a match's skipped frame neither
// waits nor stamps.
TEST_F(HostFrameTest, PacedFramesStampTheirPacedMarkOfflineAndInAMatch) {
    latency_ring_set_clock(fake_ns);
    g_headless = 0;
    sdl_vblank_present();  // the first paced frame only sets the deadline
    const struct {
        int32_t low_latency;
        double input_to_paced_us;
    } offline[] = {{0, 16000.0}, {1, 0.0}};  // low-latency: the re-sample comes just before the mark
    for (const auto& c : offline) {
        SCOPED_TRACE(c.low_latency ? "low-latency input" : "input at the frame's start");
        g_low_latency_input = c.low_latency;
        latency_ring_reset();
        for (int i = 0; i < 3; i++) sdl_vblank_present();
        const std::pair<int, double> paced = input_to_paced();
        EXPECT_EQ(paced.first, 3) << "offline frames";
        EXPECT_NEAR(paced.second, c.input_to_paced_us, 200.0);
    }

    latency_ring_reset();
    for (int i = 0; i < 3; i++) {
        latency_ring_frame_begin();  // the match's frame body
        host_frame_netplay_pace(0);
    }
    latency_ring_frame_begin();
    const uint64_t pacer = s_frame_pacer;
    host_frame_netplay_pace(1);  // skipped: runs on at once
    EXPECT_EQ(s_frame_pacer, pacer);
    const std::pair<int, double> paced = input_to_paced();
    EXPECT_EQ(paced.first, 3) << "match frames";
    EXPECT_NEAR(paced.second, 16000.0, 200.0);

    g_frame_period_ms = 0.0;  // uncapped: no wait, the stamp all the same
    latency_ring_frame_begin();
    host_frame_netplay_pace(0);
    EXPECT_EQ(s_frame_pacer, pacer);
    EXPECT_EQ(input_to_paced().first, 4);
    latency_ring_set_clock(nullptr);
    latency_ring_reset();
}

constexpr uint32_t kSkipTable = 0x80100000;
constexpr uint32_t kMovieId = 0x80100100;

uint16_t ram_half(uint32_t address) {
    const uint8_t* ram = memory_get_ram_ptr() + (address & 0x1FFFFF);
    return uint16_t(ram[0] | ram[1] << 8);
}

TEST_F(HostFrameTest, FmvSkipWithXaActsForTheHoldAndWritesTheEndValueIntoTheTable) {
    g_fmv_skip_total_table = int32_t(kSkipTable);
    g_fmv_skip_movie_id = int32_t(kMovieId);
    g_fmv_skip_end_total = 0x1234;
    memory_get_ram_ptr()[kMovieId & 0x1FFFFF] = 3;
    std::vector<int> acting;
    acting.push_back(host_frame_fmv_skip_step(7, 1, 1));
    EXPECT_EQ(ram_half(kSkipTable + 6), 0x1234) << "entry of movie 3";
    for (int i = 0; i < 5; i++) acting.push_back(host_frame_fmv_skip_step(7, 1, 1));
    EXPECT_EQ(acting, (std::vector<int>{1, 1, 1, 1, 0, 0})) << "a decode holds the skip for 4 frames";
    std::memset(memory_get_ram_ptr() + ((kSkipTable + 6) & 0x1FFFFF), 0, 2);
    EXPECT_EQ(host_frame_fmv_skip_step(8, 1, 0), 0) << "not allowed";
    EXPECT_EQ(ram_half(kSkipTable + 6), 0);
}

TEST_F(HostFrameTest, FmvSkipWithoutXaNeedsTheNoXaSettingAndHoldsStartWithoutATable) {
    sio_set_pad_state_slot(0, 0xFFFF);
    EXPECT_EQ(host_frame_fmv_skip_step(1, 0, 1), 0) << "silent decodes are not movies by default";
    EXPECT_EQ(host_frame_fmv_skip_step(1, 0, 1), 0);
    g_fmv_skip_no_xa = 1;
    g_fmv_skip_no_xa_hold = 0;
    EXPECT_EQ(host_frame_fmv_skip_step(2, 0, 1), 0) << "a hold of 0 never acts";
    g_fmv_skip_no_xa_hold = 2;
    std::vector<int> acting;
    for (uint32_t count : {3u, 3u, 3u, 3u}) acting.push_back(host_frame_fmv_skip_step(count, 0, 1));
    EXPECT_EQ(acting, (std::vector<int>{1, 1, 0, 0}));
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7) << "Start held on pad 1";
}

int s_frames_through = 0;
void count_frame_through(void) { s_frames_through++; }

// The mod frame hooks run only on frames that went on towards the present.
TEST_F(HostFrameTest, ActingFmvSkipLetsOneFrameInThirtyThrough) {
    mod_register_frame_hook(count_frame_through);
    g_headless = 0;
    g_frame_period_ms = 0.0;
    g_auto_skip_fmv = 1;
    g_fmv_skip_no_xa = 1;
    g_fmv_skip_no_xa_hold = 100;
    sio_set_pad_state_slot(0, 0xFFFF);
    mdec_write(0x1F801820, 0x28000001);  // a one-word mono decode counts as a decode
    mdec_write(0x1F801820, 0xFE00FE00);
    std::vector<int> through;
    for (int i = 0; i < 30; i++) {
        const int before = s_frames_through;
        sdl_vblank_present_body();
        if (s_frames_through != before) through.push_back(i);
    }
    EXPECT_EQ(through, (std::vector<int>{29}));
    g_auto_skip_fmv = 0;
    const int before = s_frames_through;
    sdl_vblank_present_body();
    EXPECT_EQ(s_frames_through, before + 1);
}

// The rollback present policy during a replay: a tick past the newest one presented shows live
// (the last picture is held under movie media); a replayed tick is held unless 25 or more
// confirmed ticks remain, and then at most one frame per 150 ms shows, its catch-up line logged
// once per tick.
TEST_F(HostFrameTest, ReplayedTicksHoldTheLastPictureUnlessALongConfirmedRunRemains) {
    host_frame_note_present_tick(100);  // the match presented up to tick 100
    host_frame_note_present_tick(50);   // never lowered
    host_frame_note_present_tick(0xFFFFFFFFu);  // no tick
    struct Step {
        uint32_t tick, remaining;
        int media;
        uint64_t now_ms;
        int live;
        const char* what;
    };
    const Step steps[] = {
        {101, 0, 0, 1000, 1, "a new tick"},
        {101, 0, 1, 1000, 0, "a new tick under movie media"},
        {90, 24, 0, 1000, 0, "history, too few confirmed ticks ahead"},
        {90, 25, 0, 1000, 1, "history, a long confirmed run ahead"},
        {91, 30, 0, 1149, 0, "within 150 ms of that"},
        {91, 30, 0, 1150, 1, "150 ms later"},
        {91, 30, 0, 1300, 1, "the same tick again, 150 ms later"},
        {92, 30, 1, 2000, 0, "history under movie media"},
    };
    testing::internal::CaptureStderr();
    for (const Step& step : steps)
        EXPECT_EQ(host_frame_replay_present_step(step.tick, step.remaining, step.media, 140, step.now_ms), step.live)
            << step.what;
    host_frame_note_present_tick(101);
    EXPECT_EQ(host_frame_replay_present_step(101, 0, 0, 3000, 0), 0) << "presented: history now";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "krovaneth: rb catchup frontier_rem=25 sim=90 target=140 present=live\n"
              "krovaneth: rb catchup frontier_rem=30 sim=91 target=140 present=live\n");
}

}  // namespace
