// The present ring: the newest 4,096 records are kept, older ones are gone.
#include "frontend/present_ring.h"

#include <gtest/gtest.h>

TEST(PresentRing, KeepsTheNewestRecords) {
    present_ring_reset();
    PresentRingRecord r{};
    EXPECT_EQ(present_ring_get(0, &r), 0);
    for (uint32_t i = 0; i < PRESENT_RING_ENTRIES + 1; i++)
        present_ring_commit(PRESENT_PATH_CANONICAL, uint16_t(i), 240, uint16_t(i + 1));
    const uint64_t total = present_ring_total();
    EXPECT_EQ(total, PRESENT_RING_ENTRIES + 1u);
    EXPECT_EQ(present_ring_get(total - 1, &r), 1);
    EXPECT_EQ(r.width, PRESENT_RING_ENTRIES);
    EXPECT_EQ(r.output_width, PRESENT_RING_ENTRIES + 1);
    EXPECT_EQ(r.path, PRESENT_PATH_CANONICAL);
    EXPECT_EQ(present_ring_get(total - PRESENT_RING_ENTRIES, &r), 1);  // the 4,096th newest
    EXPECT_EQ(r.width, 1);
    EXPECT_EQ(present_ring_get(total - PRESENT_RING_ENTRIES - 1, &r), 0);  // the 4,097th newest
    EXPECT_EQ(present_ring_get(total, &r), 0);
    present_ring_reset();
}
