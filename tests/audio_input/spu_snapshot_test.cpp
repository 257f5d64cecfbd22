// SPU snapshot, digests and debug readers: the section's size and refusals, lockstep after a
// restore in the middle of playing voices (with reverb and an interrupt address), damaged voice
// fields refused by name, the part digests against zlib, the event ring's newest records and
// the sound RAM peek.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "audio_input/spu.h"
#include "audio_input/spu_debug.h"
#include "audio_input/spu_state.h"
#include "base/pst_cursor.h"
#include "core/interrupts.h"

namespace {

using Blob = std::vector<uint8_t>;

void reg_write(uint32_t index, uint16_t value) { spu_write(SPU_REG_BASE + 2 * index, value); }

// Two of these compared byte for byte show whether any saved SPU field changed, which is how the
// tests below detect a refused or inexact restore.
Blob snapshot() {
    Blob b(spu_snapshot_bytes());
    spu_snapshot_write(b.data());
    return b;
}

std::vector<int16_t> render(int32_t frames) {
    std::vector<int16_t> out(2 * size_t(frames));
    spu_render(out.data(), frames);
    return out;
}

class SpuSnapshotTest : public ::testing::Test {
protected:
    // g_i_stat belongs to the interrupt core, not to the SPU, so it is cleared separately to keep
    // an interrupt from an earlier test out of this one.
    void SetUp() override {
        spu_init();
        g_i_stat = 0;
    }

    // Eight voices playing looping ADPCM noise at different pitches, envelopes and sweeps, reverb
    // on over the top of sound RAM, and an interrupt address inside the played data.
    void play_voices() {
        // The fixed seed gives the same sound data on each run, so a failure can be repeated.
        std::mt19937 rng(7);
        uint8_t* ram = spu_get_ram_ptr();
        for (uint32_t a = 0x1000; a < 0x9000; a++) ram[a] = uint8_t(rng());
        for (uint32_t block = 0x1000; block < 0x9000; block += 16) {
            ram[block] = uint8_t(rng() % 0x4C);  // filter 0..4, shift 0..12
            // Random flag bytes would set loop and end bits at arbitrary blocks and could stop a
            // voice early. Flags are cleared here and set below only where a voice's loop needs
            // them.
            ram[block + 1] = 0;
        }
        for (uint32_t v = 0; v < 8; v++) {
            // Each voice gets its own 0x1000 bytes, 256 blocks: voice 4 plays 0x5000 to 0x5FFF and
            // jumps back to 0x5000 after the block at 0x5FF0.
            const uint32_t start = 0x1000 + v * 0x1000;
            spu_get_ram_ptr()[start + 1] = 0x04;                 // loop start
            spu_get_ram_ptr()[start + 0xFF0 + 1] = 0x03;         // end, repeat
            // Odd voices get a fixed level and even voices a sweep. DebugReaders depends on this
            // split for its sweep mask and for voice 1's level.
            reg_write(v * 8 + SPU_V_VOL_L, v & 1 ? 0x3000 : uint16_t(0x8000 | (0x10 + v)));  // some sweep
            reg_write(v * 8 + SPU_V_VOL_R, 0x2800);
            reg_write(v * 8 + SPU_V_PITCH, uint16_t(0x0800 + v * 0x333));
            reg_write(v * 8 + SPU_V_START, uint16_t(start / 8));
            reg_write(v * 8 + SPU_V_ADSR_LO, uint16_t(0x30F0 + v));
            reg_write(v * 8 + SPU_V_ADSR_HI, 0xC09F);
        }
        reg_write(SPU_R_MAIN_L, 0x3FFF);
        reg_write(SPU_R_MAIN_R, 0x8000 | 0x05);
        // The register counts 8-byte units: 0xE000 * 8 = 0x70000, well above the voice data, which
        // ends at 0x9000.
        reg_write(SPU_R_REVERB_MBASE, 0xE000);
        reg_write(SPU_R_REVERB_VOL_L, 0x2000);
        reg_write(SPU_R_REVERB_VOL_R, 0x2000);
        reg_write(SPU_R_IIR_VOL, 0x6000);
        reg_write(SPU_R_COMB1_VOL, 0x4000);
        reg_write(SPU_R_IN_VOL_L, 0x4000);
        reg_write(SPU_R_IN_VOL_R, 0x4000);
        reg_write(SPU_R_EON_LO, 0x00FF);
        reg_write(SPU_R_NON_LO, 0x0040);
        reg_write(SPU_R_PMON_LO, 0x0004);
        // This is the middle of voice 4's data, 128 blocks or 3584 samples in. At pitch 0x14CC,
        // about 1.3 samples per frame, it is reached after roughly 2760 frames, so a test must
        // render longer than that to see the interrupt.
        reg_write(SPU_R_IRQ_ADDR, 0x5800 / 8);
        // Control comes after the IRQ address: setting the enable bit also checks the transfer
        // address, and with both addresses still 0 it would raise the interrupt at once and latch
        // the flag.
        reg_write(SPU_R_CTRL, SPU_CTRL_ENABLE | SPU_CTRL_REVERB_WRITE | SPU_CTRL_IRQ_ENABLE | 0x3F00);
        // Key on comes last because it loads the start address from the registers written above.
        reg_write(SPU_R_KON_LO, 0x00FF);
    }
};

TEST_F(SpuSnapshotTest, SizeIsFixedAndOtherLengthsChangeNothing) {
    // 512 bytes of registers, 24 voices of 106 bytes (2544) and 64 bytes of globals make 3120.
    EXPECT_EQ(spu_snapshot_bytes(), 3120u);
    play_voices();
    render(300);
    const Blob before = snapshot();
    // One byte longer than a section, so the 3121 case still points at real memory.
    Blob other(3121, 0x5A);
    for (uint32_t length : {3119u, 3121u, 0u}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(spu_snapshot_read(other.data(), length), 0);
        EXPECT_EQ(snapshot(), before);
    }
    EXPECT_EQ(spu_snapshot_read(nullptr, 3120), 0);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(SpuSnapshotTest, MidVoiceRestoreRendersInLockstep) {
    play_voices();
    render(777);  // voices inside their blocks, sweeps and envelopes moving, reverb half-stepped
    const Blob blob = snapshot();
    // Sound RAM and g_i_stat are not in the section, so both are saved here and put back by hand
    // before the replay.
    const std::vector<uint8_t> ram(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
    const uint32_t i_stat = g_i_stat;

    const auto run = [] {
        std::vector<int32_t> trace;
        const uint64_t events = spu_event_total();  // the ring is not in the section
        for (int chunk = 0; chunk < 12; chunk++) {
            for (int16_t s : render(500)) trace.push_back(s);
            trace.push_back(int32_t(g_i_stat));
            trace.push_back(g_spu.irq_flag);
            trace.push_back(int32_t(spu_event_total() - events));
            // Keys off voices 0 and 1 halfway, so the release phase is compared too.
            if (chunk == 5) reg_write(SPU_R_KOFF_LO, 0x0003);
        }
        return trace;
    };
    const std::vector<int32_t> original = run();
    const Blob after = snapshot();

    // Wiping the SPU first means the replay can draw only on what is restored. It must precede the
    // copy, since spu_init also clears sound RAM.
    spu_init();
    std::memcpy(spu_get_ram_ptr(), ram.data(), ram.size());
    g_i_stat = i_stat;
    ASSERT_EQ(spu_snapshot_read(blob.data(), uint32_t(blob.size())), 1);
    EXPECT_EQ(snapshot(), blob);
    const std::vector<int32_t> replay = run();
    EXPECT_EQ(original, replay);
    EXPECT_EQ(snapshot(), after);
}

// Voice and mixer fields that index the decoded block, sound RAM or the capture buffers must be
// in the range the SPU keeps them in: one outside is refused, naming the field, and the SPU is
// left as it was. A block address is masked where it is used, so any value is taken.
TEST_F(SpuSnapshotTest, DamagedPositionsAreRefusedByField) {
    play_voices();
    render(100);
    const Blob good = snapshot();
    struct Case {
        // Byte offset in the section: 512 + 106 * v + field for a voice, 3056 + field for a
        // global.
        size_t at;
        uint32_t value;
        const char* reason;  // null: taken
    } cases[] = {
        {512 + 74, 0xFFFFFFF0, "voice 0 sample_idx -16 is outside 0..28"},
        {512 + 106 + 74, 1000, "voice 1 sample_idx 1000 is outside 0..28"},
        {512 + 106 + 74, 28, nullptr},
        {512 + 106 * 2 + 4, 0xFFFFFFFF, nullptr},
        {3056 + 0, 0xFFFFFFFF, "transfer_addr 4294967295 is over 524287"},
        {3056 + 48, 0x12345, "capture_pos 74565 is over 1023"},
        {3056 + 23, 0x80000000, "noise_timer -2147483648 is outside 0..131072"},
        {3056 + 32, 0x7FFFFFFF, "rev_in_hold_l 2147483647 is outside -16777216..16777216"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        Blob blob = good;
        // Fields are little-endian and packed without alignment, as offset 3056 + 23 shows, so the
        // value is stored byte by byte.
        for (int i = 0; i < 4; i++) blob[c.at + size_t(i)] = uint8_t(c.value >> (8 * i));
        // An accepted case renders on from its altered state, so each case starts again from the
        // good section. The final comparison with it depends on this.
        ASSERT_EQ(spu_snapshot_read(good.data(), uint32_t(good.size())), 1);
        // Clears the text of an earlier refusal so that it cannot satisfy this case's check.
        pst_refusal_clear();
        const int taken = spu_snapshot_read(blob.data(), uint32_t(blob.size()));
        if (!c.reason) {
            EXPECT_EQ(taken, 1);
            // Accepting the value is not enough: rendering and a FIFO write then run with it in
            // place.
            render(2000);
            spu_write(SPU_REG_BASE + 2 * SPU_R_TRANSFER_FIFO, 0x1234);
            continue;
        }
        EXPECT_EQ(taken, 0);
        EXPECT_STREQ(pst_refusal(), c.reason);
        EXPECT_EQ(snapshot(), good) << "a refused section changed the SPU";
    }
}

TEST_F(SpuSnapshotTest, PartDigestsAreZlibCrcsOfTheSectionRanges) {
    play_voices();
    render(321);
    const Blob blob = snapshot();
    SpuPartDigests d{};
    spu_snapshot_part_digests(&d);
    spu_snapshot_part_digests(nullptr);
    EXPECT_EQ(d.regs, uint32_t(crc32(0, blob.data(), 512)));
    EXPECT_EQ(d.voices, uint32_t(crc32(0, blob.data() + 512, 3056 - 512)));
    EXPECT_EQ(d.globals, uint32_t(crc32(0, blob.data() + 3056, 64)));
    // A single frame moves the playing voices, which must already show in their digest.
    render(1);
    SpuPartDigests next{};
    spu_snapshot_part_digests(&next);
    EXPECT_NE(next.voices, d.voices);
}

TEST_F(SpuSnapshotTest, EventRingKeepsTheNewestRecords) {
    SpuEvent none[1];
    EXPECT_EQ(spu_event_get(none, 1), 0u);
    reg_write(8 * 3 + SPU_V_PITCH, 0x1000);
    reg_write(8 * 3 + SPU_V_ADSR_LO, 0xABCD);
    // One record more than the ring holds: sequence numbers run from 0 to the capacity, and number
    // 0 is overwritten, leaving 1 as the oldest.
    for (uint32_t i = 0; i < SPU_EVENT_CAPACITY + 1; i++) spu_event_record(SPU_EVENT_KEYON, 3, i);
    EXPECT_EQ(spu_event_total(), uint64_t(SPU_EVENT_CAPACITY) + 1);
    std::vector<SpuEvent> out(2000000);
    ASSERT_EQ(spu_event_get(out.data(), 2000000), SPU_EVENT_CAPACITY);
    EXPECT_EQ(out[0].seq, 1u);
    EXPECT_EQ(out[0].value, 1u);
    EXPECT_EQ(out[SPU_EVENT_CAPACITY - 1].seq, uint64_t(SPU_EVENT_CAPACITY));
    // Each record also carries the voice's pitch and envelope registers, here those written to
    // voice 3 above.
    EXPECT_EQ(out[0].pitch, 0x1000);
    EXPECT_EQ(out[0].adsr_lo, 0xABCD);
    // A short request returns the newest records, oldest of them first, so the last one is again
    // the ring's latest.
    ASSERT_EQ(spu_event_get(out.data(), 2), 2u);
    EXPECT_EQ(out[1].seq, uint64_t(SPU_EVENT_CAPACITY));
    EXPECT_EQ(spu_event_get(out.data(), 0), 0u);

    // The SPU records key-ons and interrupts itself; spu_init clears the ring.
    spu_init();
    EXPECT_EQ(spu_event_total(), 0u);
    play_voices();
    render(4000);  // voice 4 reaches the interrupt address
    ASSERT_GE(spu_event_get(out.data(), 100), 8u);
    EXPECT_EQ(out[0].kind, SPU_EVENT_KEYON);
    EXPECT_EQ(out[0].voice, 0);
    bool irq = false;
    const uint32_t n = spu_event_get(out.data(), 100000);
    for (uint32_t i = 0; i < n; i++)
        if (out[i].kind == SPU_EVENT_IRQ) {
            irq = true;
            EXPECT_EQ(out[i].voice, SPU_EVENT_VOICE_NONE);
            // The value is the byte address, not the register's 8-byte unit count. With no voice
            // attached, the pitch stays 0.
            EXPECT_EQ(out[i].value, 0x5800u);
            EXPECT_EQ(out[i].pitch, 0);
        }
    EXPECT_TRUE(irq);
}

TEST_F(SpuSnapshotTest, DebugReaders) {
    play_voices();
    render(50);
    uint8_t peek[64];
    // Only 16 bytes remain before the end at 0x80000; the read is cut short there and does not
    // wrap to 0.
    EXPECT_EQ(spu_ram_peek(0x7FFF0, peek, 64), 16u);
    EXPECT_EQ(spu_ram_peek(0x80000, peek, 64), 0u);
    EXPECT_EQ(spu_ram_peek(0, nullptr, 64), 0u);
    EXPECT_EQ(spu_ram_peek(0x1000, peek, 8), 8u);
    EXPECT_EQ(0, std::memcmp(peek, spu_get_ram_ptr() + 0x1000, 8));

    SpuGlobalState g{};
    spu_get_global_state(&g);
    EXPECT_EQ(g.active_mask, 0xFFu);
    EXPECT_EQ(g.eon, 0xFFu);
    EXPECT_EQ(g.reverb_on, 1);
    EXPECT_EQ(g.irq_addr, 0x5800u);
    EXPECT_EQ(g.reverb_mbase, 0xE000u * 8);
    // Bit 1 stands for the right main volume, the only main side play_voices puts in sweep mode.
    EXPECT_EQ(g.sweep_main, 2u);
    EXPECT_EQ(g.sweep_l_mask, 0x55u);
    SpuVoiceState v{};
    spu_get_voice_state(1, &v);
    EXPECT_EQ(v.active, 1u);
    // A fixed volume reads back as the doubled register value: 0x3000 becomes 0x6000.
    EXPECT_EQ(v.vol_cur_l, 0x6000);
    EXPECT_EQ(v.start, 0x2000 / 8);
    // Voices run from 0 to 23. The struct still holds voice 1's values, so the zeros below show
    // that an index out of range clears it.
    spu_get_voice_state(24, &v);
    EXPECT_EQ(v.active, 0u);
    EXPECT_EQ(v.pitch, 0);
    SpuDebugInfo info{};
    spu_debug_info(&info);
    EXPECT_EQ(info.active_mask, 0xFFu);
    EXPECT_EQ(info.main_l, 0x3FFF);
    EXPECT_EQ(info.render_frames, 50u);
    spu_debug_info(nullptr);
    spu_get_global_state(nullptr);
    spu_get_voice_state(0, nullptr);
}

}  // namespace
