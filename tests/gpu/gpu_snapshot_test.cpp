// The GPU snapshot: its exact size and layout, refusal of wrong lengths and impossible fields
// with nothing changed, a transfer resumed from a snapshot, and the renderer state that follows a
// restore. Also the field cursor every device shares.
#include "gpu/gpu_snapshot.h"

#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu_state.h"
#include "tests/gpu/gpu_sw_fixture.h"
#include "tests/gpu/gpu_test_support.h"

namespace {

using Snapshot = SwRaster;

// Saves the GPU state as a flat little-endian block of 288 bytes and restores it, with tests that
// set up the state through GP0 words, take a block, disturb the state and read the block back.
// Comparing two blocks taken before and after a refused read is how the tests show that nothing
// changed. A successful read must also bring the renderer in line with the restored registers. The
// cursor tests at the end use plain buffers and need no GPU state.
std::vector<uint8_t> take(void) {
    std::vector<uint8_t> blob(gpu_snapshot_bytes());
    gpu_snapshot_write(blob.data());
    return blob;
}

// Assembles the value byte by byte, so it works at unaligned offsets such as 226 and does not
// depend on the host's byte order.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Stores the low byte first, the order u32_at reads: 0x100000 becomes 00 00 10 00.
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

void put_u16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

TEST_F(Snapshot, SizeAndLayout) {
    EXPECT_EQ(gpu_snapshot_bytes(), 288u);
    EXPECT_EQ(gpu_cosim_snapshot_bytes(), 288u);
    // The x offset is an 11-bit signed field, so 0x7FF is -1 and the vertex (2, 3) is stored as
    // (1, 3); red 0xF8 shrinks to the 5-bit value 31. Leaving the polyline unterminated keeps its
    // state alive for the snapshot.
    gp0({0xE5000000 | 0x7FF, 0xE1000000 | 0x1A5, 0x48000000 | 0xF8, 0x00030002});  // polyline vertex (2, 3)
    // Two bytes longer than the snapshot: the 0xAA filler at 288 and 289 reveals a write past the
    // end.
    std::vector<uint8_t> buf(290, 0xAA);
    gpu_snapshot_write(buf.data());
    EXPECT_EQ(buf[288], 0xAA);
    EXPECT_EQ(buf[289], 0xAA);
    EXPECT_EQ(u32_at(buf, 0), 5u) << "texpage_x";
    EXPECT_EQ(u32_at(buf, 64), 0xFFFFFFFFu) << "draw_offset_x -1";
    EXPECT_EQ(u32_at(buf, 140), uint32_t(GP0_MONO_POLYLINE)) << "gp0_state";
    EXPECT_EQ(buf[224] | buf[225] << 8, 31) << "polyline_color";
    // The 16-bit colour at 224 is followed directly by this field, with no padding to a multiple
    // of 4.
    EXPECT_EQ(u32_at(buf, 226), 1u) << "polyline_prev_x, unaligned, after the offset";
    EXPECT_EQ(u32_at(buf, 230), 3u) << "polyline_prev_y";
    EXPECT_EQ(u32_at(buf, 240), 1u) << "polyline_has_prev";
    std::vector<uint8_t> cosim(288);
    gpu_cosim_snapshot_write(cosim.data());
    EXPECT_TRUE(std::equal(cosim.begin(), cosim.end(), buf.begin()));
}

TEST_F(Snapshot, WrongLengthsAreRefusedWithNothingChanged) {
    gp0({0xE3000000 | 5, 0xE6000003});
    std::vector<uint8_t> blob = take();
    gp0({0xE3000000 | 7, 0xE6000000});
    const std::vector<uint8_t> now = take();
    // Makes the block really 289 bytes long, so the call that claims this length has memory behind
    // it.
    blob.push_back(0);
    EXPECT_EQ(gpu_snapshot_read(blob.data(), 289), 0);
    EXPECT_EQ(gpu_snapshot_read(blob.data(), 287), 0);
    EXPECT_EQ(gpu_snapshot_read(nullptr, 288), 0);
    EXPECT_EQ(take(), now);
    // The same block is accepted at the right length, so it was the length that caused the
    // refusals above.
    EXPECT_EQ(gpu_snapshot_read(blob.data(), 288), 1);
    EXPECT_EQ(g_gpu.draw_area_left, 5);
    EXPECT_EQ(g_gpu.set_mask_bit, 1);
}

// Fields the GPU can never hold are refused before anything changes: several would index the
// command buffer or the upload staging buffer out of bounds.
TEST_F(Snapshot, OutOfRangeFieldsAreRefused) {
    // The upload is 4 x 2 pixels, so columns run from 0 to 3 and the value 4 in the vram_write_col
    // case is just past the row.
    gp0({0xA0000000, 0, 0x00020004, 0x11112222});  // an upload in progress
    const std::vector<uint8_t> good = take();
    // The unmodified block must be accepted, otherwise the refusals below would not show which
    // field caused them.
    ASSERT_EQ(gpu_snapshot_read(good.data(), 288), 1);
    const struct {
        const char* field;
        size_t offset;
        int size;
        uint32_t value;
    } cases[] = {
        {"texpage_x", 0, 4, 16},
        {"semi_transparency", 8, 4, 4},
        {"texture_window_value", 28, 4, 0x100000},
        {"set_mask_bit", 32, 4, 2},
        {"draw_area_right", 56, 4, 1024},
        {"draw_offset_y", 68, 4, 1024},
        {"dma_direction", 104, 4, 4},
        {"display_area_y", 116, 4, 512},
        {"gp0_state", 140, 4, 5},
        {"gp0_words_collected past the buffer", 208, 4, 17},
        {"gp0_words_needed past the buffer", 212, 4, 17},
        {"polyline_has_prev", 240, 4, 3},
        {"vram_write_w beyond VRAM", 248, 2, 2000},
        {"vram_write_h beyond VRAM", 250, 2, 513},
        {"vram_write_col past the row", 252, 2, 4},
        {"vram_write_remaining negative", 256, 4, 0xFFFFFFFF},
        {"vram_read_active", 260, 4, 2},
        {"s_d24_upload_x1", 276, 4, 1025},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        std::vector<uint8_t> bad = good;
        // Two-byte fields need their own writer: four bytes at offset 248 would also overwrite the
        // height at 250.
        if (c.size == 4)
            put_u32(bad, c.offset, c.value);
        else
            put_u16(bad, c.offset, uint16_t(c.value));
        // Moves the live state away from the snapshot, so a partial restore would show. The upload
        // still expects three of its four words, so the first three passes feed it data; later
        // ones reach the GPU as a command.
        gp0({0xE1000000 | 3});
        const std::vector<uint8_t> before = take();
        EXPECT_EQ(gpu_snapshot_read(bad.data(), 288), 0);
        EXPECT_EQ(take(), before);
    }
}

// A snapshot taken between data words resumes the upload at the same column, row and count.
TEST_F(Snapshot, MidTransferSnapshotResumes) {
    // Three by two pixels take three data words. The one sent here writes 1 and 2 at (10, 5) and
    // (11, 5), which leaves column 2 of row 0 and a remaining count of 2, in words rather than
    // pixels.
    gp0({0xA0000000, 5u << 16 | 10, 0x00020003, 0x00020001});
    const std::vector<uint8_t> blob = take();
    EXPECT_EQ(g_gpu.vram_write_col, 2);
    EXPECT_EQ(g_gpu.vram_write_remaining, 2);
    // Finishes the upload and resets the GPU, so the position checked after the read can only come
    // from the snapshot.
    gp0({0x00040003, 0x00000005});
    gpu_init();
    ASSERT_EQ(gpu_snapshot_read(blob.data(), 288), 1);
    EXPECT_EQ(g_gpu.gp0_state, GP0_CPU_TO_VRAM);
    EXPECT_EQ(g_gpu.vram_write_col, 2);
    EXPECT_EQ(g_gpu.vram_write_row, 0);
    EXPECT_EQ(g_gpu.vram_write_remaining, 2);
    // The first word crosses a row end: 3 goes to (12, 5) and 4 to (10, 6). The second puts 5 at
    // (11, 6) and 0 at (12, 6), which ends the transfer.
    gp0({0x00040003, 0x00000005});
    EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
    EXPECT_EQ(px(12, 5), 3);
    EXPECT_EQ(px(10, 6), 4);
    EXPECT_EQ(px(11, 6), 5);
    EXPECT_EQ(px(12, 6), 0);
}

// After a restore the renderer draws with the restored area, mask rules, window and offset.
TEST_F(Snapshot, RendererFollowsTheRestoredState) {
    gp0({0xE3000000 | 2 << 10 | 3, 0xE4000000 | 40 << 10 | 50, 0xE6000002, 0xE2000000 | 0x1F | 0x10 << 10,
         0xE5000000 | 4});
    const std::vector<uint8_t> blob = take();
    gpu_init();
    // Installed after gpu_init, so the list below holds the calls made by the restore alone.
    recording_backend_install();
    ASSERT_EQ(gpu_snapshot_read(blob.data(), 288), 1);
    // The window arrives as its raw register value: 0x1F plus 0x10 << 10 is 31 + 16384 = 16415.
    EXPECT_EQ(recording_backend_texts(), (std::vector<std::string>{
                                             "set_draw_area(3,2,50,40)",
                                             "set_mask_bits(0,1)",
                                             "set_texture_window(16415)",
                                             "set_draw_offset(4,0)",
                                             "wide_disable_target()",
                                         }));
    recording_backend_uninstall();
    // Second pass with the software rasteriser: the reset drops the registers, and the restore
    // must set its area and mask rules again.
    gpu_init();
    ASSERT_EQ(gpu_snapshot_read(blob.data(), 288), 1);
    int area[4];
    sw_get_draw_area(&area[0], &area[1], &area[2], &area[3]);
    EXPECT_EQ(std::vector<int>(area, area + 4), (std::vector<int>{3, 2, 50, 40}));
    px(10, 10) = 0x8000;
    // Called directly, the rasteriser adds no draw offset, so the two pixels land at x 10 and 11
    // despite the restored offset of 4.
    sw_draw_flat_rect(10, 10, 2, 1, 7);
    EXPECT_EQ(px(10, 10), 0x8000) << "check-mask restored";
    EXPECT_EQ(px(11, 10), 7);
}

// Walks a 7-byte buffer: four bytes fit, a second four do not and leave position and total alone,
// then two still fit.
TEST(PstCursor, FailedOperationsChangeNothing) {
    uint8_t buf[7] = {};
    PstCursor c{buf, buf + 7, 0};
    EXPECT_EQ(pst_w_u32(&c, 0x04030201), 1);
    EXPECT_EQ(pst_w_u32(&c, 1), 0) << "3 bytes left";
    EXPECT_EQ(c.cur, buf + 4);
    EXPECT_EQ(c.total, 4u);
    EXPECT_EQ(pst_w_bytes(&c, "ab", 2), 1);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[3], 4);
    // With both pointers null the cursor stores nothing and just adds up sizes, which gives the
    // length of a block before one is allocated.
    PstCursor counting{nullptr, nullptr, 0};
    EXPECT_EQ(pst_w_u32(&counting, 0), 1);
    EXPECT_EQ(counting.total, 4u);
    // A position without an end is not counting mode; the write is refused.
    PstCursor no_end{buf, nullptr, 0};
    EXPECT_EQ(pst_w_u32(&no_end, 0), 0);

    PstCursor r{buf, buf + 7, 0};
    uint32_t word = 0;
    uint16_t half = 0;
    EXPECT_EQ(pst_r_u32(&r, &word), 1);
    EXPECT_EQ(word, 0x04030201u);
    EXPECT_EQ(pst_r_u32(&r, &word), 0);
    EXPECT_EQ(r.cur, buf + 4);
    EXPECT_EQ(pst_r_u16(&r, &half), 1);
    EXPECT_EQ(half, 'a' | 'b' << 8);
    // A null destination skips the byte. It is the last of the seven (4 + 2 + 1), so the next read
    // fails.
    EXPECT_EQ(pst_r_bytes(&r, nullptr, 1), 1);
    EXPECT_EQ(pst_r_bytes(&r, nullptr, 1), 0);
    EXPECT_EQ(r.total, 0u) << "readers never count";
}

TEST_F(Snapshot, CosimDumpText) {
    gp0({0xE5000000 | 0x7FF});
    char text[4096];
    gpu_cosim_dump(text, sizeof text);
    const std::string dump = text;
    // Searching backwards from position 0 can match there alone, which makes this a prefix test.
    EXPECT_EQ(dump.rfind(" texpage_x 0 texpage_y 0 ", 0), 0u) << dump;
    EXPECT_NE(dump.find(" draw_offset_x ffffffff "), std::string::npos);
    EXPECT_NE(dump.find(" gp0_cmd_buf0 e50007ff gp0_cmd_buf1 00000000"), std::string::npos);
    EXPECT_NE(dump.find(" vram_read_row 0\n"), std::string::npos);
    // The s_d24 fields are part of the binary snapshot but are left out of the text.
    EXPECT_EQ(dump.find("s_d24"), std::string::npos);
    // Twelve bytes hold the 11 characters of " texpage_x " and the terminator, so the text is cut
    // there and still ends properly.
    char small[12];
    gpu_cosim_dump(small, sizeof small);
    EXPECT_STREQ(small, " texpage_x ");
}

}  // namespace
