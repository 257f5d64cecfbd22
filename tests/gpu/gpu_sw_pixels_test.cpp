// The software rasteriser pixel by pixel: the fill rule, shading, blending, mask bits, texels and
// their CLUTs, windows and modulation, each case a few pixels checked exactly on a known
// background.
#include <vector>

#include "gpu/gpu_sw_raster.h"
#include "tests/gpu/gpu_sw_fixture.h"

namespace {

// All three channels lie between 0 and 31 and bit 15 is clear, so adding, subtracting, averaging
// or setting the mask bit each leave a visible change on the background.
constexpr uint16_t kBack = 0x1234;  // r 20, g 17, b 4
constexpr uint16_t kColour = rgb(31, 0, 7);
// 15-bit texture page at VRAM (512, 256); 4-bit page at (576, 256) with its CLUT at (0, 480);
// 8-bit page at (640, 256) with its CLUT at (0, 481).
constexpr uint16_t kPage15 = 8 | 0x10 | 2 << 7;
// Bits 0 to 3 give the page x in steps of 64 (9 * 64 = 576), 0x10 selects y 256, and bits 7 and 8
// the depth: 0 for 4-bit, 1 for 8-bit, 2 for 15-bit.
constexpr uint16_t kPage4 = 9 | 0x10;
constexpr uint16_t kPage8 = 10 | 0x10 | 1 << 7;

uint16_t& texel15(int u, int v) { return SwRaster::px(512 + u, 256 + v); }
// Red rises while green falls, so the sixteen entries all differ, and blue 3 keeps each of them
// nonzero, because a texel of 0 is not drawn.
uint16_t clut4(int i) { return rgb(i, 31 - i, 3); }

// Blue 1 keeps texel (0, 0) from being the transparent value 0, and no texel can equal the
// background, whose blue is 4.
void gradient_texture(void) {
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) texel15(u, v) = rgb(u, v, 1);
}

// Textures and CLUTs lie outside the 64 x 64 corner, so preparing them does not affect the changed
// count. Cases that place their own pixels in the corner pass -1, since those pixels would be
// counted as well.
const PixelCase kCases[] = {
    {"flat triangle covers the 10 pixels of the fill rule",
     [] { sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, kColour); },
     {{0, 0, kColour},
      {3, 0, kColour},
      {4, 0, kBack},
      {2, 1, kColour},
      {3, 1, kBack},
      {1, 2, kColour},
      {0, 3, kColour},
      {1, 3, kBack},
      {0, 4, kBack}},
     10},
    {"thin triangle: row 0 empty, rows 1 and 2 one pixel",
     [] { sw_draw_flat_triangle(0, 0, 1, 3, 0, 3, kColour); },
     {{0, 0, kBack}, {0, 1, kColour}, {0, 2, kColour}, {1, 2, kBack}},
     2},
    {"triangle with three equal y draws nothing", [] { sw_draw_flat_triangle(0, 5, 9, 5, 20, 5, kColour); }, {}, 0},
    {"textured triangle with collinear vertices draws nothing",
     [] {
         gradient_texture();
         // The vertices (0,0), (2,2) and (4,4) enclose no area. The texels under them are all
         // opaque, so a stray pixel would show up in the count.
         sw_draw_textured_triangle(0, 0, 0, 0, 2, 2, 1, 1, 4, 4, 2, 2, 0, 0, kPage15);
     },
     {},
     0},
    {"gouraud row from 0 to 31 over width 4 gives 0, 7, 15, 23",
     [] { sw_draw_gouraud_triangle(0, 0, 0, 4, 0, rgb(31, 0, 0), 0, 4, 0); },
     {{0, 0, 0}, {1, 0, rgb(7, 0, 0)}, {2, 0, rgb(15, 0, 0)}, {3, 0, rgb(23, 0, 0)}, {0, 3, 0}},
     10},
    {"triangle clipped by the drawing area",
     [] {
         // Both ends are inclusive: columns 1 to 2 and rows 0 to 1. The triangle covers x 0..3 on
         // row 0 and 0..2 on row 1, which leaves two pixels on each.
         sw_set_draw_area(1, 0, 2, 1);
         sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, kColour);
     },
     {{0, 0, kBack}, {1, 0, kColour}, {2, 0, kColour}, {3, 0, kBack}, {1, 1, kColour}, {1, 2, kBack}},
     4},
    {"semi-transparency mode 0 averages",
     [] {
         SwRaster::px(0, 0) = rgb(10, 20, 30);
         // The second argument is the mode. Mode 0 gives (10 + 20) / 2 = 15, (20 + 4) / 2 = 12 and
         // (30 + 8) / 2 = 19.
         sw_set_semi_transparency(1, 0);
         sw_draw_flat_rect(0, 0, 1, 1, rgb(20, 4, 8));
     },
     {{0, 0, rgb(15, 12, 19)}},
     -1},
    {"semi-transparency mode 1 adds with saturation",
     [] {
         SwRaster::px(0, 0) = rgb(10, 20, 30);
         // Each channel saturates by itself: 10 + 20 = 30, 20 + 4 = 24, and 30 + 8 = 38 is held at
         // 31 without carrying into a neighbouring field.
         sw_set_semi_transparency(1, 1);
         sw_draw_flat_rect(0, 0, 1, 1, rgb(20, 4, 8));
     },
     {{0, 0, rgb(30, 24, 31)}},
     -1},
    {"semi-transparency mode 2 subtracts down to 0",
     [] {
         SwRaster::px(0, 0) = rgb(10, 20, 30);
         // The drawn colour is taken from the pixel already there: 10 - 20 stops at 0, 20 - 4 = 16
         // and 30 - 8 = 22.
         sw_set_semi_transparency(1, 2);
         sw_draw_flat_rect(0, 0, 1, 1, rgb(20, 4, 8));
     },
     {{0, 0, rgb(0, 16, 22)}},
     -1},
    {"semi-transparency mode 3 adds a quarter",
     [] {
         SwRaster::px(0, 0) = rgb(10, 20, 30);
         // A quarter of the drawn colour is 5, 1 and 2, giving 15, 21 and 32, the last held at 31.
         sw_set_semi_transparency(1, 3);
         sw_draw_flat_rect(0, 0, 1, 1, rgb(20, 4, 8));
     },
     {{0, 0, rgb(15, 21, 31)}},
     -1},
    {"gouraud pixels blend when semi-transparency is on",
     [] {
         // Only this pixel is replaced. Its neighbour keeps the background, so one triangle is
         // blended over two different values: 10, 20, 30 and 20, 17, 4 each gain 1 per channel.
         SwRaster::px(0, 0) = rgb(10, 20, 30);
         sw_set_semi_transparency(1, 1);
         sw_draw_gouraud_triangle(0, 0, rgb(1, 1, 1), 2, 0, rgb(1, 1, 1), 0, 2, rgb(1, 1, 1));
     },
     {{0, 0, rgb(11, 21, 31)}, {1, 0, rgb(21, 18, 5)}},
     -1},
    {"set-mask writes bit 15",
     [] {
         sw_set_mask_bits(1, 0);
         sw_draw_flat_rect(0, 0, 1, 1, kColour);
     },
     {{0, 0, uint16_t(0x8000 | kColour)}, {1, 0, kBack}},
     1},
    {"check-mask keeps pixels whose bit 15 is set",
     [] {
         // The two pixels differ only in bit 15, so the mask bit alone decides which of them the
         // rectangle may overwrite.
         SwRaster::px(0, 0) = 0x8001;
         SwRaster::px(1, 0) = 0x0001;
         sw_set_mask_bits(0, 1);
         sw_draw_flat_rect(0, 0, 2, 1, kColour);
     },
     {{0, 0, 0x8001}, {1, 0, kColour}},
     -1},
    {"texel 0 is transparent, texel 0x8000 is drawn as black without bit 15",
     [] {
         texel15(0, 0) = 0x0000;
         // Bit 15 of a texel marks it for blending and is not copied to VRAM, so with blending off
         // this one is stored as 0x0000.
         texel15(1, 0) = 0x8000;
         sw_draw_textured_rect(0, 0, 2, 1, 0, 0, 0, 0, kPage15);
     },
     {{0, 0, kBack}, {1, 0, 0x0000}},
     1},
    {"texel 0x8000 blends; a texel without bit 15 does not",
     [] {
         texel15(0, 0) = 0x8000;
         texel15(1, 0) = rgb(2, 2, 2);
         // Subtracting black leaves the background as it was, so an unchanged first pixel shows
         // that blending took place; an opaque draw would have left black. The second texel has
         // bit 15 clear and replaces its pixel.
         sw_set_semi_transparency(1, 2);
         sw_draw_textured_rect(0, 0, 2, 1, 0, 0, 0, 0, kPage15);
     },
     {{0, 0, kBack}, {1, 0, rgb(2, 2, 2)}},
     1},
    {"semi-transparent texel averages in mode 0",
     [] {
         texel15(0, 0) = 0x8000 | rgb(10, 1, 10);
         // Texel 10, 1, 10 over background 20, 17, 4 averages to 15, 9, 7.
         sw_set_semi_transparency(1, 0);
         sw_draw_textured_rect(0, 0, 1, 1, 0, 0, 0, 0, kPage15);
     },
     {{0, 0, rgb(15, 9, 7)}},
     1},
    {"modulation 0x80 keeps the texel, 0xFF scales by 31/16 up to 31",
     [] {
         texel15(0, 0) = rgb(10, 20, 3);
         sw_draw_textured_rect(0, 0, 1, 1, 0, 0, 0, 0, kPage15);
         // 0xFF counts as 31 sixteenths: 10 * 31 / 16 = 19, 20 * 31 / 16 = 38 held at 31, and 3 *
         // 31 / 16 = 5, fractions dropped.
         sw_set_color_modulation(0xFF, 0xFF, 0xFF, 0);
         sw_draw_textured_rect(1, 0, 1, 1, 0, 0, 0, 0, kPage15);
         // 0x40 is 8 sixteenths and halves red to 5, 0x80 leaves green at 20, and 0x00 removes
         // blue.
         sw_set_color_modulation(0x40, 0x80, 0x00, 0);
         sw_draw_textured_rect(2, 0, 1, 1, 0, 0, 0, 0, kPage15);
     },
     {{0, 0, rgb(10, 20, 3)}, {1, 0, rgb(19, 31, 5)}, {2, 0, rgb(5, 20, 0)}},
     3},
    {"raw textures ignore the modulation",
     [] {
         texel15(0, 0) = rgb(10, 20, 3);
         // The last argument selects raw texels. With it at 0, a factor of 0x10 would cut red 10
         // to 1.
         sw_set_color_modulation(0x10, 0x10, 0x10, 1);
         sw_draw_textured_rect(0, 0, 1, 1, 0, 0, 0, 0, kPage15);
     },
     {{0, 0, rgb(10, 20, 3)}},
     1},
    {"4-bit texels index a 16-entry CLUT, low nibble first",
     [] {
         for (int i = 0; i < 16; ++i) SwRaster::px(i, 480) = clut4(i);
         // Read from the lowest nibble up, the indices are 1, 2, 3 and 15.
         SwRaster::px(576, 256) = 0xF321;
         sw_draw_textured_rect(0, 0, 4, 1, 0, 0, 0, 480, kPage4);
     },
     {{0, 0, clut4(1)}, {1, 0, clut4(2)}, {2, 0, clut4(3)}, {3, 0, clut4(15)}},
     4},
    {"4-bit u 255 reads the top nibble of halfword 63; CLUT x 1008 index 15 reads x 1023",
     [] {
         // Four texels share a halfword, so u 255 is halfword 255 / 4 = 63, nibble 3. Index 15
         // from CLUT x 1008 is then x 1023, the last column of VRAM.
         SwRaster::px(576 + 63, 256) = 0xF000;
         SwRaster::px(1023, 480) = rgb(3, 4, 5);
         sw_draw_textured_rect(0, 0, 1, 1, 255, 0, 1008, 480, kPage4);
     },
     {{0, 0, rgb(3, 4, 5)}},
     1},
    {"8-bit texels index a 256-entry CLUT, low byte first",
     [] {
         SwRaster::px(5, 481) = rgb(5, 5, 5);
         SwRaster::px(200, 481) = rgb(9, 0, 9);
         // The low byte gives u 0 index 5, the high byte gives u 1 index 200.
         SwRaster::px(640, 256) = 200 << 8 | 5;
         sw_draw_textured_rect(0, 0, 2, 1, 0, 0, 0, 481, kPage8);
     },
     {{0, 0, rgb(5, 5, 5)}, {1, 0, rgb(9, 0, 9)}},
     2},
    {"texture window mask x 0x1F offset 0x10 maps u into 128..135",
     [] {
         for (int u = 0; u < 256; ++u) texel15(u, 0) = rgb(u & 31, u >> 5, 1);
         // Mask and offset count in steps of 8 texels, so u becomes (u & 7) | 128: 3 gives 131, 4
         // gives 132 and 250 gives 130.
         sw_set_texture_window(0x1F | 0x10 << 10);
         sw_draw_textured_rect(0, 0, 2, 1, 3, 0, 0, 0, kPage15);
         sw_draw_textured_rect(0, 1, 1, 1, 250, 0, 0, 0, kPage15);
     },
     {{0, 0, rgb(131 & 31, 4, 1)}, {1, 0, rgb(132 & 31, 4, 1)}, {0, 1, rgb(130 & 31, 4, 1)}},
     3},
    {"textured triangle samples its texels affinely",
     [] {
         gradient_texture();
         // Texture coordinates equal screen coordinates, so pixel (x, y) shows texel (x, y). The
         // rows hold 8, 7, down to 1 pixels, 36 in all.
         sw_draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, kPage15);
     },
     {{0, 0, rgb(0, 0, 1)}, {1, 0, rgb(1, 0, 1)}, {0, 1, rgb(0, 1, 1)}, {2, 2, rgb(2, 2, 1)}, {8, 0, kBack}},
     36},
    {"shaded textured triangle modulates by its vertex colours",
     [] {
         texel15(0, 0) = rgb(10, 20, 4);
         sw_draw_shaded_textured_triangle(0, 0, 0, 0, 0x808080, 2, 0, 0, 0, 0x808080, 0, 2, 0, 0, 0x808080, 0, 0,
                                          kPage15, 0);
         // Vertex colours hold red in the low byte, so 0x0000FF scales red to 19 and drops green
         // and blue. The third triangle repeats these colours with the raw flag set and keeps the
         // texel.
         sw_draw_shaded_textured_triangle(4, 0, 0, 0, 0x0000FF, 6, 0, 0, 0, 0x0000FF, 4, 2, 0, 0, 0x0000FF, 0, 0,
                                          kPage15, 0);
         sw_draw_shaded_textured_triangle(8, 0, 0, 0, 0x0000FF, 10, 0, 0, 0, 0x0000FF, 8, 2, 0, 0, 0x0000FF, 0, 0,
                                          kPage15, 1);
     },
     {{0, 0, rgb(10, 20, 4)}, {4, 0, rgb(19, 0, 0)}, {8, 0, rgb(10, 20, 4)}},
     9},
};

class SwPixels : public SwRaster {};

TEST_F(SwPixels, EachCaseWritesExactlyItsPixels) {
    // run_case resets the GPU first, so a drawing area, window or mask setting left by one case
    // does not reach the next.
    for (const PixelCase& c : kCases) run_case(c, kBack);
}

// The dither bit of the draw mode is stored and reported but never changes a pixel.
TEST_F(SwPixels, DitherBitChangesNothing) {
    std::vector<uint16_t> pictures[2];
    for (int dither = 0; dither < 2; ++dither) {
        SetUp();
        gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023, 0xE1000000 | uint32_t(dither) << 9});
        // A shaded triangle from black through green to blue, with corners (0, 0), (32, 0) and
        // (16, 32); its gradients are where dithering would alter pixels.
        gp0({0x30000000, 0x00000000, 0x0000FF00, 0x00000020, 0x00FF0000, 0x00200010});
        EXPECT_EQ(gpu_read_gpustat() >> 9 & 1, uint32_t(dither));
        for (int y = 0; y < 33; ++y)
            for (int x = 0; x < 33; ++x) pictures[dither].push_back(px(x, y));
    }
    EXPECT_EQ(pictures[0], pictures[1]);
    // Two empty pictures would also be equal, so the second one must contain something.
    EXPECT_NE(count_not(0, 0, 33, 33, 0), 0);
}

// The bilinear filter: weights by distance from the texel centre, transparent neighbours left out
// of the average, and the coordinate limits that keep neighbours inside the primitive's texels.
TEST_F(SwPixels, BilinearWeightsAndTransparentNeighbours) {
    texel15(4, 0) = rgb(20, 0, 0);
    texel15(5, 0) = rgb(10, 0, 0);
    texel15(6, 0) = 0;
    sw_set_texture_filter(1);
    // The first argument picks the axis, 0 for u and 1 for v. Holding v to row 0 keeps the rows
    // around it out of the average.
    sw_set_uv_limit(0, 0, 255, 0);
    sw_set_uv_limit(1, 0, 0, 0);
    const SwTexture tx = sw_texture(0, 0, kPage15);
    // a whole-number u sits between texel 5 and its left neighbour: equal weights
    EXPECT_EQ(sw_texel_bilinear(tx, 5.0f, 0.5f), rgb(15, 0, 0));
    // the centre of texel 5 is texel 5 alone
    EXPECT_EQ(sw_texel_bilinear(tx, 5.5f, 0.5f), rgb(10, 0, 0));
    // toward texel 6, which is transparent: it is left out rather than darkening
    EXPECT_EQ(sw_texel_bilinear(tx, 5.9f, 0.5f), rgb(10, 0, 0));
    // a transparent centre texel is not drawn at all
    EXPECT_EQ(sw_texel_bilinear(tx, 6.5f, 0.5f), 0);
    // limited to u 5..5, the left neighbour of 5.0 is texel 5 itself
    sw_set_uv_limit(0, 5, 6, 1);
    EXPECT_EQ(sw_texel_bilinear(tx, 5.0f, 0.5f), rgb(10, 0, 0));
}

}  // namespace
