// The GPU tests' shared helpers.
#include "tests/gpu/gpu_test_support.h"

#include "tests/support/death_test_style.h"
#include "tests/support/fatal_reason.h"

void expect_gpu_fatal(void (*operation)(uint32_t), uint32_t word, const char* pattern) {
    ScopedDeathTestStyle death_style("threadsafe");
    EXPECT_EXIT(
        {
            fatal_reason_print_at_exit();
            operation(word);
        },
        ::testing::ExitedWithCode(1), pattern);
}
