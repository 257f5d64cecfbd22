// VRAM readout and the display: display sizes, 24-bit rows and their padding, the upload progress
// and present hold of 24-bit pictures, the screen colour model of the readout, and the colour LUT
// tables themselves.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/color_lut.h"
#include "gpu/gpu_state.h"
#include "tests/gpu/gpu_test_support.h"
#include "tests/support/scoped_env.h"

namespace {

using Display = GpuTest;

// Writes bytes into a VRAM row as a 24-bit picture sees them (low byte of each pixel first).
void put_row_bytes(int row, int first_byte, const std::vector<uint8_t>& bytes) {
    // A VRAM row is 1024 halfwords, or 2048 bytes. No wrap is applied here, so a byte position
    // past 2047 would land in the next row, and callers must stay inside the row.
    uint16_t* line = &gpu_get_vram()[row * 1024];
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int b = first_byte + int(i);
        uint16_t& p = line[b >> 1];
        // Each halfword holds two picture bytes, the even one in its low half and the odd one in
        // its high half. Only the addressed half is replaced, so a run may start or end in the
        // middle of a halfword without disturbing the other byte.
        p = (b & 1) ? uint16_t((p & 0x00FF) | bytes[i] << 8) : uint16_t((p & 0xFF00) | bytes[i]);
    }
}

TEST_F(Display, WidthAndHeightFollowTheRangesAndModes) {
    // The width is the horizontal range divided by the mode's clock divisor, plus 2, rounded down
    // to a multiple of 4. 0xC60 - 0x260 is 2560: divided by 8 it gives 320, while the 368 mode
    // divides by 7, so 365 + 2 = 367 becomes 364. The tiny range would round to 0 and is raised to
    // 4. Heights are last line minus first after clamping, doubled when mode bit 2 is set: the
    // last PAL case gives 288 * 2 = 576, cut to 512.
    const struct {
        const char* what;
        uint32_t h_range, v_range, mode;
        int width, height;
    } cases[] = {
        {"320 x 240 NTSC", 0xC60u << 12 | 0x260, 256u << 10 | 16, 1, 320, 240},
        {"368 mode with an empty range", 0x100u << 12 | 0x200, 256u << 10 | 16, 0x40, 368, 240},
        {"368 mode with a range", 0xC60u << 12 | 0x260, 256u << 10 | 16, 0x40, 364, 240},
        {"empty ranges take the mode's width", 0x100u << 12 | 0x200, 256u << 10 | 16, 3, 640, 240},
        {"a tiny range is 4 wide", 0x261u << 12 | 0x260, 256u << 10 | 16, 3, 4, 240},
        {"equal vertical bounds", 0xC60u << 12 | 0x260, 100u << 10 | 100, 0, 256, 240},
        {"equal bounds doubled", 0xC60u << 12 | 0x260, 100u << 10 | 100, 4, 256, 480},
        {"NTSC clamps to lines 16..256", 0xC60u << 12 | 0x260, 300u << 10 | 0, 0, 256, 240},
        {"PAL clamps to lines 20..308", 0xC60u << 12 | 0x260, 400u << 10 | 0, 8, 256, 288},
        {"PAL doubled caps at 512", 0xC60u << 12 | 0x260, 400u << 10 | 0, 12, 256, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from the initial registers, so that a range or mode from the previous
        // case cannot shape this one's size.
        gpu_init();
        gpu_write_gp1(0x06000000 | c.h_range);
        gpu_write_gp1(0x07000000 | c.v_range);
        gpu_write_gp1(0x08000000 | c.mode);
        EXPECT_EQ(display().width, c.width);
        EXPECT_EQ(display().height, c.height);
    }
}

// Starting at column 1000 leaves 24 halfwords in the VRAM row. That is 48 bytes, exactly 16 pixels
// of three bytes, so a 20 pixel request has four pixels with no data behind them.
TEST_F(Display, Depth24RowAtX1000ConvertsSixteenPixelsAndPadsTheRest) {
    gpu_write_gp1(0x08000010);
    gpu_write_gp1(0x05000000 | 7u << 10 | 1000);
    std::vector<uint8_t> bytes(48);
    // Counting up from 1 makes every byte different and none zero. Pixel x must then read 3x + 1,
    // 3x + 2, 3x + 3 as red, green and blue, and a swapped or shifted byte shows at once.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i + 1);
    // The byte offset is twice the display's start column: 2 * 1000 = 2000.
    put_row_bytes(7, 2000, bytes);
    const GpuDisplayInfo info = display();
    ASSERT_EQ(info.depth24, 1);
    uint32_t row[20];
    gpu_depth24_present_row(&info, 0, row, 20);
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(row[x], 0xFF000000u | uint32_t(3 * x + 1) << 16 | uint32_t(3 * x + 2) << 8 | uint32_t(3 * x + 3))
            << x;
    for (int x = 16; x < 20; ++x) EXPECT_EQ(row[x], 0xFF000000u) << x;
    // the per-pixel reader agrees, including the black past the row's end
    EXPECT_EQ(gpu_display_pixel_argb(&info, 15, 0), row[15]);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 16, 0), 0xFF000000u);
    uint8_t r, g, b;
    gpu_display_pixel_rgb(&info, 1, 0, &r, &g, &b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{4, 5, 6}));
    // a pixel left of the display start is outside the picture
    gpu_display_pixel_rgb(&info, -1, 0, &r, &g, &b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{0, 0, 0}));
}

TEST_F(Display, Depth24RowAtTheLastColumnHoldsNoPixel) {
    // The fields are x, y, width, height, depth24 and disabled. Column 1023 leaves two bytes in
    // the row, one short of a pixel, so the whole row must come out black.
    const GpuDisplayInfo info = {1023, 0, 320, 240, 1, 0};
    // A non-black fill proves that the padding is really written and not just left as it was.
    uint32_t row[2] = {1, 1};
    gpu_depth24_present_row(&info, 0, row, 2);
    EXPECT_EQ(row[0], 0xFF000000u);
    EXPECT_EQ(row[1], 0xFF000000u);
    const GpuDisplayInfo at_1022 = {1022, 0, 320, 240, 1, 0};
    // Two halfwords remain from column 1022, four bytes in all. The first three, 0x11, 0x22 and
    // 0x33, make one pixel, and the fourth is too little for a second.
    gpu_get_vram()[1022] = 0x2211;
    gpu_get_vram()[1023] = 0x0033;
    gpu_depth24_present_row(&at_1022, 0, row, 2);
    EXPECT_EQ(row[0], 0xFF112233u);
    EXPECT_EQ(row[1], 0xFF000000u);
}

TEST_F(Display, Depth24UploadProgressAndHold) {
    gpu_write_gp1(0x08000010);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 0u) << "nothing uploaded yet";
    gp0({0xA0000000, 0, 0x00010000 | 640});
    // 640 halfwords in one row need 320 data words. They carry 1280 bytes, and 1280 / 3 rounds
    // down to the 426 whole pixels expected next.
    for (int i = 0; i < 320; ++i) gpu_write_gp0(0);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 426u);
    // The first argument is a start column in halfwords and the second a pixel count. The result
    // is how many of those pixels the uploaded part covers, never more than asked for: from column
    // 600, 40 halfwords hold 26 pixels, but only 10 are wanted.
    EXPECT_EQ(gpu_depth24_rgb_limit(640, 10), 0u);
    EXPECT_EQ(gpu_depth24_rgb_limit(639, 10), 0u) << "half a pixel is no pixel";
    EXPECT_EQ(gpu_depth24_rgb_limit(1024 + 600, 10), 10u) << "x wraps";
    gp0({0xA0000000, 0, 0x00010000 | 200});  // narrower than 256: no progress
    // These 100 words complete the 200 halfword upload. Without them the following GP1 and GP0
    // steps would run with a transfer still open.
    for (int i = 0; i < 100; ++i) gpu_write_gp0(0);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 1000), 426u);

    // A new displayed height starts the picture over and holds presentation for three frames.
    gpu_write_gp1(0x07000000 | 256u << 10 | 16);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 426u) << "first height recorded, no hold";
    // The last line moves from 256 to 240, so the height differs from the recorded one. The
    // progress drops to 0 and the hold begins.
    gpu_write_gp1(0x07000000 | 240u << 10 | 16);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 0u);
    gp0({0xA0000000, 0, 0x00010000 | 640});
    for (int i = 0; i < 320; ++i) gpu_write_gp0(0);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 0u) << "uploads during a hold do not count";
    // Each tick uses up one held frame and returns 1 while there was one to use. The fourth call
    // finds none left and returns 0, after which uploads count again.
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);

    // Leaving 24-bit mode clears the progress; outside it every count is allowed.
    gp0({0xA0000000, 0, 0x00010000 | 640});
    for (int i = 0; i < 320; ++i) gpu_write_gp0(0);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 426u);
    // With 24-bit mode off, the limit is simply the requested count. The old progress can
    // therefore only be seen to be gone after switching the mode back on.
    gpu_write_gp1(0x08000000);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 640u);
    gpu_write_gp1(0x08000010);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 0u);
}

// The first vertical range only records a height. The second has equal bounds, which is a change
// too and starts the three frame hold. Loading a savestate must end that hold, so the very next
// tick reports nothing held.
TEST_F(Display, EmptyRangeHoldsAndSavestateLoadReleases) {
    gpu_write_gp1(0x08000010);
    gpu_write_gp1(0x07000000 | 256u << 10 | 16);
    gpu_write_gp1(0x07000000 | 16u << 10 | 16);
    EXPECT_EQ(g_gpu.s_d24_present_hold, 3);
    gpu_depth24_on_savestate_loaded();
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
}

// 15-bit readout under each screen model. PSX_SCREEN is read again at every rebuild of the
// colour LUT, which a change of kind forces.
struct ScreenCase {
    const char* what;
    uint32_t kind;
    const char* env;  // PSX_SCREEN, null: unset
    // Red is in bits 0 to 4, green in 5 to 9 and blue in 10 to 14, so 0x001F is full red.
    uint16_t pixel;
    int r, g, b;
};

void rebuild_screen_lut(uint32_t kind) {
    // Selecting the kind already in force would not rebuild the table, so a different one is
    // selected first: 2 on the way to 1, and 1 on the way to anything else.
    gpu_set_screen_kind(kind == 1 ? 2 : 1);
    gpu_set_screen_kind(kind);
}

TEST_F(Display, ScreenModelsChangeTheReadout) {
    const ScreenCase cases[] = {
        {"raw drops the low bits", 0, nullptr, 0x7FFF, 248, 248, 248},
        {"raw red", 0, nullptr, 0x001F, 248, 0, 0},
        {"crt white", 1, nullptr, 0x7FFF, 246, 246, 246},
        {"crt red", 1, nullptr, 0x001F, 239, 39, 13},
        {"crt black is lifted", 1, nullptr, 0x0000, 13, 13, 13},
        {"composite black", 2, nullptr, 0x0000, 29, 29, 29},
        {"trinitron black", 3, nullptr, 0x0000, 7, 7, 7},
        {"kinds above 3 are raw", 9, nullptr, 0x7FFF, 248, 248, 248},
        {"PSX_SCREEN overrides the kind", 0, "crt", 0x7FFF, 246, 246, 246},
        {"PSX_SCREEN raw overrides crt", 1, "raw", 0x7FFF, 248, 248, 248},
        {"a name in upper case is ignored", 1, "CRT", 0x0000, 13, 13, 13},
        {"an unknown name is ignored", 0, "plasma", 0x7FFF, 248, 248, 248},
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The variable has to be in place before the rebuild below, because that is when it is
        // read.
        ScopedEnv env("PSX_SCREEN", c.env);
        rebuild_screen_lut(c.kind);
        // Row 3, column 2 is the display start given in info, so the pixel reads back at picture
        // position 0, 0.
        gpu_get_vram()[3 * 1024 + 2] = c.pixel;
        const GpuDisplayInfo info = {2, 3, 320, 240, 0, 0};
        uint8_t r, g, b;
        gpu_display_pixel_rgb(&info, 0, 0, &r, &g, &b);
        EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{c.r, c.g, c.b}));
    }
    // Runs after the last case's ScopedEnv has gone out of scope, so the table left behind is
    // built for kind 0 without that case's override.
    rebuild_screen_lut(0);
}

TEST_F(Display, ScreenKindChangeRebuildsTheLut) {
    // A PSX_SCREEN value inherited from the caller's environment would override each kind set
    // below and make the three readings equal.
    ScopedEnv env("PSX_SCREEN", nullptr);
    const GpuDisplayInfo info = {0, 0, 320, 240, 0, 0};
    gpu_get_vram()[0] = 0x7FFF;
    gpu_set_screen_kind(1);
    // The VRAM pixel stays the same through all three readings, so any difference between them
    // comes from the rebuilt table.
    const uint32_t crt = gpu_display_pixel_argb(&info, 0, 0);
    gpu_set_screen_kind(0);
    const uint32_t raw = gpu_display_pixel_argb(&info, 0, 0);
    gpu_set_screen_kind(3);
    const uint32_t trinitron = gpu_display_pixel_argb(&info, 0, 0);
    EXPECT_EQ(crt, 0xFFF6F6F6u);
    EXPECT_EQ(raw, 0xFFF8F8F8u);
    EXPECT_NE(trinitron, crt);
    gpu_set_screen_kind(0);
}

TEST_F(Display, ReadRgbGivesTheWholeDisplayedPicture) {
    gpu_write_gp1(0x05000000 | 10u << 10 | 20);
    gpu_write_gp1(0x06000000 | 0xC60u << 12 | 0x260);
    gpu_write_gp1(0x08000001);
    gpu_get_vram()[10 * 1024 + 20] = 0x001F;
    // This is the bottom right pixel of a 320 x 240 picture that starts at 20, 10. Together with
    // the first pixel it shows that the copy starts and ends in the right place.
    gpu_get_vram()[(10 + 239) * 1024 + 20 + 319] = 0x7C00;
    std::vector<uint8_t> rgb(320 * 240 * 3);
    GpuDisplayInfo info;
    // A buffer one byte too small is refused with -1. On success the call returns the number of
    // pixels, 76800 here, and not the number of bytes.
    EXPECT_EQ(gpu_display_read_rgb(rgb.data(), int(rgb.size()) - 1, &info), -1);
    ASSERT_EQ(gpu_display_read_rgb(rgb.data(), int(rgb.size()), &info), 320 * 240);
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    EXPECT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), (std::vector<int>{248, 0, 0}));
    const size_t last = rgb.size() - 3;
    EXPECT_EQ((std::vector<int>{rgb[last], rgb[last + 1], rgb[last + 2]}), (std::vector<int>{0, 0, 248}));
}

TEST_F(Display, PeekReadsThroughTheRendererAndRejectsOutsideVram) {
    gpu_get_vram()[511 * 1024 + 1023] = 0x1234;
    EXPECT_EQ(gpu_vram_peek(1023, 511), 0x1234);
    EXPECT_EQ(gpu_vram_peek(1024, 0), 0);
    EXPECT_EQ(gpu_vram_peek(0, 512), 0);
    // Only the peek at 1023, 511 reached the renderer; the two positions outside VRAM were
    // answered with 0 before any read.
    EXPECT_EQ(recording_backend_calls_named("vram_read").size(), 1u);
    EXPECT_EQ(gpu_get_vram_bytes(), 1048576u);
    EXPECT_EQ(gpu_get_vram_ptr(), gpu_get_vram());
}

/* The LUT tables */

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Also accepts a null table, which the pass-through test relies on.
Rgb map(const ColorLut* lut, uint32_t colour) {
    uint8_t r, g, b;
    color_lut_map555(lut, colour, &r, &g, &b);
    return {r, g, b};
}

TEST(ColorLut, TablesGiveTheirModelsBytes) {
    const struct {
        const char* what;
        // The values are the screen kind, the strength and the output gamut.
        ColorLutConfig config;
        // The table's own raw expansion repeats the high bits in the low ones: 31 becomes 255, 16
        // becomes 132 and 1 becomes 8. The display readout tests expect 248 for the same full
        // channel.
        uint32_t colour;
        Rgb rgb;
    } cases[] = {
        {"raw white", {0, -1, 0}, 0x7FFF, {255, 255, 255}},
        {"raw 1,1,1", {0, -1, 0}, 0x0421, {8, 8, 8}},
        {"raw mixed", {0, -1, 0}, 0x001F | 16 << 5, {255, 132, 0}},
        {"crt white", {1, -1, 0}, 0x7FFF, {246, 246, 246}},
        {"crt red", {1, -1, 0}, 0x001F, {239, 39, 13}},
        {"crt black", {1, -1, 0}, 0x0000, {13, 13, 13}},
        {"composite black", {2, -1, 0}, 0x0000, {29, 29, 29}},
        {"trinitron black", {3, -1, 0}, 0x0000, {7, 7, 7}},
        {"the mask bit is ignored", {1, -1, 0}, 0x8000, {13, 13, 13}},
        {"unknown kinds pass through", {7, -1, 0}, 0x0421, {8, 8, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ColorLut* lut = color_lut_create(&c.config);
        ASSERT_NE(lut, nullptr);
        EXPECT_EQ(map(lut, c.colour), c.rgb);
        color_lut_destroy(lut);
    }
}

TEST(ColorLut, PassThroughAndStrength) {
    EXPECT_EQ(map(nullptr, 0x0421 | 0x8000), (Rgb{8, 8, 8})) << "no LUT: the plain expansion";
    // A null configuration yields a real table that reports itself as pass-through. A null table
    // maps colours the same plain way but reports 0.
    ColorLut* none = color_lut_create(nullptr);
    EXPECT_EQ(color_lut_is_passthrough(none), 1);
    EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);
    const ColorLutConfig crt = {1, -1, 0};
    ColorLut* model = color_lut_create(&crt);
    EXPECT_EQ(color_lut_is_passthrough(model), 0);

    // trinitron ignores the strength; crt does not
    const ColorLutConfig t_weak = {3, 0.0, 0}, t_strong = {3, 2.0, 0};
    const ColorLutConfig c_weak = {1, 0.0, 0}, c_strong = {1, 2.0, 0};
    ColorLut* luts[4] = {color_lut_create(&t_weak), color_lut_create(&t_strong), color_lut_create(&c_weak),
                         color_lut_create(&c_strong)};
    // The whole structure is compared, so one differing entry for any colour is enough to tell two
    // tables apart.
    EXPECT_EQ(std::memcmp(luts[0], luts[1], sizeof(ColorLut)), 0);
    EXPECT_NE(std::memcmp(luts[2], luts[3], sizeof(ColorLut)), 0);
    // Display P3 output is a different table
    const ColorLutConfig p3 = {1, -1, COLOR_LUT_GAMUT_DISPLAY_P3};
    ColorLut* wide = color_lut_create(&p3);
    // Full red is compared because sRGB and Display P3 share their white point, so a grey could
    // map alike in both.
    EXPECT_NE(map(wide, 0x001F), map(model, 0x001F));
    for (ColorLut* lut : {none, model, wide, luts[0], luts[1], luts[2], luts[3]}) color_lut_destroy(lut);
}

TEST(ColorLut, KindNamesAreExact) {
    // 42 is no valid kind, so finding it still there shows that a failed lookup leaves the output
    // untouched.
    int32_t kind = 42;
    EXPECT_EQ(screen_kind_from_name("CRT", &kind), 0);
    EXPECT_EQ(kind, 42);
    EXPECT_EQ(screen_kind_from_name(nullptr, &kind), 0);
    // A valid name still fails when there is nowhere to store the kind.
    EXPECT_EQ(screen_kind_from_name("crt", nullptr), 0);
    const struct {
        const char* name;
        int32_t kind;
    } names[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
    for (const auto& n : names) {
        EXPECT_EQ(screen_kind_from_name(n.name, &kind), 1);
        EXPECT_EQ(kind, n.kind);
    }
}

}  // namespace
