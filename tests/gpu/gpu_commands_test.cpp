// GP0 command execution against the recording renderer: which renderer calls each command makes,
// in order and with which arguments — size and drawing-area culls, fills, copies, rectangles,
// lines, triangles and the drawing environment.
#include <string>
#include <vector>

#include "gpu/gpu_state.h"
#include "gpu/gpu_widescreen.h"
#include "tests/gpu/gpu_test_support.h"

namespace {

using Commands = GpuTest;

// Drawing area (0,0)-(319,239) with no offset.
const std::vector<uint32_t> kArea320 = {0xE3000000, 0xE4000000 | 239u << 10 | 319};

// One scenario for run_cases. An empty calls list is itself an expectation: the command must be
// consumed without reaching the renderer.
struct Case {
    const char* what;
    std::vector<uint32_t> setup;  // executed before the log is cleared
    std::vector<uint32_t> words;
    std::vector<std::string> calls;  // renderer calls, VRAM reads left out
};

// Runs each case from a freshly initialised GPU, so the order of the cases does not matter and
// state such as a drawing offset does not carry over from one to the next. The calls must match
// completely and in order, so an extra state-setting call fails a case just as a missing draw
// does.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gpu_init();
        for (uint32_t w : c.setup) gpu_write_gp0(w);
        // Drops the calls made by initialisation and setup, leaving those caused by the words
        // under test.
        recording_backend_clear();
        for (uint32_t w : c.words) gpu_write_gp0(w);
        EXPECT_EQ(recording_backend_texts(), c.calls);
        // Shows that the command took exactly the words it was given; a wrong word count would
        // leave the parser waiting for more or in the middle of another command.
        EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
    }
}

// Vertex word for x, y (11-bit fields).
constexpr uint32_t xy(int x, int y) { return (uint32_t(y) & 0x7FF) << 16 | (uint32_t(x) & 0x7FF); }

// Pairs of cases sit on either side of each limit. From -700 to 323 is 1023 pixels and drawn, to
// 324 is 1024 and dropped; from -300 to 211 is 511 lines and drawn, to 212 is 512 and dropped. The
// area's edges are inclusive, so a triangle starting at x 319 is drawn and one starting at 320 is
// not. Offset 0x7F6 is -10 in 11 signed bits, which moves 320 to 310 before the area test.
TEST_F(Commands, TrianglesAreCulledBySizeAndDrawingArea) {
    run_cases({
        {"1023 wide is drawn", kArea320, {0x200000F8, xy(-700, 0), xy(323, 0), xy(0, 10)},
         {"set_semi_transparency(0,0)", "set_perspective_triangle(0,0,0,0)",
          "set_precise_triangle(0,0,0,0,0,0,0)", "draw_flat_triangle(-700,0,323,0,0,10,31)"}},
        {"1024 wide is not drawn", kArea320, {0x200000F8, xy(-700, 0), xy(324, 0), xy(0, 10)}, {}},
        {"511 high is drawn", kArea320, {0x22000000, xy(0, -300), xy(10, 211), xy(0, 0)},
         {"set_semi_transparency(1,0)", "set_perspective_triangle(0,0,0,0)",
          "set_precise_triangle(0,0,0,0,0,0,0)", "draw_flat_triangle(0,-300,10,211,0,0,0)"}},
        {"512 high is not drawn", kArea320, {0x22000000, xy(0, -300), xy(10, 212), xy(0, 0)}, {}},
        {"wholly right of the area", kArea320, {0x20000000, xy(320, 0), xy(330, 0), xy(320, 10)}, {}},
        {"touching the right edge", kArea320, {0x20000000, xy(319, 0), xy(330, 0), xy(319, 10)},
         {"set_semi_transparency(0,0)", "set_perspective_triangle(0,0,0,0)",
          "set_precise_triangle(0,0,0,0,0,0,0)", "draw_flat_triangle(319,0,330,0,319,10,0)"}},
        {"offset moves it inside", {kArea320[0], kArea320[1], 0xE5000000 | 0x7F6}, {0x20000000, xy(320, 0),
          xy(330, 0), xy(320, 10)},
         {"set_semi_transparency(0,0)", "set_perspective_triangle(0,0,0,0)",
          "set_precise_triangle(0,0,0,0,0,0,0)", "draw_flat_triangle(310,0,320,0,310,10,0)"}},
        {"wholly below the area", kArea320, {0x20000000, xy(0, 240), xy(10, 240), xy(0, 250)}, {}},
    });
}

// Colours reach the flat and gouraud calls as 15-bit values with red lowest: 0xF8 in red gives 31,
// in green 31 << 5 = 992, in blue 31 << 10 = 31744. Shaded textured triangles keep 24 bits
// instead, so 0x010203 arrives as 66051. The last argument of set_color_modulation follows bit 0
// of the opcode, and the second argument of set_semi_transparency comes from bits 5 and 6 of the
// texture page, which are 1 for page 0x1A5.
TEST_F(Commands, TriangleKindsPassTheirVerticesColoursAndTextures) {
    run_cases({
        {"gouraud", kArea320, {0x300000F8, xy(0, 0), 0x0000F800, xy(10, 0), 0x00F80000, xy(0, 10)},
         {"set_semi_transparency(0,0)", "set_perspective_triangle(0,0,0,0)",
          "set_precise_triangle(0,0,0,0,0,0,0)", "draw_gouraud_triangle(0,0,31,10,0,992,0,10,31744)"}},
        {"textured, modulated",
         kArea320,
         {0x25102030, xy(0, 0), 0x7FC10201, xy(10, 0), 0x01A50403, xy(0, 10), 0x00000605},
         {"set_color_modulation(48,32,16,1)", "set_semi_transparency(0,1)", "set_perspective_triangle(0,0,0,0)",
          "set_precise_triangle(0,0,0,0,0,0,0)", "set_perspective_triangle(0,0,0,0)",
          // CLUT 0x7FC1: x 1 x 16, y 0x1FF; page 0x1A5: x 5, y 0, semi 1, colours 3
          "draw_textured_triangle(0,0,1,2,10,0,3,4,0,10,5,6,16,511,421)"}},
        {"shaded textured, raw and semi-transparent",
         kArea320,
         {0x37010203, xy(0, 0), 0x00400000, 0x00040506, xy(10, 0), 0x00120000, 0x00070809, xy(0, 10), 0},
         {"set_semi_transparency(1,0)", "set_perspective_triangle(0,0,0,0)", "set_precise_triangle(0,0,0,0,0,0,0)",
          "set_perspective_triangle(0,0,0,0)",
          "draw_shaded_textured_triangle(0,0,0,0,66051,10,0,0,0,263430,0,10,0,0,460809,0,1,18,1)"}},
    });
}

TEST_F(Commands, RejectedTexturedTriangleStillSetsTheTexturePage) {
    // The second vertex is 1024 away from the others, one more than the limit, so nothing is
    // drawn. Its texture word carries page 0x1A5 in the upper half, and that must still show in
    // the low nine bits of GPUSTAT, because later textured rectangles use the current page.
    gp0({0x24000000, xy(0, 0), 0, xy(1024, 0), 0x01A50000, xy(0, 10), 0});
    EXPECT_TRUE(recording_backend_calls_named("draw_textured_triangle").empty());
    EXPECT_EQ(gpu_read_gpustat() & 0x1FF, 0x1A5u);
}

// Oversized dimensions are limited, not wrapped: width 0x400 becomes 1023 and height 0x200 becomes
// 511, while a zero dimension draws nothing. The area test depends on the kind of rectangle: at
// (0,0), outside the area, an 8 x 8 is dropped while a 16 x 16 and a textured dot still reach the
// renderer. An 8 x 8 at (93,93) covers 93 to 100 and so touches the area's first pixel.
TEST_F(Commands, RectanglesFollowTheirSizeAndCullRules) {
    // The area is (100,100)-(200,200), which leaves room above and to the left for rectangles that
    // miss it.
    const std::vector<uint32_t> offscreen_area = {0xE3000000 | 100u << 10 | 100, 0xE4000000 | 200u << 10 | 200};
    run_cases({
        {"width field 0x400 draws 1023 wide", kArea320, {0x600000F8, xy(0, 0), 0x00050400},
         {"set_semi_transparency(0,0)", "draw_flat_rect(0,0,1023,5,31)"}},
        {"height above 511 draws 511 high", kArea320, {0x60000000, xy(0, 0), 0x02000004},
         {"set_semi_transparency(0,0)", "draw_flat_rect(0,0,4,511,0)"}},
        {"height 0 draws nothing", kArea320, {0x60000000, xy(0, 0), 0x00000004}, {}},
        {"16 x 16 outside the area still reaches the renderer", offscreen_area, {0x78000000, xy(0, 0)},
         {"set_semi_transparency(0,0)", "draw_flat_rect(0,0,16,16,0)"}},
        {"8 x 8 in the same place does not", offscreen_area, {0x70000000, xy(0, 0)}, {}},
        {"8 x 8 touching the area", offscreen_area, {0x70000000, xy(93, 93)},
         {"set_semi_transparency(0,0)", "draw_flat_rect(93,93,8,8,0)"}},
        {"dot with offset", {kArea320[0], kArea320[1], 0xE5000000 | 3u << 11 | 2}, {0x6A000000, xy(5, 5)},
         {"set_semi_transparency(1,0)", "draw_flat_rect(7,8,1,1,0)"}},
        {"textured rectangle takes the current page",
         {kArea320[0], kArea320[1], 0xE1000025},
         {0x65808080, xy(10, 20), 0x7FC13412, 0x00200040},
         {"set_color_modulation(128,128,128,1)", "set_semi_transparency(0,1)",
          "draw_textured_rect(10,20,64,32,18,52,16,511,37)"}},
        {"textured rectangle of width 0 draws nothing", kArea320, {0x64000000, xy(10, 20), 0, 0x00200000}, {}},
        {"textured 16 x 16", kArea320, {0x7C000000, xy(1, 2), 0x00000304},
         {"set_color_modulation(0,0,0,0)", "set_semi_transparency(0,0)", "draw_textured_rect(1,2,16,16,4,3,0,0,0)"}},
        {"textured dot is never culled", offscreen_area, {0x6C000000, xy(0, 0), 0},
         {"set_color_modulation(0,0,0,0)", "set_semi_transparency(0,0)", "draw_textured_rect(0,0,1,1,0,0,0,0,0)"}},
    });
}

// The limit is the same 1023 as for triangles: 0 to 1023 is drawn, -1 to 1023 spans 1024 and is
// dropped. A line starting at x 330 lies beyond the right edge at 319.
TEST_F(Commands, LinesAreCulledLikeTheirBoundingBox) {
    run_cases({
        {"flat line", kArea320, {0x400000F8, xy(0, 0), xy(1023, 5)},
         {"set_semi_transparency(0,0)", "draw_line(0,0,1023,5,31)"}},
        {"1024 wide is dropped", kArea320, {0x40000000, xy(-1, 0), xy(1023, 5)}, {}},
        {"outside the area", kArea320, {0x40000000, xy(330, 0), xy(400, 5)}, {}},
        {"shaded line", kArea320, {0x520000F8, xy(0, 0), 0x0000F800, xy(5, 5)},
         {"set_semi_transparency(1,0)", "draw_shaded_line(0,0,31,5,5,992)"}},
    });
}

// The start is cut to a multiple of 16 and the width rounded up to one: x 0x3F5 (1013) becomes
// 1008, width 1 becomes 16 and 0x3FF becomes 1024. Height is taken as given.
TEST_F(Commands, FillsCoverWhole16PixelColumnsAndIgnoreTheDrawingEnvironment) {
    // The offset of (10,10) and the mask bits are set so that a fill that obeyed them would show
    // shifted coordinates or extra calls.
    const std::vector<uint32_t> env = {kArea320[0], kArea320[1], 0xE5000000 | 10u << 11 | 10, 0xE6000003};
    run_cases({
        {"x rounds down to its column", env, {0x020000F8, 0x000503F5, 0x00020010},
         {"fill_rect(1008,5,16,2,31)"}},
        {"width 1 fills 16", env, {0x02000000, 0x00000000, 0x00010001}, {"fill_rect(0,0,16,1,0)"}},
        {"width 0 fills nothing wide", env, {0x02000000, 0x00000000, 0x00010000}, {"fill_rect(0,0,0,1,0)"}},
        {"largest width", env, {0x02000000, 0x01FF0000, 0x01FF03FF}, {"fill_rect(0,511,1024,511,0)"}},
    });
}

// A size field of 0 means the full 1024 or 512, unlike a fill, where width 0 stays 0. Opcode 0x9F
// behaves like 0x80.
TEST_F(Commands, CopiesTakeZeroAsTheWholeExtent) {
    run_cases({
        {"size 0 copies 1024 x 512", {}, {0x80000000, 0x00020001, 0x00040003, 0}, {"copy_rect(1,2,3,4,1024,512)"}},
        {"fields wrap to 10 and 9 bits", {}, {0x9F000000, 0xFFFFFFFF, 0x00000000, 0x00100020},
         {"copy_rect(1023,511,0,0,32,16)"}},
    });
}

TEST_F(Commands, DrawingEnvironmentReachesTheRendererBeforeTheNextPrimitive) {
    // The offset field 0x7FF is -1 for x and 0 for y, so the triangle at x 10 and 20 is drawn at 9
    // and 19 with y unchanged.
    gp0({0xE1000009, 0xE20ABCDE, 0xE3000000 | 10u << 10 | 5, 0xE4000000 | 200u << 10 | 300,
         0xE5000000 | 0x7FF, 0xE6000001, 0x20000000, xy(10, 10), xy(20, 10), xy(10, 20)});
    // Each corner of the drawing area is passed on as soon as it is written, so the first
    // set_draw_area still has the old lower right corner (0,0).
    EXPECT_EQ(recording_backend_texts(),
              (std::vector<std::string>{
                  "set_texture_window(703710)",  // E1 itself makes no renderer call
                  "set_draw_area(5,10,0,0)",
                  "wide_disable_target()",
                  "set_draw_area(5,10,300,200)",
                  "wide_disable_target()",
                  "set_draw_offset(-1,0)",
                  "set_mask_bits(1,0)",
                  "set_semi_transparency(0,0)",
                  "set_perspective_triangle(0,0,0,0)",
                  "set_precise_triangle(0,0,0,0,0,0,0)",
                  "draw_flat_triangle(9,10,19,10,9,20,0)",
              }));
    int area[6];
    gpu_get_draw_area(area);
    EXPECT_EQ(std::vector<int>(area, area + 6), (std::vector<int>{5, 10, 300, 200, -1, 0}));
    // 0x809 is the page value 9 from E1 plus bit 11, the set-mask flag from E6.
    EXPECT_EQ(gpu_read_gpustat() & 0x1FFF, 0x809u);
}

// Counts are compared as differences from values read beforehand, so commands run earlier in the
// process do not disturb them.
TEST_F(Commands, CommandFamiliesAreCounted) {
    uint64_t nop0, fill0, draw0, env0, copy0;
    gpu_get_gp0_stats(&nop0, &fill0, &draw0, &env0, &copy0);
    const uint64_t words0 = gpu_get_gp0_count();
    // Twelve words in all: one for the NOP, three for the fill, one each for E1 and E7, four for
    // the copy and two for the polyline, whose second word is the end marker.
    gp0({0x00000000, 0x02000000, 0, 0, 0xE1000000, 0xE7000000, 0x80000000, 0, 0, 0, 0x48000000, 0x55555555});
    uint64_t nop, fill, draw, env, copy;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    EXPECT_EQ(nop - nop0, 1u);
    EXPECT_EQ(fill - fill0, 1u);
    EXPECT_EQ(draw - draw0, 1u);  // the polyline
    EXPECT_EQ(env - env0, 1u);    // E7 is ignored
    EXPECT_EQ(copy - copy0, 1u);
    EXPECT_EQ(gpu_get_gp0_count() - words0, 12u);
}

}  // namespace

namespace {

// The widescreen model's configuration, set by a test and put back afterwards.
class WidescreenCommands : public GpuTest {
protected:
    // These settings are globals that gpu_init leaves alone, so without this a test's squash or
    // framebuffer list would carry over into later tests. The ratio goes back to 1/1, which
    // changes no widths.
    void TearDown() override {
        ws_mode = 0;
        ws_xnum = ws_xden = 1;
        ws_hud_sprt = 0;
        ws_clear_reveal = 0;
        ws_full_2d = 0;
        ws_fb_n = 0;
        GpuTest::TearDown();
    }
};

// A sprite's x becomes pivot + (x - pivot) * 3/4, and its width shrinks by the same ratio while
// the texture size is kept. With pivot 0, 10 gives 7.5 and rounds to 8, and -10 gives -8. With
// pivot 256, 300 gives 256 + 33 = 289. With pivot 128, 160 gives 152, and the offset of 4 then
// makes 156.
TEST_F(WidescreenCommands, SpritesAreSquashedAboutTheirHudPivot) {
    ws_xnum = 3;
    ws_xden = 4;
    ws_hud_sprt = 1;
    // the display after reset is 256 wide: thirds at 85 and 170
    run_cases({
        {"left third: pivot 0", kArea320, {0x64000000, xy(10, 0), 0, 0x00100040},
         {"set_color_modulation(0,0,0,0)", "set_semi_transparency(0,0)",
          "draw_textured_rect_scaled(8,0,48,16,0,0,64,16,0,0,0)"}},
        {"left of the pivot rounds away from zero", kArea320, {0x64000000, xy(-10, 0), 0, 0x00100040},
         {"set_color_modulation(0,0,0,0)", "set_semi_transparency(0,0)",
          "draw_textured_rect_scaled(-8,0,48,16,0,0,64,16,0,0,0)"}},
        {"right third: pivot at the right edge", kArea320, {0x64000000, xy(300, 0), 0, 0x00100010},
         {"set_color_modulation(0,0,0,0)", "set_semi_transparency(0,0)",
          "draw_textured_rect_scaled(289,0,12,16,0,0,16,16,0,0,0)"}},
        {"centre: pivot 128, the draw offset comes after the squash",
         {kArea320[0], kArea320[1], 0xE5000000 | 4},
         {0x64000000, xy(160, 0), 0, 0x00100010},
         {"set_color_modulation(0,0,0,0)", "set_semi_transparency(0,0)",
          "draw_textured_rect_scaled(156,0,12,16,0,0,16,16,0,0,0)"}},
    });
    // gpu_init inside run_cases keeps the widescreen configuration; without the HUD switch the
    // sprite is left alone
    ws_hud_sprt = 0;
    // The ratio is still 3/4 here, so the unscaled call shows that the HUD switch alone decides.
    run_cases({{"no HUD squash", kArea320, {0x64000000, xy(10, 0), 0, 0x00100040},
                {"set_color_modulation(0,0,0,0)", "set_semi_transparency(0,0)",
                 "draw_textured_rect(10,0,64,16,0,0,0,0,0)"}}});
}

TEST_F(WidescreenCommands, NativeWideClearsKnownFramebuffers) {
    ws_mode = 2;
    ws_full_2d = 1;  // a widened frame
    ws_clear_reveal = 1;
    ws_fb_n = 0;
    // The two display starts, x 0 and x 320, are what make these framebuffers known.
    gpu_write_gp1(0x05000000 | 0);
    gpu_write_gp1(0x05000000 | 320);
    gpu_write_gp1(0x03000000);  // display on: nothing to clear
    EXPECT_TRUE(recording_backend_calls_named("wide_clear_margins").empty());
    gpu_write_gp1(0x03000001);
    // The whole log is compared, so the earlier display writes must have made no renderer calls.
    // Turning the display off clears the margins of both framebuffers, in the order they were
    // first shown.
    EXPECT_EQ(recording_backend_texts(), (std::vector<std::string>{"wide_clear_margins(0,0,512,0,3)",
                                                                   "wide_clear_margins(320,0,512,0,3)"}));
    recording_backend_clear();
    // Two fills of 16 x 8 at y 16: the first at x 320, inside a known framebuffer, the second at x
    // 640, outside both.
    gp0({0x020000F8, 0x00100140, 0x00080010, 0x02000000, 0x00100280, 0x00080010});
    EXPECT_EQ(recording_backend_texts(),
              (std::vector<std::string>{"fill_rect(320,16,16,8,31)", "wide_clear(320,16,8,31)",
                                        "fill_rect(640,16,16,8,0)"}))
        << "only a fill at a known framebuffer clears its wide surface";
}

}  // namespace

namespace {

TEST(LinkedListRank, EmptyNodesCountTheOrderingTableSlots) {
    // 0xFFFF is the rank outside any list, and the value to which it must return at the end.
    EXPECT_EQ(gp0_ot_rank, 0xFFFF);
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(0x80100000);
    const struct {
        uint32_t words;
        // Expected rank once this node is announced. The first node has data but no empty node
        // came before it, so the rank stays 0xFFFF. The first empty node gives 0, the next data
        // node keeps 0, two more empty nodes give 1 and 2, and the last data node keeps 2.
        uint16_t rank;
    } nodes[] = {{4, 0xFFFF}, {0, 0}, {3, 0}, {0, 1}, {0, 2}, {9, 2}};
    for (const auto& n : nodes) {
        // The same address is passed for every node, so here the rank can only advance through the
        // word counts.
        gpu_set_gp0_linked_list_node(0x100000, n.words);
        EXPECT_EQ(gp0_ot_rank, n.rank);
    }
    gpu_ws_end_linked_list();
    EXPECT_EQ(gp0_ot_rank, 0xFFFF);
}

}  // namespace
