// The VBlank tick and the present hand-off: offline the host frame runs in the tick after IRQ0,
// in netplay presents are owed and paid at safe check points; field flips, the draw-offset
// statistics and the split-screen trace roll over at each tick.
#include <string>
#include <vector>

#include "core/memory.h"
#include "gpu/gpu_state.h"
#include "tests/gpu/gpu_test_support.h"

namespace {

// Drives the VBlank tick and the owed-present logic with a scripted environment and a host frame
// that only records that it ran. The fixture plugs both into a freshly initialised GPU and unplugs
// them afterwards. A test sets the facts, ticks or flushes, then compares the number of recorded
// frames with the pending flag. Script, record and re-entry counters are file-level state shared
// with the callbacks, so set-up resets them before each test. The later tests remove the callback
// and read status bits and per-frame statistics instead.
struct Facts {
    int netplay = 0;
    int in_exception = 0;
    int card_hold = 0;
    uint32_t resume_pc = 0, check_pc = 0, sticky_pc = 0;
};
Facts g_facts;

// Each entry reads g_facts when it is called, so a test can tick under one set of facts and flush
// under another without installing anything again.
const GpuPresentFacts kScripted = {
    [] { return g_facts.netplay; },       [] { return g_facts.in_exception; }, [] { return g_facts.card_hold; },
    [] { return g_facts.resume_pc; },     [] { return g_facts.check_pc; },     [] { return g_facts.sticky_pc; },
};

std::vector<uint32_t> g_frames;  // I_STAT seen by each host frame
// Stays set across host frames, so a second frame in the same flush tries to re-enter as well.
int g_nested_flushes;
int g_ticks_inside_frame;

// Records I_STAT first, then re-enters the module as a rollback would. The tick count is zeroed at
// the end: otherwise the frame that pays for the inner ticks would tick again and owe yet another
// one.
void host_frame(void) {
    g_frames.push_back(g_i_stat);
    for (int i = 0; i < g_nested_flushes; ++i) gpu_vblank_flush_present();
    for (int i = 0; i < g_ticks_inside_frame; ++i) gpu_vblank_tick();
    g_ticks_inside_frame = 0;
}

class VBlank : public GpuTest {
protected:
    // The base set-up runs first because it initialises the GPU. I_STAT is zeroed so that a set
    // bit 0 comes from the test's own tick, and the deferred present is cleared so that none is
    // inherited from an earlier test.
    void SetUp() override {
        GpuTest::SetUp();
        g_facts = Facts{};
        g_frames.clear();
        g_nested_flushes = 0;
        g_ticks_inside_frame = 0;
        g_i_stat = 0;
        gpu_vblank_set_present_facts(&kScripted);
        gpu_vblank_clear_deferred_present();
        gpu_set_vblank_callback(host_frame);
    }
    // Detaches the callback and the facts before the base tear-down, so that later tests in the
    // same binary do not reach into this file's globals.
    void TearDown() override {
        gpu_set_vblank_callback(nullptr);
        gpu_vblank_clear_deferred_present();
        gpu_vblank_set_present_facts(nullptr);
        GpuTest::TearDown();
    }
};

TEST_F(VBlank, OfflineTheHostFrameRunsOnceAfterIrq0) {
    gpu_vblank_tick();
    ASSERT_EQ(g_frames.size(), 1u);
    // The value was captured inside the callback, so this checks the order: a host frame run
    // before the request would have stored bit 0 as 0.
    EXPECT_EQ(g_frames[0] & 1u, 1u) << "IRQ0 was requested before the host frame";
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    gpu_vblank_flush_present();
    EXPECT_EQ(g_frames.size(), 1u) << "nothing owed offline";
    gpu_vblank_tick();
    EXPECT_EQ(g_frames.size(), 2u);
}

// Netplay is on, yet nothing is owed: without a callback there is no host frame to run later.
TEST_F(VBlank, WithoutACallbackTheTickOnlyRequestsIrq0) {
    gpu_set_vblank_callback(nullptr);
    g_facts.netplay = 1;
    gpu_vblank_tick();
    EXPECT_EQ(g_i_stat & 1u, 1u);
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
}

TEST_F(VBlank, InNetplayThreeTicksOweOnePresent) {
    g_facts.netplay = 1;
    for (int i = 0; i < 3; ++i) gpu_vblank_tick();
    EXPECT_TRUE(g_frames.empty());
    // Pending is a flag and not a count, so three ticks still lead to a single host frame.
    EXPECT_EQ(gpu_vblank_present_pending(), 1);
    gpu_vblank_flush_present();
    EXPECT_EQ(g_frames.size(), 1u);
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
}

TEST_F(VBlank, FlushWaitsForASafeMoment) {
    const struct {
        const char* what;
        Facts facts;
        bool presents;
    } cases[] = {
        {"netplay, nothing known", {1, 0, 0, 0, 0, 0}, true},
        {"inside an exception handler", {1, 1, 0, 0, 0, 0}, false},
        {"card exchange in netplay", {1, 0, 1, 0, 0, 0}, false},
        {"resume PC forbidden", {1, 0, 0, 0x8006CD54, 0, 0}, false},
        {"last check PC forbidden, sticky elsewhere", {1, 0, 0, 0, 0x800768C8, 0x80010000}, false},
        {"sticky PC forbidden", {1, 0, 0, 0, 0, 0x800768C8}, false},
        {"resume PC decides before the check PC", {1, 0, 0, 0x80010000, 0x800768C8, 0}, true},
    };
    // Rows list netplay, exception, card hold, then resume, check and sticky PC. A PC of 0 counts
    // as unknown and the next one is consulted: with resume 0 the forbidden check PC refuses,
    // while a resume PC of 0x80010000 permits the flush despite the same check PC.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_frames.clear();
        gpu_vblank_clear_deferred_present();
        // Ticks with plain netplay facts so that each row starts with one present owed. The row's
        // own facts apply to the flush alone.
        g_facts = Facts{1, 0, 0, 0, 0, 0};
        gpu_vblank_tick();
        g_facts = c.facts;
        gpu_vblank_flush_present();
        EXPECT_EQ(g_frames.size(), c.presents ? 1u : 0u);
        EXPECT_EQ(gpu_vblank_present_pending(), c.presents ? 0 : 1) << "a refused flush keeps the present owed";
    }
}

TEST_F(VBlank, OfflineTheCardHoldAndPcsDoNotMatter) {
    // Armed by hand, because an offline tick runs the host frame itself and leaves nothing to
    // flush.
    gpu_vblank_arm_deferred_present();
    g_facts = Facts{0, 0, 1, 0x8006CD54, 0, 0};
    gpu_vblank_flush_present();
    EXPECT_EQ(g_frames.size(), 1u);
}

TEST_F(VBlank, NestedFlushReturnsAndTicksInsideTheFrameArePaid) {
    g_facts.netplay = 1;
    gpu_vblank_tick();
    g_nested_flushes = 1;
    g_ticks_inside_frame = 2;  // a rollback resimulates two frames inside the host frame
    // The first frame's nested flush returns without a frame, then its two ticks owe one present
    // together. The outer flush pays that with a second frame, which does not tick.
    gpu_vblank_flush_present();
    EXPECT_EQ(g_frames.size(), 2u) << "one owed present, then the one the inner ticks owed";
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
}

TEST_F(VBlank, GuardReleaseAndClear) {
    g_facts.netplay = 1;
    gpu_vblank_arm_deferred_present();
    gpu_vblank_arm_deferred_present();
    EXPECT_EQ(gpu_vblank_present_pending(), 1);
    gpu_set_vblank_callback(nullptr);
    gpu_vblank_flush_present();
    EXPECT_EQ(gpu_vblank_present_pending(), 0) << "no callback: owed presents are forgotten";
    gpu_set_vblank_callback(host_frame);
    gpu_vblank_arm_deferred_present();
    gpu_vblank_clear_deferred_present();
    gpu_vblank_flush_present();
    EXPECT_TRUE(g_frames.empty());
    // Releasing the guard while no flush is running must leave the next armed present payable.
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_arm_deferred_present();
    gpu_vblank_flush_present();
    EXPECT_EQ(g_frames.size(), 1u);
}

TEST_F(VBlank, FieldBitsAlternate) {
    gpu_set_vblank_callback(nullptr);
    gpu_write_gp1(0x08000020);  // interlaced
    uint32_t previous = gpu_read_gpustat();
    for (int i = 0; i < 4; ++i) {
        gpu_vblank_tick();
        const uint32_t stat = gpu_read_gpustat();
        EXPECT_NE(stat >> 31, previous >> 31) << "the line/field bit flips every frame";
        // If bit 31 was 0 before the tick, it reads 1 afterwards and bit 13 reads 0.
        EXPECT_EQ((stat >> 13) & 1, previous >> 31) << "the field is the bit before the flip";
        previous = stat;
    }
    gpu_write_gp1(0x08000000);
    EXPECT_EQ((gpu_read_gpustat() >> 13) & 1, 1u) << "bit 13 reads 1 without interlace";
    gpu_write_gp1(0x08000020);
    EXPECT_EQ((gpu_read_gpustat() >> 13) & 1, 0u) << "interlace off cleared the field";
}

TEST_F(VBlank, DrawOffsetStatisticsRollOverAtEachFrameThatHadAny) {
    gpu_set_vblank_callback(nullptr);
    gpu_vblank_tick();  // the figures are per frame and outlive a GPU reset: start at a frame's start
    // The Y offset is an 11-bit signed field starting at bit 11: 0x7F6 is 2038 - 2048 = -10. The
    // three writes are therefore 20, -10 and 5.
    gp0({0xE5000000 | 20u << 11, 0xE5000000 | 0x7F6u << 11, 0xE5000000 | 5u << 11});
    EXPECT_EQ(g_doff_cnt_this, 3);
    gpu_vblank_tick();
    EXPECT_EQ(g_doff_cnt_last, 3);
    EXPECT_EQ(g_doff_min_last, -10);
    EXPECT_EQ(g_doff_max_last, 20);
    EXPECT_EQ(g_doff_cnt_this, 0);
    gpu_vblank_tick();
    EXPECT_EQ(g_doff_cnt_last, 3) << "a frame without E5 keeps the last figures";
}

// Display 320 x 240 at x 0, drawing the left half (0..159) and/or the right half (160..319).
void draw_halves(bool left, bool right) {
    // Setting the drawing area is enough to count as drawing a half; no primitive is sent. X sits
    // in the low ten bits, Y from bit 10.
    if (left) GpuTest::gp0({0xE3000000, 0xE4000000 | 239u << 10 | 159});
    if (right) GpuTest::gp0({0xE3000000 | 160, 0xE4000000 | 239u << 10 | 319});
    gpu_vblank_tick();
}

TEST_F(VBlank, SplitScreenNeedsBothHalvesWithinEightFrames) {
    gpu_set_vblank_callback(nullptr);
    gpu_write_gp1(0x03000000);
    // The range 0x260 to 0xC60 is 2560 video clocks, which is 320 pixels at 8 clocks each.
    gpu_write_gp1(0x06000000 | 0xC60u << 12 | 0x260);
    gpu_write_gp1(0x08000001);
    draw_halves(true, true);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    // The right half ages by one per frame that leaves it out: 8 still counts as split, the ninth
    // such frame ends it.
    for (int i = 0; i < 8; ++i) draw_halves(true, false);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1) << "right age 8";
    draw_halves(true, false);
    int active, left_age, right_age;
    gpu_vertical_split_debug(&active, &left_age, &right_age);
    EXPECT_EQ((std::vector<int>{active, left_age, right_age}), (std::vector<int>{0, 0, 9}));
    draw_halves(true, true);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    gpu_write_gp1(0x08000000);  // 256 wide: drawing its left half forgets the old halves
    gp0({0xE3000000, 0xE4000000 | 239u << 10 | 127});
    gpu_vblank_tick();
    gpu_vertical_split_debug(&active, &left_age, &right_age);
    // The right half was drawn one frame earlier, so ageing alone would give 1. The 255 shows that
    // the width change dropped it.
    EXPECT_EQ((std::vector<int>{active, left_age, right_age}), (std::vector<int>{0, 0, 255}));
}

}  // namespace
