// Widescreen drawing: the ordering-table pre-pass over synthetic ordering tables (anchors, groups,
// centring), sprite tags, the UI transforms of drawn commands, native-wide drawing (the wide
// target, HUD pinning, full-screen rectangles, backdrop quads and the draw-area rule) and the
// netplay local viewport with split-screen detection.
#include <fstream>
#include <string>
#include <vector>

#include "base/frame_count.h"
#include "core/dma.h"
#include "core/memory.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/gte.h"
#include "gpu/widescreen.h"
#include "tests/gpu/gpu_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint32_t kOt = 0x80100000;  // nodes 0x40 bytes apart
// A node that has another after it must fit in 0x40 bytes: the header word and at most 15 command
// words. The dense table's node holds 32 x 3 = 96 words and fits because it is the last one.
constexpr uint32_t kNodeStride = 0x40;
constexpr uint32_t kClutA = 0x7A00, kClutB = 0x7B00;

// Packs a vertex as the GPU reads it: x in the low half, y in the high half, each an 11-bit two's
// complement number. An x of -7 becomes 0x7F9.
uint32_t xy(int x, int y) { return uint32_t(uint16_t(x) & 0x7FF) | (uint32_t(uint16_t(y) & 0x7FF) << 16); }

// Commands a node may hold.
std::vector<uint32_t> sprite(int x, int y, int w, int h, uint32_t clut = kClutA) {
    // Textured rectangle of variable size, four words: command with colour, position, palette
    // above a zero texture coordinate, then size. The palette is a parameter because the pre-pass
    // groups neighbours by it.
    return {0x64808080, xy(x, y), clut << 16, uint32_t(w) | (uint32_t(h) << 16)};
}
// The 16 x 16 rectangle has its size in the opcode, so the packet is three words with no size
// word.
std::vector<uint32_t> sprite16(int x, int y, uint32_t clut = kClutA) { return {0x7C808080, xy(x, y), clut << 16}; }
std::vector<uint32_t> textured_quad(int x0, int y0, int x1, int y1, uint32_t clut = kClutA) {
    // Nine words, the corners in the order top left, top right, bottom left, bottom right. The
    // palette travels with the first corner and the texture page with the second.
    return {0x2C808080, xy(x0, y0), clut << 16, xy(x1, y0), 0x00050000, xy(x0, y1), 0, xy(x1, y1), 0};
}
std::vector<uint32_t> plain_rect(int x, int y, int w, int h) { return {0x60FFFFFF, xy(x, y), uint32_t(w) | (uint32_t(h) << 16)}; }
// A one-pixel copy to (0, 0). The last word is pixel data rather than a command, which is what
// makes the rest of such a node hard to parse.
std::vector<uint32_t> upload() { return {0xA0000000, 0, 0x00010001, 0}; }

using Node = std::vector<std::vector<uint32_t>>;  // commands; an empty node separates slots
// An empty node is written as a header with a word count of zero. The pre-pass counts these as the
// ordering table's slots.
const Node kSlot = {};

// Lays the nodes out from kOt as one linked list; returns the address of each node's first
// command word (0 for empty nodes).
std::vector<uint32_t> write_ordering_table(const std::vector<Node>& nodes) {
    std::vector<uint32_t> first;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const uint32_t at = kOt + uint32_t(i) * kNodeStride;
        std::vector<uint32_t> words;
        for (const auto& c : nodes[i]) words.insert(words.end(), c.begin(), c.end());
        // The last node gets the end marker 0xFFFFFF; the others get the low 24 bits of the
        // following node's address.
        const uint32_t next = i + 1 == nodes.size() ? 0xFFFFFF : (at + kNodeStride) & 0xFFFFFF;
        // Header layout: the word count in the top 8 bits, the next address in the low 24. An
        // empty node at kOt that links to the following one is 0x00100040.
        psx_write_word(at, (uint32_t(words.size()) << 24) | next);
        for (size_t k = 0; k < words.size(); ++k) psx_write_word(at + 4 + 4 * uint32_t(k), words[k]);
        first.push_back(words.empty() ? 0 : at + 4);
    }
    return first;
}

// Puts the GPU into one known display state for each test. The widescreen model, the split-screen
// trace and the frame counter are globals, so they are reset both before and after a test.
class WsDrawing : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        ws_test_reset();
        split_trace_reset();
        ws_fb_n = 0;
        // The tests count ages from this frame. Sprite tags, for example, are stamped 1000 and
        // then looked up at 1002 and 1003.
        s_frame_count = 1000;
        gpu_write_gp1(0x03000000);                             // display on
        gpu_write_gp1(0x06000000 | (0xC60u << 12) | 0x260u);  // 320 wide
        // Mode 1 selects the 320-pixel dot clock, 8 video clocks per pixel, so the range above,
        // 0xC60 - 0x260 = 2560 clocks, comes to 320 pixels.
        gpu_write_gp1(0x08000001);
        // The worked numbers below assume 320 x 240. A fatal failure in SetUp makes googletest
        // skip the test body, so a wrong display size shows up here and not as many odd
        // coordinates.
        ASSERT_EQ(display().width, 320);
        ASSERT_EQ(display().height, 240);
    }
    void TearDown() override {
        ws_test_reset();
        split_trace_reset();
        ws_fb_n = 0;
        s_frame_count = 0;
        GpuTest::TearDown();
    }
    // Projection squash at 16:9 (3:4) with every frame gameplay.
    static void squash_16_9() {
        // The arguments are the two parts of the aspect, the guest address of the sprite anchor,
        // the HUD sprite switch and the mode: 1 squashes the projection, 2 draws natively wide.
        gpu_ws_configure(16, 9, 0, 0, 1);
        // Forces the gameplay verdict. Without it these tests give no evidence of gameplay, the
        // frame counts as 4:3 and nothing is squashed.
        gpu_ws_set_full_2d(1);
        gpu_ws_set_auto_ui_squash(1);
    }
    // Native-wide at 16:9: S = 53 on each side of a 320-pixel display.
    static void native_wide_16_9() {
        // 320 x 4/3 = 426.7 gives a surface 426 wide, and (426 - 320) / 2 = 53 is the part added
        // on each side.
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
    }
    // The last wide-surface call the renderer received.
    static std::string last_wide_call() {
        std::string last;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The result stays empty when there was no wide call.
        for (const auto& t : recording_backend_texts())
            if (t.rfind("wide_", 0) == 0) last = t;
        return last;
    }
    static void draw_area(int left, int top, int right, int bottom) {
        // Both corners are inclusive, so a 320-pixel buffer ends at 319. The corners are two
        // separate commands: after the first, the area is briefly the new top left with the old
        // bottom right.
        gp0({0xE3000000u | uint32_t(left) | (uint32_t(top) << 10), 0xE4000000u | uint32_t(right) | (uint32_t(bottom) << 10)});
    }
};

// The part of a pre-pass entry that the tests compare. The anchor is the screen x that the squash
// leaves in place: 0, 160 or 320 on this display.
struct Anchored {
    int x, w, anchor;
};

std::vector<Anchored> prepass_result(void) {
    std::vector<Anchored> out;
    const WsUiPrepassEntry* e = ws_ui_prepass_entries();
    for (int32_t i = 0; i < ws_ui_prepass_count(); ++i) out.push_back({e[i].x, e[i].w, e[i].anchor});
    return out;
}

// EXPECT_EQ on the vectors needs this comparison, and googletest finds PrintTo by its name to show
// the entries when they differ.
bool operator==(const Anchored& a, const Anchored& b) { return a.x == b.x && a.w == b.w && a.anchor == b.anchor; }
void PrintTo(const Anchored& a, std::ostream* os) { *os << "{x " << a.x << ", w " << a.w << ", anchor " << a.anchor << "}"; }

// Each case writes a table, runs the pre-pass and compares the kept entries in drawing order. A
// 16-wide box at 90 has its centre at 98, in the left third; joined with the one at 126 the group
// spans 90 to 142, its centre is 116 and both move with the middle.
TEST_F(WsDrawing, PrepassAnchorsTheTopmostSlotByThirdsAndGroups) {
    struct Case {
        const char* what;
        std::vector<Node> table;
        std::vector<Anchored> expected;
        bool gte_game_mode = false;
    };
    std::vector<Node> dense_table = {kSlot, {}};
    // Each sprite has its own palette and the rows alternate between y 8 and y 108, so no two can
    // form a group. The common centre anchor can then come only from the number of entries.
    for (int i = 0; i < 32; ++i) dense_table[1].push_back(sprite16(8 + 9 * i, 8 + (i % 2) * 100, kClutA + uint32_t(i)));
    std::vector<Anchored> dense_centred, dense_by_position;
    for (int i = 0; i < 32; ++i) {
        const int x = 8 + 9 * i;
        dense_centred.push_back({x, 16, 160});
        // The expected anchor is taken from the rule function itself, so this table checks which
        // rule is chosen and not where the thirds lie.
        dense_by_position.push_back({x, 16, ws_ui_anchor_for_bounds(x, 16, 320)});
    }
    // Nodes are drawn in list order, so the last slot with sprites lies on top. The two spacing
    // cases bracket the grouping distance: 126 - 106 = 20 pixels joins, 136 - 106 = 30 does not.
    const std::vector<Case> cases = {
        {"left, centre and right thirds",
         {kSlot, {sprite(10, 8, 16, 16), sprite(150, 8, 20, 16, kClutB), sprite(290, 8, 16, 16, 0x7C00)}},
         {{10, 16, 0}, {150, 20, 160}, {290, 16, 320}}},
        {"same palette 20 pixels apart: one group, centred",
         {kSlot, {sprite(90, 8, 16, 16), sprite(126, 8, 16, 16)}},
         {{90, 16, 160}, {126, 16, 160}}},
        {"30 pixels apart: each by its own position", {kSlot, {sprite(90, 8, 16, 16), sprite(136, 8, 16, 16)}},
         {{90, 16, 0}, {136, 16, 160}}},
        {"another palette does not join", {kSlot, {sprite(90, 8, 16, 16), sprite(126, 8, 16, 16, kClutB)}},
         {{90, 16, 0}, {126, 16, 160}}},
        {"another 24-line band does not join", {kSlot, {sprite(90, 8, 16, 16), sprite(126, 60, 16, 16)}},
         {{90, 16, 0}, {126, 16, 160}}},
        {"only the topmost slot counts", {kSlot, {sprite(10, 8, 16, 16)}, kSlot, {sprite(290, 8, 16, 16)}},
         {{290, 16, 320}}},
        {"nodes before the first slot are skipped", {{sprite(10, 8, 16, 16)}, kSlot, {sprite(290, 8, 16, 16)}},
         {{290, 16, 320}}},
        {"full-screen and big textured boxes are skipped",
         {kSlot, {sprite(0, 0, 320, 240), sprite(50, 50, 200, 100), sprite(10, 8, 16, 16)}},
         {{10, 16, 0}}},
        {"untextured and 1x1 shapes are skipped", {kSlot, {plain_rect(10, 8, 16, 16), {0x6C808080, xy(300, 8), 0}}},
         {}},
        {"an axis-aligned textured quad counts by its box", {kSlot, {textured_quad(280, 200, 310, 220)}},
         {{280, 30, 320}}},
        {"a CPU-to-VRAM upload abandons the rest of its node",
         {kSlot, {sprite(10, 8, 16, 16), upload(), sprite(290, 8, 16, 16)}},
         {{10, 16, 0}}},
        {"32 entries: every one centred", dense_table, dense_centred},
        {"... unless GTE game mode is on", dense_table, dense_by_position, true},
    };
    squash_16_9();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set for each case, including the ones that want it off, so the final case's setting
        // cannot reach another one.
        gpu_ws_set_gte_game_mode(c.gte_game_mode);
        // Overwrites the previous case's table at the same address. Leftover words beyond the new
        // end are not reached, because the list stops at its end marker.
        write_ordering_table(c.table);
        gpu_ws_prepass_linked_list(kOt);
        EXPECT_EQ(prepass_result(), c.expected);
        int slots = 0;
        // Counts the empty nodes. The rank is the zero-based number of the slot the entries came
        // from: with two slots, sprites after the second one give rank 1.
        for (const Node& n : c.table) slots += n.empty();
        if (!c.expected.empty()) {
            EXPECT_EQ(ws_ui_prepass_rank(), slots - 1);
        }
    }
}

// One table that yields a single entry is offered under five settings. The first row meets all the
// conditions and each later row changes one of them, so a count of 0 points to that condition.
TEST_F(WsDrawing, PrepassRunsOnlyWhileSquashingAndWithAnEnd) {
    write_ordering_table({kSlot, {sprite(10, 8, 16, 16)}});
    struct Case {
        const char* what;
        int mode, num, den, full_2d, auto_ui;
        int32_t entries;
    } const cases[] = {
        {"squashing", 1, 16, 9, 1, 1, 1},
        {"automatic UI squash off", 1, 16, 9, 1, 0, 0},
        {"4:3 ratio", 1, 4, 3, 1, 1, 0},
        {"a native 4:3 frame", 1, 16, 9, 0, 1, 0},
        {"native-wide mode", 2, 16, 9, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        gpu_ws_set_full_2d(c.full_2d);
        gpu_ws_set_auto_ui_squash(c.auto_ui);
        gpu_ws_prepass_linked_list(kOt);
        EXPECT_EQ(ws_ui_prepass_count(), c.entries);
    }
    // A list that loops forever never reaches its end: nothing is kept.
    squash_16_9();
    // Rewrites the header of the sprite's node, still in memory from the start of the test: the
    // same four command words, but the link now leads back to the first node. The walk must give
    // up by itself and discard the entry it met.
    psx_write_word(kOt + kNodeStride, (4u << 24) | (kOt & 0xFFFFFF));
    gpu_ws_prepass_linked_list(kOt);
    EXPECT_EQ(ws_ui_prepass_count(), 0);
}

// Through the DMA controller: the walk runs the pre-pass, then draws; a pre-pass entry's command is
// squashed about its anchor, the same words sent through the CPU port are not.
TEST_F(WsDrawing, LinkedListDrawsPrepassEntriesSquashed) {
    squash_16_9();
    dma_init();
    // Opens the whole of video memory for drawing, so that clipping cannot drop the rectangle.
    draw_area(0, 0, 1023, 511);
    // The closing slot is empty. The sprite is still found, because the topmost slot that has
    // entries is the one that counts.
    write_ordering_table({kSlot, {sprite(290, 8, 16, 16)}, kSlot});
    // Sets the enable bit of all seven DMA channels; the GPU's is channel 2.
    dma_write(0x1F8010F0, 0x0FEDCBA9);
    dma_write(0x1F8010A0, kOt);
    dma_write(0x1F8010A4, 0);
    // Starts channel 2 in linked-list mode, from memory to the GPU. The start address has to be in
    // place before this write, since the transfer it triggers reads it.
    dma_write(0x1F8010A8, 0x01000401);
    std::vector<std::string> rects;
    for (const auto& call : recording_backend_calls_named("draw_textured_rect_scaled")) rects.push_back(call.text());
    // 320 + (290 - 320) * 3/4 = 297.5 -> 297 (half away from zero), width 16 * 3/4 = 12.
    ASSERT_EQ(rects.size(), 1u);
    // Cuts the text at its second comma, which leaves the call's name, x and y for the comparison.
    EXPECT_EQ(rects[0].substr(0, rects[0].find(',', rects[0].find(',') + 1)), "draw_textured_rect_scaled(297,8");
    uint64_t candidates, transforms;
    int32_t dense, rank;
    ws_auto_ui_debug(&dense, &rank, &candidates, &transforms);
    EXPECT_EQ(transforms, 1u);

    recording_backend_clear();
    // Words from the port carry no memory address, so they cannot match the pre-pass entry even
    // though their contents are the same.
    gpu_set_gp0_source(GPU_GP0_PORT);
    for (uint32_t w : sprite(290, 8, 16, 16)) gpu_write_gp0(w);
    EXPECT_EQ(recording_backend_calls_named("draw_textured_rect_scaled").size(), 0u) << "the CPU port is never squashed";
    EXPECT_EQ(recording_backend_calls_named("draw_textured_rect").size(), 1u);
}

TEST_F(WsDrawing, SpriteTagsAnchorTheirPacketsForTwoFrames) {
    constexpr uint32_t kAnchorAddr = 0x80080000;
    // The anchor is the low half of the word, 200. The upper half holds other bits to show that
    // they are ignored.
    psx_write_word(kAnchorAddr, 0x12340000u | 200);
    gpu_ws_configure(16, 9, int32_t(kAnchorAddr), 0, 1);
    gpu_ws_set_full_2d(1);
    GuestCpuContext ctx{};
    ctx.read_word = [](uint32_t a) { return psx_read_word(a); };
    auto tag = [&](uint32_t packet) {
        // Register 4 is a0, the first argument register, and carries the packet's address to the
        // tag function.
        ctx.gpr[4] = packet;
        psx_ws_sprite_tag(&ctx);
    };
    auto anchor_of = [](uint32_t command_address) {
        gpu_set_gp0_source(command_address);
        // A tag lookup uses the source of the latest command, so one has to be sent first. This
        // one sets the draw mode and draws nothing.
        gpu_write_gp0(0xE1000000);  // any command latches its source
        int anchor = -1;
        return ws_tagged_anchor(&anchor) ? anchor : -1;
    };
    // Nine packets with one home slot: the ninth, within three frames, takes the home slot.
    constexpr uint32_t kPacket = 0x80120000, kSameHome = 0x4000;
    // All nine are tagged in frame 1000, so none is old enough to give up its place. The ninth
    // therefore displaces the first packet, which sits in the home slot, and the second stays.
    for (uint32_t i = 0; i < 9; ++i) tag(kPacket + i * kSameHome);
    EXPECT_EQ(ws_last_tag_stamp, 1000u);
    EXPECT_EQ(anchor_of(kPacket + 4), -1) << "replaced";
    // A tag names the packet's header word, while the GPU sees the command 4 bytes later, so the
    // lookup has to accept both addresses.
    EXPECT_EQ(anchor_of(kPacket + kSameHome + 4), 200) << "the command after the tagged header";
    EXPECT_EQ(anchor_of(kPacket + 8 * kSameHome + 4), 200);
    EXPECT_EQ(anchor_of(kPacket + 8 * kSameHome), 200) << "the command word itself tagged";
    EXPECT_EQ(anchor_of(GPU_GP0_PORT), -1) << "no source address";
    s_frame_count = 1002;
    EXPECT_EQ(anchor_of(kPacket + kSameHome + 4), 200) << "two frames old";
    s_frame_count = 1003;
    EXPECT_EQ(anchor_of(kPacket + kSameHome + 4), -1) << "three frames old";
    gpu_ws_configure(16, 9, 0, 0, 1);
    // The frame is still 1003, so a stored tag would be fresh and the -1 below cannot come from
    // its age.
    tag(kPacket + 0x100);
    s_frame_count = 1003;
    EXPECT_EQ(anchor_of(kPacket + 0x104), -1) << "tagging is off without an anchor address";
}

// Moving the draw area picks the render target. Over a displayed framebuffer the bounds grow by 53
// on both sides, 320 to 639 becoming 267 to 692; elsewhere they stay as sent.
TEST_F(WsDrawing, NativeWideTargetFollowsTheDrawArea) {
    native_wide_16_9();
    gpu_write_gp1(0x05000000 | 0);                 // display at x 0, then 320: both listed
    gpu_write_gp1(0x05000000 | 320);
    ASSERT_EQ(ws_nw_offset(), 53);
    struct Case {
        const char* what;
        int left, right;
        std::vector<std::string> calls;
        int bound_left, bound_right;
    } const cases[] = {
        {"the displayed framebuffer", 320, 639, {"wide_configure(426,53)", "wide_set_target(320)"}, 267, 692},
        {"the other framebuffer", 0, 319, {"wide_configure(426,53)", "wide_set_target(0)"}, -53, 372},
        {"an off-screen buffer is not wide", 640, 959, {"wide_configure(426,53)", "wide_disable_target()"}, 640, 959},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recording_backend_clear();
        draw_area(c.left, 0, c.right, 239);
        std::vector<std::string> texts;
        for (const auto& t : recording_backend_texts())
            if (t.rfind("wide_", 0) == 0) texts.push_back(t);
        ASSERT_GE(texts.size(), 2u);
        // The two corner commands may each cause wide calls, the first with a half-updated area.
        // The last two calls show the state once both corners are in.
        EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()), c.calls);
        int left, right;
        draw_area_host_x_bounds(&left, &right);
        EXPECT_EQ(left, c.bound_left);
        EXPECT_EQ(right, c.bound_right);
    }
    // A native 4:3 frame is never wide.
    gpu_ws_set_full_2d(0);
    recording_backend_clear();
    draw_area(0, 0, 319, 239);
    EXPECT_EQ(last_wide_call(), "wide_disable_target()");
    int left, right;
    draw_area_host_x_bounds(&left, &right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 319);
}

// Checks three ways to fill the side areas: moving HUD elements outwards, growing full-screen
// rectangles and stretching backdrop quads.
TEST_F(WsDrawing, HudCornersFullScreenRectanglesAndBackdropQuads) {
    native_wide_16_9();
    gpu_write_gp1(0x05000000);
    draw_area(0, 0, 319, 239);
    struct HudCase {
        const char* what;
        int x, w, corners;
        int shift;
    } const hud[] = {
        {"left third moves to the left corner", 4, 40, 1, -53},
        {"centre stays", 140, 40, 1, 0},
        {"right third moves to the right corner", 280, 40, 1, 53},
        {"without HUD corners nothing moves", 4, 40, 0, 0},
    };
    for (const HudCase& c : hud) {
        SCOPED_TRACE(c.what);
        gpu_ws_set_nw_hud_corners(c.corners);
        EXPECT_EQ(ws_nw_hud_shift(c.x, c.w), c.shift);
    }
    gpu_ws_set_nw_hud_corners(1);
    recording_backend_clear();
    for (uint32_t w : plain_rect(4, 100, 40, 10)) gpu_write_gp0(w);
    // This rectangle covers the display, so it grows to x -53 and width 426 instead of being moved
    // like the HUD element, although HUD corners are on. White, 0xFFFFFF, is 32767 in 15 bits.
    for (uint32_t w : plain_rect(0, 0, 320, 240)) gpu_write_gp0(w);
    const auto rects = recording_backend_calls_named("draw_flat_rect");
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].text(), "draw_flat_rect(-49,100,40,10,32767)") << "a HUD element pinned left";
    EXPECT_EQ(rects[1].text(), "draw_flat_rect(-53,0,426,240,32767)") << "a full-screen rectangle over both sides";

    // Backdrop quads stretch about the centre by (320 + 2 x 53) / 320, only when tall enough.
    gpu_ws_set_nw_hud_corners(0);
    gpu_ws_set_nw_backdrop(1);
    struct QuadCase {
        const char* what;
        std::vector<int> xs, ys, want;
    } const quads[] = {
        {"a full backdrop", {0, 320, 0, 320}, {10, 10, 230, 230}, {-53, 373, -53, 373}},
        {"only 50 high", {0, 320, 0, 320}, {10, 10, 60, 60}, {0, 320, 0, 320}},
        {"not reaching the right side", {0, 280, 0, 280}, {10, 10, 230, 230}, {0, 280, 0, 280}},
    };
    for (const QuadCase& c : quads) {
        SCOPED_TRACE(c.what);
        int xs[4] = {c.xs[0], c.xs[1], c.xs[2], c.xs[3]};
        const int ys[4] = {c.ys[0], c.ys[1], c.ys[2], c.ys[3]};
        // The function rewrites the x values in place and reads y only for the height. For the
        // full backdrop, 160 - 160 x 426 / 320 = -53 on the left and 160 + 213 = 373 on the right.
        ws_nw_backdrop_stretch_quad(xs, ys);
        EXPECT_EQ(std::vector<int>(xs, xs + 4), c.want);
    }
}

// The phase gate treats primitives as backdrop until the frame's first Gouraud polygon, which
// itself already counts as outside. The second half checks the ring log and its JSON text.
TEST_F(WsDrawing, BackdropGateAndRing) {
    native_wide_16_9();
    gpu_ws_set_nw_phase_backdrop(1);
    gp0({0x20FFFFFF, xy(0, 0), xy(10, 0), xy(0, 10)});
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "before the frame's first Gouraud polygon";
    gp0({0x30FFFFFF, xy(0, 0), 0xFF, xy(10, 0), 0xFF, xy(0, 10)});
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0) << "after it";
    s_frame_count = 1001;
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "a new frame, a new phase";

    // 600 notes go into a ring of 512, so the oldest 88 are overwritten while the sequence number
    // goes on counting. 70000 does not fit in 16 bits and is kept as 70000 - 65536 = 4464.
    for (uint32_t i = 0; i < 600; ++i) psx_ws_backdrop_ring_note(0x80010000 + i, 1, 40, -5, 70000, 3, 4, 5, 6, 7);
    std::vector<char> buf(1 << 20);
    const int n = psx_ws_backdrop_ring_json(buf.data(), int(buf.size()));
    const std::string json(buf.data(), size_t(n));
    const uint32_t seq = ws_backdrop_ring_seq();
    // The text starts at the "seq" key with no opening brace, so it is a fragment to be placed
    // inside an object.
    EXPECT_EQ(json.rfind("\"seq\":" + std::to_string(seq) + ",\"n\":512,\"ents\":[{\"f\":1001,\"pc\":\"", 0), 0u);
    EXPECT_NE(json.find("\"o\":-5,\"fin\":4464,"), std::string::npos) << "values in and out as 16-bit";
    EXPECT_EQ(json.back(), ']');
    char small[300];
    const int m = psx_ws_backdrop_ring_json(small, sizeof small);
    EXPECT_LT(m, int(sizeof small));
    EXPECT_EQ(small[m - 1], ']') << "stops early and still closes the list";
}

TEST_F(WsDrawing, SplitScreenDetectionAndTheLocalViewport) {
    // One frame: sets the draw area for the halves asked for, then ages the trace as the vertical
    // blank would.
    auto frame_drawing = [&](bool left, bool right) {
        if (left) draw_area(0, 0, 159, 239);
        if (right) draw_area(160, 0, 319, 239);
        split_trace_age_at_vblank();
    };
    split_trace_reset();
    frame_drawing(true, true);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    // The left half keeps being drawn while the right one ages. An age of 8 frames still counts as
    // split screen and the ninth frame ends it.
    for (int i = 0; i < 8; ++i) frame_drawing(true, false);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1) << "right half 8 frames old";
    frame_drawing(true, false);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0) << "9 frames";
    // Both halves are drawn again so that the viewport cases start from a split frame.
    frame_drawing(true, true);
    ASSERT_EQ(gpu_last_frame_vertical_split_screen(), 1);

    // The view is as wide as the full display would be at that aspect, around a 160-pixel half.
    // For 16:9 the side is (426 - 160) / 2 = 133, for 21:9 it is (560 - 160) / 2 = 200.
    struct Case {
        const char* what;
        int num, den, mode, configured, slot;
        std::vector<int> layout;  // active, x, half, view_w, side
    } const cases[] = {
        {"16:9, right player", 16, 9, 2, 1, 1, {1, 160, 160, 426, 133}},
        {"16:9, left player", 16, 9, 2, 1, 0, {1, 0, 160, 426, 133}},
        {"21:9", 21, 9, 2, 1, 0, {1, 0, 160, 560, 200}},
        {"4:3 never", 4, 3, 2, 1, 0, {0, 0, 0, 0, 0}},
        {"projection squash never", 16, 9, 1, 1, 0, {0, 0, 0, 0, 0}},
        {"not configured by netplay", 16, 9, 2, 0, 0, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        gpu_ws_set_netplay_local_viewport(c.configured, c.slot);
        std::vector<int> got(5, 0);
        got[0] = ws_local_viewport_layout(&got[1], &got[2], &got[3], &got[4]);
        // Output values are compared only for an active layout; whatever an inactive one leaves in
        // them is replaced by zeros.
        if (!got[0]) got = {0, 0, 0, 0, 0};
        EXPECT_EQ(got, c.layout);
        EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), c.layout[3]);
        EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), c.layout[1]);
        if (c.layout[0]) {
            EXPECT_EQ(ws_disp_w(), 160) << "the model works on the local half";
        }
    }
    // The right player's half is its wide target; the left half is not.
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    // The last case switched the viewport off, so it is configured again for the right player.
    gpu_ws_set_netplay_local_viewport(1, 1);
    recording_backend_clear();
    draw_area(160, 0, 319, 239);
    EXPECT_EQ(last_wide_call(), "wide_set_target(160)");
    draw_area(0, 0, 159, 239);
    EXPECT_EQ(last_wide_call(), "wide_disable_target()");
}

}  // namespace

namespace {

// The function returns the squashed width and moves x in place; 0 means the sprite is drawn as it
// is. At x 150 the offset from 160 is -10 x 3/4 = -7.5, rounded to -8, which gives 152.
TEST_F(WsDrawing, FixedSizeSpritesPivotOnTagsEntriesOrTheirThird) {
    gpu_ws_configure(16, 9, 0, 1, 1);  // HUD sprites squashed
    gpu_ws_set_full_2d(1);
    struct Case {
        const char* what;
        int x, size;
        int want_x, want_w;
    } const cases[] = {
        {"left third: about 0", 40, 16, 30, 12},
        {"centre: about 160, -7.5 away from zero", 150, 16, 152, 12},
        {"right third: about 320", 300, 16, 305, 12},
        {"an 8 x 8 sprite", 300, 8, 305, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int x = c.x;
        EXPECT_EQ(ws_sprt_fixed_transform(&x, 100, c.size), c.want_w);
        EXPECT_EQ(x, c.want_x);
        EXPECT_EQ(ws_hud_pivot(c.x, c.size), c.x < 100 ? 0 : c.x < 200 ? 160 : 320);
    }
    // HUD sprites are switched off here. With no tag and no pre-pass entry either, nothing
    // supplies a pivot.
    gpu_ws_configure(16, 9, 0, 0, 1);
    int x = 40;
    EXPECT_EQ(ws_sprt_fixed_transform(&x, 100, 16), 0) << "without HUD sprites and no tag or entry: left alone";
    EXPECT_EQ(x, 40);
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(16, 9, 0, 1, 1);
    EXPECT_EQ(ws_sprt_fixed_transform(&x, 100, 16), 0) << "a native 4:3 frame";
}

TEST_F(WsDrawing, CensusRecordsEveryDrawingCommand) {
    draw_area(0, 0, 1023, 511);
    // The two halfwords in the scratchpad are what the census reports as the camera's x and y. The
    // negative one shows that they are read as signed.
    psx_write_half(0x1F800176, 12);
    psx_write_half(0x1F800186, uint16_t(-3));
    // The census lives for the process: this run's frames lie after those of any earlier run.
    const uint64_t seq = gpu_ws_census_seq();
    // A run adds two records and uses two frame numbers. Each run therefore starts 4 frames after
    // the one before it, and the dump by frame range finds this run's rows alone.
    const uint32_t first = 5000 + 2 * uint32_t(seq), second = first + 1;
    s_frame_count = first;
    gp0({0x20FFFFFF, xy(5, 6), xy(20, 6), xy(5, 30)});
    s_frame_count = second;
    gpu_set_gp0_source(0x80100010);
    gp0({0x7C808080, xy(-7, 9), 0});
    gp0({0xE1000000});  // not a drawing command
    EXPECT_EQ(gpu_ws_census_seq() - seq, 2u);

    TempDir dir;
    const std::string path = (dir.path() / "census.csv").string();
    EXPECT_EQ(gpu_ws_census_dump(first, second, path.c_str()), 2);
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The triangle came without a memory address and shows 0xFFFFFFFF. Its x and y are the first
    // vertex and its range spans all three; the fixed-size sprite's range is just its left edge.
    EXPECT_EQ(lines, (std::vector<std::string>{"frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged",
                                               std::to_string(first) + ",0xFFFFFFFF,12,-3,5,6,5,20,0,0x20,0",
                                               std::to_string(second) + ",0x80100010,12,-3,-7,9,-7,-7,0,0x7C,0"}));
    // Both ends of the frame range are inclusive and the result is the number of rows. A file that
    // cannot be created, here because its directory does not exist, gives -1.
    EXPECT_EQ(gpu_ws_census_dump(second, second, path.c_str()), 1);
    EXPECT_EQ(gpu_ws_census_dump(first, second, (dir.path() / "missing" / "c.csv").string().c_str()), -1);

    gpu_ws_census_set(0);
    gp0({0x20FFFFFF, xy(5, 6), xy(20, 6), xy(5, 30)});
    EXPECT_EQ(gpu_ws_census_seq() - seq, 2u) << "off";
    // The census outlives this test, so it has to be switched on again.
    gpu_ws_census_set(1);
}

}  // namespace

namespace {

// The debug gate selects primitives for inspection by source range, palette, page or tag.
TEST_F(WsDrawing, BackdropDebugGateModes) {
    native_wide_16_9();
    draw_area(0, 0, 1023, 511);
    // The palette, 0x1234, sits in the upper half of the first texture word and the texture page,
    // 0x0045, in that of the second. Modes 2 and 3 look for these values.
    const std::vector<uint32_t> textured = {0x24808080, xy(0, 0), 0x12340000, xy(9, 0), 0x00450000, xy(0, 9), 0};
    const std::vector<uint32_t> flat = {0x20FFFFFF, xy(0, 0), xy(9, 0), xy(0, 9)};
    struct Case {
        const char* what;
        int mode;
        uint32_t lo, hi;
        uint16_t clut;
        int textured_selected, flat_selected;
    } const cases[] = {
        {"source range", 1, 0x00100000, 0x00100100, 0, 1, 0},
        {"palette", 2, 0, 0, 0x1234, 1, 0},
        {"texture page", 3, 0, 0, 0x0045, 1, 0},
        {"tagged", 4, 0, 0, 0, 0, 0},
        {"textured and untagged", 5, 0, 0, 0, 1, 0},
        {"textured", 6, 0, 0, 0, 1, 0},
        {"everything", 7, 0, 0, 0, 1, 1},
        {"untextured", 8, 0, 0, 0, 0, 1},
        {"unknown mode", 9, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_dbg_mode = c.mode;
        g_dbg_lo = c.lo;
        g_dbg_hi = c.hi;
        g_dbg_clut = c.clut;
        // Closes the count of whatever was drawn before. The second snapshot then publishes the
        // matches of these two triangles alone.
        psx_ws_dbg_gate_frame_snapshot();
        gpu_set_gp0_source(0x80100010);
        for (uint32_t w : textured) gpu_write_gp0(w);
        EXPECT_EQ(psx_ws_prim_in_backdrop(), c.textured_selected);
        gpu_set_gp0_source(0x80200010);
        for (uint32_t w : flat) gpu_write_gp0(w);
        EXPECT_EQ(psx_ws_prim_in_backdrop(), c.flat_selected);
        psx_ws_dbg_gate_frame_snapshot();
        EXPECT_EQ(g_dbg_match_n, c.textured_selected + c.flat_selected);
        EXPECT_EQ(g_dbg_match_tagged, 0);
    }
    // Both ends are there although the last mode selects neither triangle, so the source range
    // does not depend on the selection of that frame.
    EXPECT_EQ(g_bdg_src_lo, 0x80100010u);
    EXPECT_EQ(g_bdg_src_hi, 0x80200010u);
}

}  // namespace
