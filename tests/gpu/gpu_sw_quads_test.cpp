// Quadrilaterals: the split into two triangles with their own size rule, the rectangle paths
// (full-screen and semi-transparent mono quads, axis-aligned sprites, mirrored sprites), and the
// internal scale, which repeats texels in the shadow buffer without changing CPU VRAM.
#include <string>
#include <vector>

#include "gpu/gpu_quads.h"
#include "gpu/gpu_state.h"
#include "tests/gpu/gpu_sw_fixture.h"
#include "tests/gpu/gpu_test_support.h"

namespace {

// Each coordinate is an 11-bit two's complement field, so the mask turns -600 into 0x5A8 and keeps
// a negative x out of the y half.
constexpr uint32_t xy(int x, int y) { return (uint32_t(y) & 0x7FF) << 16 | (uint32_t(x) & 0x7FF); }
// The high half carries the CLUT in the first vertex of a textured primitive and the texture page
// in the second.
constexpr uint32_t uv(int u, int v, uint32_t high = 0) { return high << 16 | uint32_t(v) << 8 | uint32_t(u); }
// The value is 280, the number that ends the textured calls expected below, or comes just before
// the raw flag.
constexpr uint32_t kPage15 = 8 | 0x10 | 2 << 7;  // 15-bit texels at VRAM (512, 256)
const std::vector<uint32_t> kArea320 = {0xE3000000, 0xE4000000 | 239u << 10 | 319};

// The drawing calls a command makes (state calls left out).
std::vector<std::string> draws_of(const std::vector<uint32_t>& words) {
    // The reset and the drawing area go in before the recording is cleared, so the returned list
    // holds only what the given words caused.
    gpu_init();
    for (uint32_t w : kArea320) gpu_write_gp0(w);
    recording_backend_clear();
    for (uint32_t w : words) gpu_write_gp0(w);
    std::vector<std::string> out;
    // rfind from position 0 matches only at the start of the text, which makes this a prefix test.
    for (const std::string& text : recording_backend_texts())
        if (text.rfind("draw_", 0) == 0) out.push_back(text);
    return out;
}

using Quads = GpuTest;

TEST_F(Quads, SplitAndRectanglePaths) {
    // Vertices come in the order A, B, C, D and split into A, B, C and C, B, D. The size rule
    // applies to each half: x from -600 to 500 spans 1100 and is dropped, while 100 to 500 is
    // drawn. Colours arrive as 24-bit words and are recorded in 15 bits, so 0xF8 becomes 31 and
    // 0xF800 becomes 992.
    const struct {
        const char* what;
        std::vector<uint32_t> words;
        std::vector<std::string> draws;
    } cases[] = {
        {"A, B, C too wide: only C, B, D",
         {0x28000000, xy(-600, 0), xy(100, 0), xy(500, 10), xy(100, 20)},
         {"draw_flat_triangle(500,10,100,0,100,20,0)"}},
        {"both too wide: nothing", {0x28000000, xy(-600, 0), xy(500, 0), xy(-600, 10), xy(500, 10)}, {}},
        {"opaque axis-aligned mono quad: two triangles",
         {0x280000F8, xy(0, 0), xy(10, 0), xy(0, 10), xy(10, 10)},
         {"draw_flat_triangle(0,0,10,0,0,10,31)", "draw_flat_triangle(0,10,10,0,10,10,31)"}},
        {"semi-transparent axis-aligned mono quad: one rectangle",
         {0x2A0000F8, xy(10, 10), xy(0, 0), xy(0, 10), xy(10, 0)},
         {"draw_flat_rect(0,0,10,10,31)"}},
        {"semi-transparent but not on the box corners: triangles",
         {0x2A0000F8, xy(0, 0), xy(10, 0), xy(0, 10), xy(9, 10)},
         {"draw_flat_triangle(0,0,10,0,0,10,31)", "draw_flat_triangle(0,10,10,0,9,10,31)"}},
        {"full-screen mono quad: one rectangle with the offset",
         {0xE5000000 | 3u << 11 | 2, 0x28000000, xy(0, 0), xy(256, 0), xy(0, 240), xy(256, 240)},
         {"draw_flat_rect(2,3,256,240,0)"}},
        {"sprite quad whose texture span equals its size",
         {0x2C808080, xy(0, 0), uv(0, 0), xy(10, 0), uv(10, 0, kPage15), xy(0, 10), uv(0, 10), xy(10, 10), uv(10, 10)},
         {"draw_textured_rect(0,0,10,10,0,0,0,0,280)"}},
        {"mirrored sprite quad: scaled with u left from B",
         {0x2C808080, xy(10, 0), uv(0, 0), xy(0, 0), uv(10, 0, kPage15), xy(10, 10), uv(0, 10), xy(0, 10), uv(10, 10)},
         {"draw_textured_rect_scaled(0,0,10,10,10,0,0,10,0,0,280)"}},
        {"stretched sprite quad",
         {0x2C808080, xy(0, 0), uv(0, 0), xy(20, 0), uv(10, 0, kPage15), xy(0, 10), uv(0, 10), xy(20, 10), uv(10, 10)},
         {"draw_textured_rect_scaled(0,0,20,10,0,0,10,10,0,0,280)"}},
        {"textured quad that is not a sprite: triangles A, B, C and C, B, D",
         {0x2C808080, xy(0, 0), uv(1, 2), xy(10, 0), uv(3, 4, kPage15), xy(0, 10), uv(5, 6), xy(12, 10), uv(7, 8)},
         {"draw_textured_triangle(0,0,1,2,10,0,3,4,0,10,5,6,0,0,280)",
          "draw_textured_triangle(0,10,5,6,10,0,3,4,12,10,7,8,0,0,280)"}},
        {"shaded quad",
         {0x380000F8, xy(0, 0), 0x0000F800, xy(10, 0), 0x00F80000, xy(0, 10), 0x00F8F8F8, xy(10, 10)},
         {"draw_gouraud_triangle(0,0,31,10,0,992,0,10,31744)",
          "draw_gouraud_triangle(0,10,31744,10,0,992,10,10,32767)"}},
        {"shaded textured quad, raw",
         {0x3D000001, xy(0, 0), uv(1, 2), 0x00000002, xy(10, 0), uv(3, 4, kPage15), 0x00000003, xy(0, 10), uv(5, 6),
          0x00000004, xy(10, 10), uv(7, 8)},
         {"draw_shaded_textured_triangle(0,0,1,2,1,10,0,3,4,2,0,10,5,6,3,0,0,280,1)",
          "draw_shaded_textured_triangle(0,10,5,6,3,10,0,3,4,2,10,10,7,8,4,0,0,280,1)"}},
        {"quad wholly outside the drawing area", {0x28000000, xy(400, 0), xy(410, 0), xy(400, 10), xy(410, 10)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(draws_of(c.words), c.draws);
    }
}

// The page attribute of a textured quad is stored before the size rule drops it.
TEST_F(Quads, RejectedTexturedQuadStillSetsThePage) {
    // Both halves span x from -600 to 500 and are dropped, so the page bits can only have come
    // from reading the second vertex's attribute.
    draws_of({0x2C808080, xy(-600, 0), uv(0, 0), xy(500, 0), uv(0, 0, 0x1A5), xy(-600, 10), uv(0, 0), xy(500, 10),
              uv(0, 0)});
    EXPECT_EQ(gpu_read_gpustat() & 0x1FF, 0x1A5u);
}

// Every triangle is told it has no precise vertices and no perspective weights.
TEST_F(Quads, TrianglesGetNoPrecisionWithoutTheTracker) {
    gpu_texture_correction_set(1);
    EXPECT_EQ(gpu_texture_correction_enabled(), 1);
    // D at x 12 keeps the quad off the sprite path, so two triangles are drawn and two precision
    // calls are expected.
    draws_of({0x2C808080, xy(0, 0), uv(1, 2), xy(10, 0), uv(3, 4, kPage15), xy(0, 10), uv(5, 6), xy(12, 10), uv(7, 8)});
    EXPECT_EQ(recording_backend_calls_named("set_precise_triangle").size(), 2u);
    for (const RecordedCall& call : recording_backend_calls_named("set_perspective_triangle"))
        EXPECT_EQ(call.args[0], 0);
    // The setting is global and would carry over into later tests.
    gpu_texture_correction_set(0);
    EXPECT_EQ(gpu_texture_correction_enabled(), 0);
}

// These tests draw with the real software backend and look at pixels, where the Quads tests
// compare recorded calls.
class QuadScale : public SwRaster {};

// Adding 1 to u and v makes every texel distinct, and with blue 3 none of them is the transparent
// 0.
void sprite_texture(void) {
    for (int v = 0; v < 4; ++v)
        for (int u = 0; u < 4; ++u) SwRaster::px(512 + u, 256 + v) = rgb(u + 1, v + 1, 3);
}

// Copies CPU VRAM, not the shadow buffer, so two runs can be compared after a reset in between.
std::vector<uint16_t> corner(void) {
    std::vector<uint16_t> out;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) out.push_back(SwRaster::px(x, y));
    return out;
}

TEST_F(QuadScale, ScaleTwoRepeatsTexelsWithoutChangingVram) {
    // A raw textured quad over (2, 2) to (6, 6) showing the 4 x 4 texture one to one, then a
    // shaded textured triangle at x 8 with the neutral colour 0x808080.
    const std::vector<uint32_t> words = {0xE3000000,        0xE4000000 | 239u << 10 | 319,
                                         0x2D808080,        xy(2, 2),
                                         uv(0, 0),          xy(6, 2),
                                         uv(4, 0, kPage15), xy(2, 6),
                                         uv(0, 4),          xy(6, 6),
                                         uv(4, 4),          0x34808080,
                                         xy(8, 0),          uv(0, 0),
                                         0x808080,          xy(14, 0),
                                         uv(3, 0, kPage15), 0x808080,
                                         xy(8, 6),          uv(0, 3)};
    sprite_texture();
    for (uint32_t w : words) gpu_write_gp0(w);
    const std::vector<uint16_t> at_scale_1 = corner();

    SetUp();
    // SetUp puts the scale back to 1, so the new scale has to be set after it, and the texture is
    // then written again for the second run.
    sw_renderer_set_scale(2);
    ASSERT_EQ(gr_scale(), 2);
    sprite_texture();
    for (uint32_t w : words) gpu_write_gp0(w);
    EXPECT_EQ(corner(), at_scale_1);

    uint32_t hires[32][32];
    // The display area is given in VRAM pixels and the result in shadow pixels: 16 x 16 at scale 2
    // fills 32 x 32.
    ASSERT_EQ(gr_render_display_hires(&hires[0][0], sizeof hires[0], 0, 0, 16, 16), 32 * 32);
    for (int y = 2; y < 6; ++y)
        for (int x = 2; x < 6; ++x) {
            // The sprite starts at 2, so pixel x shows u = x - 2, whose red is x - 1. A channel c
            // widens to c << 3 | c >> 2, so 4 becomes 33; for blue 3 the second term is 0.
            const uint32_t texel = 0xFF000000u | uint32_t((x - 1) << 3 | (x - 1) >> 2) << 16 |
                                   uint32_t((y - 1) << 3 | (y - 1) >> 2) << 8 | (3 << 3);
            // k runs through the 2 x 2 block of one VRAM pixel: k / 2 is the row and k % 2 the
            // column.
            for (int k = 0; k < 4; ++k) EXPECT_EQ(hires[2 * y + k / 2][2 * x + k % 2], texel) << x << "," << y;
        }
}

// Precise vertices place a triangle in the shadow buffer at sub-pixel accuracy; VRAM keeps the
// integer vertices. The inputs last one triangle.
TEST_F(QuadScale, PreciseVerticesMoveOnlyTheShadowTriangle) {
    sw_renderer_set_scale(2);
    // Coordinates are 16.16 fixed point: 0x18000 is 1.5, 0x58000 is 5.5 and 0x40000 is 4. At scale
    // 2 the left edge moves from shadow x 2 to 3.
    sw_set_precise_triangle(1, 0x18000, 0, 0x58000, 0, 0x18000, 0x40000);
    sw_draw_flat_triangle(1, 0, 5, 0, 1, 4, rgb(31, 0, 0));
    EXPECT_EQ(px(1, 0), rgb(31, 0, 0));
    EXPECT_EQ(px(0, 0), 0);
    uint32_t hires[16][16];
    sw_render_display_hires(&hires[0][0], sizeof hires[0], 0, 0, 8, 8);
    EXPECT_EQ(hires[0][2], 0xFF000000u) << "x 1.5 lands on shadow x 3";
    EXPECT_EQ(hires[0][3], 0xFFFF0000u);
    sw_draw_flat_triangle(10, 0, 12, 0, 10, 2, rgb(31, 0, 0));
    uint32_t second[2][4];
    sw_render_display_hires(&second[0][0], sizeof second[0], 10, 0, 2, 1);
    EXPECT_EQ(second[0][0], 0xFFFF0000u) << "the next triangle uses its integer vertices";
}

TEST_F(QuadScale, PerspectiveWeightsCountOnlyWhenAllPositive) {
    // The counter runs on across tests, so only its increase is checked.
    const int32_t before = sw_perspective_triangle_count();
    sw_set_perspective_triangle(1, 1.0f, 0.5f, 0.25f);
    // One weight of 0 disqualifies the whole triangle, and so does a first argument of 0 in the
    // next call, which leaves one counted out of three.
    sw_set_perspective_triangle(1, 1.0f, 0.0f, 0.25f);
    sw_set_perspective_triangle(0, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
    EXPECT_EQ(gpu_texture_correction_hits(), uint32_t(before + 1));
}

// Equal weights give exactly the affine texture coordinates.
TEST_F(QuadScale, EqualPerspectiveWeightsMatchAffine) {
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u) px(512 + u, 256 + v) = rgb(u + 1, v + 1, 1);
    // Fifteen texels over 13 columns and 11 rows give fractional steps, so a difference in
    // rounding between the two paths would change some pixels.
    sw_draw_textured_triangle(0, 0, 0, 0, 13, 0, 15, 0, 0, 11, 0, 15, 0, 0, kPage15);
    const std::vector<uint16_t> affine = corner();
    SetUp();
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u) px(512 + u, 256 + v) = rgb(u + 1, v + 1, 1);
    // The weights are set right before the draw they belong to, after the reset and the texture
    // upload.
    sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    sw_draw_textured_triangle(0, 0, 0, 0, 13, 0, 15, 0, 0, 11, 0, 15, 0, 0, kPage15);
    EXPECT_EQ(corner(), affine);
}

}  // namespace
