// The hardware renderer model's pure rules: pixel conversions, wrap-around pieces, upload merging,
// texture-source overlap, UV limits and the 24-bit movie-data test.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/gpu.h"
#include "renderers/hw_renderer_model.h"

namespace {

// Compares all four corners. HwRect corners are inclusive throughout these tests: a 30 x 40
// rectangle at (10, 20) is {10, 20, 39, 59}, so one pixel has x0 == x1 and y0 == y1.
bool same(const HwRect& a, const HwRect& b) { return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1; }

std::string show(const HwRect& r) {
    return "(" + std::to_string(r.x0) + "," + std::to_string(r.y0) + ")-(" + std::to_string(r.x1) + "," +
           std::to_string(r.y1) + ")";
}

TEST(HwModelPixels, EveryFiveBitChannelSurvivesUploadAndPack) {
    for (uint32_t c = 0; c < 32; ++c) {
        for (uint32_t mask = 0; mask < 2; ++mask) {
            // Each channel gets a different ordering of 0..31, so swapped or mixed channels cannot
            // cancel out. For c = 3 they hold 3, 28 and 22. The mask loop repeats this with bit 15
            // clear and set.
            const uint16_t p = uint16_t(c | (31 - c) << 5 | (c ^ 21) << 10 | mask << 15);
            const uint32_t rgba = hw_rgba8_from_vram(p);
            // The upload word is unpacked lowest byte first: red, green, blue, then alpha, which
            // carries the mask bit.
            EXPECT_EQ(hw_vram_from_rgba8(uint8_t(rgba), uint8_t(rgba >> 8), uint8_t(rgba >> 16), uint8_t(rgba >> 24)), p);
            // The textured shader's expansion c / 31, written to an 8-bit channel, packs back too.
            const uint8_t texel8 = uint8_t(float(c) / 31.0f * 255.0f + 0.5f);
            // Packing drops the low three bits, so the rounded byte must land in c x 8 .. c x 8 +
            // 7. For c = 16 it is 132, inside 128..135.
            EXPECT_EQ(texel8 >> 3, int(c)) << c;
            // So does a flat colour drawn at (c x 8) / 255.
            EXPECT_EQ(uint8_t(hw_flat_channel(c) * 255.0f + 0.5f) >> 3, int(c)) << c;
        }
    }
    EXPECT_EQ(hw_rgba8_from_vram(0x8000), 0xFF000000u);
    // Alpha becomes the mask bit by threshold: 127 still gives 0, and 128 is the first value that
    // sets bit 15.
    EXPECT_EQ(hw_vram_from_rgba8(0, 0, 0, 127), 0);
    EXPECT_EQ(hw_vram_from_rgba8(0, 0, 0, 128), 0x8000);
}

struct WrapCase {
    int x, y, w, h;
    // Expected pieces in output order: the unwrapped one, the one wrapped in x, the one wrapped in
    // y, then the one wrapped in both. Pieces that do not arise are left out.
    std::vector<HwRect> pieces;
};

TEST(HwModelWrap, TransfersAndFillsSplitAtTheVramEdges) {
    // Tracing the second case: from column 1020, four of the 16 columns fit and 12 continue at
    // 0..11; from row 510, two rows fit and 14 continue at 0..13. Two spans per axis give four
    // pieces.
    const WrapCase cases[] = {
        {10, 20, 30, 40, {{10, 20, 39, 59}}},
        {1020, 510, 16, 16, {{1020, 510, 1023, 511}, {0, 510, 11, 511}, {1020, 0, 1023, 13}, {0, 0, 11, 13}}},
        {1000, 500, 64, 64, {{1000, 500, 1023, 511}, {0, 500, 39, 511}, {1000, 0, 1023, 51}, {0, 0, 39, 51}}},
        {1008, 504, 32, 16, {{1008, 504, 1023, 511}, {0, 504, 15, 511}, {1008, 0, 1023, 7}, {0, 0, 15, 7}}},
        {1000, 10, 100, 5, {{1000, 10, 1023, 14}, {0, 10, 75, 14}}},
        {5, 500, 4, 20, {{5, 500, 8, 511}, {5, 0, 8, 7}}},
        {-4, 0, 8, 1, {{1020, 0, 1023, 0}, {0, 0, 3, 0}}},              // x modulo 1024
        {2048 + 7, 512 + 3, 1, 1, {{7, 3, 7, 3}}},                       // y modulo 512
        {0, 0, 5000, 9000, {{0, 0, 1023, 511}}},                         // limited to VRAM
        {512, 256, 1024, 512, {{512, 256, 1023, 511}, {0, 256, 511, 511}, {512, 0, 1023, 255}, {0, 0, 511, 255}}},
        {3, 3, 0, 10, {}},
        {3, 3, 10, -1, {}},
    };
    for (const WrapCase& c : cases) {
        // Four entries are enough, since a size limited to 1024 x 512 crosses each edge at most
        // once.
        HwRect out[4];
        const int n = hw_wrap_pieces(c.x, c.y, c.w, c.h, out);
        // This has to be an ASSERT: the loop below indexes c.pieces up to n and would run past its
        // end if the counts differed.
        ASSERT_EQ(n, int(c.pieces.size())) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        for (int i = 0; i < n; ++i) EXPECT_TRUE(same(out[i], c.pieces[size_t(i)])) << i << ": " << show(out[i]);
    }
}

TEST(HwModelWrap, CopiesAreClippedNotWrapped) {
    struct Case {
        int sx, sy, dx, dy, w, h;
        // Expected return value, then the expected source, destination and size after clipping.
        int ok, esx, esy, edx, edy, ew, eh;
    } cases[] = {
        {0, 0, 8, 0, 32, 8, 1, 0, 0, 8, 0, 32, 8},
        {-5, -2, 10, 10, 20, 20, 1, 0, 0, 10, 10, 20, 20},
        {1000, 0, 0, 500, 100, 100, 1, 1000, 0, 0, 500, 24, 12},
        {0, 0, 1023, 511, 5, 5, 1, 0, 0, 1023, 511, 1, 1},
        {1024, 0, 0, 0, 5, 5, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0},
    };
    // In the second case the negative source moves to (0, 0) while destination and size stay as
    // they were. In the third, width shrinks to 1024 - 1000 = 24 at the source and height to 512 -
    // 500 = 12 at the destination.
    for (const Case& c : cases) {
        // hw_copy_clip edits its arguments in place, so it works on copies and the case keeps its
        // inputs for the messages.
        int sx = c.sx, sy = c.sy, dx = c.dx, dy = c.dy, w = c.w, h = c.h;
        const int ok = hw_copy_clip(&sx, &sy, &dx, &dy, &w, &h);
        EXPECT_EQ(ok, c.ok) << c.sx << "," << c.sy;
        // After a rejected copy the six values are not compared, so the zeros in those cases are
        // placeholders.
        if (!ok) continue;
        EXPECT_EQ(sx, c.esx);
        EXPECT_EQ(sy, c.esy);
        EXPECT_EQ(dx, c.edx);
        EXPECT_EQ(dy, c.edy);
        EXPECT_EQ(w, c.ew);
        EXPECT_EQ(h, c.eh);
    }
}

// A flush that records what it sent and empties the list, as a backend's does.
HwUploadList* s_list = nullptr;
std::vector<HwRect> s_sent;
// The callback takes no arguments, so it finds the list through s_list, which must point at the
// list under test before a flush can happen. Resetting count makes room for the rectangle whose
// arrival caused the flush.
void record_flush() {
    for (int i = 0; i < s_list->count; ++i) s_sent.push_back(s_list->rects[i]);
    s_list->count = 0;
}

struct UploadCase {
    const char* what;
    // Rectangles in the order they are added, which matters because each one is merged against
    // what is already pending.
    std::vector<HwRect> added;
    std::vector<HwRect> pending;
};

TEST(HwModelUploads, RectanglesMergeByTheFourRules) {
    // Because corners are inclusive, columns 19 and 20 touch and merge, while 19 and 21 leave
    // column 20 uncovered and stay apart. Rectangles that overlap with neither rows nor columns in
    // common also stay apart, as their union would cover pixels nobody wrote. A rectangle starting
    // at column 1024 is empty once clamped.
    const UploadCase cases[] = {
        {"inside", {{10, 10, 50, 50}, {20, 20, 30, 30}}, {{10, 10, 50, 50}}},
        {"contains", {{20, 20, 30, 30}, {10, 10, 50, 50}}, {{10, 10, 50, 50}}},
        {"same rows touching", {{10, 5, 19, 8}, {20, 5, 29, 8}}, {{10, 5, 29, 8}}},
        {"same rows overlapping, left", {{10, 5, 19, 8}, {0, 5, 12, 8}}, {{0, 5, 19, 8}}},
        {"same rows with a gap", {{10, 5, 19, 8}, {21, 5, 29, 8}}, {{10, 5, 19, 8}, {21, 5, 29, 8}}},
        {"same columns touching", {{4, 0, 9, 9}, {4, 10, 9, 19}}, {{4, 0, 9, 19}}},
        {"overlap with other rows and columns", {{0, 0, 9, 9}, {5, 5, 14, 14}}, {{0, 0, 9, 9}, {5, 5, 14, 14}}},
        {"first absorbing entry wins",
         {{0, 0, 9, 0}, {0, 2, 9, 2}, {10, 0, 19, 0}},
         {{0, 0, 19, 0}, {0, 2, 9, 2}}},
        {"clamped to VRAM", {{-5, -5, 2000, 3}}, {{0, 0, 1023, 3}}},
        {"empty dropped", {{5, 5, 4, 9}, {1024, 0, 1030, 0}}, {}},
        {"two transfers into the same rows side by side", {{0, 100, 63, 131}, {64, 100, 127, 131}}, {{0, 100, 127, 131}}},
    };
    for (const UploadCase& c : cases) {
        HwUploadList list;
        hw_up_init(&list, HW_GL_UPLOAD_CAP);
        for (const HwRect& r : c.added) hw_up_add(&list, r, nullptr);
        ASSERT_EQ(list.count, int(c.pending.size())) << c.what;
        for (int i = 0; i < list.count; ++i)
            EXPECT_TRUE(same(list.rects[i], c.pending[size_t(i)])) << c.what << ": " << show(list.rects[i]);
    }
}

TEST(HwModelUploads, AFullListFlushesOrCollapses) {
    for (int cap : {int(HW_GL_UPLOAD_CAP), 64}) {
        HwUploadList list;
        hw_up_init(&list, cap);
        s_list = &list;
        s_sent.clear();
        // Single pixels four columns apart on one row never touch, so none merge and each takes an
        // entry. The loop runs cap + 1 times, so the last add finds the list full.
        for (int i = 0; i <= cap; ++i) hw_up_add(&list, HwRect{i * 4, 7, i * 4, 7}, record_flush);
        // The first cap went out together; the last one waits alone.
        ASSERT_EQ(int(s_sent.size()), cap);
        EXPECT_TRUE(same(s_sent[0], HwRect{0, 7, 0, 7}));
        ASSERT_EQ(list.count, 1);
        EXPECT_TRUE(same(list.rects[0], HwRect{cap * 4, 7, cap * 4, 7}));

        // A backend that cannot reach the GPU keeps one bounding rectangle instead.
        hw_up_init(&list, cap);
        // Stepping down a row each time makes both axes of the box grow. With cap 64 the 65 pixels
        // collapse to (0,0)-(256,64).
        for (int i = 0; i <= cap; ++i) hw_up_add(&list, HwRect{i * 4, i, i * 4, i}, nullptr);
        ASSERT_EQ(list.count, 1);
        EXPECT_TRUE(same(list.rects[0], HwRect{0, 0, cap * 4, cap})) << show(list.rects[0]);
    }
    HwUploadList list;
    hw_up_init(&list, 1000);
    // A requested capacity above the maximum is lowered to it.
    EXPECT_EQ(list.cap, int(HW_UPLOAD_CAP_MAX));
}

TEST(HwModelUploads, TransfersAddTheirWrappedPieces) {
    HwUploadList list;
    hw_up_init(&list, HW_GL_UPLOAD_CAP);
    hw_up_add_transfer(&list, 1020, 510, 16, 16, nullptr);
    // The four pieces lie at opposite edges of VRAM, so no two touch and none merge.
    ASSERT_EQ(list.count, 4);
    EXPECT_TRUE(same(list.rects[3], HwRect{0, 0, 11, 13}));
    // A transfer of zero width has no pieces and leaves the list as it was.
    hw_up_add_transfer(&list, 0, 0, 0, 5, nullptr);
    EXPECT_EQ(list.count, 4);
}

TEST(HwModelPrimitives, DirtyBoxIsClippedToTheDrawArea) {
    const int32_t xs[3] = {-10, 50, 20}, ys[3] = {5, 8, 300};
    HwRect box;
    // The vertices span x -10..50 and y 5..300; the draw area cuts the left side to 0.
    ASSERT_TRUE(hw_prim_dirty_box(xs, ys, 3, 0, HwRect{0, 0, 1023, 511}, &box));
    EXPECT_TRUE(same(box, HwRect{0, 5, 50, 300}));
    // The fourth argument widens the box on the right and bottom: 50 becomes 51 and 300 becomes
    // 301, while the top stays at 5.
    ASSERT_TRUE(hw_prim_dirty_box(xs, ys, 3, 1, HwRect{0, 0, 1023, 511}, &box));
    EXPECT_TRUE(same(box, HwRect{0, 5, 51, 301}));
    ASSERT_TRUE(hw_prim_dirty_box(xs, ys, 3, 0, HwRect{10, 10, 30, 30}, &box));
    EXPECT_TRUE(same(box, HwRect{10, 10, 30, 30}));
    // The triangle ends at column 50 and the area starts at 600, so nothing is left and the result
    // is false.
    EXPECT_FALSE(hw_prim_dirty_box(xs, ys, 3, 0, HwRect{600, 0, 700, 511}, &box));
}

TEST(HwModelPrimitives, TexturePagesAndCluts) {
    // The low four bits count 64-column steps (15 x 64 = 960), bit 4 selects row 256, and bits 7
    // and 8 give the depth.
    const HwTexPage p = hw_texpage_decode(0x1F | (1u << 7));
    EXPECT_EQ(p.x, 960);
    EXPECT_EQ(p.y, 256);
    EXPECT_EQ(p.depth, 1);
    // Depth value 3 is treated as 2, the 15-bit mode.
    EXPECT_EQ(hw_texpage_decode(3u << 7).depth, 2);

    const uint32_t page4 = 2;  // x 128, y 0, 4-bit: columns 128..191
    struct Case {
        HwRect dirty;
        uint32_t page, clut_x, clut_y;
        int expected;
    } cases[] = {
        {{0, 480, 15, 480}, page4, 0, 480, 1},            // the CLUT row
        {{16, 480, 40, 480}, page4, 0, 480, 0},           // beside a 16-entry CLUT
        {{16, 480, 40, 480}, page4 | 1u << 7, 0, 480, 1}, // inside a 256-entry CLUT
        {{192, 0, 300, 255}, page4, 0, 480, 0},           // beside the 64-wide page
        {{191, 255, 191, 255}, page4, 0, 480, 1},
        {{191, 256, 191, 256}, page4, 0, 480, 0},
        {{0, 100, 10, 100}, 15 | 2u << 7, 0, 480, 1},    // a 15-bit page at 960 wraps to 0..191
        {{0, 480, 15, 480}, 15 | 2u << 7, 0, 480, 0},    // 15-bit texels have no CLUT
        {{2, 7, 3, 7}, page4 | 1u << 7, 1000, 7, 1},      // a CLUT wrapping past column 1023
    };
    // In the last case the 256 CLUT entries from column 1000 cover 1000..1023 and then 0..231 on
    // row 7. The dirty columns 2..3 lie outside the page at 128..255, so the hit comes from the
    // wrapped CLUT alone.
    for (const Case& c : cases)
        EXPECT_EQ(hw_texture_source_overlaps(c.dirty, c.page, c.clut_x, c.clut_y), c.expected)
            << show(c.dirty) << " page " << c.page;
}

struct TriangleCase {
    const char* what;
    int32_t x[3], y[3], u[3], v[3];
    // Texture coordinates expected after the call, which may raise them.
    int32_t eu[3], ev[3];
    HwUvLimits limits;
};

TEST(HwModelUvLimits, TrianglesFollowTheGradientRule) {
    // A coordinate that falls along one screen axis is raised by one: 10, 0, 10 becomes 11, 1, 11
    // with limits 1..10. The upper limit is normally one below the largest coordinate, but an axis
    // that changes in both x and y keeps its maximum of 10. Limits are relative to the 256-texel
    // page, so 300..310 gives 44..53.
    const TriangleCase cases[] = {
        {"u grows to the right", {0, 10, 0}, {0, 0, 10}, {0, 10, 0}, {0, 0, 10},
         {0, 10, 0}, {0, 0, 10}, {0, 0, 9, 9}},
        {"u falls to the right: one higher", {0, 10, 0}, {0, 0, 10}, {10, 0, 10}, {0, 0, 10},
         {11, 1, 11}, {0, 0, 10}, {1, 0, 10, 9}},
        {"clockwise winding gives the same", {0, 0, 10}, {0, 10, 0}, {10, 10, 0}, {0, 10, 0},
         {11, 11, 1}, {0, 10, 0}, {1, 0, 10, 9}},
        {"both gradients: left alone", {0, 10, 0}, {0, 0, 10}, {0, 10, 10}, {0, 0, 10},
         {0, 10, 10}, {0, 0, 10}, {0, 0, 10, 9}},
        {"constant axis", {0, 10, 0}, {0, 0, 10}, {5, 5, 5}, {7, 7, 7}, {5, 5, 5}, {7, 7, 7}, {5, 7, 5, 7}},
        {"degenerate keeps extremes", {0, 5, 10}, {0, 5, 10}, {10, 0, 3}, {1, 2, 3},
         {10, 0, 3}, {1, 2, 3}, {0, 1, 10, 3}},
        {"raised past the page", {0, 10, 0}, {0, 0, 10}, {255, 245, 255}, {0, 0, 10},
         {256, 246, 256}, {0, 0, 10}, {246, 0, 255, 9}},
        {"second page", {0, 10, 0}, {0, 0, 10}, {300, 310, 300}, {0, 0, 10},
         {300, 310, 300}, {0, 0, 10}, {44, 0, 53, 9}},
    };
    for (const TriangleCase& c : cases) {
        // Both arrays are rewritten by the call, so the case's values are copied first.
        int32_t u[3] = {c.u[0], c.u[1], c.u[2]}, v[3] = {c.v[0], c.v[1], c.v[2]};
        const HwUvLimits l = hw_triangle_uv_limits(c.x, c.y, u, v);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(u[k], c.eu[k]) << c.what << " u" << k;
            EXPECT_EQ(v[k], c.ev[k]) << c.what << " v" << k;
        }
        EXPECT_EQ(l.u_min, c.limits.u_min) << c.what;
        EXPECT_EQ(l.v_min, c.limits.v_min) << c.what;
        EXPECT_EQ(l.u_max, c.limits.u_max) << c.what;
        EXPECT_EQ(l.v_max, c.limits.v_max) << c.what;
    }
}

TEST(HwModelUvLimits, RectangleAxes) {
    struct Case {
        // Edges before the call, edges after it, then the lowest and highest texel that may be
        // sampled.
        int32_t e0, e1, ee0, ee1, lo, hi;
    } cases[] = {
        {10, 26, 10, 26, 10, 25},    // forward
        {26, 10, 27, 11, 11, 26},    // mirrored: both edges raised
        {40, 40, 40, 40, 40, 40},    // one texel
        {200, 300, 200, 300, 0, 255},  // crosses into the next page
        {256, 260, 256, 260, 0, 3},
    };
    for (const Case& c : cases) {
        // Starting at -1, which no case expects, exposes a limit the call leaves unwritten.
        int32_t e0 = c.e0, e1 = c.e1, lo = -1, hi = -1;
        hw_rect_axis_limits(&e0, &e1, &lo, &hi);
        EXPECT_EQ(e0, c.ee0) << c.e0 << ".." << c.e1;
        EXPECT_EQ(e1, c.ee1) << c.e0 << ".." << c.e1;
        EXPECT_EQ(lo, c.lo) << c.e0 << ".." << c.e1;
        EXPECT_EQ(hi, c.hi) << c.e0 << ".." << c.e1;
    }
}

TEST(HwModelDepth24, MovieTransfersAndTransitions) {
    GpuDisplayInfo d{0, 0, 320, 240, 1, 0};
    // At 24 bits a pixel takes one and a half 16-bit VRAM columns, so 320 pixels scan out 480
    // columns, 0..479.
    const HwRect area = hw_d24_scanout_area(&d);
    EXPECT_TRUE(same(area, HwRect{0, 0, 479, 239})) << show(area);
    EXPECT_TRUE(hw_d24_is_movie_transfer(0, 0, 320, 240, &d));       // frame area
    EXPECT_TRUE(hw_d24_is_movie_transfer(0, 0, 480, 240, &d));
    EXPECT_FALSE(hw_d24_is_movie_transfer(0, 0, 64, 64, &d));        // small
    EXPECT_FALSE(hw_d24_is_movie_transfer(512, 0, 320, 240, &d));    // beside the scan-out area
    EXPECT_TRUE(hw_d24_is_movie_transfer(0, 0, 360, 232, &d));       // frame height, wide enough
    EXPECT_FALSE(hw_d24_is_movie_transfer(0, 0, 300, 20, &d));       // a strip
    EXPECT_TRUE(hw_d24_is_movie_transfer(0, 16, 16, 300, &d) == 0);  // tall and thin
    GpuDisplayInfo edge{1000, 500, 320, 240, 1, 0};
    // The area is cut at the VRAM edges, not wrapped as transfers are.
    EXPECT_TRUE(same(hw_d24_scanout_area(&edge), HwRect{1000, 500, 1023, 511}));
    GpuDisplayInfo tiny{0, 0, 0, 0, 1, 0};
    // A display of zero size still yields an area, eight columns by one row.
    EXPECT_TRUE(same(hw_d24_scanout_area(&tiny), HwRect{0, 0, 7, 0}));

    HwDepth24 s{0, {0, {}}};
    EXPECT_EQ(hw_d24_transition(&s, 1), HW_D24_ENTERING);
    // The call before did not change the state: with skip_up still 0, a non-24-bit display is
    // steady. The test sets skip_up itself to check the other two outcomes.
    EXPECT_EQ(hw_d24_transition(&s, 0), HW_D24_STEADY);
    s.skip_up = 1;
    EXPECT_EQ(hw_d24_transition(&s, 1), HW_D24_STEADY);
    EXPECT_EQ(hw_d24_transition(&s, 0), HW_D24_LEAVING);
}

TEST(HwModelWide, SlotsAreKeyedByBase) {
    // -1 marks a free slot, because 0 is a valid base, as slot 3 shows. Slots 0 and 2 are both
    // free and the lower one is returned.
    int32_t base[HW_WIDE_SLOTS] = {-1, 320, -1, 0};
    EXPECT_EQ(hw_wide_slot_find(base, 320), 1);
    EXPECT_EQ(hw_wide_slot_find(base, 0), 3);
    EXPECT_EQ(hw_wide_slot_find(base, 640), -1);
    EXPECT_EQ(hw_wide_slot_free(base), 0);
    const int32_t full[HW_WIDE_SLOTS] = {0, 320, 640, 960};
    EXPECT_EQ(hw_wide_slot_free(full), -1);
}

TEST(HwModelRects, DirtyRectangleOnlyGrows) {
    HwDirtyRect d{0, {}};
    // The first growth replaces the empty rectangle instead of joining it; otherwise the top would
    // stay at 0, not 10, after the second growth.
    hw_dirty_grow(&d, HwRect{10, 10, 20, 20});
    EXPECT_TRUE(d.valid);
    hw_dirty_grow(&d, HwRect{0, 15, 5, 30});
    EXPECT_TRUE(same(d.r, HwRect{0, 10, 20, 30}));
    // Sharing the single pixel (5, 5) counts as overlap, while neighbouring columns 5 and 6 do
    // not.
    EXPECT_TRUE(hw_rect_overlaps(HwRect{0, 0, 5, 5}, HwRect{5, 5, 9, 9}));
    EXPECT_FALSE(hw_rect_overlaps(HwRect{0, 0, 5, 5}, HwRect{6, 0, 9, 9}));
}

}  // namespace
