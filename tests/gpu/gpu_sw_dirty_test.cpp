// The VRAM dirty-row mask: the switch, the wrap at row 511, and which writes of the rasteriser and
// the port mark which rows.
#include "tests/gpu/gpu_sw_fixture.h"

namespace {

// Writes to VRAM through the rasteriser and the GP0 port, then reads which rows were marked in a
// bit mask of 512 rows, 64 to a word: row 70 is bit 6 of word 1. The fixture switches tracking on
// first and clears second, because switching it on marks every row. Tests clear the mask between
// steps so that each check sees its own writes.
bool row_dirty(uint32_t row) { return (gpu_vram_dirty_mask()[row >> 6] >> (row & 63)) & 1; }

std::vector<uint32_t> dirty_rows(void) {
    std::vector<uint32_t> rows;
    for (uint32_t r = 0; r < VRAM_DIRTY_ROWS; ++r)
        if (row_dirty(r)) rows.push_back(r);
    return rows;
}

class DirtyRows : public SwRaster {
protected:
    void SetUp() override {
        SwRaster::SetUp();
        gpu_vram_dirty_set_tracking(1);
        gpu_vram_dirty_clear();
    }
};

TEST_F(DirtyRows, SwitchAndCounts) {
    gpu_vram_dirty_set_tracking(0);
    gpu_vram_dirty_mark_rows(3, 2);
    gpu_vram_dirty_mark_all();
    // While tracking is off the marks set no bits, yet the count and the any query still report a
    // full mask.
    EXPECT_EQ(dirty_rows(), std::vector<uint32_t>{});
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u) << "not tracking: everything counts as dirty";
    EXPECT_EQ(gpu_vram_dirty_any(), 1);

    gpu_vram_dirty_set_tracking(1);
    EXPECT_EQ(gpu_vram_dirty_tracking(), 1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0u);
    EXPECT_EQ(gpu_vram_dirty_any(), 0);
}

TEST_F(DirtyRows, MarksWrapAtRow511) {
    // Four rows from 510 are 510, 511, 0 and 1.
    gpu_vram_dirty_mark_rows(510, 4);
    EXPECT_EQ(dirty_rows(), (std::vector<uint32_t>{0, 1, 510, 511}));
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4u);
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_rect(7, 20, 5, 0);
    EXPECT_EQ(gpu_vram_dirty_any(), 0) << "height 0 marks nothing";
    gpu_vram_dirty_mark_rect(7, 20, 5, 600);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u) << "600 rows mark everything";
    EXPECT_EQ(dirty_rows().size(), 512u);
}

// Only rows actually written are marked: by primitives, fills, copies, uploads and single pixels.
TEST_F(DirtyRows, WritersMarkTheRowsTheyWrite) {
    // The bottom edge is exclusive: a triangle from y 10 to 13 writes rows 10 to 12.
    sw_draw_flat_triangle(0, 10, 4, 10, 0, 13, 1);
    EXPECT_EQ(dirty_rows(), (std::vector<uint32_t>{10, 11, 12}));
    gpu_vram_dirty_clear();

    sw_set_draw_area(0, 0, 1023, 20);
    // Asks for rows 19 to 23, but the area ends at row 20, inclusive.
    sw_draw_flat_rect(0, 19, 2, 5, 1);
    EXPECT_EQ(dirty_rows(), (std::vector<uint32_t>{19, 20})) << "clipped rows are not written";
    gpu_vram_dirty_clear();

    sw_set_draw_area(0, 0, 1023, 511);
    sw_draw_line(0, 30, 3, 31, 1);
    sw_fill_rect(0, 510, 16, 3, 1);
    EXPECT_EQ(dirty_rows(), (std::vector<uint32_t>{0, 30, 31, 510, 511}));
    gpu_vram_dirty_clear();

    // A copy marks its destination rows 40 and 41, not the source rows 0 and 1.
    sw_copy_rect(0, 0, 0, 40, 4, 2);
    sw_vram_write(5, 50, 1);
    EXPECT_EQ(dirty_rows(), (std::vector<uint32_t>{40, 41, 50}));
    gpu_vram_dirty_clear();

    sw_set_mask_bits(0, 1);
    // Writing through px bypasses the marking, so this setup leaves the mask empty for the check
    // below.
    px(0, 60) = 0x8000;
    sw_draw_flat_rect(0, 60, 1, 1, 1);
    EXPECT_EQ(gpu_vram_dirty_any(), 0) << "a masked pixel is not written";

    gp0({0xA0000000, 70u << 16, 0x00020001, 0x00020001});
    EXPECT_EQ(dirty_rows(), (std::vector<uint32_t>{70, 71}));
}

}  // namespace
