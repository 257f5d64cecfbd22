// CD-ROM sector reading: the sector schedule, what a ring slot holds in each mode, the data FIFO,
// DMA words, the pended INT1 and sectors kept from the guest.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "disc/cdrom_state.h"
#include "tests/disc/cdrom_harness.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPresent = 5000;

class CdromReadTest : public CdromHarness {
protected:
    // Setmode, Setloc and ReadN; returns the cycle of the ReadN write.
    uint64_t start_read(uint8_t mode, uint8_t mm, uint8_t ss, uint8_t ff) {
        EXPECT_EQ(exchange(0x0E, {mode}), 3);
        EXPECT_EQ(exchange(0x02, {mm, ss, ff}), 3);
        const uint64_t t = now();
        command(0x06);
        EXPECT_EQ(next_interrupt(), 3);
        ack();
        return t;
    }
    Bytes fifo_bytes(size_t n) {
        Bytes out;
        for (size_t i = 0; i < n; i++) out.push_back(uint8_t(cdrom_read(CD_REG2)));
        return out;
    }
    std::vector<uint32_t> dma_words(uint32_t n) {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < n && cdrom_dma_ready(); i++) out.push_back(cdrom_dma_read());
        return out;
    }
    static std::vector<uint32_t> words_of(const Bytes& bytes) {
        std::vector<uint32_t> w(bytes.size() / 4);
        for (size_t i = 0; i < w.size(); i++)
            w[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
                   uint32_t(bytes[4 * i + 3]) << 24;
        return w;
    }
};

TEST_F(CdromReadTest, SectorsArriveOnTheDriveSpeedScheduleAndCarryTheImageData) {
    struct Speed {
        uint8_t mode;
        uint32_t first, period;
    };
    for (const Speed& sp : {Speed{0x80, 451584, 225792}, Speed{0x00, 903168, 451584}}) {
        SCOPED_TRACE(int(sp.mode));
        SetUp();
        raises_.clear();
        mount("speed.iso", cd_cooked_image(64));
        const uint64_t fires = cdrom_get_dataready_fires();
        const uint64_t t = start_read(sp.mode, 0x00, 0x02, 0x16);
        for (uint32_t k = 0; k < 4; k++) {
            ASSERT_EQ(run_to_irq(), t + sp.first + k * sp.period + kPresent) << "sector " << k;
            EXPECT_EQ(flag(), 1);
            EXPECT_EQ(response(), Bytes{0x22});
            ack();
            request_data(true);
            EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
            EXPECT_EQ(dma_words(600), words_of(cd_fixture_user_data(16 + k)));
            EXPECT_EQ(cdrom_read(CD_REG0) & 0x40, 0u) << "slot exhausted";
            request_data(false);
        }
        EXPECT_EQ(cdrom_get_delivered_lba(), 19);
        EXPECT_EQ(cdrom_get_dataready_fires() - fires, 4u);
    }
}

TEST_F(CdromReadTest, WholeSectorModeOnACookedImageMakesUpTheHeader) {
    mount("cooked.iso", cd_cooked_image(16));
    start_read(0xA0, 0x00, 0x02, 0x03);
    ASSERT_EQ(next_interrupt(), 1);
    ack();
    EXPECT_EQ(cdrom_dma_sector_word_count(), 515u);
    request_data(true);
    Bytes expect = {0x00, 0x02, 0x03, 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes data = cd_fixture_user_data(3);
    expect.insert(expect.end(), data.begin(), data.end());
    EXPECT_EQ(fifo_bytes(2060), expect);
    EXPECT_EQ(cdrom_read(CD_REG0) & 0x40, 0u);
    EXPECT_EQ(cdrom_read(CD_REG2), 0u) << "past the end";
}

TEST_F(CdromReadTest, WholeSectorModeOnARawImageStartsWithTheSectorHeader) {
    mount("raw.bin", cd_raw_image(16));
    start_read(0xA0, 0x00, 0x02, 0x03);
    ASSERT_EQ(next_interrupt(), 1);
    ack();
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);
    request_data(true);
    const std::vector<uint32_t> words = dma_words(600);
    ASSERT_EQ(words.size(), 585u);
    EXPECT_EQ(words[0], 0x02030200u) << "BCD 00:02:03, mode 2";
    EXPECT_EQ(words[1], 0x00080001u) << "subheader";
    const Bytes data = cd_fixture_user_data(3);
    EXPECT_EQ(std::vector<uint32_t>(words.begin() + 3, words.begin() + 3 + 512), words_of(data));

    // The raw sector also feeds GetlocL: time, mode and subheader of the last sector.
    command(0x10);
    Bytes bytes;
    ASSERT_EQ(next_interrupt(&bytes), 3);
    EXPECT_EQ(bytes, (Bytes{0x00, 0x02, 0x03, 0x02, 0x01, 0x00, 0x08, 0x00}));
}

TEST_F(CdromReadTest, ClearingTheRequestBitRewindsTheSlot) {
    mount("rewind.iso", cd_cooked_image(16));
    start_read(0x80, 0x00, 0x02, 0x00);
    ASSERT_EQ(next_interrupt(), 1);
    ack();
    const Bytes data = cd_fixture_user_data(0);
    EXPECT_EQ(cdrom_read(CD_REG2), 0u) << "nothing without the request bit";
    EXPECT_EQ(cdrom_dma_ready(), 0);
    request_data(true);
    EXPECT_EQ(fifo_bytes(100), Bytes(data.begin(), data.begin() + 100));
    request_data(false);
    EXPECT_EQ(cdrom_read(CD_REG2), 0u);
    request_data(true);
    EXPECT_EQ(cdrom_read(CD_REG2), data[0]);
    fifo_bytes(3);
    EXPECT_EQ(cdrom_dma_read(), words_of(data)[1]) << "bytes and words share one position";
}

// The countdown keeps a period's overshoot; an overshoot beyond a whole period starts afresh.
TEST_F(CdromReadTest, APeriodOvershootShortensTheNextPeriod) {
    mount("overshoot.iso", cd_cooked_image(16));
    start_read(0x80, 0x00, 0x02, 0x00);
    ASSERT_EQ(next_interrupt(), 1);
    ack();
    ASSERT_EQ(g_cd.read_delay, int32_t(225792 - kPresent));
    psx_cycle_count += uint32_t(g_cd.read_delay) + 1000;
    cdrom_advance(uint32_t(g_cd.read_delay) + 1000);
    EXPECT_EQ(cdrom_get_delivered_lba(), 1);
    EXPECT_EQ(g_cd.read_delay, 225792 - 1000);
    ack();
    psx_cycle_count += uint32_t(g_cd.read_delay) + 300000;
    cdrom_advance(uint32_t(g_cd.read_delay) + 300000);
    EXPECT_EQ(cdrom_get_delivered_lba(), 2);
    EXPECT_EQ(g_cd.read_delay, 225792);
}

// Sectors arriving while INT1 is unacknowledged: the newest one is announced after the
// acknowledge and the read slot follows it.
TEST_F(CdromReadTest, UnacknowledgedInt1PendsTheNewestSector) {
    mount("pend.iso", cd_cooked_image(16));
    const uint64_t t = start_read(0x80, 0x00, 0x02, 0x00);
    ASSERT_EQ(run_to_irq(), t + 451584 + kPresent);
    const uint64_t pended_before = g_cd.int1_pended, lost_before = g_cd.int1_lost;
    run(2 * 225792);
    EXPECT_EQ(raises_.size(), 4u) << "three INT3 and one INT1: no request while the flag stays";
    EXPECT_EQ(g_cd.int1_pended - pended_before, 2u);
    EXPECT_EQ(g_cd.int1_lost - lost_before, 1u);
    EXPECT_EQ(cdrom_get_delivered_lba(), 2);
    const uint64_t a = now();
    ack();
    const uint64_t raised = run_to_irq(225792);
    EXPECT_GT(raised, a + kPresent);
    EXPECT_LE(raised, a + 500 + kPresent);
    EXPECT_EQ(flag(), 1);
    ack();
    request_data(true);
    EXPECT_EQ(dma_words(512), words_of(cd_fixture_user_data(2)));
}

// Each INT1 brings its own status byte, also to a driver that acknowledges without reading the
// response: a response replaces what was left unread instead of queueing behind it.
TEST_F(CdromReadTest, EveryInt1CarriesAFreshStatusByte) {
    mount("fresh.iso", cd_cooked_image(32));
    start_read(0x80, 0x00, 0x02, 0x00);
    for (int k = 0; k < 20; k++) {
        ASSERT_EQ(next_interrupt(), 1) << k;
        ack();
    }
    ASSERT_EQ(next_interrupt(), 1);
    EXPECT_EQ(response(), Bytes{0x22});
}

// Real-time audio sectors are kept from the guest when the XA filter bit is set, whatever the
// filter says; without it the same sector is data.
TEST_F(CdromReadTest, FilteredAudioSectorsStayOutOfTheRing) {
    Bytes image = cd_raw_image(16);
    cd_raw_set_subheader(image, 2, 1, 5, 0x64, 0x00);
    mount("xa.bin", image);
    const uint64_t t = start_read(0x88, 0x00, 0x02, 0x01);
    ASSERT_EQ(run_to_irq(), t + 451584 + kPresent);
    ack();
    ASSERT_EQ(run_to_irq(), t + 451584 + 2 * 225792 + kPresent) << "LBA 2 raised no INT1";
    ack();
    request_data(true);
    EXPECT_EQ(dma_words(512), words_of(cd_fixture_user_data(3)));
    const CdromState& c = g_cd;
    EXPECT_EQ(c.sector_ring[c.ring_read].size, 2048);

    SetUp();
    raises_.clear();
    mount("xa2.bin", image);
    exchange(0x0B);  // a muted XA sector is data
    const uint64_t t2 = start_read(0xC0, 0x00, 0x02, 0x02);
    ASSERT_EQ(run_to_irq(), t2 + 451584 + kPresent);
    ack();
    request_data(true);
    EXPECT_EQ(dma_words(512), words_of(cd_fixture_user_data(2)));
}

TEST_F(CdromReadTest, ThePositionWrapsIntoTheNextMinuteAndUnreadableSectorsAreZeros) {
    mount("short.iso", cd_cooked_image(8));
    start_read(0x80, 0x00, 0x59, 0x74);
    ASSERT_EQ(next_interrupt(), 1);
    ack();
    CdromDebugState d;
    cdrom_debug_snapshot(&d);
    EXPECT_EQ((std::vector<uint32_t>{d.read_min, d.read_sec, d.read_sect}), (std::vector<uint32_t>{1, 0, 0}));
    EXPECT_EQ(d.last_sector_lba, 59 * 75 + 74 - 150);
    EXPECT_EQ(d.read_slot_size, 2048u);
    request_data(true);
    EXPECT_EQ(dma_words(512), std::vector<uint32_t>(512, 0u)) << "beyond the image";
}

// Channel 3 of the DMA controller takes the words; while INT1 is unacknowledged and the channel is
// waiting, a new sector refills the read slot instead of pending an INT1.
TEST_F(CdromReadTest, DmaChannelThreeCopiesTheReadSlotIntoRam) {
    TempDir bios;
    memory_init(bios.write_file("bios.bin", Bytes(PSX_BIOS_SIZE)).c_str());
    dma_init();
    mount("dma.iso", cd_cooked_image(16));
    const uint64_t t = start_read(0x80, 0x00, 0x02, 0x04);
    ASSERT_EQ(run_to_irq(), t + 451584 + kPresent);
    dma_write(DMA_DPCR, 0x0000B000);
    dma_write(DMA_BASE + 0x30, 0x00100000);
    dma_write(DMA_BASE + 0x34, 0);
    dma_write(DMA_BASE + 0x38, 0x11000000);
    ASSERT_EQ(dma_cdrom_transfer_active(), 1);
    run(225792);
    EXPECT_EQ(g_cd.pending_dataready, 0) << "no INT1 pended while the channel waits";
    EXPECT_EQ(cdrom_get_delivered_lba(), 5);
    request_data(true);
    run(2000);
    EXPECT_EQ(dma_cdrom_transfer_active(), 0);
    const std::vector<uint32_t> expect = words_of(cd_fixture_user_data(5));
    for (uint32_t i = 0; i < 512; i++) ASSERT_EQ(psx_read_word(0x80100000 + 4 * i), expect[i]) << i;
}

// Whatever bytes a guest writes and reads, every FIFO and ring index stays in its array.
TEST_F(CdromReadTest, RandomRegisterTrafficKeepsEveryIndexInRange) {
    mount("fuzz.bin", cd_raw_image(32));
    std::mt19937 rng(1234);
    for (int i = 0; i < 200000; i++) {
        const uint32_t r = rng();
        const uint32_t address = CD_REG0 + (r & 3);
        switch ((r >> 2) & 7) {
        case 0:
        case 1: cdrom_read(address); break;
        case 2: cdrom_dma_read(); break;
        case 3: run((r >> 8) & 0xFFFF); break;
        case 4: cdrom_write(CD_REG1, (r >> 8) & 0x1F); break;  // mostly defined commands
        default: cdrom_write(address, r >> 8); break;
        }
        const CdromState& c = g_cd;
        ASSERT_TRUE(c.param_count >= 0 && c.param_count <= 16);
        ASSERT_TRUE(c.response_read >= 0 && c.response_count <= 16);
        ASSERT_TRUE(c.ring_read >= 0 && c.ring_read < 8 && c.ring_write >= 0 && c.ring_write < 8);
        for (const CdromSlot& s : c.sector_ring) ASSERT_TRUE(s.pos >= 0 && s.pos <= s.size && s.size <= 2340);
    }
}

}  // namespace
