// SIO0 through the guest bus: a digital pad poll with its interrupt timing, STAT and CTRL, the
// one-byte transmit queue and what happens to bytes nobody answers.
#include <gtest/gtest.h>

#include <vector>

#include "audio_input/sio.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "tests/support/sio_wire.h"
#include "tests/support/temp_dir.h"

namespace {

// Each test starts from a booted port with a digital pad on connector 0, then drives the registers
// through the bus and moves the clock by hand. Nothing shifts or interrupts until cycles are
// advanced, so a test can stop one cycle before an event and look.
class SioPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        sio_wire_boot(dir_);
        sio_connect_pad(0);
        // The two button bytes differ, so a reply in the wrong order would show: EF comes first,
        // then BE.
        sio_set_pad_state_slot(0, 0xBEEF);
    }

    static bool irq7() { return (g_i_stat & (1u << IRQ_SIO)) != 0; }
    // A real register read with its side effect: the ACK bit fades after being read, so the number
    // of calls in a test matters.
    static uint16_t stat() { return psx_read_half(SIO_WIRE_STAT); }

    TempDir dir_;
};

TEST_F(SioPortTest, DigitalPadPollAnswersAndAcknowledgesAllButTheLastByte) {
    auto bytes = sio_wire_transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(sio_wire_rx(bytes), (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0xEF, 0xBE}));
    EXPECT_TRUE(sio_wire_all_but_last_acked(bytes));
}

// The ACK of a byte written at cycle t raises interrupt 7 at t + 1,088 + 170, not a cycle earlier,
// for every acknowledged byte of the poll; the last byte raises nothing.
TEST_F(SioPortTest, EachAckRaisesIrq7AtItsCycle) {
    const uint8_t poll[] = {0x01, 0x42, 0x00, 0x00, 0x00};
    sio_wire_select(0);
    for (size_t i = 0; i < sizeof poll; i++) {
        SCOPED_TRACE(testing::Message() << "byte " << i);
        // Writing I_STAT clears the bits written as 0 and keeps those written as 1, so this
        // acknowledges interrupt 7 alone.
        psx_write_word(PSX_IO_I_STAT, ~(1u << IRQ_SIO));
        const uint64_t t = psx_get_cycle_count();
        psx_write_byte(SIO_WIRE_DATA, poll[i]);
        // Stops at 1,257 cycles, one short of the byte's 1,088 plus the 170 until its ACK.
        psx_advance_cycles(1088 + 170 - 1);
        EXPECT_FALSE(irq7()) << "cycle " << psx_get_cycle_count() - t;
        psx_advance_cycles(1);
        // True for bytes 0 to 3 and false for byte 4, the last, which gets no ACK.
        EXPECT_EQ(irq7(), i + 1 < sizeof poll);
        psx_advance_cycles(2000);
    }
}

TEST_F(SioPortTest, AckInterruptFollowsCtrlBit12AsLatchedAtTheWrite) {
    sio_wire_select(0);
    psx_write_byte(SIO_WIRE_DATA, 0x01);
    // The byte already shifting was written with bit 12 set, so its interrupt must still come.
    psx_write_half(SIO_WIRE_CTRL, SIO_WIRE_CTRL_SELECT & ~0x1000);  // bit 12 cleared meanwhile
    psx_advance_cycles(1258);
    EXPECT_TRUE(irq7());

    // Clears the first byte's interrupt, or the check after the second byte would see it.
    g_i_stat = 0;
    psx_write_byte(SIO_WIRE_DATA, 0x42);  // written with bit 12 clear
    // Runs 100 cycles past the ACK, so an interrupt that came slightly late would be caught too.
    psx_advance_cycles(1258 + 100);
    EXPECT_FALSE(irq7());
    EXPECT_TRUE(stat() & 0x80) << "the ACK line still pulses";
}

TEST_F(SioPortTest, StatAckBitStaysForTwoReadsAndCtrlAcknowledgeClearsIt) {
    EXPECT_EQ(stat(), 0x0005);
    sio_wire_select(0);
    psx_write_byte(SIO_WIRE_DATA, 0x01);
    EXPECT_EQ(stat() & 0x0005, 0) << "transmit busy while shifting";
    psx_advance_cycles(1088);
    EXPECT_EQ(stat() & 0x0087, 0x0007) << "byte done, ACK not yet";
    psx_advance_cycles(170);
    // Bit 7 is the ACK line and bit 9 the interrupt request. This is the first read that sees the
    // ACK, the next is the second, and the third finds bit 7 gone.
    EXPECT_EQ(stat() & 0x0280, 0x0280);
    EXPECT_EQ(stat() & 0x0080, 0x0080);
    EXPECT_EQ(stat() & 0x0080, 0);
    EXPECT_EQ(psx_read_byte(SIO_WIRE_DATA), 0xFF);
    EXPECT_EQ(stat() & 0x0002, 0) << "reading the data clears RX ready";

    psx_write_byte(SIO_WIRE_DATA, 0x42);
    psx_advance_cycles(1258);
    EXPECT_EQ(stat() & 0x0280, 0x0280);
    psx_write_half(SIO_WIRE_CTRL, SIO_WIRE_CTRL_SELECT);  // bit 4
    // This is the second read since the ACK, which would still show bit 7, so it was the CTRL
    // write that cleared both bits.
    EXPECT_EQ(stat() & 0x0280, 0);
}

TEST_F(SioPortTest, RegistersReadBackAndResetClearsThem) {
    psx_write_half(SIO_WIRE_MODE, 0x000D);
    psx_write_half(SIO_WIRE_BAUD, 0x0088);
    sio_wire_select(1);
    EXPECT_EQ(psx_read_half(SIO_WIRE_MODE), 0x000D);
    EXPECT_EQ(psx_read_half(SIO_WIRE_BAUD), 0x0088);
    // Selecting connector 1 adds bit 13, 0x2000, to the usual selection value.
    EXPECT_EQ(psx_read_half(SIO_WIRE_CTRL), SIO_WIRE_CTRL_SELECT | 0x2000);
    // Puts a byte in flight, so that the reset has a shift to cancel.
    psx_write_byte(SIO_WIRE_DATA, 0x01);
    psx_write_half(SIO_WIRE_CTRL, 0xFFFF);  // reset wins over every other bit
    EXPECT_EQ(psx_read_half(SIO_WIRE_CTRL), 0);
    EXPECT_EQ(psx_read_half(SIO_WIRE_MODE), 0);
    EXPECT_EQ(psx_read_half(SIO_WIRE_BAUD), 0);
    EXPECT_EQ(stat(), 0x0005);
    // 0xFFFFFFFF means that no event is due, here even with every interrupt enabled in the mask.
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu) << "the shift was cancelled";
}

TEST_F(SioPortTest, QueueHoldsOneByteAndDropsTheThird) {
    const uint32_t seq = sio_get_seq();
    sio_wire_select(0);
    psx_write_byte(SIO_WIRE_DATA, 0x01);
    psx_write_byte(SIO_WIRE_DATA, 0x42);  // queued
    psx_write_byte(SIO_WIRE_DATA, 0x00);  // dropped
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 1088u);
    psx_advance_cycles(1088);
    EXPECT_EQ(sio_get_seq() - seq, 1u);
    EXPECT_EQ(stat() & 0x0004, 0x0004);
    psx_advance_cycles(1088);
    // 0x41 is the answer to 0x42, so the dropped third byte did not overwrite the queued one.
    EXPECT_EQ(psx_read_byte(SIO_WIRE_DATA), 0x41) << "the second byte was the command";
    // Long enough for several more bytes, so a third one that had been kept would raise the count
    // below to 3.
    psx_advance_cycles(5000);
    EXPECT_EQ(stat() & 0x0005, 0x0005) << "nothing else was sent";
    EXPECT_EQ(sio_get_seq() - seq, 2u);
}

TEST_F(SioPortTest, BytesWithoutAnAnswer) {
    struct Case {
        const char* name;
        uint16_t ctrl;
        uint8_t byte;
        bool connected;
        uint32_t seq_after;
    };
    // The count tells the cases apart: with transmit disabled the byte never leaves the port (0),
    // while a byte that nobody answers is still shifted out (1).
    const Case cases[] = {
        {"transmit disabled", SIO_WIRE_CTRL_SELECT & ~1, 0x01, true, 0},
        {"no device byte first", SIO_WIRE_CTRL_SELECT, 0x42, true, 1},
        {"no pad connected", SIO_WIRE_CTRL_SELECT, 0x01, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the pad that SetUp connected; the last case needs the boot to leave connector 0
        // empty.
        sio_wire_boot(dir_);
        if (c.connected) sio_connect_pad(0);
        const uint32_t seq = sio_get_seq();
        psx_write_half(SIO_WIRE_CTRL, c.ctrl);
        psx_write_byte(SIO_WIRE_DATA, c.byte);
        psx_advance_cycles(3000);
        EXPECT_EQ(psx_read_byte(SIO_WIRE_DATA), 0xFF);
        EXPECT_FALSE(irq7());
        // The port is ready for another byte (bits 0 and 2) and no ACK is showing (bit 7).
        EXPECT_EQ(stat() & 0x0085, 0x0005);
        EXPECT_EQ(sio_get_seq() - seq, c.seq_after) << "bytes the devices saw";
    }
}

TEST_F(SioPortTest, NextEventFollowsTheMask) {
    sio_wire_select(0);
    psx_write_byte(SIO_WIRE_DATA, 0x01);
    EXPECT_EQ(sio_cycles_to_irq(0), 0xFFFFFFFFu);
    // The next event is the end of the byte, not yet the interrupt: 1,088 cycles now and 170 more
    // once it is done. A caller has to ask again after each step.
    EXPECT_EQ(sio_cycles_to_irq(0x80), 1088u);
    psx_advance_cycles(1088);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 170u);
    EXPECT_EQ(sio_cycles_to_irq(0), 0xFFFFFFFFu);
}

}  // namespace
