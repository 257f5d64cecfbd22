// The native-wide surfaces of the software rasteriser: slots per framebuffer base, primitives
// drawn into the current surface at the margin, full-picture rectangles over the margins, clears
// and the readouts.
#include "gpu/gpu_widescreen.h"
#include "tests/gpu/gpu_sw_fixture.h"

namespace {

class SwWide : public SwRaster {
protected:
    // 64 wide with a margin of 8: the 4:3 picture is 48 wide.
    void SetUp() override {
        SwRaster::SetUp();
        sw_wide_configure(64, 8);
    }

public:
    // Surface pixel (x, y) of a base as 32-bit.
    static uint32_t wide_px(int base, int x, int y) {
        static uint32_t rows[2][64 * 4];
        if (sw_render_wide_display(&rows[0][0], sizeof rows[0], base, y, 1) == 0) return 0;
        return rows[0][x];
    }
};

TEST_F(SwWide, PrimitivesLandAtTheMargin) {
    sw_wide_set_target(100);
    sw_draw_flat_rect(100, 5, 2, 1, 0x001F);
    EXPECT_EQ(px(100, 5), 0x001F);
    EXPECT_EQ(wide_px(100, 8, 5), 0xFFFF0000u) << "VRAM x 100 is surface x 8";
    EXPECT_EQ(wide_px(100, 7, 5), 0xFF000000u);
    sw_draw_line(90, 6, 92, 6, 0x03E0);
    EXPECT_EQ(wide_px(100, 0, 6), 0xFF00FF00u) << "a line left of the picture reaches into the margin";
    EXPECT_EQ(px(90, 6), 0x03E0);
    sw_draw_flat_triangle(100, 10, 104, 10, 100, 14, 0x7C00);
    EXPECT_EQ(wide_px(100, 8, 10), 0xFF0000FFu);
    sw_wide_disable_target();
    sw_draw_flat_rect(100, 20, 1, 1, 0x001F);
    EXPECT_EQ(wide_px(100, 8, 20), 0xFF000000u) << "no current surface";
}

TEST_F(SwWide, RectangleOverTheWholePictureCoversBothMargins) {
    sw_wide_set_target(0);
    sw_draw_flat_rect(0, 3, 48, 2, 0x001F);
    EXPECT_EQ(wide_px(0, 0, 3), 0xFFFF0000u);
    EXPECT_EQ(wide_px(0, 63, 4), 0xFFFF0000u);
    sw_draw_flat_rect(0, 6, 47, 1, 0x001F);
    EXPECT_EQ(wide_px(0, 0, 6), 0xFF000000u) << "one pixel short of the picture: no margins";
}

TEST_F(SwWide, FourSlotsAndAFifthBase) {
    for (int base : {0, 64, 128, 192}) {
        sw_wide_set_target(base);
        sw_draw_flat_rect(base, 0, 1, 1, 0x001F);
    }
    sw_wide_set_target(256);
    sw_draw_flat_rect(256, 0, 1, 1, 0x001F);
    EXPECT_EQ(wide_px(256, 8, 0), 0u) << "no surface for a fifth base";
    uint32_t full[64 * 512];
    int w = 0, h = 0;
    EXPECT_EQ(sw_wide_dump_full(full, 64 * 512, &w, &h, 192), 64 * 512);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 512);
    EXPECT_EQ(full[8], 0xFFFF0000u);
    EXPECT_EQ(sw_wide_dump_full(full, 64 * 512 - 1, &w, &h, 192), 0) << "does not fit";
    sw_wide_configure(80, 8);
    EXPECT_EQ(sw_wide_dump_full(full, 64 * 512, &w, &h, 192), 0) << "a new width drops the surfaces";
}

TEST_F(SwWide, ClearsAndMargins) {
    sw_wide_clear(0, 10, 2, 0x001F);
    EXPECT_EQ(wide_px(0, 0, 10), 0xFFFF0000u);
    EXPECT_EQ(wide_px(0, 63, 11), 0xFFFF0000u);
    EXPECT_EQ(wide_px(0, 0, 12), 0xFF000000u);
    sw_wide_clear_margins(0, 10, 1, 0x03E0, 2);
    EXPECT_EQ(wide_px(0, 7, 10), 0xFFFF0000u) << "left margin untouched";
    EXPECT_EQ(wide_px(0, 56, 10), 0xFF00FF00u);
    EXPECT_EQ(wide_px(0, 55, 10), 0xFFFF0000u);
}

TEST_F(SwWide, ScaleTwoDoublesTheSurface) {
    sw_renderer_set_scale(2);
    sw_wide_set_target(0);
    sw_draw_flat_rect(0, 0, 1, 1, 0x001F);
    uint32_t rows[2][128];
    ASSERT_EQ(sw_render_wide_display(&rows[0][0], sizeof rows[0], 0, 0, 1), 2 * 128);
    EXPECT_EQ(rows[0][15], 0xFF000000u);
    EXPECT_EQ(rows[1][16], 0xFFFF0000u);
    EXPECT_EQ(rows[1][17], 0xFFFF0000u);
    EXPECT_EQ(rows[1][18], 0xFF000000u);
}

}  // namespace

// A backdrop primitive is stretched over the whole surface about the centre of the 4:3 part
// (k = 64 / 48 unless a percentage is set); VRAM and precise triangles are never stretched.
TEST_F(SwWide, BackdropTrianglesStretchOverTheSurface) {
    struct Case {
        const char* what;
        int32_t on, pct;
        bool precise;
        int x0, x1;               // the triangle's top edge in VRAM
        int first_drawn;          // surface x of its first pixel on row 10
    } const cases[] = {
        {"automatic: 0..48 covers 0..64", 1, 0, false, 0, 48, 0},
        {"stretch off: at the margin", 0, 0, false, 0, 48, 8},
        {"precise vertices are not stretched", 1, 0, true, 0, 48, 8},
        {"200 percent: 12..36 covers 0..48 of the picture", 1, 200, false, 12, 36, 8},
        {"automatic: 12..36 from 8", 1, 0, false, 12, 36, 16},
    };
    g_dbg_mode = 7;  // the backdrop gate selects every primitive
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sw_wide_configure(0, 0);
        sw_wide_configure(64, 8);
        sw_wide_set_target(0);
        g_ws_bd_stretch_on = c.on;
        g_ws_bd_stretch_pct = c.pct;
        if (c.precise) sw_set_precise_triangle(1, c.x0 << 16, 10 << 16, c.x1 << 16, 10 << 16, c.x0 << 16, 20 << 16);
        sw_draw_flat_triangle(c.x0, 10, c.x1, 10, c.x0, 20, 0x001F);
        EXPECT_EQ(px(c.x0, 10), 0x001F);
        EXPECT_EQ(wide_px(0, c.first_drawn, 10), 0xFFFF0000u);
        if (c.first_drawn > 0) {
            EXPECT_EQ(wide_px(0, c.first_drawn - 1, 10), 0xFF000000u);
        }
    }
    g_dbg_mode = 0;
    g_ws_bd_stretch_on = 1;
    g_ws_bd_stretch_pct = 0;
}
