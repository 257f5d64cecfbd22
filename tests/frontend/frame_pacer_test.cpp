// The frame pacer on an injected clock: deadlines, catching up, resynchronising, the sleep-then-
// spin rule; and when the presenter's vsync owns the cadence.
#include <gtest/gtest.h>

#include <vector>

#include "frontend/frame_pacer.h"
#include "frontend/present_paths.h"
#include "renderers/gl_internal.h"
#include "renderers/gpu_gl_renderer.h"

namespace {

// A counter at 1 MHz that moves only when read (by a fixed step) or slept on.
struct FakeClock {
    uint64_t now = 0;
    uint64_t step_per_read = 0;
    std::vector<unsigned> sleeps;
    uint64_t reads = 0;
};
FakeClock s_fake;

// Returns the time before adding the step, so the first read after a test sets now sees exactly
// that value; the exact deadlines expected below depend on this.
uint64_t fake_counter(void) {
    s_fake.reads++;
    const uint64_t t = s_fake.now;
    s_fake.now += s_fake.step_per_read;
    return t;
}
uint64_t fake_frequency(void) { return 1000000; }
void fake_sleep(unsigned ms) {
    s_fake.sleeps.push_back(ms);
    s_fake.now += uint64_t(ms) * 1000;
}
const FramePacerClock kFake = {fake_counter, fake_frequency, fake_sleep};

constexpr double kPeriodMs = 10.0;  // 10,000 ticks
constexpr uint64_t kPeriod = 10000;

class FramePacerTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_fake = FakeClock{};
        s_fake.now = 1000000;
        s_fake.step_per_read = 50;  // the spin must see time pass
        frame_pacer_set_clock(&kFake);
    }
    void TearDown() override { frame_pacer_set_clock(nullptr); }
    // The next deadline in ticks. Zero means none yet: the first wait sets it to now plus one
    // period and returns.
    uint64_t pacer_ = 0;
};

TEST_F(FramePacerTest, FirstCallOnlySetsTheDeadline) {
    frame_pacer_wait(&pacer_, kPeriodMs);
    EXPECT_EQ(pacer_, 1000000 + kPeriod);
    EXPECT_TRUE(s_fake.sleeps.empty());
    EXPECT_EQ(s_fake.reads, 1u) << "one look at the clock, no wait";
}

TEST_F(FramePacerTest, WaitsUntilTheDeadlineThenAdvancesOnePeriod) {
    frame_pacer_wait(&pacer_, kPeriodMs);
    s_fake.now += 2000;  // 8 ms left
    frame_pacer_wait(&pacer_, kPeriodMs);
    EXPECT_GE(s_fake.now, 1000000 + kPeriod) << "returned only at the deadline";
    // The last read lands less than one 50-tick step past the deadline and then adds a step, hence
    // two steps. Here the pacer looks at 1,002,050, sleeps 6 ms to 1,008,100, then reads until it
    // gets 1,010,000, leaving the clock at 1,010,050.
    EXPECT_LT(s_fake.now, 1000000 + kPeriod + 2 * 50);
    EXPECT_EQ(pacer_, 1000000 + 2 * kPeriod);
    EXPECT_EQ(s_fake.sleeps, std::vector<unsigned>{6}) << "7.9 ms left: sleeps to a millisecond or two before, then spins";
}

TEST_F(FramePacerTest, LatePacerCatchesUpOnePeriodPerCallAndResyncsAfterTwelve) {
    frame_pacer_wait(&pacer_, kPeriodMs);
    const uint64_t first = pacer_;
    // The deadline moves one period per call instead of jumping to the present, so missed frames
    // are made up by calls that return at once: from 1,010,000 five calls reach 1,060,000.
    s_fake.now = first + 5 * kPeriod;  // five periods late
    for (int i = 1; i <= 5; i++) {
        frame_pacer_wait(&pacer_, kPeriodMs);
        EXPECT_EQ(pacer_, first + uint64_t(i) * kPeriod);
        EXPECT_TRUE(s_fake.sleeps.empty()) << "no wait while catching up";
    }
    const uint64_t late = pacer_ + 12 * kPeriod;  // twelve periods late
    s_fake.now = late;
    frame_pacer_wait(&pacer_, kPeriodMs);
    EXPECT_EQ(pacer_, late + kPeriod) << "resynchronised to now + one period";
    s_fake.now = pacer_ + 11 * kPeriod;  // eleven: still caught up, not resynchronised
    const uint64_t before = pacer_;
    frame_pacer_wait(&pacer_, kPeriodMs);
    EXPECT_EQ(pacer_, before + kPeriod);
}

TEST_F(FramePacerTest, SleepsOnlyWhenTwoOrMoreMillisecondsAreLeft) {
    struct Case {
        uint64_t left_us;
        std::vector<unsigned> sleeps;
    };
    // Each sleep is the whole milliseconds left, capped at the 10 ms period, less one. For 50,000
    // the looks find 50,000, 40,950, 31,900, 22,850 and 13,800 left, giving 9 each, then 4,750,
    // giving 3; the last 1,700 is spun.
    const Case cases[] = {
        {1500, {}},      // spins
        {3900, {2}},     // sleeps 2 ms, looks again with 1.9 ms left, spins
        {9999, {8}},
        {50000, {9, 9, 9, 9, 9, 3}},  // at most one period per look
    };
    for (const Case& c : cases) {
        // Clears the clock and the recorded sleeps for each row. The deadline is then set by hand,
        // which skips the first call that would not wait.
        SetUp();
        pacer_ = s_fake.now + c.left_us;
        frame_pacer_wait(&pacer_, kPeriodMs);
        EXPECT_EQ(s_fake.sleeps, c.sleeps) << c.left_us;
    }
    EXPECT_EQ(frame_pacing_sleep_ms(100, 100, 1000000, kPeriod), 0u);
    EXPECT_EQ(frame_pacing_sleep_ms(0, 3900, 0, kPeriod), 0u) << "no frequency: spin only";
}

TEST(PresentCadence, VsyncOwnsTheCadenceOnlyOnASixtyHertzPanelWithNothingInTheWay) {
    struct Case {
        double hz;
        int32_t vsync, interpolation, disabled;
        double period;
        int owns;
    };
    // The accepted band is 60 Hz plus or minus 2 %, ends included: 58.8 and 61.2 pass, 58.7 fails.
    // The last four rows each break one other condition at a good 60 Hz.
    const Case cases[] = {
        {60.0, 1, 0, 0, 16.68, 1}, {59.94, 1, 0, 0, 16.68, 1}, {58.8, 1, 0, 0, 16.68, 1},
        {61.2, 1, 0, 0, 16.68, 1}, {75.0, 1, 0, 0, 16.68, 0},  {58.7, 1, 0, 0, 16.68, 0},
        {60.0, 0, 0, 0, 16.68, 0}, {60.0, 1, 1, 0, 16.68, 0},  {60.0, 1, 0, 1, 16.68, 0},
        {60.0, 1, 0, 0, 0.0, 0},
    };
    for (const Case& c : cases) {
        g_host_refresh_hz = c.hz;
        g_video_vsync = c.vsync;
        g_frame_interpolation = c.interpolation;
        g_present_vsync_disabled = c.disabled;
        g_frame_period_ms = c.period;
        EXPECT_EQ(present_vsync_owns_cadence(), c.owns) << c.hz << " Hz";
        EXPECT_EQ(present_effective_swap_interval(), c.owns ? c.vsync : 0);
    }
    // These globals outlive the test, and the next one relies on the interpolation switch and
    // frame period set here: with the last row's period of 0.0, vsync would not own the cadence
    // there.
    g_video_vsync = 1;
    g_frame_interpolation = g_present_vsync_disabled = 0;
    g_frame_period_ms = 16.683350016683352;
    g_host_refresh_hz = 0;
}

// A netplay-style change of cadence reaches the OpenGL presenter's swap interval too.
TEST(PresentCadence, ApplyingItSetsTheOpenGlSwapInterval) {
    const int32_t active = g_gl_active;
    g_gl_active = 1;
    g_host_refresh_hz = 60.0;
    g_video_vsync = 1;
    // A value that neither outcome produces, so the check for 1 shows that applying the cadence
    // wrote it.
    gl_renderer_set_swap_interval(7);
    apply_present_cadence();
    EXPECT_EQ(g_gl.swap_interval, 1) << "vsync owns the cadence";
    g_present_vsync_disabled = 1;
    apply_present_cadence();
    EXPECT_EQ(g_gl.swap_interval, 0) << "the pacer owns it";
    g_present_vsync_disabled = 0;
    g_host_refresh_hz = 0;
    g_gl_active = active;
}

TEST(HostClock, MonotonicMillisecondsAndShortSleeps) {
    const uint64_t a = psx_host_mono_ms();
    psx_host_sleep_ms(0);
    psx_host_sleep_ms(3);
    psx_host_sleep_micros(1500);
    const uint64_t b = psx_host_mono_ms();
    // The sleeps add up to 4.5 ms, and whole-millisecond readings that far apart differ by at
    // least 4. There is no upper bound because a busy machine may stretch a sleep.
    EXPECT_GE(b - a, 4u);
}

}  // namespace
