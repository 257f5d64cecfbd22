// The guest bus: address decoding, regions, mod allocations, interrupt registers, cache isolation,
// boot protections, code-write tracking and BIOS loading.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/guest_cpu_context.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "debug/debug_server.h"
#include "debug/fntrace.h"
#include "gpu/gpu.h"
#include "tests/support/fake_devices.h"
#include "tests/support/temp_dir.h"

namespace {

// Exercises the guest bus through its word, half and byte calls, comparing what is read back with
// the backing memory, the interrupt registers and the access counters. The fixture loads a
// patterned BIOS, empties the mod allocations and points the bus at a private CPU context for the
// status and Cause registers. Many tests loop over a table of addresses, widths and expected
// results, with a trace message naming the failing row. Counters and rings outlive a test, so they
// are checked as differences from a value read beforehand. The BIOS loading tests use no fixture,
// as they call memory_init themselves.
std::vector<uint8_t> bios_pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    // Neighbouring bytes always differ, so a read from the wrong byte lane shows up. The first
    // four are 03, 0A, 11 and 18, which read as the word 0x18110A03.
    for (size_t i = 0; i < size; i++) bytes[i] = uint8_t(i * 7 + 3);
    return bytes;
}

uint32_t word_at(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t v;
    // Copying avoids an alignment and aliasing problem and gives the host's byte order, which has
    // to be little-endian to match the guest's. The caller must leave four bytes after offset.
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

class BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        bios_ = bios_pattern(PSX_BIOS_SIZE);
        memory_init(dir_.write_file("bios.bin", bios_).c_str());
        // Mod allocations would otherwise carry over between tests, and several tests expect the
        // first one to start at the region's base.
        psx_mod_memory_reset_for_test();
        std::memset(&ctx_, 0, sizeof ctx_);
        // The bus looks at the status register through this pointer, so a test switches cache
        // isolation by writing to ctx_.
        memory_set_sr_ptr(&ctx_.cop0[COP0_SR]);
        psx_irq_set_cause_ptr(&ctx_.cop0[COP0_CAUSE]);
    }
    void TearDown() override {
        // Both pointers lead into ctx_, which is destroyed with the fixture, so they are dropped
        // first.
        memory_set_sr_ptr(nullptr);
        psx_irq_set_cause_ptr(nullptr);
    }

    TempDir dir_;
    std::vector<uint8_t> bios_;
    GuestCpuContext ctx_;
};

TEST_F(BusTest, RamAliasesReachTheSameBytes) {
    // RAM is 2 MiB and repeats through the low 8 MiB, so 0x00201234 and 0x00601234 both reduce to
    // offset 0x1234, as do the cached and uncached segments.
    const uint32_t aliases[] = {0x80001234, 0xA0001234, 0x00001234, 0x00201234, 0x00601234, 0x80601234};
    for (uint32_t store_at : aliases) {
        SCOPED_TRACE(testing::Message() << std::hex << "store at 0x" << store_at);
        // The value differs for each alias, so data left by the previous round cannot pass. For
        // 0x80001234 it is 0x40DE1234: the half at +2 is 0x40DE and the byte at +1 is 0x12.
        uint32_t value = 0xC0DE0000u ^ store_at;
        psx_write_word(store_at, value);
        for (uint32_t read_at : aliases) EXPECT_EQ(psx_read_word(read_at), value) << std::hex << read_at;
        EXPECT_EQ(psx_read_half(store_at + 2), value >> 16);
        EXPECT_EQ(psx_read_byte(store_at + 1), (value >> 8) & 0xFF);
    }
    psx_write_half(0x80000102, 0xBEEF);
    psx_write_byte(0x80000100, 0x12);
    // Byte 0x101 was not written and is still 0 from memory_init, which gives 0xBEEF0012. In
    // little-endian order, 0xBE is the byte at 0x103.
    EXPECT_EQ(psx_read_word(0xA0000100), 0xBEEF0012u);
    EXPECT_EQ(memory_get_ram_ptr()[0x103], 0xBE);
}

TEST_F(BusTest, RegionReadsFollowTheMap) {
    struct Case {
        uint32_t address;
        uint32_t word, half, byte;
    };
    // The last row is the final word of the 512 KiB ROM, read through the physical address, while
    // the row before it uses the uncached segment.
    const Case cases[] = {
        {0x1F000000, 0xFFFFFFFF, 0xFFFF, 0xFF},  // unallocated mod region reads all ones
        {0x9F7FFFF0, 0xFFFFFFFF, 0xFFFF, 0xFF},
        {0x1E000000, 0, 0, 0},                   // unmapped
        {0x00800000, 0, 0, 0},
        {0x1F804000, 0, 0, 0},                   // past the I/O window
        {0x1FC80000, 0, 0, 0},                   // past the ROM
        {0xBFC00100, word_at(bios_, 0x100), uint32_t(word_at(bios_, 0x100) & 0xFFFF), bios_[0x100]},
        {0x1FC7FFFC, word_at(bios_, 0x7FFFC), uint32_t(word_at(bios_, 0x7FFFC) & 0xFFFF), bios_[0x7FFFC]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << c.address);
        EXPECT_EQ(psx_read_word(c.address), c.word);
        EXPECT_EQ(psx_read_half(c.address), c.half);
        EXPECT_EQ(psx_read_byte(c.address), c.byte);
    }
}

TEST_F(BusTest, IgnoredStoresChangeNothing) {
    const uint32_t targets[] = {0xBFC00000, 0x1FC00010, 0x1E000000, 0x1F000000, 0x1FC80000};
    for (uint32_t address : targets) {
        // The value before the stores is the reference, because the ignored regions read
        // differently: ROM content, zero or all ones.
        uint32_t before = psx_read_word(address);
        psx_write_word(address, 0x12345678);
        psx_write_half(address, 0x1234);
        psx_write_byte(address, 0x12);
        EXPECT_EQ(psx_read_word(address), before) << std::hex << address;
    }
}

TEST_F(BusTest, Kseg2AccessesAreCountedAndIgnored) {
    uint64_t reads = g_kseg2_ignored_reads, writes = g_kseg2_ignored_writes;
    psx_write_word(0xC0000000, 1);
    psx_write_byte(0xFFFF0000, 1);
    EXPECT_EQ(psx_read_word(0xC0000000), 0u);
    EXPECT_EQ(psx_read_half(0xE0000000), 0u);
    // Two ignored reads and two ignored writes of different widths were made, and each one counts
    // once.
    EXPECT_EQ(g_kseg2_ignored_reads - reads, 2u);
    EXPECT_EQ(g_kseg2_ignored_writes - writes, 2u);
    // The cache-control register is the one word KSEG2 holds.
    psx_write_word(PSX_CACHE_CTRL_ADDRESS, 0x1E988);
    EXPECT_EQ(psx_read_word(PSX_CACHE_CTRL_ADDRESS), 0x1E988u);
}

TEST_F(BusTest, ScratchpadHoldsOneKilobyte) {
    psx_write_word(0x1F800000, 0x11223344);
    // This is the last half word of the 1 KiB, so its high byte 0xAB lands at offset 0x3FF.
    psx_write_half(0x9F8003FE, 0xABCD);
    EXPECT_EQ(psx_read_word(0x1F800000), 0x11223344u);
    EXPECT_EQ(psx_read_half(0x1F8003FE), 0xABCDu);
    EXPECT_EQ(memory_get_scratchpad_ptr()[0x3FF], 0xAB);
    EXPECT_EQ(psx_read_word(0x1F800400), 0u);  // the gap before the I/O window
}

// Every segment and width reaches the scratchpad's bytes, a misaligned store lands on its aligned
// place, and each store is counted once; the word past the end is not the scratchpad's.
TEST_F(BusTest, ScratchpadStoresByEverySegmentAndWidth) {
    struct Case {
        uint32_t address, width, value;
        uint32_t offset, expect;  // the scratchpad word at offset afterwards
    };
    // Row order matters: the last store goes just past the end and must leave the word that the
    // row before it put at 0x3FC. The misaligned half at 0x111 lands at 0x110 and the misaligned
    // word at 0x3FD lands at 0x3FC.
    const Case cases[] = {
        {0x1F800100, 4, 0xA1B2C3D4, 0x100, 0xA1B2C3D4}, {0x9F800104, 4, 0x01020304, 0x104, 0x01020304},
        {0xBF800108, 4, 0x55667788, 0x108, 0x55667788}, {0x1F80010E, 2, 0xBEEF, 0x10C, 0xBEEF0000},
        {0x9F800111, 2, 0xCAFE, 0x110, 0x0000CAFE},     {0xBF800117, 1, 0x7F, 0x114, 0x7F000000},
        {0x1F8003FD, 4, 0x99AABBCC, 0x3FC, 0x99AABBCC}, {0x1F800400, 4, 0xFFFFFFFF, 0x3FC, 0x99AABBCC},
    };
    // Zeroing first makes the untouched lanes of a narrow store predictable, such as 0xBEEF0000
    // after a half store at 0x10E.
    std::memset(memory_get_scratchpad_ptr(), 0, PSX_SCRATCHPAD_SIZE);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "store at 0x" << c.address << " width " << c.width);
        const uint64_t stores = g_guest_store_count;
        if (c.width == 4) psx_write_word(c.address, c.value);
        if (c.width == 2) psx_write_half(c.address, c.value);
        if (c.width == 1) psx_write_byte(c.address, c.value);
        // The ignored store past the end counts too.
        EXPECT_EQ(g_guest_store_count - stores, 1u);
        uint32_t word;
        // Reading the backing bytes directly keeps the check independent of the bus load path.
        std::memcpy(&word, memory_get_scratchpad_ptr() + c.offset, 4);
        EXPECT_EQ(word, c.expect);
    }
}

TEST_F(BusTest, ModMemoryAllocationBoundsAccesses) {
    ASSERT_EQ(psx_mod_memory_alloc(16, 16), 0x9F000000u);
    psx_write_word(0x9F00000C, 0xCAFEBABE);
    EXPECT_EQ(psx_read_word(0x1F00000C), 0xCAFEBABEu);
    // The word would cover offsets 0x0D to 0x10, and the allocation ends after 0x0F. The whole
    // store is dropped; it is neither cut short nor moved down to 0x0C.
    psx_write_word(0x9F00000D, 0x01020304);  // crosses the allocated end
    EXPECT_EQ(psx_read_word(0x9F00000C), 0xCAFEBABEu);
    EXPECT_EQ(psx_read_word(0x9F000010), 0xFFFFFFFFu);  // past the allocation

    EXPECT_EQ(psx_mod_memory_alloc(1, 0), 0x9F000010u);     // alignment 0 counts as 1
    // The previous allocation ended at offset 0x11, and the next multiple of 4096 is 0x1000.
    EXPECT_EQ(psx_mod_memory_alloc(4, 4096), 0x9F001000u);  // rounded up
}

TEST_F(BusTest, ModAllocationRejectsBadRequests) {
    struct Case {
        uint32_t length, alignment;
    };
    // In order: zero length, an alignment that is no power of two, one above the 4096 limit, a
    // length one byte over the region's 1 MiB, and a length that would wrap around in 32-bit
    // arithmetic once rounded.
    const Case bad[] = {{0, 4}, {16, 3}, {16, 8192}, {0x100001, 1}, {0xFFFFFFFF, 4096}};
    for (const Case& c : bad) {
        EXPECT_EQ(psx_mod_memory_alloc(c.length, c.alignment), 0u) << c.length << "/" << c.alignment;
        EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(c.length, c.alignment), 0u);
    }
    ASSERT_EQ(psx_mod_memory_alloc(0xFFFF0, 16), 0x9F000000u);
    // 0xFFFF0 + 0x20 is 0x100010, past the 0x100000 limit. The failed request must not use up
    // space, so 0x10 bytes then fit exactly and the region is full.
    EXPECT_EQ(psx_mod_memory_alloc(0x20, 16), 0u);  // does not fit, changes nothing
    EXPECT_EQ(psx_mod_memory_alloc(0x10, 16), 0x9F0FFFF0u);
    EXPECT_EQ(psx_mod_memory_alloc(1, 1), 0u);
}

TEST_F(BusTest, ModGpuDmaRegionAnswersNonRamAliases) {
    ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(8, 4), 0x80F00000u);
    psx_write_word(0x80F00004, 0x00FFFFFF);
    EXPECT_EQ(psx_read_word(0xA0F00004), 0x00FFFFFFu);
    EXPECT_EQ(psx_read_word(0x1FF00004), 0x00FFFFFFu);  // any non-RAM address with those low 24 bits
    EXPECT_EQ(psx_read_word(0x80F00008), 0u);           // past the allocation: plain unmapped space

    // An allocated address resolves to its low 24 bits.
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80F00004), 0xF00004u);
    // Outside the allocation the address wraps into 2 MiB of RAM and is aligned to a word:
    // 0xF00008 becomes 0x100008, and 0x12345B below becomes 0x123458.
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80F00008), 0x100008u);  // not allocated: a RAM word
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x8012345B), 0x123458u);
}

TEST_F(BusTest, CacheIsolationDropsStoresButNotLoads) {
    psx_write_word(0x80000200, 0x11111111);
    psx_write_word(0x1F800010, 0x22222222);
    // Bit 16 of the status register isolates the cache. Until it is cleared, stores to RAM and the
    // scratchpad are dropped in each width.
    ctx_.cop0[COP0_SR] = 0x10000;
    psx_write_word(0x80000200, 0xAAAAAAAA);
    psx_write_half(0x80000200, 0xBBBB);
    psx_write_byte(0x80000200, 0xCC);
    psx_write_word(0x1F800010, 0xDDDDDDDD);
    EXPECT_EQ(psx_read_word(0x80000200), 0x11111111u);
    EXPECT_EQ(psx_read_word(0x1F800010), 0x22222222u);
    // The cache-control register must stay writable during isolation.
    psx_write_word(PSX_CACHE_CTRL_ADDRESS, 0x804);
    EXPECT_EQ(psx_read_word(PSX_CACHE_CTRL_ADDRESS), 0x804u);
    ctx_.cop0[COP0_SR] = 0;
    psx_write_word(0x80000200, 0xAAAAAAAA);
    EXPECT_EQ(psx_read_word(0x80000200), 0xAAAAAAAAu);
}

TEST_F(BusTest, InterruptStatusAcknowledgeByLane) {
    struct Case {
        int width;
        uint32_t address, value, expect_stat;
    };
    // A written 0 clears a status bit and a written 1 keeps it, but just within the lanes the
    // access covers. A half store of 0xFF00 at the base clears bits 0 to 7 of 0x7FF and leaves
    // 0x700.
    const Case cases[] = {
        {4, 0x1F801070, 0xFFFFFFFE, 0x7FE},  // clears bit 0 only
        {4, 0x1F801070, 0x00000000, 0x000},
        {2, 0x1F801070, 0xFF00, 0x700},
        {2, 0x1F801072, 0x0004, 0x7FF},  // bits 16..31 lie outside the interrupt lines
        {1, 0x1F801070, 0xFE, 0x7FE},
        {1, 0x1F801071, 0x00, 0x0FF},
        {1, 0x1F801073, 0x00, 0x7FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << std::hex << " at 0x" << c.address);
        // Setting the register directly makes all eleven lines pending again, so the rows do not
        // depend on each other.
        g_i_stat = 0x7FF;
        uint64_t acks = g_vblank_ack_count;
        if (c.width == 4) psx_write_word(c.address, c.value);
        if (c.width == 2) psx_write_half(c.address, c.value);
        if (c.width == 1) psx_write_byte(c.address, c.value);
        EXPECT_EQ(g_i_stat, c.expect_stat);
        // The VBlank acknowledge count goes up exactly when the store clears bit 0.
        EXPECT_EQ(g_vblank_ack_count - acks, (c.expect_stat & 1) ? 0u : 1u);
    }
}

TEST_F(BusTest, CauseBit10MirrorsPendingEnabledInterrupts) {
    g_i_stat = 0x4;
    psx_write_word(PSX_IO_I_MASK, 0x8);
    EXPECT_EQ(ctx_.cop0[COP0_CAUSE] & 0x400, 0u);
    psx_write_half(PSX_IO_I_MASK, 0x4);
    EXPECT_EQ(ctx_.cop0[COP0_CAUSE] & 0x400, 0x400u);
    psx_write_word(PSX_IO_I_STAT, ~0x4u);
    EXPECT_EQ(ctx_.cop0[COP0_CAUSE] & 0x400, 0u);
    EXPECT_EQ(psx_read_word(PSX_IO_I_MASK), 0x4u);
}

TEST_F(BusTest, InterruptMaskLaneWritesAndBit7Trace) {
    const uint32_t set_before = memory_get_imask_bit7_set_count();
    const uint32_t clear_before = memory_get_imask_bit7_clear_count();
    uint32_t first = 0, total_before = 0;
    // Before the writes, this returns the slot the next record will use and the running total,
    // which place this test's records in the ring.
    memory_get_imask_trace(&first, &total_before);
    psx_write_word(PSX_IO_I_MASK, 0xFFFFFFFF);
    // Just the eleven interrupt lines are stored; the upper bits of the written word are lost.
    EXPECT_EQ(g_i_mask, 0x7FFu);
    psx_write_byte(0x1F801075, 0x00);  // clears bits 8..10
    EXPECT_EQ(g_i_mask, 0x0FFu);
    psx_write_byte(0x1F801074, 0x7F);  // clears bit 7
    EXPECT_EQ(g_i_mask, 0x07Fu);
    // This store changes nothing in the mask but is still traced, which makes it the fourth
    // record.
    psx_write_half(0x1F801076, 0xFFFF);  // outside the lines
    EXPECT_EQ(g_i_mask, 0x07Fu);
    EXPECT_EQ(psx_read_byte(0x1F801074), 0x7Fu);

    EXPECT_EQ(memory_get_imask_bit7_set_count() - set_before, 1u);
    EXPECT_EQ(memory_get_imask_bit7_clear_count() - clear_before, 1u);
    uint32_t next = 0, total = 0;
    const ImaskTraceRecord* trace = memory_get_imask_trace(&next, &total);
    ASSERT_EQ(total - total_before, 4u);
    EXPECT_EQ(next, (first + 4) % IMASK_TRACE_SIZE);
    // The ring may wrap in the middle of this test, so the index is reduced by the ring size.
    auto record = [&](uint32_t i) { return trace[(first + i) % IMASK_TRACE_SIZE]; };
    EXPECT_EQ(record(0).width_bits, 32);
    EXPECT_EQ(record(0).bit7_set, 1);
    EXPECT_EQ(record(1).width_bits, 8);
    EXPECT_EQ(record(2).previous_mask, 0x0FFu);
    EXPECT_EQ(record(2).new_mask, 0x07Fu);
    EXPECT_EQ(record(2).bit7_cleared, 1);
    EXPECT_EQ(record(3).width_bits, 16);
}

TEST_F(BusTest, OpenBusAccessesAreCounted) {
    struct Case {
        int width;
        uint32_t address;
        bool open_bus;
    };
    // Whether an access counts as open bus depends on its width as well as its address: at
    // 0x1F802040 a half read counts, while a byte read next to it does not.
    const Case reads[] = {
        {4, 0x1F801072, true},   // word at a non-word I_STAT address
        {2, 0x1F801810, true},   // half of the GP0 port
        {1, 0x1F801814, true},
        {1, 0x1F801100, true},   // byte read of the timers
        {2, 0x1F801800, true},   // half read of the CD-ROM
        {1, 0x1F801C00, true},   // byte read of the SPU
        {1, 0x1F801050, true},   // upper SIO bytes
        {4, 0x1F803000, true},
        {4, 0x1F802000, false},  // expansion 2 reads 0 without counting
        {1, 0x1F802041, false},
        {2, 0x1F802040, true},
        {4, 0x1F801060, false},
    };
    for (const Case& c : reads) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << std::hex << " at 0x" << c.address);
        uint64_t before = g_io_openbus_reads, mmio = g_mmio_access_count;
        // Just one branch of the expression runs, so each row makes a single access and the
        // counters can be compared exactly.
        uint32_t value = c.width == 4 ? psx_read_word(c.address)
                         : c.width == 2 ? psx_read_half(c.address)
                                        : psx_read_byte(c.address);
        if (c.open_bus) {
            // The value is checked for open-bus rows alone, since the other registers may hold
            // something.
            EXPECT_EQ(value, 0u);
        }
        EXPECT_EQ(g_io_openbus_reads - before, c.open_bus ? 1u : 0u);
        EXPECT_EQ(g_mmio_access_count - mmio, 1u);
    }
    uint64_t before = g_io_openbus_writes;
    psx_write_half(0x1F801814, 1);
    psx_write_byte(0x1F801C00, 1);
    psx_write_word(0x1F802000, 1);  // expansion 2: ignored, not counted
    // The half store to the GPU port and the byte store to the SPU count; the word store to
    // expansion 2 does not.
    EXPECT_EQ(g_io_openbus_writes - before, 2u);
}

// Games poll GPUSTAT with LHU: each half read gives that half of the word read, bit 13 (no
// interlace) included, and counts as no open-bus read.
TEST_F(BusTest, GpustatHalvesAreTheHalvesOfTheWord) {
    gpu_init();
    gpu_write_gp1(0x08000000);  // interlace off
    const uint32_t word = psx_read_word(0x1F801814);
    // The bit must be set first, or comparing the halves would say nothing about it.
    ASSERT_EQ(word & 0x2000u, 0x2000u);
    const uint64_t before = g_io_openbus_reads;
    EXPECT_EQ(psx_read_half(0x1F801814), word & 0xFFFFu);
    EXPECT_EQ(psx_read_half(0x1F801816), word >> 16);
    EXPECT_EQ(psx_read_half(0xBF801814), word & 0xFFFFu);
    EXPECT_EQ(g_io_openbus_reads, before);
}

TEST_F(BusTest, PlainRegistersReadBackByLane) {
    psx_write_word(0x1F801000, 0x11223344);
    EXPECT_EQ(psx_read_byte(0x1F801001), 0x33u);
    EXPECT_EQ(psx_read_half(0x1F801002), 0x1122u);
    psx_write_half(0x1F801002, 0xBEEF);
    psx_write_byte(0x1F801000, 0x55);
    // The half store replaces the upper 16 bits and the byte store the lowest 8, so just the 0x33
    // of the first value remains.
    EXPECT_EQ(psx_read_word(0x1F801000), 0xBEEF3355u);
    psx_write_word(0x1F801060, 0xB88);
    psx_write_byte(0x1F801061, 0x0A);
    // The byte store changes bits 8 to 15 from 0x0B to 0x0A, and the low byte 0x88 stays.
    EXPECT_EQ(psx_read_word(0x1F801060), 0xA88u);
}

TEST_F(BusTest, BootProtectionsDropListedStoresOnceTheGameRuns) {
    psx_write_word(0x80000000, 0x1111);
    g_debug_last_store_pc = 0x80012434;
    psx_write_word(0x80000000, 0x2222);  // game not started yet: the store lands
    EXPECT_EQ(psx_read_word(0x80000000), 0x2222u);

    fntrace_set_game_range(0x80010000, 0);
    // The start is recognised from the physical address, although the range was set with its
    // segment address 0x80010000.
    fntrace_maybe_mark_game_started(&ctx_, 0x00010000);
    ASSERT_TRUE(fntrace_is_game_started());
    EXPECT_EQ(psx_read_word(0x80000000), 0u);  // starting the game clears the low boot scratch

    struct Case {
        uint32_t store_pc, address;
        bool dropped;
    };
    // A store is dropped when both its PC and its address match a listed pair. The second row
    // shows that the address is compared after its segment is removed, and the third and fifth
    // that a neighbouring address is not covered.
    const Case cases[] = {
        {0x80012434, 0x80000000, true}, {0xBFC41C50, 0x00000000, true}, {0x80012434, 0x80000004, false},
        {0xBFC10A00, 0x8000000C, true}, {0xBFC10A00, 0x80000010, false}, {0x80001000, 0x80000000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "pc 0x" << c.store_pc << " address 0x" << c.address);
        psx_write_word(c.address, 0);
        g_debug_last_store_pc = c.store_pc;
        psx_write_word(c.address, 0x5A5A0000);
        psx_write_half(c.address, 0x77);  // half stores are never protected
        // The half store lands in either case. A dropped word leaves 0x00000077, and a stored one
        // keeps its upper half and gives 0x5A5A0077.
        EXPECT_EQ(psx_read_word(c.address), c.dropped ? 0x77u : 0x5A5A0077u);
        // With the PC cleared, the store that zeroes the word for the next row is not itself
        // dropped.
        g_debug_last_store_pc = 0;
    }
}

TEST_F(BusTest, WordWatchRingRecordsStoresToTheWatchedWord) {
    // The ring lives for the process: the records of this test follow those of earlier ones.
    const uint64_t first = g_d44_seq;
    g_debug_last_store_pc = 0x80031000;
    psx_write_word(0x80079D44, 7);
    psx_write_word(0x80079D44, 9);
    psx_write_half(0x80079D44, 1);  // only word stores are recorded
    ASSERT_EQ(g_d44_seq, first + 2);
    // Sequence numbers keep growing while slots are reused, so the mask finds the slot; that works
    // because the ring size is a power of two.
    const MemoryWordWatchRecord& second = g_d44_ring[(first + 1) & (MEMORY_WORD_WATCH_RING_SIZE - 1)];
    EXPECT_EQ(second.seq, first + 1);
    EXPECT_EQ(second.new_value, 9u);
    EXPECT_EQ(second.previous_value, 7u);
    EXPECT_EQ(second.store_pc, 0x80031000u);
    // The PC is a global that later stores in other tests would otherwise report as theirs.
    g_debug_last_store_pc = 0;
}

TEST_F(BusTest, RamStoresDriveCodeWriteTracking) {
    uint32_t gen = g_dirty_ram_code_gen;
    psx_write_word(0x80003000, 1);  // below 64 KiB: page 3 becomes dirty once
    psx_write_byte(0x80003004, 1);
    // Pages are 4 KiB, so 0x3000 is page 3 and sets bit 3 of word 0. The second store hits a page
    // that is already dirty and must not raise the generation again.
    EXPECT_EQ(dirty_ram_get_bitmap_word(0), 1u << 3);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    psx_write_word(0x80020000, 1);  // above: no dirty bit
    // 0x20000 is page 32, which is bit 0 of word 1.
    EXPECT_EQ(dirty_ram_get_bitmap_word(1), 0u);

    overlay_watch_set_range(0x40000, 0x1000);
    uint32_t sum = overlay_watch_pagegen_sum(0x40000, 0x1000);
    // The last half word of the watched page counts once. The sum below spans the next page too,
    // so a count from the store to 0x41000 would show.
    psx_write_half(0x80040FFE, 1);
    psx_write_word(0x80041000, 1);  // unwatched page
    EXPECT_EQ(overlay_watch_pagegen_sum(0x40000, 0x2000), sum + 1);

    // Static storage stays valid after the test ends, should the registered image still be
    // referred to. It also keeps its content between repeated runs, hence the memset.
    static uint8_t text[0x2000];
    std::memset(text, 0, sizeof text);
    text[0x1004] = 0x42;
    dirty_ram_register_text_image(0x60000, text, sizeof text);
    psx_write_byte(0x80060010, 0);     // same bytes as the reference: page stays clean
    psx_write_byte(0x80061004, 0x42);  // same
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(3), 0u);
    psx_write_byte(0x80061004, 0x43);
    // Address 0x61004 lies in page 0x61, which is 97, so its flag is bit 1 of word 3. Storing 0x43
    // where the reference has 0x42 marks the page as modified.
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(3), 1u << (0x61 & 31));
}

// Cycles charged since the last catch-up reach every device before the access is handled, for
// every width and every part of the I/O window; RAM, scratchpad and ROM accesses never catch up.
TEST_F(BusTest, IoAccessesCatchDevicesUpFirst) {
    psx_cycles_reset_for_boot();
    fake_devices_install(0);
    psx_devices_service_to_now();  // the next service point is now far enough ahead
    uint64_t mmio_seen_by_devices = 0;
    // The hook notes the access count at the moment the devices advance, which reveals whether the
    // catch-up came before or after the access was counted. It refers to a local variable, so the
    // devices are uninstalled before the test returns.
    fake_devices_set_advance_hook([&](FakeDeviceId, uint32_t) { mmio_seen_by_devices = g_mmio_access_count; });

    struct Case {
        int width;
        bool write;
        uint32_t address;
    };
    const Case cases[] = {
        {4, false, 0x1F801000}, {1, true, 0x1F801041}, {2, false, 0x1F801044}, {4, false, 0x1F801070},
        {1, true, 0x1F801075},  {4, true, 0x1F8010F0}, {2, false, 0x1F801104}, {1, false, 0x1F801801},
        {4, true, 0x1F801810},  {4, false, 0x1F801814}, {2, true, 0x1F801824}, {2, false, 0x1F801C00},
        {4, false, 0x1F802000}, {1, true, 0x1F803FFF},  {4, false, 0xBF801070},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << (c.write ? " write" : " read") << std::hex
                                        << " at 0x" << c.address);
        psx_advance_cycles(37);
        // The 37 cycles must still be pending here; otherwise the clock check after the access
        // would pass without a catch-up.
        ASSERT_LT(fake_device_clock(FAKE_SIO), psx_get_cycle_count());
        uint64_t mmio_before = g_mmio_access_count;
        if (c.write) {
            if (c.width == 4) psx_write_word(c.address, 0);
            if (c.width == 2) psx_write_half(c.address, 0);
            if (c.width == 1) psx_write_byte(c.address, 0);
        } else {
            if (c.width == 4) psx_read_word(c.address);
            if (c.width == 2) psx_read_half(c.address);
            if (c.width == 1) psx_read_byte(c.address);
        }
        for (uint32_t id = 0; id < FAKE_DEVICE_COUNT; id++)
            EXPECT_EQ(fake_device_clock(FakeDeviceId(id)), psx_get_cycle_count()) << fake_device_name(FakeDeviceId(id));
        // The devices still saw the old count, so they advanced before this access was counted.
        EXPECT_EQ(mmio_seen_by_devices, mmio_before);
        EXPECT_EQ(g_mmio_access_count, mmio_before + 1);
    }

    // Cycles are left pending on purpose, so a catch-up caused by any of the next three accesses
    // would leave an entry in the log.
    psx_advance_cycles(37);
    fake_devices_clear_log();
    psx_write_word(0x80000000, 1);
    psx_read_word(0x1F800000);
    psx_read_word(0xBFC00000);
    EXPECT_TRUE(fake_devices_log().empty());
    fake_devices_uninstall();
}

TEST(BiosLoading, MissingFileIsFatal) {
    TempDir dir;
    std::string path = (dir.path() / "absent.bin").string();
    // memory_init runs in a child process, so its exit does not end the test program, and the
    // message is matched against the child's error output.
    EXPECT_EXIT(memory_init(path.c_str()), testing::ExitedWithCode(1),
                "^FATAL: cannot open BIOS file: " + path + "\n$");
}

TEST(BiosLoading, ShortFileIsFatal) {
    TempDir dir;
    // One byte short of 524288 is enough to be refused.
    std::string path = dir.write_file("short.bin", bios_pattern(PSX_BIOS_SIZE - 1)).string();
    EXPECT_EXIT(memory_init(path.c_str()), testing::ExitedWithCode(1),
                "^FATAL: BIOS file " + path + " is 524287 bytes \\(expected 524288\\)\n$");
}

TEST(BiosLoading, LongFileContributesItsFirst512KiB) {
    TempDir dir;
    std::vector<uint8_t> bytes = bios_pattern(PSX_BIOS_SIZE + 1);
    // The surplus byte gets its own value. It must reach neither the ROM nor the checksum.
    bytes[PSX_BIOS_SIZE] = 0xEE;
    memory_init(dir.write_file("long.bin", bytes).c_str());
    uint32_t sum = 0;
    // The checksum adds the ROM's 32-bit words and lets the sum wrap around.
    for (size_t off = 0; off < PSX_BIOS_SIZE; off += 4) sum += word_at(bytes, off);
    EXPECT_EQ(memory_get_bios_checksum(), sum);
    EXPECT_EQ(psx_read_word(0xBFC7FFFC), word_at(bytes, PSX_BIOS_SIZE - 4));
    EXPECT_EQ(psx_read_word(0xBFC80000), 0u);
}

TEST(BiosLoading, InitClearsRamAndInterruptRegisters) {
    TempDir dir;
    std::string path = dir.write_file("bios.bin", bios_pattern(PSX_BIOS_SIZE)).string();
    memory_init(path.c_str());
    psx_write_word(0x80100000, 5);
    psx_write_word(0x1F800000, 5);
    g_i_stat = 3;
    psx_write_word(PSX_IO_I_MASK, 3);
    // The second call must undo everything written above: RAM, scratchpad, pending lines and mask.
    memory_init(path.c_str());
    EXPECT_EQ(psx_read_word(0x80100000), 0u);
    EXPECT_EQ(psx_read_word(0x1F800000), 0u);
    EXPECT_EQ(g_i_stat, 0u);
    EXPECT_EQ(g_i_mask, 0u);
}

}  // namespace
