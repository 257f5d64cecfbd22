// Native-wide background refill: the streaming hooks while widened and not, the refill of a
// synthetic tile map into the ring (checked against the map cell by cell), the clear of columns
// left of 0, once-per-frame refills, the validator, and the intro ordering-table hints.
#include "gpu/ws_bg2d.h"

#include <cstring>

#include "base/frame_count.h"
#include "core/memory.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/widescreen.h"
#include "gpu/ws_config.h"
#include "gpu/ws_intro_hints.h"
#include "tests/gpu/gpu_test_support.h"

namespace {

// A one-layer map of 4 blocks by 2 block rows in test RAM.
constexpr uint32_t kLayer = 0x80100000, kRing = 0x80101000, kMapSize = 0x80103000, kStride = 0x80103010;
constexpr uint32_t kMap = 0x80104000, kTiles = 0x80110000;
constexpr uint32_t kRingCols = 64, kMapW = 4;

// Block b's tile entry at row t, column n.
uint16_t entry(uint32_t b, uint32_t t, uint32_t n) { return uint16_t(b << 8 | t << 4 | n); }
uint32_t ring_cell(uint32_t row, uint32_t col) { return kRing + row * kRingCols * 2 + col * 2; }

class WsBg2d : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        ws_test_reset();
        gpu_write_gp1(0x06000000 | (0xC60u << 12) | 0x260u);  // a 320-wide display
        gpu_write_gp1(0x08000001);
        s_frame_count = 1000;
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);  // every frame gameplay: native-wide, S = 53, k = 4
        gpu_ws_bg2d_configure(kLayer, kRing, kMapSize, kStride, kRingCols, 1, 84, 1000);
        psx_write_byte(kMapSize, kMapW);
        psx_write_half(kStride, 0x100);
        psx_write_word(0x1F800004, kMap);
        psx_write_word(0x1F800008, kTiles);
        for (uint32_t br = 0; br < 2; br++)
            for (uint32_t bc = 0; bc < kMapW; bc++) psx_write_byte(kMap + br * kMapW + bc, uint8_t(1 + br * kMapW + bc));
        for (uint32_t b = 0; b < 9; b++)
            for (uint32_t t = 0; t < 16; t++)
                for (uint32_t n = 0; n < 16; n++) psx_write_half(kTiles + b * 512 + t * 32 + n * 2, entry(b, t, n));
        layer(300, 40, 0, 3);
        g_qrvd_refill_frame = -1;
        g_qrvd_freshfix = 1;
    }
    void TearDown() override {
        ws_test_reset();
        s_frame_count = 0;
        GpuTest::TearDown();
    }
    static void layer(int16_t sx, int16_t sy, uint8_t first, uint8_t last) {
        psx_write_half(kLayer + 10, uint16_t(sx));
        psx_write_half(kLayer + 14, uint16_t(sy));
        psx_write_byte(kLayer + 77, first);
        psx_write_byte(kLayer + 78, last);
        psx_write_byte(kLayer + 82, 0x80);  // no parent
    }
    static void fill_ring(uint16_t v) {
        for (uint32_t r = 0; r < 32; r++)
            for (uint32_t c = 0; c < kRingCols; c++) psx_write_half(ring_cell(r, c), v);
    }
};

TEST_F(WsBg2d, HooksWidenOnlyNativeWideFrames) {
    EXPECT_EQ(psx_ws_bg2d_startx(100), 36);
    EXPECT_EQ(psx_ws_qrvd_bg_stream_left(100), 36);
    EXPECT_EQ(psx_ws_bg2d_stream_right(100), 164);
    EXPECT_EQ(psx_ws_qrvd_bg_cols(21), 29);
    EXPECT_EQ(g_bg2d_native_cols, 21u);
    EXPECT_EQ(psx_ws_qrvd_bg_startcol(2), 62);  // (2 - 4) & 63
    EXPECT_EQ(psx_ws_bg2d_startcol(2, 15), 14);
    EXPECT_EQ(psx_ws_bg2d_undercap(999, 500), 1);
    EXPECT_EQ(psx_ws_qrvd_bg_undercap(1000), 0);
    EXPECT_EQ(psx_ws_qrvd_bg_bufbase(1234), 1234);

    gpu_write_gp1(0x08000003);  // a 512-wide display: nothing is widened
    EXPECT_EQ(psx_ws_bg2d_startx(100), 100);
    EXPECT_EQ(psx_ws_qrvd_bg_cols(21), 21);
    EXPECT_EQ(psx_ws_qrvd_bg_startcol(2), 2);
    EXPECT_EQ(psx_ws_bg2d_undercap(600, 500), 0);
    gpu_write_gp1(0x08000001);
    gpu_ws_configure(16, 9, 0, 0, 1);  // projection squash: not native-wide
    EXPECT_EQ(psx_ws_bg2d_stream_right(100), 100);
}

TEST_F(WsBg2d, RefillWritesTheMapsTilesIntoTheOutsideColumns) {
    fill_ring(0xFFFF);
    g_bg2d_native_cols = 21;
    psx_ws_qrvd_bg_refill_all();
    EXPECT_EQ(gpu_ws_qrvd_refill_cols(), 29u);
    // sy 40: 18 rows from ring row 1 (tile row 1 of block row 0), crossing into block row 1.
    for (int j = -4; j < 25; j++) {
        const uint32_t x = uint32_t(300 + 16 * j), col = (x >> 4) & 63, u = x >> 8, tc = (x >> 4) & 15;
        for (uint32_t n = 0; n < 18; n++) {
            const uint32_t t = 1 + n, block = 1 + (t / 16) * kMapW + u;
            ASSERT_EQ(psx_read_half(ring_cell((1 + n) % 32, col)), entry(block, t % 16, tc)) << j << " " << n;
        }
    }
    int32_t mismatches = -1;
    EXPECT_EQ(gpu_ws_qrvd_validate(&mismatches), 21 * 18);
    EXPECT_EQ(mismatches, 0);
    psx_write_half(ring_cell(5, ((300 + 16 * 3) >> 4) & 63), 0x1234);   // a native column
    psx_write_half(ring_cell(5, ((300 - 16 * 2) >> 4) & 63), 0x1234);   // an outside one
    EXPECT_EQ(gpu_ws_qrvd_validate(&mismatches), 21 * 18);
    EXPECT_EQ(mismatches, 1);
}

TEST_F(WsBg2d, ColumnsLeftOfZeroAreClearedAndTheRefillRunsOncePerFrame) {
    fill_ring(0xFFFF);
    layer(-20, 40, 0, 3);
    EXPECT_EQ(psx_ws_qrvd_bg_cols(21), 29);
    // col0 = -20 / 16 = -1 (towards zero): j = -4..0 (x = -84..-20) clear ring columns 59..63;
    // j = 1 (x = -4) clears column 0, which x = 12 then fills again.
    for (uint32_t n = 0; n < 18; n++) {
        for (uint32_t col = 59; col < 64; col++) EXPECT_EQ(psx_read_half(ring_cell((1 + n) % 32, col)), 0) << n;
        EXPECT_EQ(psx_read_half(ring_cell((1 + n) % 32, 0)), entry(n + 1 < 16 ? 1 : 5, (1 + n) % 16, 0)) << n;
    }
    EXPECT_EQ(psx_read_half(ring_cell(1, 58)), 0xFFFF);         // never reached
    EXPECT_EQ(psx_read_half(ring_cell(1, 1)), entry(1, 1, 1));  // x = 28

    // Within the frame the column hooks do not refill again; refill_all and the next frame do.
    psx_write_half(ring_cell(1, 1), 0x4321);
    psx_ws_qrvd_bg_startcol(5);
    EXPECT_EQ(psx_read_half(ring_cell(1, 1)), 0x4321);
    psx_ws_qrvd_bg_refill_all();
    EXPECT_EQ(psx_read_half(ring_cell(1, 1)), entry(1, 1, 1));
    psx_write_half(ring_cell(1, 1), 0x4321);
    s_frame_count++;
    psx_ws_qrvd_bg_startcol(5);
    EXPECT_EQ(psx_read_half(ring_cell(1, 1)), entry(1, 1, 1));
    // The refill switch off: nothing.
    gpu_ws_qrvd_set_freshfix(0);
    EXPECT_EQ(gpu_ws_qrvd_freshfix_get(), 0u);
    psx_write_half(ring_cell(1, 1), 0x4321);
    psx_ws_qrvd_bg_refill_all();
    EXPECT_EQ(psx_read_half(ring_cell(1, 1)), 0x4321);
}

TEST_F(WsBg2d, MarginClearsOncePerFrameWithClearRevealOn) {
    const uint32_t before = g_qrvd_void_generation;
    psx_ws_qrvd_bg_stage_init();
    EXPECT_EQ(g_qrvd_void_generation, before);  // switch off
    gpu_ws_set_clear_reveal(1);
    psx_ws_qrvd_bg_stage_init();
    psx_ws_qrvd_bg_stage_init();
    EXPECT_EQ(g_qrvd_void_generation, before + 1);
    s_frame_count++;
    psx_ws_qrvd_bg_stage_init();
    EXPECT_EQ(g_qrvd_void_generation, before + 2);
}

TEST(WsIntroHints, AcceptedAddressesAndTagPriority) {
    psx_zq_intro_hints_reset_for_test();
    psx_zq_note_wood_batch_ot(0x800F0002);  // misaligned
    psx_zq_note_wood_batch_ot(0x800F8000);  // outside the window
    EXPECT_EQ(psx_zq_wood_batch_ot(), 0u);
    psx_zq_note_wood_batch_ot(0x800F0100);
    EXPECT_EQ(psx_zq_wood_batch_ot(), 0x800F0100u);
    psx_zq_note_wood_batch_ot_tagged(0x800F0200, 0x574F4C47);  // "GLOW"
    psx_zq_note_wood_batch_ot_tagged(0x800F0300, 0x45444F43);  // "CODE"
    psx_zq_note_wood_batch_ot_tagged(0x800F0400, 0x58585858);  // another tag: the last table only
    EXPECT_EQ(psx_zq_wood_batch_ot(), 0x800F0300u);
    psx_zq_note_sibling_ot_hint(0x800F7FFC);
    psx_zq_note_sibling_ot_hint(0x800F7FFE);
    EXPECT_EQ(psx_zq_sibling_ot_hint(), 0x800F7FFCu);
}

}  // namespace
