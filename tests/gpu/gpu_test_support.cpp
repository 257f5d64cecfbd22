// The GPU tests' shared helpers.
#include "tests/gpu/gpu_test_support.h"

#include <cstdio>
#include <cstdlib>

#include "debug/crash_trace.h"

static void print_fatal_reason(void) {
    std::fprintf(stderr, "reason: %s\n", g_psx_fatal_reason ? g_psx_fatal_reason : "(none)");
}

void expect_gpu_fatal(void (*operation)(uint32_t), uint32_t word, const char* pattern) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(print_fatal_reason);
            operation(word);
        },
        ::testing::ExitedWithCode(1), pattern);
}
