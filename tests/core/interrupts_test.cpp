// The interrupt controller on the cycle clock: VBlank timing and its hand-offs, the card-exchange
// hold, the Cause mirror and the next-event query.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/guest_cpu_context.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "gpu/gpu.h"
#include "tests/support/temp_dir.h"

namespace {

// Drives guest time and interrupt register writes, then compares the controller's counters,
// registers and callbacks with exact cycle numbers. Time moves with psx_advance_cycles, and where
// a test stops between events psx_devices_mmio_sync brings the devices up to that cycle before
// state is read. The stub callbacks log to shared vectors, and the card stubs return globals that
// a test changes between syncs. SetUp registers the stubs and empties the logs; TearDown
// unregisters them.
std::vector<std::string> g_handoffs;
std::vector<uint64_t> g_host_frame_cycles;

void host_frame(void) {
    g_handoffs.push_back("frame");
    g_host_frame_cycles.push_back(psx_cycle_count);
}
void audio_pump(void) { g_handoffs.push_back("audio"); }

uint32_t g_card_seq;
int g_card_active;
uint32_t card_seq(void) { return g_card_seq; }
int card_active(void) { return g_card_active; }

class InterruptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // memory_init ends the process when the BIOS file is shorter than PSX_BIOS_SIZE, so a
        // zero-filled file of exactly that size is written first.
        memory_init(dir_.write_file("bios.bin", std::vector<uint8_t>(PSX_BIOS_SIZE)).c_str());
        std::memset(&ctx_, 0, sizeof ctx_);
        psx_cycles_reset_for_boot();
        interrupts_set_card_exchange_source(card_seq, card_active);
        g_card_seq = 0;
        g_card_active = 0;
        interrupts_init();
        // The controller writes its Cause mirror through this pointer, which is how cause_ip2 can
        // read the result from ctx_.
        psx_irq_set_cause_ptr(&ctx_.cop0[COP0_CAUSE]);
        gpu_set_vblank_callback(host_frame);
        psx_set_midframe_audio_pump(audio_pump);
        // The logs are process-wide, so entries left by an earlier test or made during set-up must
        // go before the body runs.
        g_handoffs.clear();
        g_host_frame_cycles.clear();
    }
    void TearDown() override {
        gpu_set_vblank_callback(nullptr);
        psx_set_midframe_audio_pump(nullptr);
        // ctx_ dies with the fixture, so the controller must not keep a pointer into it.
        psx_irq_set_cause_ptr(nullptr);
        interrupts_set_card_exchange_source(nullptr, nullptr);
    }

    bool cause_ip2() const { return (ctx_.cop0[COP0_CAUSE] & 0x400) != 0; }

    TempDir dir_;
    GuestCpuContext ctx_;
};

TEST_F(InterruptsTest, EachVblankPeriodRaisesIrq0AndHandsOffOnce) {
    // One call spans three periods and no sync follows, so the advance itself has to deliver the
    // VBlanks and may not merge them into one.
    psx_advance_cycles(3 * VBLANK_PERIOD_CYCLES);
    EXPECT_EQ(g_vblank_raise_count, 3u);
    EXPECT_EQ(g_handoffs, (std::vector<std::string>{"frame", "audio", "frame", "audio", "frame", "audio"}));
    // The catch-up ends a chunk on each VBlank, so each one happens at its exact cycle.
    EXPECT_EQ(g_host_frame_cycles,
              (std::vector<uint64_t>{VBLANK_PERIOD_CYCLES, 2 * VBLANK_PERIOD_CYCLES, 3 * VBLANK_PERIOD_CYCLES}));
    EXPECT_EQ(g_i_stat & 1u, 1u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    EXPECT_EQ(interrupts_cycles_to_vblank(), VBLANK_PERIOD_CYCLES);
}

TEST_F(InterruptsTest, NoVblankBeforeItsCycle) {
    psx_advance_cycles(VBLANK_PERIOD_CYCLES - 1);
    psx_devices_mmio_sync();
    EXPECT_EQ(g_vblank_raise_count, 0u);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 1u);
    psx_advance_cycles(1);
    psx_devices_mmio_sync();
    EXPECT_EQ(g_vblank_raise_count, 1u);
}

TEST_F(InterruptsTest, CauseBit10MirrorsPendingEnabledLines) {
    // Counters outlive a test, so the check at the end uses the difference from this starting
    // value.
    const uint64_t acks = g_vblank_ack_count;
    psx_irq_raise(IRQ_CDROM, 0);
    EXPECT_EQ(g_i_stat, 1u << IRQ_CDROM);
    EXPECT_FALSE(cause_ip2());  // masked
    psx_write_word(PSX_IO_I_MASK, 1u << IRQ_CDROM);
    EXPECT_TRUE(cause_ip2());
    psx_advance_cycles(VBLANK_PERIOD_CYCLES);  // a VBlank while only CD-ROM is enabled
    EXPECT_TRUE(cause_ip2());
    // Writing 0 to a status bit acknowledges it and writing 1 keeps it, so this value clears the
    // CD-ROM line alone. VBlank remains pending but is masked, which takes Cause bit 10 down.
    psx_write_word(PSX_IO_I_STAT, ~(1u << IRQ_CDROM));  // acknowledge CD-ROM; VBlank stays pending
    EXPECT_EQ(g_i_stat, 1u << IRQ_VBLANK);
    EXPECT_FALSE(cause_ip2());
    psx_write_half(PSX_IO_I_MASK, 1u);
    EXPECT_TRUE(cause_ip2());
    psx_write_word(PSX_IO_I_STAT, 0xFFFFFFFE);
    EXPECT_FALSE(cause_ip2());
    // The CD-ROM acknowledge wrote 1 to bit 0 and does not count; the last status write cleared it
    // and does.
    EXPECT_EQ(g_vblank_ack_count - acks, 1u);
}

TEST_F(InterruptsTest, CardExchangeHoldsTheVblankUntilItStalls) {
    // Stops 1000 cycles short of the first VBlank, so the exchange is already active when the
    // VBlank falls due.
    psx_advance_cycles(VBLANK_PERIOD_CYCLES - 1000);
    g_card_active = 1;
    g_card_seq = 1;  // progress now
    psx_devices_mmio_sync();
    const uint64_t progress_cycle = psx_get_cycle_count();

    // Progress keeps coming for a while: the VBlank waits.
    for (int i = 0; i < 4; i++) {
        // Four half periods carry the clock from 1000 cycles before the first VBlank to 1000
        // before the third. The sequence number stays at 1 meanwhile, so the hold also needs the
        // stall limit to be longer than these two periods.
        psx_advance_cycles(VBLANK_PERIOD_CYCLES / 2);
        psx_devices_mmio_sync();
        EXPECT_EQ(g_vblank_raise_count, 0u);
    }
    // A changed sequence number counts as progress once a sync has seen it, which restarts the
    // stall time from this cycle.
    g_card_seq = 2;
    psx_devices_mmio_sync();
    const uint64_t last_progress = psx_get_cycle_count();
    ASSERT_GT(last_progress, progress_cycle);

    // Silent for just under the stall limit: still held.
    psx_advance_cycles(uint32_t(last_progress + CARD_EXCHANGE_STALL_CYCLES - 1 - psx_get_cycle_count()));
    psx_devices_mmio_sync();
    EXPECT_EQ(g_vblank_raise_count, 0u);

    // At the limit the held VBlanks are raised back to back, each with its hand-off.
    psx_advance_cycles(1);
    psx_devices_mmio_sync();
    const uint64_t now = psx_get_cycle_count();
    // The held VBlanks are made up in full and the phase is kept: the count is the whole periods
    // elapsed and the counter holds the remainder, as if nothing had waited.
    EXPECT_EQ(g_vblank_raise_count, now / VBLANK_PERIOD_CYCLES);
    EXPECT_EQ(g_host_frame_cycles.size(), g_vblank_raise_count);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), now % VBLANK_PERIOD_CYCLES);
}

TEST_F(InterruptsTest, FinishedCardExchangeReleasesTheVblankAtOnce) {
    g_card_active = 1;
    g_card_seq = 7;
    psx_advance_cycles(VBLANK_PERIOD_CYCLES + 10);
    psx_devices_mmio_sync();
    EXPECT_EQ(g_vblank_raise_count, 0u);
    g_card_active = 0;
    // With the exchange inactive there is no stall time to wait out. The clock is at one period
    // plus 11 cycles, so the counter reads 11 and not 0.
    psx_advance_cycles(1);
    psx_devices_mmio_sync();
    EXPECT_EQ(g_vblank_raise_count, 1u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 11u);
}

TEST_F(InterruptsTest, NextEventQueryFollowsTheMask) {
    EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu);  // nothing enabled, nothing due
    interrupts_set_cycles_since_vblank(100);
    EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu);
    psx_write_word(PSX_IO_I_MASK, 1);
    // With the VBlank line enabled and 100 cycles already elapsed, 564380 remain of a period of
    // 564480.
    EXPECT_EQ(cycles_to_next_event(), 564380u);
}

TEST_F(InterruptsTest, CosimHashCoversTheVblankCounter) {
    const uint64_t basis = 0xCBF29CE484222325ull;
    uint64_t a = interrupts_cosim_hash(basis);
    EXPECT_EQ(interrupts_cosim_hash(basis), a);
    interrupts_set_cycles_since_vblank(1);
    EXPECT_NE(interrupts_cosim_hash(basis), a);
    // Both start at values other than the expected ones, so a dump that left them untouched would
    // fail.
    uint32_t vblank = 0, in_exception = 9;
    interrupts_cosim_dump(&vblank, &in_exception);
    EXPECT_EQ(vblank, 1u);
    EXPECT_EQ(in_exception, 0u);
}

}  // namespace
