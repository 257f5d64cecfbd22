// Rectangles, sprites, lines, fills, copies and transfers of the software rasteriser, and the
// 32-bit readout of the picture.
#include "tests/gpu/gpu_sw_fixture.h"

namespace {

// Draws with the software rasteriser and compares the resulting VRAM pixels. Most drawing rules
// sit in a table whose entries pair a short drawing function with the pixels it must leave on a
// background of kBack. The tests after the table cover what it cannot express: clamped areas,
// transfers and primitives through the port, shadow pixels at scale 2, and the conversion of VRAM
// to 32-bit colour. Textures are placed by texel15 at the VRAM position that kPage15 selects, so
// the two must stay in step.
constexpr uint16_t kBack = 0x0421;  // 1, 1, 1
constexpr uint16_t kColour = rgb(31, 16, 0);
// The low four bits count steps of 64 pixels, so 8 gives x 512; bit 4 selects y 256.
constexpr uint16_t kPage15 = 8 | 0x10 | 2 << 7;  // 15-bit texels at VRAM (512, 256)

uint16_t& texel15(int u, int v) { return SwRaster::px(512 + u, 256 + v); }

// Makes red and green tell the texel's coordinates, each plus 2, so a drawn pixel shows which
// texel it sampled: texel (1, 4) is rgb(3, 6, 9). None of the values equals the background.
void gradient_texture(void) {
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) texel15(u, v) = rgb(u + 2, v + 2, 9);
}

const PixelCase kCases[] = {
    {"flat rectangle clipped to the drawing area",
     [] {
         // Both corners of the area are inclusive: 2 to 5 in each direction leaves 4 x 4 = 16
         // pixels.
         sw_set_draw_area(2, 2, 5, 5);
         sw_draw_flat_rect(0, 0, 10, 10, kColour);
     },
     {{2, 2, kColour}, {5, 5, kColour}, {1, 2, kBack}, {6, 5, kBack}},
     16},
    {"sprite maps texels 1:1 from (u, v)",
     [] {
         gradient_texture();
         sw_draw_textured_rect(0, 0, 3, 2, 1, 4, 0, 0, kPage15);
     },
     {{0, 0, rgb(3, 6, 9)}, {2, 0, rgb(5, 6, 9)}, {0, 1, rgb(3, 7, 9)}, {3, 0, kBack}},
     6},
    {"scaled sprite with a reversed span is mirrored",
     [] {
         gradient_texture();
         // The u span runs from 4 down to 0, with the end exclusive: the four pixels read texels
         // 4, 3, 2 and 1, so red falls from 6 to 3.
         sw_draw_textured_rect_scaled(0, 0, 4, 1, 4, 0, 0, 1, 0, 0, kPage15);
     },
     {{0, 0, rgb(6, 2, 9)}, {1, 0, rgb(5, 2, 9)}, {2, 0, rgb(4, 2, 9)}, {3, 0, rgb(3, 2, 9)}},
     4},
    {"scaled sprite stretches two texels over four pixels",
     [] {
         gradient_texture();
         // Two texels over four pixels is a step of 0.5: u is 0, 0.5, 1 and 1.5, which reads
         // texels 0, 0, 1 and 1.
         sw_draw_textured_rect_scaled(0, 0, 4, 1, 0, 0, 2, 1, 0, 0, kPage15);
     },
     {{0, 0, rgb(2, 2, 9)}, {1, 0, rgb(2, 2, 9)}, {2, 0, rgb(3, 2, 9)}, {3, 0, rgb(3, 2, 9)}},
     4},
    {"line (0,0)-(3,1) steps once in y",
     [] { sw_draw_line(0, 0, 3, 1, kColour); },
     {{0, 0, kColour}, {1, 0, kColour}, {2, 1, kColour}, {3, 1, kColour}},
     4},
    {"steep line (0,0)-(1,3)",
     [] { sw_draw_line(0, 0, 1, 3, kColour); },
     {{0, 0, kColour}, {0, 1, kColour}, {1, 2, kColour}, {1, 3, kColour}},
     4},
    {"line outside the drawing area is clipped point by point",
     [] {
         sw_set_draw_area(0, 0, 1, 1);
         sw_draw_line(0, 0, 5, 0, kColour);
     },
     {{0, 0, kColour}, {1, 0, kColour}, {2, 0, kBack}},
     2},
    {"shaded line of 3 points from red 0 to 31 gives 0, 15, 31",
     [] { sw_draw_shaded_line(0, 0, rgb(0, 31, 0), 2, 0, rgb(31, 0, 0)); },
     {{0, 0, rgb(0, 31, 0)}, {1, 0, rgb(15, 16, 0)}, {2, 0, rgb(31, 0, 0)}},
     3},
    {"semi-transparent line blends every pixel",
     [] {
         // This mode adds the colour to the background: (1, 1, 1) + (2, 3, 4) = (3, 4, 5).
         sw_set_semi_transparency(1, 1);
         sw_draw_line(0, 0, 1, 0, rgb(2, 3, 4));
     },
     {{0, 0, rgb(3, 4, 5)}, {1, 0, rgb(3, 4, 5)}},
     2},
    {"fill wraps at x 1024 and ignores the mask bits and the drawing area",
     [] {
         // Sets bit 15 on a pixel inside the wrapped part, which check-mask would protect if fills
         // obeyed it.
         SwRaster::px(1, 3) = 0x8000;
         sw_set_mask_bits(1, 1);
         sw_set_draw_area(100, 100, 200, 200);
         // Columns 1020 to 1027 continue at x 0 to 3. The fill covers 16 pixels, 8 of them at the
         // left edge of VRAM.
         sw_fill_rect(1020, 3, 8, 2, kColour);
     },
     {{1020, 3, kColour},
      {1023, 4, kColour},
      {0, 3, kColour},
      {1, 3, kColour},
      {3, 4, kColour},
      {4, 3, kBack},
      {0, 5, kBack}},
     8},
    {"copy to the right within a row does not smear",
     [] {
         for (int i = 0; i < 4; ++i) SwRaster::px(i, 0) = rgb(i + 5, 0, 0);
         // Source and destination overlap by three pixels. Copying in place from left to right
         // would spread the first value over the whole row; the expected result needs the source
         // row to be read before it is overwritten.
         sw_copy_rect(0, 0, 1, 0, 4, 1);
     },
     {{0, 0, rgb(5, 0, 0)}, {1, 0, rgb(5, 0, 0)}, {2, 0, rgb(6, 0, 0)}, {3, 0, rgb(7, 0, 0)}, {4, 0, rgb(8, 0, 0)}},
     5},
    {"copy downwards over itself copies row by row from the top",
     [] {
         SwRaster::px(0, 0) = rgb(5, 0, 0);
         SwRaster::px(0, 1) = rgb(6, 0, 0);
         // Row 0 replaces row 1 before row 1 is copied to row 2, so the 5 arrives twice and the 6
         // is lost.
         sw_copy_rect(0, 0, 0, 1, 1, 2);
     },
     {{0, 0, rgb(5, 0, 0)}, {0, 1, rgb(5, 0, 0)}, {0, 2, rgb(5, 0, 0)}},
     3},
    {"copy keeps masked destinations with check-mask and sets bit 15 with set-mask",
     [] {
         SwRaster::px(0, 0) = rgb(5, 0, 0);
         SwRaster::px(1, 0) = 0x8000 | rgb(6, 0, 0);
         SwRaster::px(0, 2) = 0x8000 | rgb(7, 0, 0);
         // Both rules are on at once: the first copy lands on unmasked pixels and gains bit 15,
         // the second meets a masked pixel at (0, 2) and leaves its 7 in place.
         sw_set_mask_bits(1, 1);
         sw_copy_rect(0, 0, 0, 1, 2, 1);
         sw_copy_rect(0, 0, 0, 2, 1, 1);
     },
     {{0, 1, 0x8000 | rgb(5, 0, 0)}, {1, 1, 0x8000 | rgb(6, 0, 0)}, {0, 2, 0x8000 | rgb(7, 0, 0)}},
     -1},
    {"transfers store values unchanged, wrapping at the VRAM edges",
     [] {
         const uint16_t data[4] = {0x8001, 2, 3, 4};
         sw_set_mask_bits(0, 1);
         // The target is masked and check-mask is on, yet the transfer replaces it, because these
         // calls ignore the mask bits.
         SwRaster::px(1023, 511) = 0x8000;
         sw_vram_transfer_in(1023, 511, 2, 2, data);
         uint16_t back[4] = {};
         sw_vram_transfer_out(1023, 511, 2, 2, back);
         for (int i = 0; i < 4; ++i) EXPECT_EQ(back[i], data[i]);
     },
     {{1023, 511, 0x8001}, {0, 511, 2}, {1023, 0, 3}, {0, 0, 4}},
     -1},
};

class SwDraw : public SwRaster {};

TEST_F(SwDraw, EachCaseWritesExactlyItsPixels) {
    for (const PixelCase& c : kCases) run_case(c, kBack);
}

// The drawing area is clamped into VRAM; an inverted one draws nothing.
TEST_F(SwDraw, DrawingAreaIsClampedIntoVram) {
    // Coordinates are clamped one by one and not swapped, so top 511 stays below bottom 0 and the
    // area is empty.
    sw_set_draw_area(-5, 600, 2000, -1);
    int area[4];
    sw_get_draw_area(&area[0], &area[1], &area[2], &area[3]);
    EXPECT_EQ(std::vector<int>(area, area + 4), (std::vector<int>{0, 511, 1023, 0}));
    sw_draw_flat_rect(0, 0, 1024, 512, kColour);
    sw_draw_flat_triangle(0, 0, 1000, 0, 0, 500, kColour);
    sw_draw_line(0, 0, 1000, 500, kColour);
    EXPECT_EQ(count_not(0, 0, 1024, 512, 0), 0);
}

// CPU data through the port honours the mask bits pixel by pixel.
TEST_F(SwDraw, CpuTransferAppliesMaskBits) {
    px(11, 0) = 0x8000 | rgb(1, 2, 3);
    gp0({0xE6000002, 0xA0000000, 10, 0x00010002, 0x00050004});
    EXPECT_EQ(px(10, 0), 4);
    EXPECT_EQ(px(11, 0), 0x8000 | rgb(1, 2, 3)) << "kept: bit 15 set";
    // Now set-mask is on and check-mask off: the masked pixel at x 11 is overwritten, and both
    // values gain bit 15.
    gp0({0xE6000001, 0xA0000000, 10, 0x00010002, 0x00070006});
    EXPECT_EQ(px(10, 0), 0x8006);
    EXPECT_EQ(px(11, 0), 0x8007);
}

// Whole GP0 primitives end in the renderer's pixels: a 16 x 16 sprite and a fill through the port.
TEST_F(SwDraw, Gp0PrimitivesReachVram) {
    gradient_texture();
    // Opens the drawing area to the whole of VRAM, since primitives from the port are clipped to
    // it and moved by the offset.
    gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023, 0xE5000000 | 4u << 11 | 2});
    gp0({0xE1000000 | kPage15});
    gp0({0x7D808080, 0x00010001, 0x00000000});  // raw 16 x 16 sprite at (1, 1) + offset (2, 4)
    EXPECT_EQ(px(3, 5), rgb(2, 2, 9));
    EXPECT_EQ(px(4, 6), rgb(3, 3, 9));
    // Blue is the top colour byte, so FF gives 31. The x of 21 rounds down to 16 and the width of
    // 1 rounds up to 16, so x 32 stays untouched.
    gp0({0x02FF0000, 0x00140015, 0x00020001});  // fill from x 16 (rounded down), 16 wide, 2 high
    EXPECT_EQ(px(16, 20), rgb(0, 0, 31));
    EXPECT_EQ(px(31, 21), rgb(0, 0, 31));
    EXPECT_EQ(px(32, 21), 0);
}

// At scale 2 a copy moves the shadow blocks with their pixels, masked destinations included.
TEST_F(SwDraw, CopyAtScaleTwoMovesShadowBlocks) {
    sw_renderer_set_scale(2);
    sw_vram_write(0, 0, 0x001F);
    sw_vram_write(1, 0, 0x8000);
    sw_set_mask_bits(0, 1);
    // Refused, since pixel 1 has bit 15 set; its shadow block must stay as well. The next copy
    // goes to an unmasked pixel and succeeds.
    sw_copy_rect(0, 0, 1, 0, 1, 1);
    sw_copy_rect(0, 0, 2, 0, 1, 1);
    uint32_t hires[2][6];
    // Three pixels by one become 6 x 2 at scale 2, hence 12; columns 2 and 3 belong to pixel 1,
    // columns 4 and 5 to pixel 2.
    ASSERT_EQ(sw_render_display_hires(&hires[0][0], sizeof hires[0], 0, 0, 3, 1), 12);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(hires[row][1], 0xFFFF0000u);
        EXPECT_EQ(hires[row][2], 0xFF000000u) << "masked destination kept";
        EXPECT_EQ(hires[row][3], 0xFF000000u);
        EXPECT_EQ(hires[row][4], 0xFFFF0000u);
        EXPECT_EQ(hires[row][5], 0xFFFF0000u);
    }
    EXPECT_EQ(px(1, 0), 0x8000);
    EXPECT_EQ(px(2, 0), 0x001F);
}

// Filtered sprites at scale 2 sample at u + 0.234375 and u + 0.734375 within each texel, and the
// coordinate limits keep the texel past the sprite's right edge out of the average.
TEST_F(SwDraw, FilteredSpriteStaysInsideItsTexels) {
    sw_renderer_set_scale(2);
    sw_set_texture_filter(1);
    texel15(0, 0) = rgb(4, 0, 0);
    texel15(1, 0) = rgb(16, 0, 0);
    texel15(2, 0) = rgb(31, 0, 0);
    // Two pixels wide from u 0, so the coordinate limits are 0 to 1 and texel 2 is there to expose
    // a sample that leaks past them.
    sw_draw_textured_rect(0, 0, 2, 1, 0, 0, 0, 0, kPage15);
    uint32_t hires[2][4];
    sw_render_display_hires(&hires[0][0], sizeof hires[0], 0, 0, 2, 1);
    // u 0.234375: 68/256 left of texel 0's centre; the neighbour u -1 wraps to 255 and is clamped
    // into the limits 0..1, so it is texel 1: (4 x 188 + 16 x 68) / 256 = 7
    EXPECT_EQ(hires[0][0], 0xFF390000u);
    // u 0.734375: 60/256 right of the centre toward texel 1: (4 x 196 + 16 x 60) / 256 = 6
    EXPECT_EQ(hires[0][1], 0xFF310000u);
    // The sample at u 1.734375 leans toward texel 2, but the limit replaces that neighbour with
    // texel 1, so red stays 16 and expands to 0x84.
    EXPECT_EQ(hires[0][3], 0xFF840000u) << "texel 2 lies outside the sprite";
    // The small distance leaves the value unchanged after rounding down: (4 x 252 + 16 x 4) / 256
    // = 4.
    EXPECT_EQ(px(0, 0), rgb(4, 0, 0)) << "VRAM samples 4/256 from the centre";
}

TEST_F(SwDraw, ReadoutExpandsFiveBitChannels) {
    px(0, 0) = 0x7FFF;
    px(1, 0) = 0x001F;
    px(2, 0) = 0x8000;
    px(0, 1) = rgb(1, 2, 3);
    // Zeroed so that the fourth column shows whether the readout writes beyond its width of 3.
    uint32_t out[2][4] = {};
    EXPECT_EQ(sw_render_display(&out[0][0], sizeof out[0], 0, 0, 3, 2), 6);
    EXPECT_EQ(out[0][0], 0xFFFFFFFFu);
    EXPECT_EQ(out[0][1], 0xFFFF0000u);
    EXPECT_EQ(out[0][2], 0xFF000000u);
    // Five bits become eight by repeating the top bits below: 1, 2 and 3 give 0x08, 0x10 and 0x18,
    // and 31 gives 0xFF. Bit 15 does not affect the result.
    EXPECT_EQ(out[1][0], 0xFF081018u);
    EXPECT_EQ(out[0][3], 0u) << "beyond the width";
    EXPECT_EQ(gr_render_display_hires(&out[0][0], sizeof out[0], 0, 0, 1, 1), 1) << "scale 1 reads VRAM";
}

// A 24-bit picture packs three bytes per pixel across the 16-bit VRAM pixels.
TEST_F(SwDraw, Depth24ReadoutPacksBytes) {
    const uint16_t row[3] = {0x2211, 0x4433, 0x6655};  // bytes 11 22 33 44 55 66
    sw_vram_transfer_in(100, 7, 3, 1, row);
    // Two 24-bit pixels take six bytes, which is three VRAM pixels starting at x 100.
    const GpuDisplayInfo info{100, 7, 2, 1, 1, 0};
    uint32_t out[3];
    gpu_depth24_present_row(&info, 0, out, 3);
    EXPECT_EQ(out[0], 0xFF112233u);
    EXPECT_EQ(out[1], 0xFF445566u);
    // Pixel 1 starts at byte 3, the high half of the second VRAM pixel, so its colour straddles
    // two VRAM pixels.
    EXPECT_EQ(gpu_display_pixel_argb(&info, 1, 0), 0xFF445566u);
}

}  // namespace
