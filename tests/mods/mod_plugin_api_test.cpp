// Plugin API beyond options and resources: guest memory through the bus, code words, the mod
// allocators' limits, the game-started flag, the widescreen margin and the function-entry
// registry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/diag_hooks.h"
#include "base/guest_peek.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "gpu/ws_config.h"
#include "mods/mod_plugin_api.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Guest memory, the allocators and the entry registry are process-wide, so they are reset before
// each test and the last two again afterwards. A registration left behind would make the next
// identical one fail as a duplicate.
class ModPluginApi : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        // The image is 512 KiB of zeros; it only has to exist so that memory can be set up.
        memory_init(dir.write_file("bios.bin", Bytes(512 * 1024)).c_str());
        // Clears all 2 MiB of RAM, since some checks rely on bytes that no test wrote being zero.
        std::memset(g_guest_peek->ram(), 0, 0x200000);
        dirty_ram_reset_for_boot();
        psx_mod_memory_reset_for_test();
        psx_mod_function_entries_clear_for_tests();
    }
    void TearDown() override {
        psx_mod_function_entries_clear_for_tests();
        psx_mod_memory_reset_for_test();
    }
};

TEST_F(ModPluginApi, GuestMemoryGoesThroughTheBus) {
    // The first two values are wider than the access and lose their upper bits: 0x1FF is stored as
    // 0xFF and 0x12345 as 0x2345.
    psx_mod_write_byte(0x80020000, 0x1FF);
    psx_mod_write_half(0x80020002, 0x12345);
    psx_mod_write_word(0xA0020004, 0xCAFEF00D);  // the KSEG1 alias of the same RAM
    EXPECT_EQ(psx_mod_read_byte(0x00020000), 0xFF);
    EXPECT_EQ(psx_mod_read_half(0x80020002), 0x2345);
    EXPECT_EQ(psx_mod_read_word(0x80020004), 0xCAFEF00Du);
    // Little-endian view of both writes: 0xFF in byte 0, the cleared byte 1, then 0x2345 in the
    // upper half.
    EXPECT_EQ(psx_mod_read_word(0x80020000), 0x2345'00FFu);

    // The dirty map takes the physical address, 0x30000 for 0x80030000. Checking it beforehand
    // shows that the code write is what sets the mark.
    EXPECT_EQ(dirty_ram_is_dirty(0x30000), 0);
    psx_mod_write_code_word(0x80030000, 0x03E00008);
    EXPECT_EQ(psx_mod_read_word(0x80030000), 0x03E00008u);
    EXPECT_EQ(dirty_ram_is_dirty(0x30000), 1) << "a code word is interpreted from then on";

    EXPECT_EQ(psx_mod_widescreen_x_margin(), psx_ws_x_margin());
    // The flag is a global that outlives the test, so its old value is put back at the end.
    const uint32_t started = g_fntrace_game_started;
    g_fntrace_game_started = 0;
    EXPECT_EQ(psx_mod_game_started(), 0);
    g_fntrace_game_started = 1;
    EXPECT_NE(psx_mod_game_started(), 0);
    g_fntrace_game_started = started;
}

TEST_F(ModPluginApi, AllocationLimits) {
    struct Case {
        uint32_t size, alignment;
        bool ok;
    };
    // An alignment of 0 is accepted, 3 is refused as no power of two, and 4096 is accepted where
    // 8192 is not. Size 0 is refused, as is one byte above 0x100000.
    const Case cases[] = {
        {16, 3, false},  {16, 0, true},       {1, 4096, true}, {1, 8192, false},
        {0, 4, false},   {0x100001, 1, false}, {24, 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " aligned " + std::to_string(c.alignment));
        for (uint32_t (*alloc)(uint32_t, uint32_t) : {psx_mod_alloc_guest_memory, psx_mod_alloc_gpu_dma_memory}) {
            const uint32_t at = alloc(c.size, c.alignment);
            EXPECT_EQ(at != 0, c.ok);
            // A refusal is returned as address 0. The alignment is tested first because a
            // remainder by 0 is undefined.
            if (at && c.alignment) EXPECT_EQ(at % c.alignment, 0u);
        }
    }
    // The region fills up and is never given back.
    psx_mod_memory_reset_for_test();
    // Takes the whole region in one piece, so even a single byte fails next. The DMA allocator
    // still succeeds after that, as it draws on its own space.
    EXPECT_NE(psx_mod_alloc_guest_memory(0x100000, 0), 0u);
    EXPECT_EQ(psx_mod_alloc_guest_memory(1, 0), 0u);
    const uint32_t dma = psx_mod_alloc_gpu_dma_memory(8, 8);
    ASSERT_NE(dma, 0u);
    EXPECT_EQ(psx_mod_read_word(dma), 0u) << "zero-filled";
}

// The callbacks are plain function pointers, so their lambdas cannot capture and must record into
// file-level variables.
std::vector<std::string> s_entries;
uint32_t s_seen_pc;

TEST_F(ModPluginApi, FunctionEntryRegistry) {
    auto first = [](const void*, uint32_t pc) {
        s_entries.push_back("first");
        s_seen_pc = pc;
    };
    auto second = [](const void*, uint32_t) { s_entries.push_back("second"); };
    // The same id may be used at another address and the same address by another id; repeating
    // both is refused.
    EXPECT_EQ(psx_mod_register_function_entry_plugin("test.a", 0x80040000, first), 1);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("test.a", 0x80040000, first), 0) << "duplicate";
    EXPECT_EQ(psx_mod_register_function_entry_plugin("test.b", 0x80040000, second), 1);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("test.a", 0x80040010, second), 1);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("", 0x80040020, first), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin(nullptr, 0x80040020, first), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("test.c", 0, first), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("test.c", 0x80040020, nullptr), 0);

    GuestCpuContext ctx{};
    s_entries.clear();
    psx_mod_function_entry(&ctx, 0x80040000);
    // Callbacks sharing an address run in the order they were registered.
    EXPECT_EQ(s_entries, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(s_seen_pc, 0x80040000u);
    s_entries.clear();
    // Entry addresses are matched exactly, unlike memory accesses, where segment aliases reach the
    // same RAM.
    psx_mod_function_entry(&ctx, 0xA0040000);  // another segment's alias
    psx_mod_function_entry(&ctx, 0x00040000);
    psx_mod_function_entry(nullptr, 0x80040000);
    EXPECT_TRUE(s_entries.empty());
}

}  // namespace
