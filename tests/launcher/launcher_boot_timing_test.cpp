// Boot timing marks: the switch and its fallback variable, the line's form, the first mark as
// time zero, and no line at all with the switch off.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "launcher/launcher_ng_capi.h"
#include "tests/support/scoped_env.h"

namespace {

int count_lines(const std::string& text, const std::string& prefix) {
    int n = 0;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) n++;
    return n;
}

// Marks three labels with the two variables set as given (null: unset) and returns stderr.
std::string marks_with(const char* primary, const char* fallback) {
    ScopedEnv a("PSX_LAUNCHER_BOOT_TIMING", primary);
    ScopedEnv b("ZOR_BOOT_TIMING", fallback);
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_boot_timing_mark("host:main_enter"), 0);
    EXPECT_EQ(launcher_boot_timing_mark(nullptr), 0);
    EXPECT_EQ(launcher_boot_timing_mark(""), 0);
    return testing::internal::GetCapturedStderr();
}

TEST(LauncherBootTiming, LinesOnlyWithTheSwitchOn) {
    const struct {
        const char* primary;
        const char* fallback;
        bool on;
    } kCases[] = {
        {"1", nullptr, true},   {"yes", nullptr, true}, {nullptr, "1", true}, {"", "1", true},
        {"0", "1", false},      {"0", nullptr, false},  {nullptr, nullptr, false}, {"", "", false},
        {nullptr, "0", false},  {"", nullptr, false},
    };
    for (const auto& c : kCases) {
        const std::string err = marks_with(c.primary, c.fallback);
        const std::string name = env_case_name("PSX_LAUNCHER_BOOT_TIMING", c.primary) + " " +
                                 env_case_name("ZOR_BOOT_TIMING", c.fallback);
        EXPECT_EQ(count_lines(err, "[boot-timing] "), c.on ? 3 : 0) << name << "\n" << err;
    }
}

TEST(LauncherBootTiming, FirstMarkIsTimeZeroAndLabelsAreKept) {
    const std::string err = marks_with("1", nullptr);
    // The first mark starts the clock: both figures are zero.
    EXPECT_EQ(err.rfind("[boot-timing] +    0.0 ms  total     0.0 ms  host:main_enter\n", 0), 0u) << err;
    // A null or empty label is "?".
    EXPECT_EQ(count_lines(err, "ms  ?\n"), 2) << err;
    double since_previous = -1, total = -1;
    const size_t second = err.find('\n') + 1;
    ASSERT_EQ(std::sscanf(err.c_str() + second, "[boot-timing] +%lf ms  total %lf ms", &since_previous, &total), 2)
        << err;
    EXPECT_GE(since_previous, 0.0);
    EXPECT_GE(total, since_previous);
}

}  // namespace
