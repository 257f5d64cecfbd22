// DMA controller: channel starts and DPCR, the ordering-table clearer, GPU block and linked-list
// transfers into the real GPU core, the CD-ROM and MDEC channels behind scripted devices, DICR and
// interrupt line 3, the machine-state section and the fatal length check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "tests/support/death_test_style.h"
#include "tests/support/fake_dma_devices.h"
#include "tests/support/fatal_reason.h"
#include "tests/support/temp_dir.h"

namespace {

// Drives the DMA controller through its registers: a test programs DPCR and sometimes DICR, then
// MADR, BCR and CHCR of a channel, and checks RAM, VRAM, the start bit and g_i_stat. Some channels
// move their data inside the CHCR store, while CD-ROM and MDEC transfers move words as dma_advance
// grants cycles, against the queues of the fake devices. The fixture brings the machine up again
// for each test, because RAM, registers and g_i_stat are global. Snapshots are a subject of their
// own and also a way to plant DICR values that a register write can't produce.
constexpr uint32_t kAllChannelsOn = 0x0FEDCBA9;  // every enable bit (4n + 3) set, priorities kept
// Serves two uses: the bit tested in g_i_stat, and the interrupt mask handed to dma_cycles_to_irq,
// which answers 0xFFFFFFFF when this bit is missing.
constexpr uint32_t kIrqDmaBit = 1u << 3;

// Channels are 16 bytes apart, with MADR at offset 0, BCR at 4 and CHCR at 8; channel 4's CHCR is
// therefore DMA_BASE + 72. Offset 12 holds no register.
uint32_t reg(uint32_t channel, uint32_t offset) { return DMA_BASE + 16 * channel + offset; }

class DmaTest : public ::testing::Test {
protected:
    // Also called by hand from the linked-list test to get a fresh machine between cases, so it
    // has to work twice in a row without a TearDown in between.
    void SetUp() override {
        memory_init(bios_dir_.write_file("bios.bin", std::vector<uint8_t>(PSX_BIOS_SIZE)).c_str());
        fake_dma_machine_bring_up();
        g_i_stat = 0;
    }
    void TearDown() override { fake_dma_devices_uninstall(); }

    // CHCR must be written last: that store starts the channel with whatever MADR and BCR hold at
    // that moment. A channel that needs no cycles is already finished when this returns.
    static void start(uint32_t channel, uint32_t madr, uint32_t bcr, uint32_t chcr) {
        dma_write(reg(channel, 0), madr);
        dma_write(reg(channel, 4), bcr);
        dma_write(reg(channel, 8), chcr);
    }
    static uint32_t word(uint32_t address) { return psx_read_word_raw(address); }
    static void put(uint32_t address, uint32_t value) { psx_write_word_raw(address, value); }
    // Reads only the stored start bit. It is also set on a channel that was started while DPCR had
    // it disabled, so true does not prove that a transfer is running.
    static bool busy(uint32_t channel) { return dma_read(reg(channel, 8)) & DMA_CHCR_START; }

    TempDir bios_dir_;
};

/* Ordering-table clearer and DPCR */

TEST_F(DmaTest, OrderingTableClearLinksEachEntryToTheOneBelow) {
    dma_write(DMA_DPCR, kAllChannelsOn);
    // Three entries going down from 0x100: 0x100 points to 0xFC, 0xFC to 0xF8, and the last one,
    // 0xF8, gets the end marker 0xFFFFFF instead of a link.
    start(DMA_CH_OTC, 0x100, 3, 0x11000002);
    EXPECT_EQ(word(0x100), 0xFCu);
    EXPECT_EQ(word(0xFC), 0xF8u);
    EXPECT_EQ(word(0xF8), 0xFFFFFFu);
    EXPECT_EQ(word(0xF4), 0u) << "nothing below the table";
    EXPECT_EQ(dma_read(reg(DMA_CH_OTC, 0)), 0x100u) << "MADR is not moved";
    EXPECT_FALSE(busy(DMA_CH_OTC));
}

TEST_F(DmaTest, StartWhileDpcrDisablesTheChannelDoesNothingEvenAfterEnabling) {
    EXPECT_EQ(dma_get_dpcr(), uint32_t(DMA_DPCR_RESET));
    // DPCR still has its reset value here, which leaves this channel disabled, so the start is
    // stored but not carried out.
    start(DMA_CH_OTC, 0x100, 3, 0x11000002);
    EXPECT_EQ(word(0x100), 0u);
    EXPECT_TRUE(busy(DMA_CH_OTC)) << "CHCR is stored as written";
    dma_write(DMA_DPCR, kAllChannelsOn);
    EXPECT_EQ(word(0x100), 0u) << "only a CHCR write starts a channel";
}

/* GPU */

// An image upload of 4 x 2 pixels at (20, 10) as one GP0 packet: command, position, size, data.
std::vector<uint32_t> upload_packet() {
    // Each data word holds two 16-bit pixels, the left one in the low half, so the eight pixels
    // carry the values 1 to 8 in reading order.
    return {0xA0000000, (10u << 16) | 20u, (2u << 16) | 4u, 0x00020001, 0x00040003, 0x00060005, 0x00080007};
}

// Pixel i sits at column i % 4 and row i / 4 of the rectangle: i = 5 is at (21, 11) and must hold
// 6.
void expect_uploaded_pixels() {
    for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(gpu_vram_peek(20 + i % 4, 10 + i / 4), i + 1) << i;
}

TEST_F(DmaTest, LinkedListDrawsThroughTheGpuAndCompletesAfterItsWords) {
    // The same list runs with and without the channel's interrupt enabled; drawing and timing must
    // not depend on it.
    struct Case {
        uint32_t dicr;
        bool irq;
    };
    for (const Case c : {Case{0, false}, Case{0x00840000, true}}) {
        // The second case needs clean VRAM and a clear DICR flag, or the results of the first
        // would make its checks pass by themselves.
        SetUp();
        dma_write(DMA_DPCR, kAllChannelsOn);
        // 0x00840000 sets bit 23, the master enable, and bit 18, the enable for channel 2 (16 +
        // 2).
        dma_write(DMA_DICR, c.dicr);
        start(DMA_CH_OTC, 0x100C, 4, 0x11000002);  // table 0x1000..0x100C
        const std::vector<uint32_t> packet = upload_packet();
        const uint32_t at = 0x2000;
        // The header has the word count, 7, in its top byte and the next address in the low 24
        // bits. That address is copied from entry 0x1008, so it is 0x1004 and the packet continues
        // down the table.
        put(at, (uint32_t(packet.size()) << 24) | (word(0x1008) & 0xFFFFFF));
        for (size_t i = 0; i < packet.size(); i++) put(at + 4 + 4 * uint32_t(i), packet[i]);
        // Only now may the entry be redirected, since the header above took its old link. The walk
        // becomes 0x100C, 0x1008, 0x2000, 0x1004, 0x1000.
        put(0x1008, at);
        start(DMA_CH_GPU, 0x100C, 0, 0x01000401);
        // No cycle has been granted yet: the whole list is sent during the CHCR store, and only
        // the completion is delayed.
        expect_uploaded_pixels();
        // MADR is left holding the end marker that stopped the walk.
        EXPECT_EQ(dma_read(reg(DMA_CH_GPU, 0)), 0xFFFFFFu);
        // Each node header costs a cycle as well as each packet word: 4 table entries, 1 packet
        // header and 7 words make 12.
        const uint32_t words = 4 + 1 + uint32_t(packet.size());
        EXPECT_EQ(dma_cycles_to_irq(kIrqDmaBit), words);
        EXPECT_EQ(dma_cycles_to_irq(0), 0xFFFFFFFFu) << "I_MASK bit 3 clear";
        // Eleven of the twelve cycles must leave the channel busy, which pins completion to the
        // exact cycle.
        dma_advance(words - 1);
        EXPECT_TRUE(busy(DMA_CH_GPU));
        dma_advance(1);
        EXPECT_FALSE(busy(DMA_CH_GPU));
        EXPECT_EQ((g_i_stat & kIrqDmaBit) != 0, c.irq) << std::hex << c.dicr;
        // Bit 26 is channel 2's flag (24 + 2). It is set only if the channel's enable bit was on,
        // so the case with DICR 0 completes without a trace here.
        EXPECT_EQ((dma_get_dicr() >> 26) & 1, c.irq ? 1u : 0u);
    }
}

// The list is walked inside the CHCR store, so without a limit the start would never return.
TEST_F(DmaTest, SelfLoopingListStopsAtTheNodeLimit) {
    dma_write(DMA_DPCR, kAllChannelsOn);
    put(0x300, 0x000300);  // empty node pointing at itself
    start(DMA_CH_GPU, 0x300, 0, 0x01000401);
    EXPECT_EQ(dma_read(reg(DMA_CH_GPU, 0)), 0x300u);
    // An empty node costs one cycle for its header, so the cycle count equals the number of nodes
    // visited.
    EXPECT_EQ(dma_cycles_to_irq(kIrqDmaBit), uint32_t(DMA_LIST_NODE_LIMIT));
}

TEST_F(DmaTest, GpuBlockTransferSendsEveryWordAndCompletesOneCyclePerWord) {
    dma_write(DMA_DPCR, kAllChannelsOn);
    const std::vector<uint32_t> packet = upload_packet();
    for (size_t i = 0; i < packet.size(); i++) put(0x4000 + 4 * uint32_t(i), packet[i]);
    // BCR holds the block count in the high half and the words per block in the low half, here 1 x
    // 7. Bit 0 of CHCR set means from RAM to the device.
    start(DMA_CH_GPU, 0x4000, (1u << 16) | uint32_t(packet.size()), 0x01000201);
    expect_uploaded_pixels();
    EXPECT_EQ(dma_read(reg(DMA_CH_GPU, 0)), 0x4000u + 4 * uint32_t(packet.size()));
    EXPECT_EQ(dma_cycles_to_irq(kIrqDmaBit), uint32_t(packet.size()));

    // The pixels come back through GPUREAD into RAM.
    gpu_write_gp0(0xC0000000);
    gpu_write_gp0((10u << 16) | 20u);
    gpu_write_gp0((2u << 16) | 4u);
    // Bit 0 of CHCR is clear, so data flows into RAM; 4 words cover the 8 pixels. The seven cycles
    // of the upload were never advanced, yet the new start is taken.
    start(DMA_CH_GPU, 0x5000, (1u << 16) | 4u, 0x01000200);
    // Word i packs pixel values 2i + 1 (low half) and 2i + 2 (high half): word 1 is 0x00040003.
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(word(0x5000 + 4 * i), ((2 * i + 2) << 16) | (2 * i + 1)) << i;
}

TEST_F(DmaTest, GpuBlockOfZeroWordsCompletesAtOnce) {
    dma_write(DMA_DPCR, kAllChannelsOn);
    start(DMA_CH_GPU, 0x80004002, 0x00000010, 0x01000201);  // 16 x 0 blocks
    EXPECT_FALSE(busy(DMA_CH_GPU));
    // Both the top byte and the two low bits of 0x80004002 are gone, although no word was moved.
    EXPECT_EQ(dma_read(reg(DMA_CH_GPU, 0)), 0x4000u) << "MADR masked";
}

/* SPU and PIO */

TEST_F(DmaTest, SpuTransferCompletesAfterFortyEightCyclesPerWord) {
    dma_write(DMA_DPCR, kAllChannelsOn);
    // In this mode a BCR count of 0 stands for the maximum, 0x10000 words; at 48 cycles each that
    // is 0x300000 cycles.
    start(DMA_CH_SPU, 0x1000, 0, 0x01000001);  // manual, 0 -> 0x10000 words
    EXPECT_EQ(dma_cycles_to_irq(kIrqDmaBit), 0x300000u);
    // The address has already moved past all the words, to 0x41000, while the cycles are still to
    // run.
    EXPECT_EQ(dma_read(reg(DMA_CH_SPU, 0)), 0x1000u + 4 * 0x10000);
}

TEST_F(DmaTest, PioToRamWritesZerosAndCompletes) {
    dma_write(DMA_DPCR, kAllChannelsOn);
    // A nonzero value is planted first, since fresh RAM reads 0 and the zero written by the
    // transfer would not show.
    put(0x600, 0xDEADBEEF);
    start(DMA_CH_PIO, 0x600, 1, 0x01000000);
    EXPECT_EQ(word(0x600), 0u);
    EXPECT_FALSE(busy(DMA_CH_PIO));
}

/* CD-ROM and MDEC behind scripted devices */

TEST_F(DmaTest, CdromTransferMovesAWordPerCycleAsCodeAndLogsTheLoad) {
    FakeDmaDevices& fake = fake_dma_devices();
    for (uint32_t i = 0; i < 8; i++) fake.cdrom_words.push_back(0x1000 + i);
    fake.cdrom_sector_words = 8;
    fake.cdrom_lba = 1234;
    dma_write(DMA_DPCR, kAllChannelsOn);
    // Bit 23 is the master enable and bit 19 the enable for channel 3, so completion has to reach
    // g_i_stat.
    dma_write(DMA_DICR, 0x00880000);
    const uint64_t log_before = cd_dma_log_get_total();
    start(DMA_CH_CDROM, 0x60000, 0x00010000, 0x11000000);  // BCR low 0: the sector's size
    EXPECT_TRUE(dma_cdrom_transfer_active());
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    // Three cycles bring the words at 0x60000, 0x60004 and 0x60008; 0x6000C must still be
    // untouched.
    dma_advance(3);
    EXPECT_EQ(word(0x60008), 0x1002u);
    EXPECT_EQ(word(0x6000C), 0u);
    EXPECT_TRUE(busy(DMA_CH_CDROM));
    // More cycles than the five words left need; the surplus must not move anything further.
    dma_advance(100);
    EXPECT_FALSE(busy(DMA_CH_CDROM));
    EXPECT_EQ(word(0x6001C), 0x1007u);
    EXPECT_EQ(dirty_ram_is_dirty(0x60000), 1) << "words loaded by DMA are code-carrying RAM";
    EXPECT_TRUE(g_i_stat & kIrqDmaBit);
    ASSERT_EQ(cd_dma_log_get_total(), log_before + 1);
    int32_t lba;
    uint32_t address, length;
    // Entries are addressed by their running number, so the total from before the transfer is the
    // number of the new entry.
    cd_dma_log_get_entry(log_before, &lba, &address, &length);
    EXPECT_EQ(lba, 1234);
    EXPECT_EQ(address, 0x60000u);
    EXPECT_EQ(length, 32u);
    // A number that has not been logged yet is answered with lba -1.
    cd_dma_log_get_entry(log_before + 1, &lba, &address, &length);
    EXPECT_EQ(lba, -1);
    DmaCdromHistoryEntry h;
    uint64_t total = 0;
    ASSERT_EQ(dma_debug_get_cdrom_history(&h, 1, &total), 1u);
    EXPECT_EQ(h.words, 8u);
    EXPECT_EQ(h.first_words[0], 0x1000u);
    EXPECT_EQ(h.last_words[7], 0x1007u) << "fewer than 16 words: the same as the first ones";
    // The end address is the one after the last word: 0x60000 plus 8 words of 4 bytes.
    EXPECT_EQ(h.end_address, 0x60020u);
    EXPECT_EQ(h.cdrom.status, 0x10) << "the controller as it was: an empty drive";
}

TEST_F(DmaTest, CdromToDeviceClearsTheStartBitWithoutCompletion) {
    dma_write(DMA_DPCR, kAllChannelsOn);
    dma_write(DMA_DICR, 0x00880000);
    start(DMA_CH_CDROM, 0x60000, 8, 0x11000001);
    EXPECT_FALSE(busy(DMA_CH_CDROM));
    EXPECT_EQ(g_i_stat & kIrqDmaBit, 0u);
    EXPECT_EQ(dma_get_dicr() & 0x7F000000, 0u);
}

TEST_F(DmaTest, MdecChannelsFeedInputAndCollectOutputAsTheDeviceAllows) {
    FakeDmaDevices& fake = fake_dma_devices();
    dma_write(DMA_DPCR, kAllChannelsOn);
    for (uint32_t i = 0; i < 6; i++) put(0x7000 + 4 * i, 0xAA00 + i);
    // Room for four of the six words, so the transfer has to stall halfway.
    fake.mdec_accepts = 4;
    start(DMA_CH_MDEC_IN, 0x7000, (1u << 16) | 6u, 0x01000201);
    dma_advance(3);
    EXPECT_EQ(fake.mdec_received.size(), 3u) << "one word per accumulated cycle";
    dma_advance(100);
    EXPECT_EQ(fake.mdec_received.size(), 4u) << "stalls while the decoder is full";
    EXPECT_TRUE(busy(DMA_CH_MDEC_IN));
    fake.mdec_accepts = 10;
    // A single new cycle would pay for one word, but two are still owed; both go out because the
    // cycles of the stall were kept.
    dma_advance(1);
    EXPECT_FALSE(busy(DMA_CH_MDEC_IN)) << "cycles granted during the stall are spent now";
    EXPECT_EQ(fake.mdec_received.back(), 0xAA05u);
    EXPECT_EQ(fake.mdec_in_end_total, 6u);

    fake.mdec_output = {0x11, 0x22, 0x33};
    start(DMA_CH_MDEC_OUT, 0x8000, (1u << 16) | 3u, 0x01000200);
    // 28 cycles pay for two words, at 0x8000 and 0x8004; the third needs 14 more.
    dma_advance(28);
    EXPECT_EQ(word(0x8004), 0x22u) << "one word per 14 cycles";
    EXPECT_EQ(word(0x8008), 0u);
    dma_advance(14);
    EXPECT_EQ(word(0x8008), 0x33u);
    EXPECT_FALSE(busy(DMA_CH_MDEC_OUT));
}

// Output leaves in blocks of what the cycles pay for, and a block read stops where the output
// runs out: the words, their order, the cycles carried over and the stall are as one at a time.
TEST_F(DmaTest, MdecOutputMovesInBlocksWithTheWordTimingKept) {
    FakeDmaDevices& fake = fake_dma_devices();
    dma_write(DMA_DPCR, kAllChannelsOn);
    for (uint32_t i = 0; i < 300; i++) fake.mdec_output.push_back(0xC000 + i);
    // The transfer asks for 400 words while only 300 are queued, so it must stall at word 300
    // without completing.
    start(DMA_CH_MDEC_OUT, 0x9000, (20u << 16) | 20u, 0x01000200);  // 400 words
    // 145 cycles pay for ten words and leave five over; with the nine granted below they make the
    // 14 for the eleventh word.
    dma_advance(14 * 10 + 5);
    EXPECT_EQ(word(0x9000 + 4 * 9), 0xC009u);
    EXPECT_EQ(word(0x9000 + 4 * 10), 0u) << "ten words paid for";
    EXPECT_EQ(fake.mdec_block_reads, 1u) << "one read for the ten";
    dma_advance(9);
    EXPECT_EQ(word(0x9000 + 4 * 10), 0xC00Au) << "the five cycles left over count toward the next word";

    // Pays for 1000 words when only 289 are left in the queue, so cycles for far more than the
    // missing 100 words stay in hand.
    dma_advance(14 * 1000);
    EXPECT_EQ(word(0x9000 + 4 * 299), 0xC000u + 299);
    EXPECT_EQ(word(0x9000 + 4 * 300), 0u) << "stalls where the output runs out";
    EXPECT_TRUE(busy(DMA_CH_MDEC_OUT));
    EXPECT_EQ(dma_read(reg(DMA_CH_MDEC_OUT, 0)), 0x9000u + 4 * 300);
    EXPECT_EQ(fake.mdec_block_reads, 3u) << "10, then 256 (the most a block holds) and the 33 left; the lone word went alone";

    for (uint32_t i = 0; i < 100; i++) fake.mdec_output.push_back(0xD000 + i);
    dma_advance(1);
    EXPECT_FALSE(busy(DMA_CH_MDEC_OUT)) << "cycles granted during the stall are spent now";
    EXPECT_EQ(word(0x9000 + 4 * 399), 0xD000u + 99);
    EXPECT_EQ(dma_read(reg(DMA_CH_MDEC_OUT, 0)), 0x9000u + 4 * 400);
}

/* DICR */

TEST_F(DmaTest, DicrFlagsMasterEnableAndTheInterruptEdge) {
    uint8_t state[DMA_SNAPSHOT_BYTES];
    dma_snapshot_write(state);
    const uint32_t channel3_flag = 1u << 27;
    // Byte 88 of the snapshot is where DICR is kept. The flag is planted here because writing 1 to
    // it through the register would clear it instead.
    std::memcpy(state + 88, &channel3_flag, 4);
    ASSERT_EQ(dma_snapshot_read(state, sizeof state), 1);

    dma_write(DMA_DICR, 0x00880000);
    EXPECT_TRUE(g_i_stat & kIrqDmaBit) << "master enable with a flag set raises line 3";
    // Bit 31 is the summary flag: 0x80000000, the channel 3 flag 0x08000000 and the written
    // 0x00880000 add up to this value.
    EXPECT_EQ(dma_get_dicr(), 0x88880000u);
    // Cleared by hand so that the next check sees only a new rise of the summary flag, not the old
    // one.
    g_i_stat = 0;
    dma_write(DMA_DICR, 0x00880000);
    EXPECT_EQ(g_i_stat, 0u) << "the master flag was already 1";

    dma_write(DMA_DICR, 0x00880000 | (1u << 26));
    EXPECT_EQ(dma_get_dicr() & 0x7F000000, channel3_flag) << "writing 0 leaves a flag, 1 for another does nothing";
    dma_write(DMA_DICR, 0x00880000 | channel3_flag);
    EXPECT_EQ(dma_get_dicr(), 0x00880000u) << "writing 1 acknowledges";

    // Bit 15 sets the summary flag with no channel flag and no master enable. The acknowledge
    // above had dropped it to 0, so this is a rise again.
    dma_write(DMA_DICR, 0x00008000);
    EXPECT_TRUE(g_i_stat & kIrqDmaBit) << "force";
    EXPECT_EQ(dma_get_dicr() >> 31, 1u);

    // Bits 6-14 are not stored; a half-word store to the low half acknowledges nothing.
    dma_write(DMA_DICR, 0x00007F80);
    EXPECT_EQ(dma_get_dicr() & 0x7F80, 0u);
    std::memcpy(state + 88, &channel3_flag, 4);
    dma_snapshot_read(state, sizeof state);
    // The flags lie in the top byte, outside the written lanes, so they must be treated as not
    // written rather than as zeros.
    dma_write_masked(DMA_DICR, 0x0000003F, 0x0000FFFF);
    EXPECT_EQ(dma_get_dicr() & 0x7F000000, channel3_flag);
}

TEST_F(DmaTest, DicrBitsSixToFourteenAreNotStored) {
    dma_write_masked(DMA_DICR, 0x78, 0xFF);
    // 0x78 has bits 3 to 6 set; bit 6 is dropped and 0x38 remains.
    EXPECT_EQ(dma_read(DMA_DICR), 0x38u);
    dma_write(DMA_DICR, 0x00FFFFFF);
    EXPECT_EQ(dma_read(DMA_DICR) & 0x7FC0, 0u);
    EXPECT_EQ(dma_read(DMA_DICR) & 0x00FFFFFF, 0x00FF803Fu);
    uint8_t state[DMA_SNAPSHOT_BYTES];
    dma_snapshot_write(state);
    const uint32_t old_form = 0x00FFFFFF;  // a state written when bits 7-14 were kept
    // Loading must apply the same mask as a register write, or the dropped bits would come back
    // through a snapshot.
    std::memcpy(state + 88, &old_form, 4);
    ASSERT_EQ(dma_snapshot_read(state, sizeof state), 1);
    EXPECT_EQ(dma_read(DMA_DICR) & 0x7FC0, 0u);
}

// MADR stores 24 bits: every write, and the address a transfer leaves behind.
TEST_F(DmaTest, MadrKeepsTwentyFourBits) {
    // Only the bits of value selected by lanes replace those of before; then the top byte is cut
    // off. The upper-half case turns 0x00123456 into 0x00BC3456.
    struct Write {
        const char* what;
        uint32_t before, value, lanes, after;
    };
    const Write writes[] = {
        {"whole word", 0, 0x80123456, 0xFFFFFFFF, 0x00123456},
        {"top byte", 0x00123456, 0xFF000000, 0xFF000000, 0x00123456},
        {"upper half", 0x00123456, 0xA0BC0000, 0xFFFF0000, 0x00BC3456},
        {"low byte", 0x00123456, 0x000000EF, 0x000000FF, 0x001234EF},
    };
    for (uint32_t channel = 0; channel < DMA_CHANNELS; channel++)
        for (const Write& w : writes) {
            SCOPED_TRACE(std::string(w.what) + " on channel " + std::to_string(channel));
            dma_write(reg(channel, 0), w.before);
            dma_write_masked(reg(channel, 0), w.value, w.lanes);
            EXPECT_EQ(dma_read(reg(channel, 0)), w.after);
        }

    dma_write(DMA_DPCR, kAllChannelsOn);
    // 0xFFFFFC + 4 is 0x1000000, which wraps to 0 in 24 bits.
    start(DMA_CH_PIO, 0xFFFFFC, 1, 0x01000000);  // one word forward past the top of 24 bits
    EXPECT_EQ(dma_read(reg(DMA_CH_PIO, 0)), 0u);
    // Bit 1 of CHCR makes the address go down: two words from 0 end at -8, stored as 0xFFFFF8.
    start(DMA_CH_SPU, 0x80000000, 2, 0x01000003);  // backward from 0
    EXPECT_EQ(dma_read(reg(DMA_CH_SPU, 0)), 0x00FFFFF8u);
    start(DMA_CH_GPU, 0, (1u << 16) | 1u, 0x01000203);
    EXPECT_EQ(dma_read(reg(DMA_CH_GPU, 0)), 0x00FFFFFCu);

    FakeDmaDevices& fake = fake_dma_devices();
    fake.mdec_accepts = 4;
    // The wrap falls inside the transfer here: words at 4, 0 and 0xFFFFFC, leaving 0xFFFFF8.
    start(DMA_CH_MDEC_IN, 4, (1u << 16) | 3u, 0x01000203);  // backward, word by word
    dma_advance(10);
    EXPECT_FALSE(busy(DMA_CH_MDEC_IN));
    EXPECT_EQ(dma_read(reg(DMA_CH_MDEC_IN, 0)), 0x00FFFFF8u);
}

TEST_F(DmaTest, ChcrHalfStoreBelowTheStartBitOnlyStores) {
    dma_write(DMA_DPCR, kAllChannelsOn);
    dma_write(reg(DMA_CH_OTC, 0), 0x100);
    dma_write(reg(DMA_CH_OTC, 4), 3);
    dma_write_masked(reg(DMA_CH_OTC, 8), 0x00000002, 0x0000FFFF);
    EXPECT_EQ(dma_read(reg(DMA_CH_OTC, 8)), 2u);
    // The value has bit 24 set, but the lanes leave it out; it must neither be stored nor start
    // anything.
    dma_write_masked(reg(DMA_CH_OTC, 8), 0x01000000, 0x00FF0000);
    EXPECT_EQ(dma_read(reg(DMA_CH_OTC, 8)), 2u) << "a byte store below bit 24 only stores";
    // The stored low half still holds 2, so the channel starts with 0x11000002, as in the
    // whole-word case.
    dma_write_masked(reg(DMA_CH_OTC, 8), 0x11000000, 0xFF000000);
    EXPECT_EQ(word(0x100), 0xFCu) << "a store covering bits 24-31 starts the channel";
    EXPECT_FALSE(busy(DMA_CH_OTC));
}

TEST_F(DmaTest, UndecodedOffsetsReadZeroAndCountAsOpenBus) {
    const uint64_t reads = g_io_openbus_reads;
    EXPECT_EQ(dma_read(0x1F8010F8), 0u);
    EXPECT_EQ(g_io_openbus_reads, reads + 1);
    dma_write(reg(DMA_CH_GPU, 12), 0x1234);
    EXPECT_EQ(dma_read(reg(DMA_CH_GPU, 12)), 0u);
}

/* Machine state */

TEST_F(DmaTest, SnapshotRefusesWrongLengthsAndRoundTripsMidTransfer) {
    FakeDmaDevices& fake = fake_dma_devices();
    for (uint32_t i = 0; i < 16; i++) fake.cdrom_words.push_back(i);
    dma_write(DMA_DPCR, kAllChannelsOn);
    dma_write(DMA_DICR, 0x00FF0000);
    start(DMA_CH_CDROM, 0x9000, 16, 0x11000000);
    dma_advance(5);
    // Started after the advance, so its full 4 x 48 cycles are still pending when the snapshot is
    // taken.
    start(DMA_CH_SPU, 0x1000, 4, 0x01000001);

    uint8_t saved[DMA_SNAPSHOT_BYTES + 1] = {};
    EXPECT_EQ(dma_snapshot_bytes(), 209u);
    dma_snapshot_write(saved);
    DmaDebugState before;
    dma_debug_get_state(&before);

    // One byte longer than a snapshot, so that the read with length 210 stays inside the buffer.
    uint8_t other[DMA_SNAPSHOT_BYTES + 1];
    // A nonzero fill makes a wrongly accepted snapshot show up as a changed state.
    std::memset(other, 0x5A, sizeof other);
    EXPECT_EQ(dma_snapshot_read(other, 208), 0);
    EXPECT_EQ(dma_snapshot_read(other, 210), 0);
    EXPECT_EQ(dma_snapshot_read(nullptr, 209), 0);
    DmaDebugState unchanged;
    dma_debug_get_state(&unchanged);
    EXPECT_EQ(std::memcmp(&before, &unchanged, sizeof before), 0);

    // Wipes the running transfers, so what is compared afterwards can only come from the snapshot.
    dma_init();
    ASSERT_EQ(dma_snapshot_read(saved, 209), 1);
    DmaDebugState after;
    dma_debug_get_state(&after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(after.channels[DMA_CH_CDROM].remaining_words, 11u);
    EXPECT_EQ(after.channels[DMA_CH_SPU].cycles_accum, 4u * DMA_SPU_CYCLES_PER_WORD);
    uint8_t again[DMA_SNAPSHOT_BYTES];
    dma_snapshot_write(again);
    EXPECT_EQ(std::memcmp(saved, again, sizeof again), 0);

    // Only the controller was reset; the fake drive still holds words 5 to 15 for the remaining
    // 11.
    dma_advance(1000);  // the restored transfer finishes where it left off
    EXPECT_EQ(word(0x9000 + 4 * 15), 15u);
    EXPECT_FALSE(busy(DMA_CH_CDROM));
}

TEST_F(DmaTest, InsaneTransferLengthHaltsWithItsMessage) {
    // In this style the child process runs the test again from its start instead of continuing
    // from a fork.
    ScopedDeathTestStyle death_style("threadsafe");
    // 9 blocks of 0xFFFF words are 0x8FFF7 words. The message is matched as a regular expression,
    // hence the escaped brackets.
    EXPECT_EXIT(
        {
            fatal_reason_print_at_exit();
            dma_write(DMA_DPCR, kAllChannelsOn);
            start(DMA_CH_SPU, 0, 0x0009FFFF, 0x01000201);
        },
        ::testing::ExitedWithCode(1),
        "reason: DMA ch4 insane transfer length 0x8FFF7 words \\(MADR=0x00000000 BCR=0x0009FFFF CHCR=0x01000201\\)");
}

}  // namespace
