// The GP0 ring and the transfer histories: what a command keeps, the wrap, frame queries, the
// upload history's cap and the stack search of VRAM copies.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/diag_hooks.h"
#include "base/frame_count.h"
#include "base/guest_peek.h"
#include "gpu/gpu_ring.h"
#include "tests/gpu/gpu_test_support.h"

namespace {

// Sends GP0 commands through the port, or records them directly, and reads them back from the ring
// by frame number; uploads, copies and shaded quads are also read from their own records. The
// recorder takes the frame number from s_frame_count and the guest registers from debug_cpu_ptr,
// both globals that the tests overwrite. The fixture therefore saves and restores them and empties
// the ring before and after each test. Restoring the CPU pointer matters because tests aim it at a
// local context that dies with the test body.
class GpuRingTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        gpu_ring_reset();
        saved_cpu_ = debug_cpu_ptr;
        saved_frame_ = s_frame_count;
    }
    void TearDown() override {
        gpu_ring_reset();
        debug_cpu_ptr = saved_cpu_;
        s_frame_count = saved_frame_;
        GpuTest::TearDown();
    }
    // Offers room for 64 entries and shrinks the vector to the count the dump returns, so a frame
    // with more commands than that cannot be seen in full through this helper.
    std::vector<Gp0RingEntry> frame_entries(uint32_t frame) {
        std::vector<Gp0RingEntry> out(64);
        out.resize(size_t(gpu_gp0_ring_dump_frame(frame, out.data(), int(out.size()))));
        return out;
    }
    GuestCpuContext* saved_cpu_ = nullptr;
    uint64_t saved_frame_ = 0;
};

TEST_F(GpuRingTest, CommandsKeepTheirFirstTwelveWordsAndPolylinesOnlyTheirFirst) {
    s_frame_count = 7;
    // Shaded textured quad: 12 words.
    gp0({0x3C808080, 0x00100010, 0x00000000, 0x00808080, 0x00100020, 0x00010000, 0x00808080, 0x00200010,
         0x00000100, 0x00808080, 0x00200020, 0x00000101});
    // Mono polyline: the command word, vertices, the terminator.
    gp0({0x48FFFFFF, 0x00000000, 0x00100010, 0x00200020, 0x55555555});
    const auto e = frame_entries(7);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].opcode, 0x3C);
    EXPECT_EQ(e[0].word_count, 12);
    EXPECT_EQ(e[0].words[11], 0x00000101u);
    // Sequence numbers start at 0 after the reset in SetUp.
    EXPECT_EQ(e[0].sequence, 0u);
    EXPECT_EQ(e[1].opcode, 0x48);
    // The polyline sent five words but its entry counts one, and the next word slot reads 0.
    EXPECT_EQ(e[1].word_count, 1);
    EXPECT_EQ(e[1].words[0], 0x48FFFFFFu);
    EXPECT_EQ(e[1].words[1], 0u);
    EXPECT_EQ(gpu_gp0_ring_total(), 2u);
    EXPECT_EQ(gpu_gp0_ring_capacity(), GP0_RING_CAP);
    EXPECT_EQ(gpu_gp0_ring_max_words(), 12u);
}

TEST_F(GpuRingTest, RingWrapsAtItsCapacityAndTheOldestFrameMovesOn) {
    // Preset to 1 so the zeros expected from an empty ring prove that the outputs were written.
    uint32_t oldest = 1, newest = 1;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    EXPECT_EQ(oldest, 0u);
    EXPECT_EQ(newest, 0u);
    const uint32_t fill[3] = {0x02000000, 0, 0x00010001};
    s_frame_count = 1;
    gp0_ring_record(fill, 3);
    s_frame_count = 2;
    gp0_ring_record(fill, 3);
    s_frame_count = 3;
    // Starts at 2 because frames 1 and 2 already hold one entry each; the ring ends up exactly
    // full with nothing overwritten, so frame 1 is still the oldest.
    for (uint32_t i = 2; i < GP0_RING_CAP; i++) gp0_ring_record(fill, 3);
    gpu_gp0_ring_frame_span(&oldest, &newest);
    EXPECT_EQ(oldest, 1u);
    s_frame_count = 4;
    gp0_ring_record(fill, 3);  // the 1,048,577th overwrites slot 0
    gpu_gp0_ring_frame_span(&oldest, &newest);
    EXPECT_EQ(oldest, 2u);
    EXPECT_EQ(newest, 4u);
    EXPECT_EQ(frame_entries(1).size(), 0u);
    ASSERT_EQ(frame_entries(2).size(), 1u);
    // The sequence counts from 0 and does not wrap with the slots, so the first entry after a full
    // ring carries GP0_RING_CAP although it sits in slot 0.
    EXPECT_EQ(frame_entries(4)[0].sequence, GP0_RING_CAP);
    EXPECT_EQ(gpu_gp0_ring_total(), uint64_t(GP0_RING_CAP) + 1);
    // Frame 3 holds many entries, but with room for none the dump returns 0 and a null buffer is
    // accepted.
    EXPECT_EQ(gpu_gp0_ring_dump_frame(3, nullptr, 0), 0);
}

TEST_F(GpuRingTest, UploadHistoryKeepsTheFirst128Uploads) {
    GuestCpuContext cpu{};
    cpu.gpr[29] = 0x801FFF00;
    cpu.gpr[31] = 0x80012344;
    debug_cpu_ptr = &cpu;
    // Upload i goes to (i, 0), is 2 x 1 pixels and so needs a single data word, which makes every
    // slot tell which upload filled it.
    for (int i = 0; i < 200; i++) gp0({0xA0000000, uint32_t(i), 0x00010002, 0x11110000u + uint32_t(i)});
    EXPECT_EQ(gpu_get_a0_count(), 128);
    // Valid indices are 0 to 127, so 128 is refused; null outputs are allowed, as the call for 127
    // below shows.
    EXPECT_EQ(gpu_get_a0_history(128, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    int x = -1, y = -1, w = 0, h = 0, word0 = 0, word1 = 0, received = 0;
    ASSERT_EQ(gpu_get_a0_history(5, &x, &y, &w, &h, &word0, &word1, &received), 1);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(uint32_t(word0), 0x11110005u);
    EXPECT_EQ(received, 1);
    ASSERT_EQ(gpu_get_a0_history(127, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &received), 1);
    // Uploads 128 to 199 are 72 uploads of one word each, added to the one word of upload 127: 73.
    EXPECT_EQ(received, 1 + 72) << "later uploads count into the last slot";
    int sp = 0, ra = 0;
    ASSERT_EQ(gpu_get_a0_extra(0, nullptr, &sp, &ra, nullptr, nullptr), 1);
    // Registers 29 and 31 are sp and ra in the MIPS convention, read through debug_cpu_ptr.
    EXPECT_EQ(uint32_t(sp), 0x801FFF00u);
    EXPECT_EQ(uint32_t(ra), 0x80012344u);
}

TEST_F(GpuRingTest, VramCopyRecordsReturnAddressesFromTheGuestStack) {
    uint8_t* ram = g_guest_peek->ram();
    ASSERT_NE(ram, nullptr);
    GuestCpuContext cpu{};
    debug_cpu_ptr = &cpu;
    // The mask turns a guest address into an offset within 2 MB of RAM: 0x80012000 is written at
    // 0x12000.
    auto put = [&](uint32_t address, uint32_t value) { std::memcpy(ram + (address & 0x1FFFFF), &value, 4); };
    // Two call sites: a JAL at 0x80012000 (returns to 0x80012008) and a JALR at 0x80013000.
    put(0x80012000, 0x0C000000);
    // A return address is the call's address plus 8, since the instruction after a MIPS call is
    // its delay slot: 0x80013000 gives 0x80013008.
    put(0x80013000, 0x0040F809);
    cpu.gpr[29] = 0x801F0000;
    // Zeroes the first 16 stack words so that old RAM contents cannot pass for return addresses.
    for (uint32_t i = 0; i < 16; i++) put(0x801F0000 + 4 * i, 0);
    put(0x801F0004, 0x80014000);  // in range but not after a call
    put(0x801F0008, 0x80012008);
    put(0x801F000C, 0x80013008);
    gp0({0x80000000, 0, 0x00000010, 0x00010001});
    std::vector<Gp0RingEntry> e(4);
    ASSERT_EQ(gpu_gp0_ring_dump_frame(uint32_t(s_frame_count), e.data(), 4), 1);
    EXPECT_EQ(e[0].stack_pointer, 0x801F0000u);
    // Hits are packed in stack order: the word at sp + 8 lands in slot 0 and the one at sp + 12 in
    // slot 1, with no gap for the rejected word at sp + 4.
    EXPECT_EQ(e[0].stack_returns[0], 0x80012008u);
    EXPECT_EQ(e[0].stack_returns[1], 0x80013008u);
    EXPECT_EQ(e[0].stack_returns[2], 0u);

    // A stack in the scratchpad: only sp is kept.
    gpu_ring_reset();
    cpu.gpr[29] = 0x1F800100;
    gp0({0x80000000, 0, 0x00000010, 0x00010001});
    ASSERT_EQ(gpu_gp0_ring_dump_frame(uint32_t(s_frame_count), e.data(), 4), 1);
    EXPECT_EQ(e[0].stack_pointer, 0x1F800100u);
    for (uint32_t r : e[0].stack_returns) EXPECT_EQ(r, 0u);
    EXPECT_EQ(g_gp0_last_copy_sp, 0x1F800100u);
}

TEST_F(GpuRingTest, ShadedQuadCaptureKeepsQuadsWhileArmedUpToItsCap) {
    const std::initializer_list<uint32_t> quad = {0x38102030, 0x00100010, 0x00405060, 0x00100030,
                                                  0x00708090, 0x00300010, 0x00A0B0C0, 0x00300030};
    gpu_write_gp1(0x05000000);
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000 | (4u << 11) | 2u});  // area, offset (2, 4)
    // Drawn before arming, so this quad must not turn up in the capture.
    for (uint32_t w : quad) gpu_write_gp0(w);
    ShadedQuadCapture* caps = nullptr;
    EXPECT_EQ(gpu_get_shaded_quad_capture(&caps), 0) << "not armed";
    gpu_arm_shaded_quad_capture();
    // Sends more quads than the capture holds, so the count has to stop at SHADED_QUAD_CAP.
    for (int i = 0; i < 40; i++)
        for (uint32_t w : quad) gpu_write_gp0(w);
    ASSERT_EQ(gpu_get_shaded_quad_capture(&caps), int(SHADED_QUAD_CAP));
    EXPECT_EQ(caps[0].x[0], 0x10 + 2) << "after the draw offset";
    EXPECT_EQ(caps[0].y[3], 0x30 + 4);
    // The opcode byte is dropped: the command word 0x38102030 leaves colour 0x102030.
    EXPECT_EQ(caps[0].colour[0], 0x102030u);
    EXPECT_EQ(caps[0].colour[3], 0xA0B0C0u);
    for (uint32_t w : quad) gpu_write_gp0(w);
    EXPECT_EQ(gpu_shaded_quad_capture_armed(), 0) << "taking the capture disarms it";
}

}  // namespace
