// SIO snapshot: the section's sizes and block ends, the older layouts, the pad tail, refused and
// damaged sections, and lockstep: a section taken in the middle of a pad exchange (a byte still
// shifting) and restored with the clock set back replays the same bytes, ACKs and STAT values.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio_input/memcard.h"
#include "audio_input/sio.h"
#include "audio_input/sio_devices.h"
#include "base/pst_cursor.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sio_wire.h"
#include "tests/support/temp_dir.h"

namespace {

using Blob = std::vector<uint8_t>;

enum : size_t {
    OFF_PAD_STATE = 16,
    OFF_SELECTED_SLOT = 20,
    OFF_RESPONSE_LEN = 32,
    OFF_MC_STATE = 50,
    OFF_MC_SLOT = 54,
    OFF_MC_DATA_IDX = 191,
    OFF_RECORD1_IDX = 340 + 137,
    OFF_ACTIVE_DEVICE = 483,
    OFF_SHIFT_REMAINING = 496,
    OFF_RUMBLE = 553,
    OFF_TAIL = 593,  // version, mode locks, capability, multitap address, read-all state, reply rest
    OFF_MODE_LOCKED = 594,
    OFF_CAPABLE = 599,
    OFF_MTAP_ADDR = 604,
    OFF_MTAP_REQ = 605,
    OFF_MTAP_RETURNED = 607,
    OFF_MTAP_NEXT = 609,
};

Blob snapshot() {
    Blob b(sio_snapshot_bytes());
    sio_snapshot_write(b.data());
    return b;
}

void put_u32(Blob& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

class SioSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override { sio_wire_boot(dir_); }

    // A DualShock on connector 0 whose motors run: the actuator map routes parameter bytes 0 and 1
    // to the small and the large motor.
    void rumbling_pad() {
        sio_connect_pad(0);
        sio_set_pad_analog(0, 1, 0x10, 0x20, 0x30, 0x40);
        sio_wire_transfer(0, {0x01, 0x43, 0x00, 0x01, 0x00});
        sio_wire_transfer(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
        sio_wire_transfer(0, {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
        sio_wire_transfer(0, {0x01, 0x42, 0x00, 0x01, 0xC0});
        uint8_t small = 0, large = 0;
        sio_get_pad_rumble(0, &small, &large);
        ASSERT_EQ(small, 0x01);
        ASSERT_EQ(large, 0xC0);
    }

    TempDir dir_;
};

TEST_F(SioSnapshotTest, SizesAndBlockEnds) {
    EXPECT_EQ(sio_snapshot_bytes(), 637u);
    SioSnapshotEnds ends{};
    sio_snapshot_section_ends(&ends);
    EXPECT_EQ(ends.registers, 10u);
    EXPECT_EQ(ends.pads, 50u);
    EXPECT_EQ(ends.cards, 487u);
    EXPECT_EQ(ends.pacing, 545u);
    EXPECT_EQ(ends.total, 637u);
}

TEST_F(SioSnapshotTest, OtherSizesAreRefusedWithNothingChanged) {
    rumbling_pad();
    const Blob before = snapshot();
    Blob other(700, 0);
    for (uint32_t length : {636u, 638u, 592u, 554u, 594u, 552u, 0u}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(sio_snapshot_read(other.data(), length), 0);
        EXPECT_NE(std::string(pst_refusal()).find("length"), std::string::npos) << pst_refusal();
        EXPECT_EQ(snapshot(), before);
    }
    EXPECT_EQ(sio_snapshot_read(nullptr, 637), 0);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(SioSnapshotTest, RoundTripAndTheOlderLayout) {
    rumbling_pad();
    const Blob full = snapshot();
    sio_init();
    ASSERT_NE(snapshot(), full);
    ASSERT_EQ(sio_snapshot_read(full.data(), 637), 1);
    EXPECT_EQ(snapshot(), full);

    // The 553-byte prefix: same fields, power-on actuator maps and stopped motors.
    ASSERT_EQ(sio_snapshot_read(full.data(), 553), 1);
    const Blob legacy = snapshot();
    EXPECT_TRUE(std::equal(full.begin(), full.begin() + OFF_RUMBLE, legacy.begin()));
    for (int pad = 0; pad < 5; pad++) {
        const uint8_t* map = legacy.data() + OFF_RUMBLE + 6 * size_t(pad);
        EXPECT_EQ(Blob(map, map + 6), (Blob{0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF})) << pad;
        uint8_t small = 1, large = 1;
        sio_get_pad_rumble(pad, &small, &large);
        EXPECT_EQ(small, 0) << pad;
        EXPECT_EQ(large, 0) << pad;
    }
}

TEST_F(SioSnapshotTest, MidPadExchangeRestoreRunsInLockstep) {
    rumbling_pad();
    sio_set_pad_state_slot(0, 0xBFF7);
    sio_wire_select(0);
    sio_wire_byte(0x01);
    sio_wire_byte(0x42);
    // A byte half shifted.
    psx_write_word(PSX_IO_I_STAT, ~(1u << IRQ_SIO));
    psx_write_byte(SIO_WIRE_DATA, 0x00);
    psx_advance_cycles(500);
    psx_devices_mmio_sync();  // the state writer brings the devices up to now first
    const Blob blob = snapshot();
    const uint64_t t = psx_get_cycle_count();
    const uint32_t i_stat = g_i_stat;

    const auto script = [](std::vector<uint32_t>& out) {
        psx_advance_cycles(SIO_WIRE_BYTE_CYCLES - 500);
        out.push_back(psx_read_half(SIO_WIRE_STAT));
        out.push_back(psx_read_byte(SIO_WIRE_DATA));
        psx_advance_cycles(SIO_WIRE_ACK_CYCLES);
        out.push_back(psx_read_word(PSX_IO_I_STAT) & (1u << IRQ_SIO));
        // The rest of the exchange as sio_wire_byte sends it, CTRL written before each byte.
        for (uint8_t b : {0x00, 0x80, 0x40, 0x00, 0x00}) {
            psx_write_word(PSX_IO_I_STAT, ~(1u << IRQ_SIO));
            psx_write_half(SIO_WIRE_CTRL, SIO_WIRE_CTRL_SELECT);
            psx_write_byte(SIO_WIRE_DATA, b);
            psx_advance_cycles(SIO_WIRE_BYTE_CYCLES);
            out.push_back(psx_read_byte(SIO_WIRE_DATA));
            psx_advance_cycles(SIO_WIRE_ACK_CYCLES);
            out.push_back(psx_read_word(PSX_IO_I_STAT) & (1u << IRQ_SIO));
            out.push_back(psx_read_half(SIO_WIRE_STAT));
        }
        psx_write_half(SIO_WIRE_CTRL, 0);
        uint8_t small = 0, large = 0;
        sio_get_pad_rumble(0, &small, &large);
        out.push_back(small);
        out.push_back(large);
    };
    std::vector<uint32_t> original, replay;
    script(original);
    EXPECT_EQ(original[1], 0x5Au);
    psx_cycle_count = t;
    psx_cycles_resync_after_restore(nullptr);
    g_i_stat = i_stat;
    ASSERT_EQ(sio_snapshot_read(blob.data(), uint32_t(blob.size())), 1);
    script(replay);
    EXPECT_EQ(original, replay);
}

// A boot after an exchange (a rematch in the same process) leaves the section a boot after any
// other exchange leaves: nothing of the last byte shifted or buffered survives it.
TEST_F(SioSnapshotTest, ABootLeavesTheSameSectionWhateverTheLastExchangeWas) {
    const auto boot_after = [](uint8_t first, uint8_t second) {
        sio_wire_select(0);
        psx_write_half(SIO_WIRE_CTRL, SIO_WIRE_CTRL_SELECT);
        psx_write_byte(SIO_WIRE_DATA, first);
        psx_write_byte(SIO_WIRE_DATA, second);  // buffered behind the byte shifting
        psx_advance_cycles(SIO_WIRE_BYTE_CYCLES * 3);
        psx_devices_mmio_sync();
        psx_write_half(SIO_WIRE_CTRL, 0);
        sio_init();
        return snapshot();
    };
    EXPECT_EQ(boot_after(0x01, 0x42), boot_after(0x81, 0x52));
}

// The section numbers the bytes of the interrupt it describes: after a boot they count from that
// boot, so a machine's first poll leaves the section whatever ran in the process before it.
TEST_F(SioSnapshotTest, APollAfterABootLeavesTheSameSectionWhateverRanBefore) {
    const auto poll_after_boot = [](int earlier_polls) {
        sio_connect_pad(0);
        for (int i = 0; i < earlier_polls; i++) sio_wire_transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00});
        sio_init();
        sio_connect_pad(0);
        sio_wire_transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00});
        return snapshot();
    };
    const Blob first = poll_after_boot(0);
    EXPECT_EQ(first, poll_after_boot(3));
    EXPECT_EQ(first, poll_after_boot(1));
}

// A load puts the byte count back where the section says: a pad answering within the write
// completes its bytes too, so the count a section carries is the port's, and the bytes after a
// save and load are numbered as those of a machine that was never saved.
TEST_F(SioSnapshotTest, ALoadKeepsTheByteCountWhicheverTimingCompletedTheBytes) {
    for (const char* sync_rx : {static_cast<const char*>(nullptr), "1"}) {
        SCOPED_TRACE(sync_rx ? "pad answers within the write" : "byte shifted over cycles");
        ScopedEnv timing("PSX_SIO_PAD_SYNC_RX", sync_rx);
        sio_init();
        sio_connect_pad(0);
        sio_wire_transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00});
        const uint32_t count = sio_get_seq();
        ASSERT_EQ(count, 5u);
        const Blob saved = snapshot();
        sio_wire_transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00});
        ASSERT_EQ(sio_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
        EXPECT_EQ(sio_get_seq(), count);
    }
}

TEST_F(SioSnapshotTest, SlotPastTheConnectorsLeavesNoPadAnswering) {
    sio_connect_pad(0);
    sio_wire_select(0);
    sio_wire_byte(0x01);
    sio_wire_byte(0x42);
    Blob blob = snapshot();
    put_u32(blob, OFF_SELECTED_SLOT, 2);
    ASSERT_EQ(sio_snapshot_read(blob.data(), uint32_t(blob.size())), 1);
    Blob after = snapshot();
    EXPECT_EQ(after[OFF_PAD_STATE], 0);  // exchange idle
    const SioWireByte r = sio_wire_byte(0x00);
    EXPECT_EQ(r.rx, 0xFF);
    EXPECT_FALSE(r.ack);
    sio_wire_deselect();
    EXPECT_EQ(sio_wire_rx(sio_wire_transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00})),
              (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
}

// A multitap on connector 0 with three pads, asked for read-all frames: the next poll's reply is
// the 34-byte frame, and the section is taken four bytes into it.
class SioSnapshotMultitapTest : public SioSnapshotTest {
protected:
    void SetUp() override {
        SioSnapshotTest::SetUp();
        sio_set_multitap(1);
        sio_set_multitap_port(0);
        for (int pad = 0; pad < 3; pad++) sio_connect_pad(pad);
        press_buttons();
        sio_wire_transfer(0, {0x01, 0x42, 0x01, 0x00, 0x00});
        sio_wire_select(0);
        for (uint8_t b : {0x01, 0x42, 0x01, 0x00}) sio_wire_byte(b);
        psx_devices_mmio_sync();
    }
    void TearDown() override {
        sio_wire_deselect();
        sio_set_multitap(0);
    }
    // The host's buttons, which are not machine state (it gives them again every frame).
    static void press_buttons(void) {
        for (int pad = 0; pad < 3; pad++) sio_set_pad_state_slot(pad, uint16_t(0xF00F ^ (pad << 4)));
    }
    // The rest of the frame and the two polls after it, byte by byte.
    static std::vector<uint8_t> rest_of_the_game(void) {
        std::vector<uint8_t> out;
        for (int i = 0; i < 31; i++) out.push_back(sio_wire_byte(0x00).rx);
        sio_wire_deselect();
        for (int poll = 0; poll < 2; poll++)
            for (uint8_t b : sio_wire_rx(sio_wire_transfer(0, {0x01, 0x42, 0x01, 0x00, 0x00, 0x00, 0x00})))
                out.push_back(b);
        return out;
    }
};

// The whole section continues the frame where it was taken, and the read-all state goes on
// alternating frames as it would have.
TEST_F(SioSnapshotMultitapTest, LongReplyAndReadAllStateContinueAfterALoad) {
    const Blob blob = snapshot();
    ASSERT_GT(blob[OFF_RESPONSE_LEN], 8);
    const std::vector<uint8_t> original = rest_of_the_game();
    ASSERT_EQ(original[0], 0x5A);  // port A's second byte
    sio_init();
    sio_set_multitap(1);
    ASSERT_EQ(sio_snapshot_read(blob.data(), uint32_t(blob.size())), 1);
    press_buttons();
    sio_wire_select(0);
    EXPECT_EQ(rest_of_the_game(), original);
}

// The older layout keeps eight reply bytes: the frame is dropped and the read-all state is what a
// boot leaves, so the next poll answers with one pad.
TEST_F(SioSnapshotMultitapTest, TheOlderLayoutRestoresWithTheExchangeIdle) {
    const Blob blob = snapshot();
    ASSERT_EQ(sio_snapshot_read(blob.data(), SIO_SNAPSHOT_NO_TAIL_BYTES), 1);
    const Blob after = snapshot();
    EXPECT_EQ(after[OFF_PAD_STATE], 0);
    EXPECT_EQ(after[OFF_RESPONSE_LEN], 0);
    EXPECT_EQ(after[OFF_MTAP_NEXT], 0);
    EXPECT_EQ(after[OFF_MTAP_ADDR], 1);
    sio_wire_deselect();
    const std::vector<uint8_t> poll = sio_wire_rx(sio_wire_transfer(0, {0x01, 0x42, 0x01, 0x00, 0x00}));
    EXPECT_EQ(poll[1], 0x41);  // pad 0 alone, not the multitap's 0x80
}

// A DualShock whose mode the guest locked to analog, one pad without configuration commands, and
// a multitap asked for read-all frames: the tail brings each back; a section without the tail
// leaves the lock and the read-all state as a boot does and the capability as the host set it.
TEST_F(SioSnapshotTest, ThePadTailBringsBackLocksCapabilityAndReadAll) {
    sio_set_multitap(1);
    sio_set_multitap_analog(1);
    for (int pad = 0; pad < 3; pad++) sio_connect_pad(pad);
    sio_wire_transfer(0, {0x01, 0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
    sio_wire_transfer(0, {0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00});
    sio_wire_transfer(0, {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    sio_set_pad_config_capable(2, 0);
    sio_wire_transfer(0, {0x01, 0x42, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});  // pad 0's analog reply
    const Blob saved = snapshot();
    EXPECT_EQ(saved[OFF_TAIL], 1);
    EXPECT_EQ(saved[OFF_MODE_LOCKED + 0], 1);
    EXPECT_EQ(saved[OFF_CAPABLE + 2], 0);
    EXPECT_EQ(saved[OFF_MTAP_REQ + 0], 1);
    EXPECT_EQ(saved[OFF_MTAP_NEXT + 0], 1);  // a full frame next

    // A machine that never locked anything, whose host left every pad capable.
    sio_init();
    for (int pad = 0; pad < 3; pad++) sio_connect_pad(pad);
    ASSERT_EQ(sio_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
    EXPECT_EQ(snapshot(), saved);
    sio_request_pad_type(0, 0);  // held off by the lock
    EXPECT_EQ(sio_wire_rx(sio_wire_transfer(0, {0x01, 0x42, 0x01}))[1], 0x80);
    EXPECT_EQ(sio_get_pad_analog(0), 1);

    for (uint32_t length : {uint32_t(SIO_SNAPSHOT_NO_TAIL_BYTES), uint32_t(SIO_SNAPSHOT_LEGACY_BYTES)}) {
        SCOPED_TRACE(length);
        sio_set_pad_config_capable(2, 1);  // the host's pad, which an old state leaves alone
        ASSERT_EQ(sio_snapshot_read(saved.data(), length), 1);
        const Blob after = snapshot();
        EXPECT_EQ(after[OFF_MODE_LOCKED + 0], 0);
        EXPECT_EQ(after[OFF_CAPABLE + 2], 1);
        EXPECT_EQ(after[OFF_MTAP_NEXT + 0], 0);
        EXPECT_EQ(after[OFF_MTAP_ADDR], 1);
    }
    sio_set_multitap(0);
    sio_set_multitap_analog(0);
}

// A tail the pad unit could not hold is refused with the field it names, and nothing of the
// section is applied.
TEST_F(SioSnapshotTest, AHostileTailIsRefusedWithNothingApplied) {
    rumbling_pad();
    const Blob good = snapshot();
    struct Case {
        size_t at;
        uint8_t value;
        const char* names;
    };
    const Case cases[] = {
        {OFF_TAIL, 2, "tail_version 2"},          {OFF_TAIL, 0, "tail_version 0"},
        {OFF_MODE_LOCKED + 4, 2, "pad_mode_locked[4] 2"}, {OFF_CAPABLE + 1, 0xFF, "pad_config_capable[1] 255"},
        {OFF_MTAP_ADDR, 0, "mtap_addr 0"},         {OFF_MTAP_ADDR, 5, "mtap_addr 5"},
        {OFF_MTAP_REQ + 1, 2, "mtap_req_this[1] 2"}, {OFF_MTAP_RETURNED, 3, "mtap_returned[0] 3"},
        {OFF_MTAP_NEXT + 1, 0x80, "mtap_next_mode[1] 128"}, {OFF_RESPONSE_LEN, 35, "pad_response_len 35"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        Blob bad = good;
        bad[c.at] = c.value;
        sio_connect_pad(1);  // changed after the save: a refused load must not undo it either
        const Blob before = snapshot();
        EXPECT_EQ(sio_snapshot_read(bad.data(), uint32_t(bad.size())), 0);
        EXPECT_NE(std::string(pst_refusal()).find(c.names), std::string::npos) << pst_refusal();
        EXPECT_EQ(snapshot(), before);
        sio_set_pad_connected(1, 0);
    }
}

// Fields the card and the port use as indices or states: anything they could not hold is refused
// and leaves the port as it was.
TEST_F(SioSnapshotTest, DamagedFieldsAreRefused) {
    rumbling_pad();
    const Blob good = snapshot();
    struct Case {
        size_t at;
        uint32_t value;
    };
    const Case cases[] = {
        {OFF_PAD_STATE, 3},        {OFF_MC_STATE, 23},         {OFF_MC_STATE, 0xFFFFFFFF},
        {OFF_MC_SLOT, 2},          {OFF_MC_DATA_IDX, 129},     {OFF_MC_DATA_IDX, 0x80000000},
        {OFF_RECORD1_IDX, 4096},   {OFF_ACTIVE_DEVICE, 3},     {OFF_SHIFT_REMAINING, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        Blob bad = good;
        put_u32(bad, c.at, c.value);
        EXPECT_EQ(sio_snapshot_read(bad.data(), uint32_t(bad.size())), 0);
        EXPECT_EQ(snapshot(), good);
    }
    // A card in the middle of sending data must point inside the sector.
    Blob sending = good;
    put_u32(sending, OFF_MC_STATE, 10);
    put_u32(sending, OFF_MC_DATA_IDX, 128);
    EXPECT_EQ(sio_snapshot_read(sending.data(), uint32_t(sending.size())), 0);
    put_u32(sending, OFF_MC_DATA_IDX, 127);
    EXPECT_EQ(sio_snapshot_read(sending.data(), uint32_t(sending.size())), 1);
}

}  // namespace

namespace {

// The byte trace and the interrupt ring see every byte and every interrupt 7; the peeks read
// the registers without a register read's effects.
TEST_F(SioSnapshotTest, DiagnosticRingsFollowTheExchange) {
    SioTraceEntry* trace = nullptr;
    SioIrqEntry* irqs = nullptr;
    uint32_t trace_at = 0, irq_at = 0;
    const uint32_t seq0 = sio_get_trace(&trace, &trace_at);
    const uint32_t irq0 = sio_get_irq_ring(&irqs, &irq_at);
    ASSERT_NE(trace, nullptr);
    ASSERT_NE(irqs, nullptr);
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, 0xFFF7);
    sio_wire_transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    uint32_t trace_next = 0, irq_next = 0;
    EXPECT_EQ(sio_get_trace(nullptr, &trace_next), seq0 + 5);
    EXPECT_EQ(trace_next, (trace_at + 5) % SIO_TRACE_ENTRIES);
    EXPECT_EQ(sio_get_irq_ring(nullptr, &irq_next), irq0 + 4);  // the last byte pulls no ACK
    EXPECT_EQ(irq_next, (irq_at + 4) % SIO_IRQ_ENTRIES);
    const SioTraceEntry& poll = trace[(trace_at + 1) % SIO_TRACE_ENTRIES];
    EXPECT_EQ(poll.byte_seq, int32_t(seq0 + 2));
    EXPECT_EQ(poll.sent, 0x42);
    EXPECT_EQ(poll.received, 0x41);
    EXPECT_EQ(poll.device_before, 1);
    EXPECT_EQ(poll.ctrl, SIO_WIRE_CTRL_SELECT);
    EXPECT_EQ(trace[(trace_at + 3) % SIO_TRACE_ENTRIES].received, 0xF7);
    const SioIrqEntry& first = irqs[irq_at % SIO_IRQ_ENTRIES];
    EXPECT_EQ(first.irq_seq, irq0 + 1);
    EXPECT_EQ(first.byte_seq, seq0 + 1);
    EXPECT_EQ(first.source, 0);
    EXPECT_EQ(first.i_stat_after & (1u << IRQ_SIO), 1u << IRQ_SIO);

    // Peeks have no side effects; the register read lets the ACK bit fade.
    const uint32_t stat = sio_peek_stat();
    EXPECT_EQ(sio_peek_stat(), stat);
    EXPECT_EQ(sio_peek_ctrl(), 0u);
    EXPECT_EQ(sio_peek_rx_data(), 0xFFu);
    int pending = -1, countdown = -1, busy = -1;
    uint32_t fstat = 0, fctrl = 1;
    sio_get_freeze_diag(&pending, &countdown, &fstat, &fctrl, &busy);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(fstat, stat);
    EXPECT_EQ(fctrl, 0u);
    EXPECT_EQ(busy, 0);
    sio_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

namespace {

// A card read put aside in the second slot's record while a pad exchange ran resumes after a
// restore into a port whose records were reset.
TEST_F(SioSnapshotTest, SuspendedCardReadResumesAfterRestore) {
    const std::string cards = (dir_.path() / "cards").string();
    const MemcardSlotConfig config{nullptr, 1, nullptr, 1};
    memcard_init_slots(cards.c_str(), &config);
    std::vector<uint8_t> cmd = {0x81, 0x52, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0};
    cmd.insert(cmd.end(), 130, 0x00);
    sio_card_begin(1, true);
    for (size_t i = 0; i < 12; i++) sio_card_step(cmd[i]);
    sio_card_suspend();
    const Blob blob = snapshot();

    std::vector<uint8_t> original, replay;
    ASSERT_TRUE(sio_card_resume(1));
    for (size_t i = 12; i < cmd.size(); i++) original.push_back(sio_card_step(cmd[i]).byte);
    EXPECT_EQ(original.back(), 'G');

    sio_init();
    ASSERT_EQ(sio_snapshot_read(blob.data(), uint32_t(blob.size())), 1);
    ASSERT_TRUE(sio_card_resume(1));
    for (size_t i = 12; i < cmd.size(); i++) replay.push_back(sio_card_step(cmd[i]).byte);
    EXPECT_EQ(original, replay);
}

}  // namespace
