// Widescreen model: the cull margin and squash ratio per mode and aspect, the per-frame 4:3
// decision over synthetic frames, the cull-site tables, the value functions at worked values and
// the aspect cone's memory.
#include <string>
#include <vector>

#include "base/frame_count.h"
#include "core/memory.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/widescreen.h"
#include "tests/gpu/gpu_test_support.h"
#include "tests/support/scoped_env.h"

namespace {

// Guest memory used by the tests, spaced so that the blocks do not overlap: the gate takes 4
// bytes, the forward vector 6, the queue count 2.
constexpr uint32_t kGateAddr = 0x80080000;
constexpr uint32_t kForwardAddr = 0x80080010;
constexpr uint32_t kQueueCountAddr = 0x80080020;
constexpr uint32_t kObjectAddr = 0x80080100;

// Display ranges that give a 256- or 320-pixel-wide display (GP1 06 and 08).
void set_display_width(int width) {
    // The range is 0xC60 - 0x260 = 2560 video clocks. At 8 clocks per pixel that is 320 pixels, at
    // 10 it is 256, so the mode bit below settles the width.
    gpu_write_gp1(0x06000000 | (0xC60u << 12) | 0x260u);
    gpu_write_gp1(0x08000000 | (width == 320 ? 1u : 0u));
}

// Bit 4 selects 24-bit colour, as movies use. Bit 0 stays set, so the display is still 320 wide.
void set_depth24(bool on) { gpu_write_gp1(0x08000001 | (on ? 0x10u : 0u)); }

void set_frame(uint32_t f) { s_frame_count = f; }

// Starts each test at frame 1000 on a 320-pixel display with the model reset. The model is global
// state, so it is also cleared afterwards.
class WsModel : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        ws_test_reset();
        set_display_width(320);
        set_frame(1000);
    }
    void TearDown() override {
        ws_test_reset();
        set_frame(0);
        GpuTest::TearDown();
    }

    // 16:9 projection squash with forced gameplay: M = 53 + guard in every frame.
    static void widen_mode1(int guard = 0) {
        // The base margin is half the display times the extra width: 160 x 4/3 - 160 = 53.3, so
        // 53. The guard is added to that.
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_cull_guard_pixels(guard);
        gpu_ws_set_full_2d(1);
    }
};

// The squash ratio is 4:3 divided by the aspect, (4/3) / (16/9) = 3/4, and stays 1 in mode 2. Mode
// 2's margin follows the display: 128 x 4/3 - 128 = 42.7 gives 43. At 21:9 it is 160 x 3/4 = 120
// plus the guard of 5. The guard is not added where nothing is widened.
TEST_F(WsModel, MarginAndSquashPerModeAspectAndWidth) {
    const struct {
        const char* what;
        int mode, num, den, width, guard, override_px;
        int xnum, xden, margin;
    } cases[] = {
        {"mode 1 at 4:3 squashes nothing", 1, 4, 3, 320, 0, -1, 1, 1, 0},
        {"mode 1 at 16:9", 1, 16, 9, 320, 0, -1, 3, 4, 53},
        {"mode 1 adds the guard", 1, 16, 9, 320, 7, -1, 3, 4, 60},
        {"mode 1 ignores the display width", 1, 16, 9, 256, 0, -1, 3, 4, 53},
        {"mode 2 at 16:9", 2, 16, 9, 320, 0, -1, 1, 1, 53},
        {"mode 2 at 21:9 with guard", 2, 21, 9, 320, 5, -1, 1, 1, 125},
        {"mode 2 follows the display width", 2, 16, 9, 256, 0, -1, 1, 1, 43},
        {"mode 2 at 4:3", 2, 4, 3, 320, 9, -1, 1, 1, 0},
        {"mode 0", 0, 16, 9, 320, 9, -1, 1, 1, 0},
        {"an override wins without the guard", 1, 16, 9, 320, 7, 10, 3, 4, 10},
        {"defaults for a bad aspect", 1, 0, -2, 320, 0, -1, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_display_width(c.width);
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        gpu_ws_set_cull_guard_pixels(c.guard);
        // -1 means no override. Any margin of 0 or more replaces the sum, as 10 does in the case
        // where 53 + 7 would give 60.
        gpu_ws_set_margin_override(c.override_px);
        // Needed in mode 1, where a frame judged 4:3 has a margin of 0 whatever the aspect.
        gpu_ws_set_full_2d(1);
        EXPECT_EQ(ws_xnum, c.xnum);
        EXPECT_EQ(ws_xden, c.xden);
        EXPECT_EQ(psx_ws_x_margin(), c.margin);
        gpu_ws_set_margin_override(-1);
    }
    // Guards are clamped to a range rather than refused: 300 becomes 256, and a negative one
    // becomes 0.
    gpu_ws_set_cull_guard_pixels(300);
    EXPECT_EQ(ws_cull_guard_pixels, 256);
    gpu_ws_set_activation_guard_pixels(-4);
    EXPECT_EQ(ws_activation_guard_pixels, 0);
}

TEST_F(WsModel, NativeWideExtendsOnlyWidenedFrames) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    // no gameplay evidence: the frame is 4:3, yet mode 2's culls still widen
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(psx_ws_x_margin(), 53);
    EXPECT_EQ(ws_nw_offset(), 0);
    EXPECT_EQ(ws_nw_extra(), 0);
    EXPECT_EQ(ws_nw_present_width(), 320);
    EXPECT_EQ(ws_native_wide_active(), 0);
    // The verdict for frame 1000 has already been asked for and is kept for that frame, so the
    // change is looked at in a new one.
    set_frame(1001);
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    EXPECT_EQ(ws_nw_offset(), 53);
    EXPECT_EQ(ws_nw_extra(), 106);
    EXPECT_EQ(ws_nw_present_width(), 426);
    EXPECT_EQ(ws_native_wide_active(), 1);
}

// Drives a flat triangle through GP0 whose x reach from min_x to max_x.
void draw_triangle(int min_x, int max_x) {
    auto xy = [](int x, int y) { return (uint32_t(y) & 0x7FF) << 16 | (uint32_t(x) & 0x7FF); };
    // A flat triangle has one colour and three vertices, four words in all.
    GpuTest::gp0({0x20000000, xy(min_x, 0), xy(max_x, 0), xy(min_x, 10)});
}

void draw_overhanging(int count) {
    // 30 pixels beyond the left edge is past the 24 pixels that are still tolerated, so each of
    // these counts as overhanging.
    for (int i = 0; i < count; ++i) draw_triangle(-30, 100);
}

// Mode 1 at 16:9; frame 999 draws four overhanging polygons, frame 1000 draws second_frame of them
// and is tagged.
void tag_after_overhang(int second_frame) {
    // Overhang has to last over two successive frames with at least four polygons in each. The
    // caller chooses the second count so that 4 meets the rule and 3 just misses it.
    gpu_ws_configure(16, 9, 0, 0, 1);
    set_frame(999);
    draw_overhanging(4);
    set_frame(1000);
    draw_overhanging(second_frame);
    // Writes the stamp directly, which spares the setup a guest context and a packet to tag.
    ws_last_tag_stamp = 1000;
}

// Each case builds the evidence for one frame and asks whether it should be shown as 4:3. The
// pairs sit on either side of a limit: 45 and 46 frames after the vertices, a tag 2 and 3 frames
// old, 4 and 3 overhanging polygons.
TEST_F(WsModel, FourThreeDecisionOverSyntheticFrames) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the setups capture nothing.
        void (*setup)();
        uint32_t frame;  // the frame asked, set after the setup (which runs at 1000)
        int native_43;
    };
    const Case cases[] = {
        {"mode 0 is never 4:3", [] { gpu_ws_configure(16, 9, 0, 0, 0); }, 1000, 0},
        {"no stamps after start-up", [] { gpu_ws_configure(16, 9, 0, 0, 1); }, 1000, 1},
        {"forced 2D gameplay", [] { widen_mode1(); }, 1000, 0},
        {"GTE game mode, 3 vertices, 45 frames on",
         [] {
             gpu_ws_configure(16, 9, 0, 0, 1);
             gpu_ws_set_gte_game_mode(1);
             // The two notes fall in the same frame and add up to the 3 vertices the rule asks
             // for.
             psx_ws_note_gte_project(1);
             psx_ws_note_gte_project(2);
         },
         1045, 0},
        {"GTE game mode, 46 frames on",
         [] {
             gpu_ws_configure(16, 9, 0, 0, 1);
             gpu_ws_set_gte_game_mode(1);
             psx_ws_note_gte_project(3);
         },
         1046, 1},
        {"GTE game mode, only 2 vertices",
         [] {
             gpu_ws_configure(16, 9, 0, 0, 1);
             gpu_ws_set_gte_game_mode(1);
             psx_ws_note_gte_project(2);
         },
         1000, 1},
        {"a fresh tag without overhang",
         [] {
             gpu_ws_configure(16, 9, 0, 0, 1);
             ws_last_tag_stamp = 1000;
         },
         1000, 1},
        {"a tag with sustained overhang",
         [] { tag_after_overhang(4); },
         1002, 0},
        {"the tag 3 frames old",
         [] { tag_after_overhang(4); },
         1003, 1},
        {"only 3 overhanging polygons in the second frame",
         [] { tag_after_overhang(3); },
         1000, 1},
        {"polygons within 24 pixels of the edges do not overhang",
         [] {
             gpu_ws_configure(16, 9, 0, 0, 1);
             for (uint32_t f : {999u, 1000u}) {
                 set_frame(f);
                 // -24 and 344 = 320 + 24 lie exactly on the tolerance, so the triangles are not
                 // counted although there are enough of them in both frames.
                 for (int i = 0; i < 4; ++i) draw_triangle(-24, 344);
             }
             ws_last_tag_stamp = 1000;
         },
         1000, 1},
        {"a 24-bit display is 4:3",
         [] {
             widen_mode1();
             set_depth24(true);
         },
         1000, 1},
        {"the gate word matches no value, even when forced",
         [] {
             widen_mode1();
             // 6 is not in the list, so the gate closes and outranks the forced gameplay switch.
             psx_write_word(kGateAddr, 6);
             // The array is gone once the setup returns, before the verdict is asked for, so this
             // relies on the setter keeping its own copy of the values.
             const uint32_t v[] = {5, 7};
             gpu_ws_set_gameplay_state_gate(kGateAddr, v, 2);
         },
         1000, 1},
        {"the gate word matches and gameplay is forced",
         [] {
             widen_mode1();
             psx_write_word(kGateAddr, 7);
             const uint32_t v[] = {5, 7};
             gpu_ws_set_gameplay_state_gate(kGateAddr, v, 2);
         },
         1000, 0},
        {"the gate matches but nothing else counts",
         [] {
             gpu_ws_configure(16, 9, 0, 0, 1);
             // A match only lets the other evidence count. With none present the frame stays 4:3.
             psx_write_word(kGateAddr, 5);
             const uint32_t v[] = {5, 7};
             gpu_ws_set_gameplay_state_gate(kGateAddr, v, 2);
         },
         1000, 1},
        {"the gate matches with GTE game mode on",
         [] {
             gpu_ws_configure(16, 9, 0, 0, 1);
             // With the gate open, GTE game mode is enough by itself: no vertices are noted here.
             gpu_ws_set_gte_game_mode(1);
             psx_write_word(kGateAddr, 5);
             const uint32_t v[] = {5, 7};
             gpu_ws_set_gameplay_state_gate(kGateAddr, v, 2);
         },
         1000, 0},
        {"a gate with no values is no gate",
         [] {
             widen_mode1();
             psx_write_word(kGateAddr, 6);
             const uint32_t v[] = {5, 7};
             gpu_ws_set_gameplay_state_gate(kGateAddr, v, 0);
         },
         1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All setups run in frame 1000, so the earlier verdict and stamps must go first. The GPU
        // reset undoes what a case did to the display, such as 24-bit colour, and so comes before
        // the width is set.
        ws_test_reset();
        gpu_init();
        set_display_width(320);
        set_frame(1000);
        c.setup();
        // Set after the setup, so that the stamps made at 1000 have the age the case describes.
        set_frame(c.frame);
        EXPECT_EQ(gpu_ws_present_native_43(), c.native_43);
    }
}

TEST_F(WsModel, ForcedTwoDimensionalSwitchMakesEveryFrameGameplay) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    const struct {
        const char* value;
        int native_43;
    } cases[] = {{"1", 0}, {"10", 0}, {"yes", 1}, {"0", 1}, {nullptr, 1}};
    // A null value stands for the variable not being set. "10" forces gameplay just as "1" does,
    // while "yes" does not.
    for (const auto& c : cases) {
        SCOPED_TRACE(env_case_name("PSX_WS_FORCE_2D", c.value));
        ScopedEnv env("PSX_WS_FORCE_2D", c.value);
        // The frame number does not change between the cases, so without this the first case's
        // verdict would answer for all of them.
        gpu_ws_reset_frame_cache();
        EXPECT_EQ(gpu_ws_present_native_43(), c.native_43);
    }
}

// A verdict holds for the rest of its frame, so that one frame is not handled partly as 4:3 and
// partly as wide. A change of display shows in the next frame or after a reset of the cache.
TEST_F(WsModel, MovieVerdictIsComputedOncePerFrame) {
    widen_mode1();
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    set_depth24(true);
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << "the display changed within the frame";
    set_frame(1001);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(psx_ws_x_margin(), 0) << "a 4:3 frame in mode 1 widens nothing";
    set_depth24(false);
    gpu_ws_reset_frame_cache();
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << "a GPU reset forgets the verdict";
}

TEST_F(WsModel, ActivityStampsFeedTheDiagnostics) {
    widen_mode1(4);
    gpu_ws_set_activation_guard_pixels(3);
    // Two frames are needed: the vertex count reported is the finished total of the frame before,
    // 30 + 20 = 50, and overhang counts once it has lasted for two frames.
    for (uint32_t f : {2000u, 2001u}) {
        set_frame(f);
        psx_ws_note_gte_project(30);
        psx_ws_note_gte_project(20);
        draw_overhanging(5);
    }
    // Updates the stamp for 3D drawing. All its vertices are at 0, so it does not add to the 5
    // overhanging polygons.
    GpuTest::gp0({0x30000000, 0, 0, 0, 0, 0});  // a Gouraud triangle
    GpuWsDebug d;
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.configured, 1);
    EXPECT_EQ(d.active, 1);
    EXPECT_EQ(d.game_mode, 1);
    EXPECT_EQ(d.present_native_43, 0);
    // 53 + 4 guard = 57 for culling. The activation margin adds its own guard of 3 and makes 60.
    EXPECT_EQ(d.x_margin, 57);
    EXPECT_EQ(d.activation_margin, 60);
    EXPECT_EQ(d.squash_num, 3);
    EXPECT_EQ(d.squash_den, 4);
    EXPECT_EQ(d.cur_frame, 2001u);
    EXPECT_EQ(d.gte_verts, 50u) << "the previous frame's total";
    EXPECT_EQ(d.last_world3d_frame, 2001u);
    EXPECT_EQ(d.ovh_prims, 5u);
    EXPECT_EQ(d.last_ovh_frame, 2001u);
    EXPECT_EQ(d.last_3d_frame, 2001u);
    // No ordering table was walked in this test, so there is no slot to report.
    EXPECT_EQ(d.ot_rank, -1);
    gpu_ws_get_debug(nullptr);
}

TEST_F(WsModel, SiteTablesMatchAliasesAndKeepTheirCaps) {
    std::vector<uint32_t> pcs;
    // 70 entries, six more than the table holds, so the entries past the 64th have to be dropped.
    for (uint32_t i = 0; i < 70; ++i) pcs.push_back(0x80012000 + 4 * i);
    gpu_ws_set_explicit_cull_sites(pcs.data(), 70, pcs.data(), 1, nullptr, 5);
    // The same memory is visible through three address segments, so a site is compared without its
    // segment bits.
    EXPECT_TRUE(psx_ws_is_cull_bias_site(0x00012000 + 4 * 63)) << "KUSEG alias of the 64th";
    EXPECT_FALSE(psx_ws_is_cull_bias_site(0x80012000 + 4 * 64)) << "the 65th is dropped";
    EXPECT_TRUE(psx_ws_is_cull_slti_site(0xA0012000)) << "KSEG1 alias";
    EXPECT_FALSE(psx_ws_is_cull_slti_site(0x80012004));
    EXPECT_FALSE(psx_ws_is_cull_range_site(0x80012000)) << "a null list is empty";
    // A count of -3 must leave the table empty rather than be used as a length.
    gpu_ws_set_depth_cull_sites(pcs.data(), -3);
    EXPECT_FALSE(psx_ws_is_cull_depth_site(0x80012000)) << "a negative count empties";

    psx_ws_set_backdrop_sites(pcs.data(), 20);
    // The backdrop table is smaller: 16 of the 20 entries are kept, so index 15 is the last one
    // in.
    EXPECT_TRUE(psx_ws_is_backdrop_site(pcs[15]));
    EXPECT_FALSE(psx_ws_is_backdrop_site(pcs[16]));

    const uint32_t lui = 0x3C010010;
    const uint32_t bound_pc[] = {0x80014000};
    const uint32_t bound_word[] = {lui};
    // These sites are known by address and instruction word together. If the game loads other code
    // at the address, the site no longer matches and the new code is left alone.
    gpu_ws_set_signed_x_bound_sites(bound_pc, bound_word, 1);
    EXPECT_TRUE(psx_ws_is_signed_x_bound_site(0x00014000, lui));
    EXPECT_FALSE(psx_ws_is_signed_x_bound_site(0x80014000, lui + 1)) << "patched code is no site";

    EXPECT_TRUE(psx_ws_is_cull_w_imm(320));
    EXPECT_TRUE(psx_ws_is_cull_w_imm(321));
    const uint32_t heights[] = {200, 208, 216};
    // A null list leaves the former values in place here, unlike the site lists above, where null
    // empties the table.
    gpu_ws_set_cull_imms(nullptr, 0, heights, 3);
    EXPECT_TRUE(psx_ws_is_cull_w_imm(321)) << "the width list is kept";
    const uint32_t w_only_320[] = {0x28A20140};  // slti v0, a1, 320
    const uint32_t w_and_216[] = {0x28A20140, 0x2CA300D8};  // slti 320, sltiu 216
    const uint32_t w_and_224[] = {0x28A20140, 0x2CA300E0};  // 224 left the height list
    // A screen cull needs both a width and a height compare in the function, so 320 alone is not
    // enough. 216 counts now and 224 does not, because the height list was replaced.
    EXPECT_EQ(psx_ws_func_has_screen_cull(w_only_320, 1), 0);
    EXPECT_EQ(psx_ws_func_has_screen_cull(w_and_216, 2), 1);
    EXPECT_EQ(psx_ws_func_has_screen_cull(w_and_224, 2), 0);
    const uint32_t defaults_w[] = {320, 321};
    const uint32_t defaults_h[] = {224, 241};
    // Puts back the width and height lists that this test changed.
    gpu_ws_set_cull_imms(defaults_w, 2, defaults_h, 2);
}

// A BLTZ is taken as a screen cull if a width compare sits in its delay slot. The other accepted
// form tests an ADDU sum, followed by a SUBU of the same operands and a width compare at most two
// words after it. The rejected cases each break one part of that.
TEST_F(WsModel, BltzCullRecognition) {
    const uint32_t bltz_a0 = 0x04800010;          // bltz a0
    const uint32_t slti_320 = 0x28A20140;         // slti v0, a1, 320
    const uint32_t addu_a0 = 0x00A62021;          // addu a0, a1, a2
    const uint32_t subu_same = 0x00A63823;        // subu a3, a1, a2
    const uint32_t subu_other = 0x00A73823;       // subu a3, a1, a3
    const uint32_t nop = 0;
    const struct {
        const char* what;
        std::vector<uint32_t> words;
        int index, expected;
    } cases[] = {
        {"width compare in the delay slot", {bltz_a0, slti_320}, 0, 1},
        {"ADDU sum with its SUBU compared", {addu_a0, bltz_a0, nop, subu_same, nop, slti_320}, 1, 1},
        {"SUBU of other operands", {addu_a0, bltz_a0, nop, subu_other, nop, slti_320}, 1, 0},
        {"the compare three words after the SUBU", {addu_a0, bltz_a0, subu_same, nop, nop, slti_320}, 1, 0},
        {"the ADDU writes another register", {0x00A62821, bltz_a0, subu_same, slti_320}, 1, 0},
        {"not a BLTZ", {addu_a0, nop, subu_same, slti_320}, 1, 0},
        {"first word without delay-slot compare", {bltz_a0, nop}, 0, 0},
        {"index past the end", {bltz_a0, slti_320}, 2, 0},
        {"negative index", {bltz_a0, slti_320}, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The index may lie outside the words; the answer is then 0, as the last two cases show.
        EXPECT_EQ(psx_ws_cull_bltz_at(c.words.data(), int32_t(c.words.size()), c.index), c.expected);
    }
}

// Each function stands in for one compare or constant of the game. The first block shows that it
// changes nothing without widening, the second works through M = 53.
TEST_F(WsModel, ComparisonsAndValuesAtWorkedValues) {
    // without widening each is the instruction's own comparison or the value itself
    EXPECT_EQ(psx_ws_cull_slti(319, 320), 1);
    EXPECT_EQ(psx_ws_cull_bltz(-1), 1);
    EXPECT_EQ(psx_ws_xclip_bound(77), 77);
    EXPECT_EQ(psx_ws_player_x_bound(1000), 1000);
    EXPECT_EQ(psx_ws_cull_keep_result(1, 0), 1);
    EXPECT_EQ(psx_ws_activation_margin(), 0);

    widen_mode1();
    gpu_ws_set_activation_guard_pixels(2);
    // The bound moves from 320 to 320 + 53 = 373 and the compare stays strict, so 373 itself is
    // outside.
    EXPECT_EQ(psx_ws_cull_slti(370, 320), 1);
    EXPECT_EQ(psx_ws_cull_slti(373, 320), 0);
    // Off the left side now means below -53 rather than below 0.
    EXPECT_EQ(psx_ws_cull_bltz(-50), 0);
    EXPECT_EQ(psx_ws_cull_bltz(-54), 1);
    EXPECT_EQ(psx_ws_cull_slti_lower(-40, 0), 0);
    EXPECT_EQ(psx_ws_cull_slti_lower(-60, 0), 1);
    // The value is shifted by the margin and the range grows by it on both sides: -40 + 53 = 13 is
    // below 426, while -60 + 53 = -7 turns into a huge unsigned number.
    EXPECT_EQ(psx_ws_cull_sltiu(uint32_t(-40), 320), 1) << "a little left of the screen is inside";
    EXPECT_EQ(psx_ws_cull_sltiu(uint32_t(-60), 320), 0);
    EXPECT_EQ(psx_ws_cull_vxrange(uint32_t(-40), 320), 1);
    EXPECT_EQ(psx_ws_cull_vxrange(380, 320), 0);
    // The largest signed value, so a compare against this bound no longer clips anything.
    EXPECT_EQ(psx_ws_xclip_bound(77), 0x7FFFFFFF);
    EXPECT_EQ(psx_ws_activation_margin(), 55);
    // While widened, the second argument replaces the game's result and is reduced to 0 or 1.
    EXPECT_EQ(psx_ws_cull_keep_result(1, 0), 0);
    EXPECT_EQ(psx_ws_cull_keep_result(0, 5), 1);
    // The bound is a 16.16 number and grows by (160 + 53) / 160, so 160 becomes 213 and 213 x
    // 65536 = 13959168. The exact ratio 4/3 would give a different value.
    EXPECT_EQ(psx_ws_player_x_bound(160 << 16), 13959168);
    EXPECT_EQ(psx_ws_player_x_bound(-(160 << 16)), -13959168) << "truncated towards zero";
    EXPECT_EQ(psx_ws_depth_bound(100), 133);
    EXPECT_EQ(psx_ws_depth_bound(-100), -133);
    EXPECT_EQ(psx_ws_plane_nx(100), 75);

    // 2 x 7/4 = 3.5 becomes 4, and -3.5 becomes -4.
    gpu_ws_configure(21, 9, 0, 0, 1);  // depth x 7/4, plane x 4/7: halves round away from zero
    EXPECT_EQ(psx_ws_depth_bound(2), 4);
    EXPECT_EQ(psx_ws_depth_bound(-2), -4);
    EXPECT_EQ(psx_ws_plane_nx(7), 4);
    EXPECT_EQ(psx_ws_plane_nx(-7), -4);
}

// Angles have 4096 units to a turn. The tangent grows by (160 + M) / 160: for 512, 45 degrees, it
// goes from 1 to 1.331, which is about 53.1 degrees or 604 units. Results stay below the right
// angle at 1024, hence the cap of 1023.
TEST_F(WsModel, AnglesWidenWithTheMargin) {
    EXPECT_EQ(psx_ws_widen_angle_q12(1024, 5), 1023);
    EXPECT_EQ(psx_ws_widen_angle_q12(-5, 5), 1023) << "taken unsigned";
    EXPECT_EQ(psx_ws_widen_angle_q12(300, 0), 300);
    EXPECT_EQ(psx_ws_widen_angle_q12(0, 53), 0);
    EXPECT_EQ(psx_ws_widen_angle_q12(512, 53), 604);
    EXPECT_EQ(psx_ws_widen_angle_q12(100, 53), 132);
    EXPECT_EQ(psx_ws_widen_angle_q12(1000, 53), 1006);
    EXPECT_EQ(psx_ws_widen_angle_q12(1, 53), 1);

    const uint32_t pc[] = {0x80015000};
    const uint32_t word[] = {0x24020200};  // addiu v0, zero, 512
    gpu_ws_set_angle_sites(pc, word, 1);
    int32_t out = 0;
    // Asked before widening is set up, so it counts as a 4:3 call and passes on the value 512 from
    // the instruction.
    EXPECT_EQ(psx_ws_angle_site(0x80015000, word[0], &out), 1);
    EXPECT_EQ(out, 512) << "4:3: the immediate itself";
    widen_mode1();
    EXPECT_EQ(psx_ws_angle_site(0x00015000, word[0], &out), 1);
    EXPECT_EQ(out, 604);
    EXPECT_EQ(psx_ws_angle_site(0x80015000, word[0] + 1, &out), 0) << "another word is no site";
    EXPECT_EQ(psx_ws_angle_site(0x80015000, word[0], nullptr), 1) << "asked without counting";
    EXPECT_EQ(psx_ws_angle_widen(100), 132);
    GpuWsDebug d;
    gpu_ws_get_debug(&d);
    // Three calls count: the two site queries with an output and the direct widening of 100. The
    // query with another word and the one with a null output are left out.
    EXPECT_EQ(d.terrain_angle_calls, 3u);
    EXPECT_EQ(d.terrain_angle_identity_43, 1u);
    EXPECT_EQ(d.max_vanilla, 512u);
    EXPECT_EQ(d.max_widened, 604u);
    gpu_ws_set_angle_sites(pc, word, 1);
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.terrain_angle_calls, 0u) << "replacing the sites clears the counters";
}

// A keep site swaps the result of a compare for a configured one while the picture is widened. The
// function's return value tells whether address and word name a site; the answer itself comes
// through the pointer.
TEST_F(WsModel, KeepSitesAnswerOnlyWhileWidened) {
    const uint32_t pc[] = {0x80016000};
    const uint32_t word[] = {0x0085102A};  // slt v0, a0, a1
    const uint32_t result[] = {7};
    gpu_ws_set_cull_keep_sites(pc, word, result, 1);
    int32_t out = -1;
    EXPECT_EQ(psx_ws_cull_keep_site(0x80016000, word[0], 0, &out), 1);
    EXPECT_EQ(out, 0) << "4:3: the game's own result";
    widen_mode1();
    EXPECT_EQ(psx_ws_cull_keep_site(0xA0016000, word[0], 0, &out), 1);
    EXPECT_EQ(out, 1) << "the configured result, stored as 0 or 1";
    EXPECT_EQ(psx_ws_cull_keep_site(0x80016000, 0x0085102B, 0, &out), 0);
}

// Camera looking along +z with a 45-degree half-angle; M = 73 (53 + guard 20), inner margin 53,
// hysteresis 40. At depth 1000 the cone's half-width is about 1331 (inner), 1456 (M) and 1706
// (M + hysteresis).
class WsAspectCone : public WsModel {
protected:
    void SetUp() override {
        WsModel::SetUp();
        // The forward vector is three signed halfwords, x, y and z, with 4096 standing for 1.
        psx_write_half(kForwardAddr, 0);
        psx_write_half(kForwardAddr + 2, 0);
        psx_write_half(kForwardAddr + 4, 4096);
        widen_mode1(20);
    }

    // Sets up one site. The cosine has 1024 as 1, so 724 is 45 degrees. Registers 4 to 7 hold the
    // object, x, z and y. Of the three queues only the first is used, and its mask accepts object
    // type 3.
    void configure(int queue_guard, int queue_capacity = 0, int reserve = 0) {
        const int32_t pcs[] = {int32_t(kSite)};
        const int32_t words[] = {int32_t(kSlti)};
        const int32_t cosines[] = {724};
        const int32_t object_regs[] = {4}, x_regs[] = {5}, z_regs[] = {6}, y_regs[] = {7};
        const int32_t guards[] = {queue_guard};
        const int32_t count_addrs[] = {int32_t(kQueueCountAddr), 0, 0};
        const int32_t capacities[] = {queue_capacity, 0, 0};
        const int32_t masks[] = {1 << 3, 0, 0};
        gpu_ws_set_aspect_cone(pcs, words, cosines, object_regs, x_regs, z_regs, y_regs, guards, 1,
                               int32_t(kForwardAddr), 2, 40, reserve, count_addrs, capacities, masks);
    }

    // The answer for the object at (x, y 0, z 1000) with the game's own answer "reject".
    int ask(uint32_t object, int x) {
        uint32_t regs[32] = {};
        regs[4] = object;
        regs[5] = uint32_t(x);
        regs[6] = 1000;
        // Starts at a value that is neither keep (0) nor reject (1), so an answer that was not
        // written would show.
        int32_t out = -1;
        EXPECT_EQ(psx_ws_aspect_cone_site(regs, kSite, kSlti, 1, &out), 1);
        return out;
    }

    static constexpr uint32_t kSite = 0x80017000;
    static constexpr uint32_t kSlti = 0x28820000;  // slti v0, a0, 0
};

// The arguments are x, z, y of the object, the forward vector in the same order, the cosine and
// the margin. At depth 1000 the half-width is 1000 x (160 + 53) / 160 = 1331, which lies between
// 1330 and 1340.
TEST_F(WsAspectCone, ContainmentFollowsTheWidenedCone) {
    EXPECT_EQ(psx_ws_aspect_cone_contains(1330, 1000, 0, 0, 4096, 0, 724, 53), 1);
    EXPECT_EQ(psx_ws_aspect_cone_contains(1340, 1000, 0, 0, 4096, 0, 724, 53), 0);
    EXPECT_EQ(psx_ws_aspect_cone_contains(-1340, 1000, 0, 0, 4096, 0, 724, 73), 1);
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, -10, 0, 0, 4096, 0, 724, 73), 0) << "behind the camera";
    // Only the horizontal reach is widened: the height 1100 is outside, although 1100 sideways
    // would be well within 1456.
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 1100, 0, 4096, 0, 724, 73), 0) << "above the cone";
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 4096, 0, 1024, 73), 0) << "no cone";
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 0, 4096, 724, 73), 0) << "no horizontal forward";
}

// The steps depend on their order. The band from 1456 to 1706 keeps objects that were kept before,
// which stops them from flickering at the edge. The same x of 1600 therefore gets three answers:
// reject for a new object, keep for a kept one, reject again once it was dropped.
TEST_F(WsAspectCone, KeptObjectsSurviveTheHysteresisBandAndNewOnesDoNot) {
    configure(0);
    EXPECT_EQ(ask(0x80090000, 1200), 0) << "visible";
    EXPECT_EQ(ask(0x80090010, 1400), 0) << "in the guard band";
    EXPECT_EQ(ask(0x80090020, 1600), 1) << "first seen outside M";
    EXPECT_EQ(ask(0x80090010, 1600), 0) << "kept before: hysteresis";
    EXPECT_EQ(ask(0x80090010, 1800), 1) << "past the hysteresis band";
    EXPECT_EQ(ask(0x80090010, 1600), 1) << "rejected: no longer kept";
    uint32_t regs[32] = {};
    int32_t out = -1;
    EXPECT_EQ(psx_ws_aspect_cone_site(regs, kSite, kSlti, 0, &out), 1);
    EXPECT_EQ(out, 0) << "the game's own keep";

    WsAspectConeSiteDebug site;
    // The lookup accepts the KSEG1 alias but reports the address as it was configured. The
    // counters of the five outcomes add up to the 7 calls: 1 + 1 + 1 + 3 + 1.
    ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(0xA0017000, &site), 1);
    EXPECT_EQ(site.pc, 0x80017000u);
    EXPECT_EQ(site.counters.calls, 7u);
    EXPECT_EQ(site.counters.visible_keep, 1u);
    EXPECT_EQ(site.counters.guard_keep, 1u);
    EXPECT_EQ(site.counters.hysteresis_keep, 1u);
    EXPECT_EQ(site.counters.outside_reject, 3u);
    EXPECT_EQ(site.counters.vanilla_keep, 1u);
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(0x80017004, &site), 0);
}

// The query in a 4:3 frame clears the memory of kept objects. At 1600 the object lies in the
// hysteresis band and would be kept if its first answer were still remembered.
TEST_F(WsAspectCone, A4To3FrameForgetsWhatWasKept) {
    configure(0);
    EXPECT_EQ(ask(0x80090010, 1400), 0);
    gpu_ws_set_full_2d(0);
    set_frame(1001);
    EXPECT_EQ(ask(0x80090010, 1400), 1) << "4:3: the game's own answer";
    gpu_ws_set_full_2d(1);
    set_frame(1002);
    EXPECT_EQ(ask(0x80090010, 1600), 1) << "the keep was forgotten";
    GpuWsDebug d;
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.aspect_cone_identity_43, 1u);
    EXPECT_EQ(d.aspect_cone_calls, 3u);
}

TEST_F(WsAspectCone, QueueGuardRejectsWhenTheQueueIsFull) {
    // The queue holds 10 with 2 in reserve, so it counts as full from 8 entries on. The guard
    // applies to objects that are kept just because of the widening.
    configure(1, 10, 2);
    psx_write_byte(kObjectAddr + 2, 3);  // object type 3: queue 0
    psx_write_half(kQueueCountAddr, 7);
    EXPECT_EQ(ask(kObjectAddr, 1400), 0) << "room left in the queue";
    psx_write_half(kQueueCountAddr, 8);
    EXPECT_EQ(ask(kObjectAddr, 1400), 1) << "capacity minus reserve reached";
    EXPECT_EQ(ask(kObjectAddr, 1200), 0) << "plainly visible objects are never guarded";
    // The type is the byte at offset 2 of the object. Type 4 is in no queue's mask, so a full
    // queue does not stop it.
    psx_write_byte(kObjectAddr + 2, 4);  // a type no queue holds
    EXPECT_EQ(ask(kObjectAddr, 1400), 0);
    EXPECT_EQ(ask(0, 1400), 1) << "no object";
    GpuWsDebug d;
    gpu_ws_get_debug(&d);
    // The two rejections are the object that met the full queue and the call without an object.
    EXPECT_EQ(d.aspect_cone_queue_reject, 2u);
    EXPECT_EQ(d.queue_highwater[0], 8u);
}

TEST_F(WsModel, BackdropsStretchToTheWideSurface) {
    EXPECT_EQ(psx_ws_backdrop_x(0), 0);
    widen_mode1();
    // 160 - 160 x 3/4 = 40. In mode 2 the same edge moves outwards instead, 160 - 213 = -53, and
    // the centre stays put.
    EXPECT_EQ(psx_ws_backdrop_x(0), 40) << "mode 1 squashes towards the centre";
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(psx_ws_backdrop_x(0), -53);
    EXPECT_EQ(psx_ws_backdrop_x(320), 373);
    EXPECT_EQ(psx_ws_backdrop_x(160), 160);

    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 5), 100) << "automatic backdrops off";
    gpu_ws_set_auto_hooks(0, 1);
    const uint32_t seq = ws_backdrop_ring_seq();
    // A margin of -1 opens the bounds completely, to 0x7FFF for the upper one and 0 for the lower
    // one. A margin of 10 moves each bound outwards by 10. The second argument tells the two
    // apart: 1 is the upper.
    g_ws_bd_margin = -1;
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 5), 0x7FFF);
    EXPECT_EQ(psx_ws_backdrop_value(100, 0, -5), 0);
    g_ws_bd_margin = 10;
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 5), 110);
    EXPECT_EQ(psx_ws_backdrop_value(100, 0, 5), 90);
    // One ring entry for each of the four calls since the sequence number was read.
    ASSERT_EQ(ws_backdrop_ring_seq(), seq + 4);
    const WsBackdropRingEntry e = ws_backdrop_ring_entry(seq + 1);
    EXPECT_EQ(e.f, 1000u);
    EXPECT_EQ(e.k, 1u);
    EXPECT_EQ(e.wc, 5u);
    EXPECT_EQ(e.o, 100u);
    EXPECT_EQ(e.fin, 0u);
    // The flag holds for a single call: the value is worked out as before, the ring entry is left
    // out, and the flag is cleared so that the next call logs again.
    g_ws_bd_from_interp = 1;
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 5), 110);
    EXPECT_EQ(g_ws_bd_from_interp, 0);
    EXPECT_EQ(ws_backdrop_ring_seq(), seq + 4) << "the interpreter logs its own entry";
}

}  // namespace
