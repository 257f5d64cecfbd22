// Frames presented to the window: the count, the rate between the first and the last present and
// the longest gap, as the run report shows them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/present_count.h"

namespace {

TEST(PresentCount, CountsPresentsAndTheirRateAndLongestGap) {
    present_count_reset();
    EXPECT_EQ(present_count_total(), 0u);
    EXPECT_EQ(present_count_rate(), 0.0);
    present_count_note();
    EXPECT_EQ(present_count_total(), 1u);
    EXPECT_EQ(present_count_rate(), 0.0) << "one present has no rate";
    EXPECT_EQ(present_count_max_gap_ms(), 0.0);

    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    present_count_note();
    present_count_note();
    EXPECT_EQ(present_count_total(), 3u);
    EXPECT_GE(present_count_max_gap_ms(), 20.0);
    EXPECT_GT(present_count_rate(), 0.0);
    EXPECT_LE(present_count_rate(), 2 * 1000.0 / 20.0) << "two intervals over at least 20 ms";

    present_count_reset();
    EXPECT_EQ(present_count_total(), 0u);
    EXPECT_EQ(present_count_max_gap_ms(), 0.0);
}

}  // namespace
