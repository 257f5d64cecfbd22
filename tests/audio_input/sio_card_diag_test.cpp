// SIO0 diagnostics through the real port: card transactions and their outcomes, card counters,
// the read summary and data-write watch fed by card reads, the hand-off ring, transmit and
// pacing counters and the arm audit.
#include <gtest/gtest.h>

#include <vector>

#include "audio_input/memcard.h"
#include "audio_input/sio.h"
#include "audio_input/sio_card_diag.h"
#include "base/event_ring.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sio_wire.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a whole read frame of 140 bytes: ten header bytes with the sector high byte first, then
// 130 zero fillers that clock out 128 data bytes, the checksum and the end code. In the reply,
// data therefore starts at index 10, the checksum sits at 138 and the end code at 139.
Bytes read_command(uint16_t sector) {
    Bytes cmd = {0x81, 0x52, 0x00, 0x00, uint8_t(sector >> 8), uint8_t(sector), 0, 0, 0, 0};
    cmd.insert(cmd.end(), 130, 0x00);
    return cmd;
}

class SioCardDiagTest : public ::testing::Test {
protected:
    void SetUp() override {
        sio_wire_boot(dir_);
        const MemcardSlotConfig config{nullptr, 1, nullptr, 0};
        // The directory is new for each test, so the card is new too; the FLAG value 0x08 expected
        // in the first read depends on that.
        memcard_init_slots((dir_.path() / "cards").c_str(), &config);
        sio_connect_pad(0);
        // The resets come last so that whatever booting, inserting the card or connecting the pad
        // recorded is gone before a test counts exactly.
        sio_card_diag_reset();
        card_read_summary_reset();
        card_data_writes_reset();
    }
    // These records are reached through free functions and outlive the fixture, so they are
    // cleared again for whichever test runs next.
    void TearDown() override {
        sio_card_diag_reset();
        card_read_summary_reset();
        card_data_writes_reset();
    }
    TempDir dir_;
};

TEST_F(SioCardDiagTest, CardReadIsOneSuccessfulTransactionWithItsCountersAndSummary) {
    const auto rx = sio_wire_rx(sio_wire_transfer(0, read_command(1)));
    const SioCardTxn* ring = nullptr;
    uint32_t index = 0;
    // Starts at a value the call must replace, so the later check for 0 shows that it was written.
    int open = -1;
    ASSERT_EQ(sio_get_card_txns(&ring, &index, &open), 1u);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(open, 0);
    EXPECT_EQ(sio_get_card_txn_live(), nullptr);
    const SioCardTxn& t = ring[0];
    EXPECT_EQ(t.outcome, SIO_TXN_SUCCESS);
    EXPECT_EQ(t.command, 'R');
    EXPECT_EQ(t.sector, 1);
    EXPECT_EQ(t.card_starts, 1u);
    EXPECT_EQ(t.state_at_close, 0u);
    EXPECT_EQ(t.bytes, 140u);
    EXPECT_EQ(t.sent[0], 0x81);
    EXPECT_EQ(t.received[1], 0x08) << "the new card's FLAG";
    EXPECT_EQ(t.received[139], 'G');
    // Both ends are inclusive: 140 bytes span a difference of 139.
    EXPECT_EQ(t.byte_seq_last - t.byte_seq_open, 139);

    EXPECT_EQ(sio_get_mc_probe_count(), 1u);
    EXPECT_EQ(sio_get_mc_ack_count(), 1u);
    EXPECT_EQ(sio_get_mc_cmd_count(), 1u);
    EXPECT_EQ(sio_get_mc_read_count(), 1u);
    EXPECT_EQ(sio_get_mc_read_done(), 1u);
    EXPECT_EQ(sio_get_mc_abort_count(), 0u);

    const CardReadSummary* reads = nullptr;
    ASSERT_EQ(card_read_summary_get(&reads), 1);
    EXPECT_EQ(reads[0].sector, 1u);
    EXPECT_EQ(reads[0].command, 'R');
    EXPECT_EQ(reads[0].data_count, 128u);
    EXPECT_EQ(reads[0].checksum, rx[138]);
    for (int i = 0; i < 16; i++) EXPECT_EQ(reads[0].data[i], rx[10 + i]) << i;
}

TEST_F(SioCardDiagTest, DataByteReadDuringTheDataPhaseIsWatchedIntoRam) {
    sio_wire_select(0);
    uint8_t first_data = 0;
    // Ten header bytes and one filler; each pass overwrites the variable, so it ends up holding
    // the reply to the eleventh byte, the first data byte of the sector. The card stays selected
    // so that the RAM writes below happen while the read is still in its data phase.
    for (uint8_t b : Bytes{0x81, 0x52, 0, 0, 0, 1, 0, 0, 0, 0, 0}) first_data = sio_wire_byte(b).rx;
    // Flipping all bits guarantees a mismatch, so the single entry expected below must come from
    // the second write.
    psx_write_byte(0x80060000, first_data ^ 0xFF);  // another byte: not it
    psx_write_byte(0x80060010, first_data);
    sio_wire_deselect();
    const CardDataWrite* w = nullptr;
    ASSERT_EQ(card_data_writes_get(&w, nullptr, nullptr), 1);
    // The watch reports the physical address: 0x80060010 loses its segment bits and becomes
    // 0x00060010.
    EXPECT_EQ(w[0].address, 0x00060010u);
    EXPECT_EQ(w[0].state, 10u);
    EXPECT_EQ(w[0].slot, 0u);
}

TEST_F(SioCardDiagTest, AbortsCloseWithTheirOutcomesAndTheTornReadFillsTheHandoffRing) {
    // A read cut after three bytes by a deselect: a torn read.
    sio_wire_transfer(0, {0x81, 0x52, 0x00});
    // A read cut by a port reset.
    sio_wire_select(0);
    for (uint8_t b : Bytes{0x81, 0x52, 0x00, 0x00}) sio_wire_byte(b);
    psx_write_half(SIO_WIRE_CTRL, 0x0040);
    const SioCardTxn* ring = nullptr;
    ASSERT_EQ(sio_get_card_txns(&ring, nullptr, nullptr), 2u);
    EXPECT_EQ(ring[0].outcome, SIO_TXN_ABORT_OTHER);
    EXPECT_EQ(ring[0].bytes, 3u);
    EXPECT_EQ(ring[1].outcome, SIO_TXN_ABORT_RESET);
    // Two transactions closed as aborts, yet this counter is 1: the deselect shows up only in the
    // ring, while the port reset is counted and leaves its control value 0x0040.
    EXPECT_EQ(sio_get_mc_abort_count(), 1u);
    EXPECT_EQ(sio_get_mc_abort_state(), 4u);
    EXPECT_EQ(sio_get_mc_abort_ctrl(), 0x0040u);

    EXPECT_EQ(sio_card_handoff_armed(), 1);
    EXPECT_EQ(sio_card_handoff_cap(), SIO_HANDOFF_CAP);
    uint32_t index = 0;
    uint64_t count = 0;
    const SioCardHandoffEntry* h = sio_get_card_handoff(&index, &count);
    bool torn = false, card_byte = false;
    // The count keeps growing past the capacity, so both limits are needed: before the ring fills,
    // only the first count entries are valid.
    for (uint64_t i = 0; i < count && i < SIO_HANDOFF_CAP; i++) {
        torn |= h[i].kind == SIO_HANDOFF_TORN_READ && h[i].value == 0x52;
        card_byte |= h[i].kind == SIO_HANDOFF_CARD_BYTE && h[i].value == 0x81;
    }
    EXPECT_TRUE(torn);
    EXPECT_TRUE(card_byte);
    // The index is the next slot to fill; a count equal to the capacity would bring it back to 0.
    EXPECT_EQ(index, uint32_t(count % SIO_HANDOFF_CAP));
}

TEST_F(SioCardDiagTest, TransmitPacingAndAdvanceCountersFollowThePort) {
    psx_write_half(SIO_WIRE_CTRL, 0x0002);  // selected, transmit off
    psx_write_byte(SIO_WIRE_DATA, 0x01);
    EXPECT_EQ(sio_get_tx_gated(), 1u);
    EXPECT_EQ(sio_get_last_ctrl_on_tx(), 0x0002u);
    sio_wire_deselect();
    // Three bytes written at once: one shifts, one queues, one is dropped.
    sio_wire_select(0);
    // No cycles pass between these writes, so the first byte is still shifting when the other two
    // arrive.
    psx_write_byte(SIO_WIRE_DATA, 0x01);
    psx_write_byte(SIO_WIRE_DATA, 0x42);
    psx_write_byte(SIO_WIRE_DATA, 0x00);
    SioPaceState p;
    sio_get_pace_state(&p);
    EXPECT_EQ(p.v[0], 1);
    EXPECT_EQ(p.v[1], 64);
    EXPECT_EQ(p.v[2], 1) << "shifting";
    EXPECT_EQ(p.v[4], 1) << "one byte queued";
    EXPECT_EQ(p.v[9], 1);
    EXPECT_EQ(p.v[10], 1) << "dropped while busy";
    psx_advance_cycles(3000);
    sio_get_pace_state(&p);
    EXPECT_EQ(p.v[12], 1) << "the queued byte moved into the shifter";
    EXPECT_GT(sio_get_advance_called(), 0u);
    EXPECT_GT(sio_get_advance_with_work(), 0u);
    EXPECT_LE(sio_get_advance_with_work(), sio_get_advance_called());
    sio_wire_deselect();
    // Non-zero starting values make the zero sum below prove that the call filled in every field.
    SioBurstStats b{1, 1, 1, 1};
    sio_get_burst_stats(&b);
    EXPECT_EQ(b.bursts + b.bytes + b.longest + b.last, 0u);
}

TEST_F(SioCardDiagTest, SynchronousPadBytesAreCountedInThePadAudit) {
    // Must be set before the transfer and stay in scope throughout it.
    ScopedEnv sync("PSX_SIO_PAD_SYNC_RX", "1");
    sio_wire_transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    uint32_t audit[21] = {};
    sio_get_card_arm_audit(audit);
    EXPECT_EQ(audit[7], 5u) << "pad audit total";
    EXPECT_EQ(audit[8], 4u) << "all but the last byte armed an ACK interrupt";
    EXPECT_EQ(audit[9], 1u) << "the last byte had no ACK";
    EXPECT_EQ(audit[0], 0u) << "no card byte";
    // Recorded directly, without wire traffic. Control value 0x0003 has the ACK interrupt enable,
    // bit 12, clear, which is the case counted in entry 3; the last argument comes back as the
    // countdown.
    sio_card_arm_audit_record(SIO_AUDIT_CARD, 0x0003, 0x5, 0x85, 0, 12);
    sio_get_card_arm_audit(audit);
    EXPECT_EQ(audit[0], 1u);
    EXPECT_EQ(audit[3], 1u) << "ACK seen with its interrupt disabled";
    EXPECT_EQ(sio_get_card_arm_countdown_after(), 12);
}

}  // namespace
