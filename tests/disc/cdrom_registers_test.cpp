// CD-ROM registers and interrupt presentation: the status register, the FIFOs, the interrupt
// enable and flag, the one-deep command queue and when requests reach the interrupt controller.
#include <cstdint>
#include <vector>

#include "disc/cdrom_state.h"
#include "tests/disc/cdrom_harness.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Cycles from a response being set to IRQ 2 being raised for it; the tests add it to the cycle of
// the command or acknowledge that set the response.
constexpr uint32_t kPresent = 5000;

class CdromRegisterTest : public CdromHarness {};

TEST_F(CdromRegisterTest, StatusRegisterShowsBankAndFifoStates) {
    EXPECT_EQ(cdrom_read(CD_REG0), 0x18u) << "bank 0, no parameters, room for more";
    bank(3);
    EXPECT_EQ(cdrom_read(CD_REG0), 0x1Bu);
    bank(0);
    cdrom_write(CD_REG2, 0x01);
    EXPECT_EQ(cdrom_read(CD_REG0), 0x10u);
    // One parameter is already in, so these sixteen make seventeen and only fifteen of them fit.
    for (int i = 0; i < 16; i++) cdrom_write(CD_REG2, 0x02);
    EXPECT_EQ(g_cd.param_count, 16) << "the seventeenth is dropped";
    EXPECT_EQ(cdrom_read(CD_REG0), 0x00u) << "FIFO full";
    ack(0x40);
    EXPECT_EQ(g_cd.param_count, 0) << "an acknowledge with bit 6 empties the parameters";
    // Register 1 takes a command in bank 0; in bank 3 the same address is a volume latch.
    bank(0);
    cdrom_write(CD_REG1, 0x19);  // Test without a sub-function: one status byte
    EXPECT_EQ(cdrom_read(CD_REG0) & 0x28, 0x28u) << "response waiting, parameters consumed";
    EXPECT_EQ(cdrom_read(CD_REG1), 0x10u);
    EXPECT_EQ(cdrom_read(CD_REG0) & 0x20, 0u);
    EXPECT_EQ(cdrom_read(CD_REG1), 0u) << "past the last response byte";
    // One past the four registers, CD_REG0 to CD_REG3.
    EXPECT_EQ(cdrom_read(0x1F801804), 0u);
}

TEST_F(CdromRegisterTest, InterruptEnableAndFlagReadBackPerBank) {
    bank(1);
    cdrom_write(CD_REG2, 0xFF);
    bank(0);
    // Banks 0 and 2 read the enable, banks 1 and 3 the flag. The enable reads back its low five
    // bits, so 0xFF becomes 0x1F; the flag reads with its top three bits set, so INT3 is 0xE0 | 3
    // = 0xE3.
    EXPECT_EQ(cdrom_read(CD_REG3), 0x1Fu);
    bank(2);
    EXPECT_EQ(cdrom_read(CD_REG3), 0x1Fu);
    command(0x01);
    bank(1);
    EXPECT_EQ(cdrom_read(CD_REG3), 0xE3u);
    bank(3);
    EXPECT_EQ(cdrom_read(CD_REG3), 0xE3u);
}

TEST_F(CdromRegisterTest, ARequestIsRaisedOnceFiveThousandCyclesAfterTheResponse) {
    const uint64_t t = now();
    command(0x01);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), kPresent);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFB), 0xFFFFFFFFu) << "bit 2 of the mask clear";
    EXPECT_EQ(run_to_irq(), t + kPresent);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 0xFFFFFFFFu) << "raised: nothing left to do until the acknowledge";
    run(1000000);
    EXPECT_EQ(raises_.size(), 1u);
    EXPECT_EQ(flag(), 3);
}

TEST_F(CdromRegisterTest, AMaskedInterruptIsRaisedOnlyOnceEnabled) {
    bank(1);
    cdrom_write(CD_REG2, 0x00);
    command(0x01);
    run(100000);
    EXPECT_TRUE(raises_.empty());
    EXPECT_EQ(flag(), 3);
    bank(1);
    EXPECT_EQ(cdrom_read(CD_REG3), 0xE3u);
    // The enable is ANDed with the interrupt code, not looked up as one bit per code: 3 & 4 is 0,
    // while 3 & 1 below is 1. The 5,000 cycles passed long ago, so enabling leaves nothing more to
    // wait for.
    cdrom_write(CD_REG2, 0x04);
    EXPECT_TRUE(raises_.empty()) << "INT3 & 4 is not enabled";
    cdrom_write(CD_REG2, 0x01);
    const uint64_t enabled = now();
    EXPECT_EQ(run_to_irq(), enabled + 1) << "at the next service step";
}

// A command written while INT3 waits is queued (status bit 7), replaced by a later one, and runs
// at the acknowledge with the parameters it was written with.
TEST_F(CdromRegisterTest, CommandsWaitForTheAcknowledgeInAOneDeepQueue) {
    mount("queue.iso", cd_cooked_image(16));
    command(0x01);
    // INT3 is left unacknowledged here, which is what sends the next two commands to the queue.
    ASSERT_NE(run_to_irq(), 0u);
    command(0x19, {0x20});
    EXPECT_EQ(cdrom_read(CD_REG0) & 0x80, 0x80u);
    EXPECT_EQ(cdrom_read(CD_REG0) & 0x08, 0x08u) << "parameters went with the queued command";
    command(0x02, {0x00, 0x02, 0x16});
    run(100000);
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(response(), Bytes{0x02}) << "still Getstat's";
    EXPECT_EQ(cdrom_get_setloc_lba(), -1);
    const uint64_t a = now();
    ack();
    EXPECT_EQ(cdrom_read(CD_REG0) & 0x80, 0u);
    // Setloc takes BCD: 00:02:16 is 2 * 75 + 16 - 150 = LBA 16.
    EXPECT_EQ(cdrom_get_setloc_lba(), 16) << "the replacement ran, with its parameters";
    EXPECT_EQ(run_to_irq(), a + kPresent);
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(response(), Bytes{0x02});
    ack();
    EXPECT_EQ(run_to_irq(1000000), 0u) << "the replaced Test never runs";
}

// A second response that came due while INT3 stayed unacknowledged is set at the acknowledge and
// presented 5,000 cycles later.
TEST_F(CdromRegisterTest, ALateAcknowledgeDeliversTheDueSecondResponse) {
    mount("late.iso", cd_cooked_image(16));
    command(0x1A);
    ASSERT_NE(run_to_irq(), 0u);
    // Long enough for GetID's second response to come due; it must not overwrite the INT3 still in
    // the flag.
    run(100000);
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(raises_.size(), 1u);
    const uint64_t a = now();
    ack();
    bank(1);
    EXPECT_EQ(cdrom_read(CD_REG3) & 7, 2u) << "set at the acknowledge";
    EXPECT_EQ(run_to_irq(), a + kPresent);
    EXPECT_EQ(response().size(), 8u);
}

// A partial acknowledge leaves the flag set: nothing queued or due runs until it is clear.
TEST_F(CdromRegisterTest, APartialAcknowledgeKeepsTheQueueWaiting) {
    mount("partial.iso", cd_cooked_image(16));
    command(0x01);
    ASSERT_NE(run_to_irq(), 0u);
    command(0x13);
    ack(0x01);
    EXPECT_EQ(flag(), 2) << "3 & ~1";
    EXPECT_EQ(cdrom_read(CD_REG0) & 0x80, 0x80u);
    // Clears the last bit of the flag, so the queued GetTN runs within this write: its status,
    // first and last track can be read with no cycles run.
    ack(0x02);
    EXPECT_EQ(cdrom_read(CD_REG0) & 0x80, 0u);
    EXPECT_EQ(response(), (Bytes{0x02, 0x01, 0x01}));
}

TEST_F(CdromRegisterTest, VolumeLatchesApplyOnlyWithBitFive) {
    bank(2);
    cdrom_write(CD_REG2, 0x40);
    cdrom_write(CD_REG3, 0x11);
    bank(3);
    cdrom_write(CD_REG2, 0x22);
    cdrom_write(CD_REG1, 0x50);
    // Init keeps these volumes, so values from an earlier test may still be here; the check
    // compares with a copy, not with fixed defaults.
    const Bytes before(g_cd.cd_decode_vol, g_cd.cd_decode_vol + 4);
    cdrom_write(CD_REG3, 0x1F);
    EXPECT_EQ(Bytes(g_cd.cd_decode_vol, g_cd.cd_decode_vol + 4), before);
    cdrom_write(CD_REG3, 0x20);
    EXPECT_EQ(Bytes(g_cd.cd_decode_vol, g_cd.cd_decode_vol + 4), (Bytes{0x40, 0x11, 0x22, 0x50}));
    cdrom_init(nullptr);
    EXPECT_EQ(Bytes(g_cd.cd_decode_vol, g_cd.cd_decode_vol + 4), (Bytes{0x40, 0x11, 0x22, 0x50})) << "kept by init";
}

TEST_F(CdromRegisterTest, InitWithoutAPathKeepsTheDiscAndResetsTheDrive) {
    mount("keep.iso", cd_cooked_image(16));
    command(0x0E, {0x80});
    run(10000);
    cdrom_init(nullptr);
    EXPECT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(g_cd.mode_reg, 0);
    EXPECT_EQ(flag(), 0);
    command(0x01);
    run(10000);
    EXPECT_EQ(response(), Bytes{0x02});
    // A null path keeps the disc, but a path that cannot be opened leaves the drive empty, with
    // status 0x10 in place of 0x02.
    cdrom_init("/nonexistent/disc.iso");
    EXPECT_EQ(cdrom_has_disc(), 0);
    EXPECT_EQ(g_cd.stat_reg, 0x10);
}

}  // namespace
