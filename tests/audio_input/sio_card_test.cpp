// Memory cards behind SIO0: get-ID, sector reads and writes with their checksums and end
// codes, the card file on disk at the end of a write, and a pad exchange inside a card read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "audio_input/memcard.h"
#include "audio_input/sio.h"
#include "audio_input/sio_devices.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "tests/support/sio_wire.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

uint8_t xor_of(const Bytes& data, uint8_t x) {
    for (uint8_t b : data) x ^= b;
    return x;
}

Bytes read_command(uint16_t sector) {
    Bytes cmd = {0x81, 0x52, 0x00, 0x00, uint8_t(sector >> 8), uint8_t(sector), 0, 0, 0, 0};
    cmd.insert(cmd.end(), 130, 0x00);
    return cmd;
}

Bytes write_command(uint16_t sector, const Bytes& data, uint8_t checksum) {
    Bytes cmd = {0x81, 0x57, 0x00, 0x00, uint8_t(sector >> 8), uint8_t(sector)};
    cmd.insert(cmd.end(), data.begin(), data.end());
    cmd.push_back(checksum);
    cmd.insert(cmd.end(), 3, 0x00);
    return cmd;
}

Bytes sector_pattern(uint8_t seed) {
    Bytes data(128);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(seed + i * 3);
    return data;
}

class SioCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        sio_wire_boot(dir_);
        cards_ = dir_.path() / "cards";
        const MemcardSlotConfig config{nullptr, 1, nullptr, 0};  // card 2 left out
        memcard_init_slots(cards_.c_str(), &config);
        sio_connect_pad(0);
        sio_set_pad_state_slot(0, 0xFFBF);
    }

    std::filesystem::path card1() const { return cards_ / "card1.mcd"; }

    TempDir dir_;
    std::filesystem::path cards_;
};

TEST_F(SioCardTest, GetIdReportsTheNewCardFlagOnce) {
    const Bytes get_id = {0x81, 0x53, 0, 0, 0, 0, 0, 0};
    auto first = sio_wire_transfer(0, get_id);
    EXPECT_EQ(sio_wire_rx(first), (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    EXPECT_TRUE(sio_wire_all_but_last_acked(first));
    auto second = sio_wire_transfer(0, get_id);
    EXPECT_EQ(sio_wire_rx(second), (Bytes{0xFF, 0x00, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    EXPECT_EQ(sio_card_protocol_active(), 0);
}

TEST_F(SioCardTest, ReadsAnswerWithDataChecksumAndEndCode) {
    const struct {
        uint16_t sector;
        Bytes data;
        uint8_t checksum;
        uint8_t end;
    } cases[] = {
        {0x0000, [] { Bytes d(128, 0); d[0] = 'M'; d[1] = 'C'; d[127] = 0x0E; return d; }(), 0x00, 'G'},
        {0x0001, [] { Bytes d(128, 0); d[0] = 0xA0; d[8] = d[9] = 0xFF; d[127] = 0xA0; return d; }(), 0x01, 'G'},
        {0x0400, Bytes(128, 0xFF), 0x04, 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sector);
        auto got = sio_wire_transfer(0, read_command(c.sector));
        Bytes expected = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, uint8_t(c.sector >> 8), uint8_t(c.sector)};
        if (&c != &cases[0]) expected[1] = 0x00;  // the FLAG went with the first command
        expected.insert(expected.end(), c.data.begin(), c.data.end());
        expected.push_back(c.checksum);
        expected.push_back(c.end);
        EXPECT_EQ(sio_wire_rx(got), expected);
        EXPECT_TRUE(sio_wire_all_but_last_acked(got));
    }
}

TEST_F(SioCardTest, WriteIsOnDiskBeforeTheEndCodeAndBadChecksumsChangeNothing) {
    const struct {
        const char* name;
        int checksum_error;
        uint8_t end;
    } cases[] = {{"right checksum", 0, 'G'}, {"wrong checksum", 1, 'N'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t sector = 0x0123;
        const Bytes data = sector_pattern(uint8_t(0x40 + c.checksum_error));
        const Bytes before = read_file(card1());
        const uint8_t checksum = uint8_t(xor_of(data, uint8_t((sector >> 8) ^ (sector & 0xFF))) ^ c.checksum_error);
        const Bytes cmd = write_command(sector, data, checksum);

        sio_wire_select(0);
        std::vector<SioWireByte> got;
        for (size_t i = 0; i + 1 < cmd.size(); i++) got.push_back(sio_wire_byte(cmd[i]));
        Bytes on_disk = read_file(card1());  // before the end code is read
        got.push_back(sio_wire_byte(cmd.back()));
        sio_wire_deselect();

        EXPECT_EQ(got.back().rx, c.end);
        EXPECT_TRUE(sio_wire_all_but_last_acked(got));
        Bytes expected_disk = before;
        if (c.end == 'G') std::copy(data.begin(), data.end(), expected_disk.begin() + sector * 128);
        ASSERT_EQ(on_disk.size(), size_t(MEMCARD_SIZE));
        EXPECT_TRUE(on_disk == expected_disk);
        EXPECT_TRUE(read_file(card1()) == expected_disk);
        EXPECT_EQ(got[5].rx, 0x01) << "the MSB comes back with the LSB";
        EXPECT_EQ(got[6].rx, 0x23) << "the LSB comes back with the first data byte";
    }
    auto readback = sio_wire_transfer(0, read_command(0x0123));
    const Bytes good = sector_pattern(0x40);
    EXPECT_TRUE(std::equal(good.begin(), good.end(), sio_wire_rx(readback).begin() + 10));
}

TEST_F(SioCardTest, EmptySlotGivesNoAck) {
    auto got = sio_wire_transfer(1, {0x81, 0x53, 0x00});
    EXPECT_EQ(sio_wire_rx(got), (Bytes{0xFF, 0xFF, 0xFF}));
    for (const SioWireByte& b : got) EXPECT_FALSE(b.ack);
}

TEST_F(SioCardTest, UnknownCommandEndsTheTransaction) {
    auto got = sio_wire_transfer(0, {0x81, 0x58, 0x00});
    EXPECT_EQ(sio_wire_rx(got), (Bytes{0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(got[0].ack);
    EXPECT_FALSE(got[1].ack);
    EXPECT_EQ(sio_card_protocol_active(), 0);
}

// Within one selection a card that is busy owns every byte, a 0x01 included; deselecting in the
// middle abandons the read, after which pads and a new read answer normally.
TEST_F(SioCardTest, PadByteInsideAReadIsCardDataAndDeselectAbandonsTheRead) {
    const Bytes cmd = read_command(0);
    sio_wire_select(0);
    for (size_t i = 0; i < 12; i++) sio_wire_byte(cmd[i]);  // header and two data bytes
    EXPECT_EQ(sio_card_protocol_active(), 1);
    EXPECT_EQ(sio_wire_byte(0x01).rx, 0x00) << "third data byte of sector 0";
    sio_wire_deselect();
    EXPECT_EQ(sio_card_protocol_active(), 0);

    EXPECT_EQ(sio_wire_rx(sio_wire_transfer(0, {0x00, 0x00})), (Bytes{0xFF, 0xFF})) << "nothing to resume";
    EXPECT_EQ(sio_wire_rx(sio_wire_transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00})),
              (Bytes{0xFF, 0x41, 0x5A, 0xBF, 0xFF}));
    auto again = sio_wire_rx(sio_wire_transfer(0, cmd));
    EXPECT_EQ(again[10], 'M');
    EXPECT_EQ(again.back(), 'G');
}

// A pad exchange that takes the port while a card read is put aside (the port holds no device,
// as after a restored machine state) leaves the read where it was; the next card byte resumes it.
TEST_F(SioCardTest, SuspendedReadResumesAfterAPadExchange) {
    const Bytes cmd = read_command(0);
    Bytes rx;
    sio_card_begin(0, true);
    for (size_t i = 0; i < 12; i++) rx.push_back(sio_card_step(cmd[i]).byte);
    sio_card_suspend();
    EXPECT_FALSE(sio_card_busy());
    EXPECT_EQ(sio_card_protocol_active(), 1) << "the slot record holds the read";

    Bytes pad;
    for (uint8_t b : Bytes{0x01, 0x42, 0x00, 0x00, 0x00}) pad.push_back(sio_pad_step(b, 0).byte);
    EXPECT_EQ(pad, (Bytes{0xFF, 0x41, 0x5A, 0xBF, 0xFF}));

    EXPECT_FALSE(sio_card_resume(1)) << "a read of slot 0 does not resume on slot 1";
    ASSERT_TRUE(sio_card_resume(0));
    for (size_t i = 12; i < cmd.size(); i++) rx.push_back(sio_card_step(cmd[i]).byte);
    Bytes sector0(128, 0);
    sector0[0] = 'M';
    sector0[1] = 'C';
    sector0[127] = 0x0E;
    EXPECT_TRUE(std::equal(sector0.begin(), sector0.end(), rx.begin() + 10));
    EXPECT_EQ(rx.back(), 'G');
    EXPECT_EQ(sio_card_protocol_active(), 0);
}

}  // namespace

namespace {

enum : uint32_t { OWX_A = 0x800A6C10, OWX_B = 0x800B4E30, OWX_C = 0x800B4E38 };

bool irq7() { return (g_i_stat & (1u << IRQ_SIO)) != 0; }

// A card ACK must not merge into an interrupt 7 the guest has not taken yet: it waits, retrying
// every 16 cycles, and a deselect in the meantime does not lose it.
TEST_F(SioCardTest, CardAckWaitsForTheGuestToTakeThePreviousInterrupt) {
    for (bool deselect_meanwhile : {false, true}) {
        SCOPED_TRACE(deselect_meanwhile ? "deselected while waiting" : "still selected");
        g_i_stat = 0;
        sio_wire_select(0);
        psx_write_byte(SIO_WIRE_DATA, 0x81);
        g_i_stat |= 1u << IRQ_SIO;  // an earlier interrupt 7, not yet acknowledged
        psx_advance_cycles(1088 + 170);
        EXPECT_EQ(psx_read_half(SIO_WIRE_STAT) & 0x0280, 0x0080) << "ACK seen, no new interrupt";
        psx_advance_cycles(16 * 4);
        // Transmit stays enabled: turning it off would cancel the ACK with the shifter.
        if (deselect_meanwhile) psx_write_half(SIO_WIRE_CTRL, 0x1001);
        psx_write_word(PSX_IO_I_STAT, ~(1u << IRQ_SIO));
        EXPECT_FALSE(irq7());
        psx_advance_cycles(16);
        EXPECT_TRUE(irq7()) << "the held ACK raised it";
        psx_advance_cycles(1000);
        sio_wire_deselect();
    }
}

TEST_F(SioCardTest, ImaskHoldAndUnstickPulsesFollowTheDriverWords) {
    struct Case {
        const char* name;
        uint32_t word_b, word_c;
        int held_writes;  // I_MASK writes clearing bit 7 that keep it
        int pulses;       // edges from the pump, one cool-down apart (the close itself gave the first)
    };
    const Case cases[] = {
        {"driver waiting", 1, 0, 32, 2},
        {"driver busy elsewhere", 1, 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        psx_write_word(OWX_B, c.word_b);
        psx_write_word(OWX_C, c.word_c);
        psx_write_word(OWX_A, 0);
        sio_wire_transfer(0, {0x81, 0x53, 0, 0, 0, 0, 0, 0});  // arms the hand-off
        int pulses = 0;
        for (int i = 0; i < 3; i++) {
            g_i_stat = 0;
            sio_owx_card_unstick_pump();
            pulses += irq7();
            psx_advance_cycles(17640);
        }
        EXPECT_EQ(pulses, c.pulses);
        psx_write_word(OWX_B, 0);  // the driver got what it waited for: no more pulses

        int held = 0;
        for (int i = 0; i < 40; i++) {
            psx_write_word(PSX_IO_I_MASK, 0x80);
            psx_write_word(PSX_IO_I_MASK, 0x00);
            held += (g_i_mask & 0x80) != 0;
        }
        EXPECT_EQ(held, c.held_writes);
        psx_write_word(OWX_B, 0);
    }
}

}  // namespace
