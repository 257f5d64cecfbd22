// The host frame's runtime diagnostics on a clock of the test's own: the switches' texts, the
// enabled and refusal lines, the one bench line of a window and the cadence line from the
// second report on.
#include <gtest/gtest.h>

#include <string>

#include "base/frame_count.h"
#include "frontend/runtime_perf.h"
#include "tests/support/scoped_env.h"

namespace {

uint64_t s_now = 0;
uint64_t fake_counter(void) { return s_now; }
constexpr uint64_t kFreq = 1000000;  // microseconds

TEST(RuntimePerfSwitches, IntervalAndWindowTexts) {
    const struct {
        const char* text;
        bool ok;
        uint32_t ms;
    } intervals[] = {{"100", true, 250}, {"250", true, 250}, {"5000", true, 5000}, {"999999999", true, 600000},
                     {"5s", false, 7}, {"", false, 7},     {"-5", false, 7},     {" 10", false, 7},
                     {"99999999999999999999999", false, 7}};
    for (const auto& c : intervals) {
        uint32_t ms = 7;
        EXPECT_EQ(runtime_perf_parse_interval(c.text, &ms), c.ok) << c.text;
        EXPECT_EQ(ms, c.ms) << c.text;
    }
    const struct {
        const char* text;
        bool ok;
    } windows[] = {{"10:20", true}, {"1:2", true},  {"10:10", false}, {"0:5", false}, {"20:10", false},
                   {"10:", false},  {":20", false}, {"10-20", false}, {"10:20x", false}};
    for (const auto& c : windows) {
        uint64_t a = 0, b = 0;
        EXPECT_EQ(runtime_perf_parse_window(c.text, &a, &b), c.ok) << c.text;
        if (c.ok) {
            EXPECT_LT(a, b) << c.text;
        }
    }
}

class RuntimePerf : public testing::Test {
protected:
    void SetUp() override {
        s_now = 1;
        s_frame_count = 0;
        runtime_perf_set_clock_for_test(fake_counter, kFreq);
        runtime_perf_reset_for_test();
    }
    void TearDown() override {
        runtime_perf_reset_for_test();
        runtime_perf_set_clock_for_test(nullptr, 0);
        s_frame_count = 0;
    }
    // Frames of 10 ms guest work and 6 ms pacing each; the captured standard output.
    std::string run_frames(int n) {
        testing::internal::CaptureStdout();
        for (int i = 0; i < n; ++i) {
            s_frame_count++;
            runtime_perf_frame_begin();
            const uint64_t begun = runtime_perf_step_begin();
            s_now += 6000;
            runtime_perf_step_end(RUNTIME_PERF_PACER, begun);
            runtime_perf_frame_end();
            s_now += 10000;
        }
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(RuntimePerf, OffCostsNothingAndPrintsNothing) {
    ScopedEnv off("PSX_RUNTIME_PERF_DIAG", nullptr);
    EXPECT_EQ(run_frames(5), "");
    EXPECT_EQ(runtime_perf_step_begin(), 0u);
}

TEST_F(RuntimePerf, EnabledLineAndRefusedSwitches) {
    ScopedEnv on("PSX_RUNTIME_PERF_DIAG", "1");
    {
        ScopedEnv ms("PSX_RUNTIME_PERF_DIAG_MS", "5s");
        ScopedEnv window("PSX_BENCH_WINDOW", "10:10");
        runtime_perf_reset_for_test();
        const std::string out = run_frames(1);
        EXPECT_EQ(out.find("krovaneth: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='5s'\n"), 0u) << out;
        EXPECT_NE(out.find("krovaneth: ignoring invalid PSX_BENCH_WINDOW='10:10' (expected start:end, start >= 1, end > "
                           "start)\nkrovaneth: runtime perf diagnostics enabled: interval=5000 ms\n"),
                  std::string::npos)
            << out;
    }
    ScopedEnv ms("PSX_RUNTIME_PERF_DIAG_MS", "100");
    ScopedEnv window("PSX_BENCH_WINDOW", "10:20");
    runtime_perf_reset_for_test();
    EXPECT_EQ(run_frames(1).find("krovaneth: runtime perf diagnostics enabled: interval=250 ms, bench=10:20\n"), 0u);
}

TEST_F(RuntimePerf, BenchWindowLogsOnceAndCadenceFollowsTheInterval) {
    ScopedEnv on("PSX_RUNTIME_PERF_DIAG", "1");
    ScopedEnv ms("PSX_RUNTIME_PERF_DIAG_MS", "250");
    ScopedEnv window("PSX_BENCH_WINDOW", "10:20");
    runtime_perf_reset_for_test();
    const std::string out = run_frames(40);  // 16 ms a frame: 640 ms
    // From the start of frame 10 to the end of frame 20: ten frames of guest work, eleven waits.
    const size_t bench = out.find("[BENCH] window=10:20 frames=10 wall_ms=166.000 guest_work_ms=100.000 pacer_ms=66.000 ");
    ASSERT_NE(bench, std::string::npos) << out;
    EXPECT_EQ(out.find("[BENCH]", bench + 1), std::string::npos) << "one line per window";
    // Reports at the first frame (baseline), then every 250 ms: two cadence lines in 640 ms.
    size_t lines = 0;
    for (size_t at = out.find("krovaneth: runtime cadence: guest="); at != std::string::npos;
         at = out.find("krovaneth: runtime cadence: guest=", at + 1))
        lines++;
    EXPECT_EQ(lines, 2u) << out;
    EXPECT_NE(out.find("krovaneth: runtime cadence: guest=62.50 Hz, "), std::string::npos) << out;
    EXPECT_NE(out.find("work guest=625.0 pacer=375.0 "), std::string::npos) << out;
}

}  // namespace
