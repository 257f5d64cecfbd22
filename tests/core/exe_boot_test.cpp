// PS-X EXEs booted by the test backend's ROM and run through the run loop: the program's own code,
// then its own interrupt handler at the first VBlank.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/frame_count.h"
#include "codecache/ps1_exe_parser.h"
#include "core/bios_backend.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "gpu/gpu.h"
#include "tests/support/guest_files.h"
#include "tests/support/guest_runner.h"
#include "tests/test_rom/test_rom_backend.h"
#include "tests/test_rom/test_rom_machine.h"

namespace {

constexpr uint64_t kFirstVBlankCycle = 564480;  // 33,868,800 Hz / 60
constexpr uint32_t kIrqHandler = 0x80010008;
constexpr uint32_t kHandlerEntries = 0x80100000;
constexpr uint32_t kIstatAfterAck = 0x80100004;

class ExeBootTest : public ::testing::Test {
protected:
    void boot(const std::string& program) {
        std::string error;
        ASSERT_TRUE(test_rom_machine_init(&error)) << error;
        const auto exe = Krovaneth::PS1ExeParser::parse_file(guest_artefact_path(program + ".exe"), &error);
        ASSERT_TRUE(exe.has_value()) << error;
        ASSERT_TRUE(test_rom_load_exe(*exe, &error)) << error;
    }
    void TearDown() override {
        test_rom_watch_entry(0);
        psx_bios_registry_set(nullptr, 0);
    }
    GuestCpuContext ctx_{};
};

TEST_F(ExeBootTest, ProgramRunsThroughTheRunLoopAndTheTestBackend) {
    boot("exe_pattern");
    test_rom_run_frames(&ctx_, 2);
    EXPECT_EQ(s_frame_count, 2u);
    EXPECT_GE(psx_get_cycle_count(), 2 * kFirstVBlankCycle);
    for (uint32_t i = 0; i < 64; i++) ASSERT_EQ(guest_runner_word(0x80100000 + 4 * i), 0xA5A50000 + i) << i;
    EXPECT_EQ(guest_runner_word(GUEST_SELFTEST_BLOCK), GUEST_SELFTEST_MARKER);
    EXPECT_EQ(guest_runner_word(GUEST_SELFTEST_BLOCK + 4), GUEST_SELFTEST_PASS);
    EXPECT_EQ(ctx_.gpr[29] & 0xFFFFFF00, 0x801FFF00u) << "sp from the header";
}

TEST_F(ExeBootTest, VBlankInterruptEntersTheProgramsOwnHandlerAtTheFirstVBlank) {
    boot("exe_vblank_irq");
    test_rom_watch_entry(kIrqHandler);
    test_rom_run_frames(&ctx_, 3);
    const uint64_t entered = test_rom_watched_entry_cycle();
    EXPECT_GE(entered, kFirstVBlankCycle);
    EXPECT_LT(entered, kFirstVBlankCycle + 64) << "taken at the first check point after the VBlank";
    EXPECT_GE(guest_runner_word(kHandlerEntries), 2u) << "one entry per VBlank";
    EXPECT_EQ(guest_runner_word(kIstatAfterAck) & 1, 0u) << "the acknowledge cleared VBlank";
}

TEST_F(ExeBootTest, KernelIdlesWhenNoProgramWasLoaded) {
    std::string error;
    ASSERT_TRUE(test_rom_machine_init(&error)) << error;
    test_rom_run_frames(&ctx_, 1);
    EXPECT_EQ(s_frame_count, 1u);
    EXPECT_EQ(guest_runner_word(0x80000080), 0x3C1A8000u) << "the vector was copied from the ROM";
}

// The guest builds an ordering table, links an image upload into it and sends it through the
// DMA controller's linked-list mode into the GPU core.
TEST_F(ExeBootTest, GuestOrderingTableDrawsIntoVramThroughDma) {
    boot("dma_ot_draw");
    test_rom_run_frames(&ctx_, 2);
    EXPECT_EQ(guest_runner_word(GUEST_SELFTEST_BLOCK), GUEST_SELFTEST_MARKER);
    EXPECT_EQ(guest_runner_word(GUEST_SELFTEST_BLOCK + 4), GUEST_SELFTEST_PASS)
        << "I_STAT seen: " << std::hex << guest_runner_word(0x80100040);
    for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(gpu_vram_peek(20 + i % 4, 10 + i / 4), i + 1) << i;
}

// The GPU programmed through its ports by a program the test ROM booted: the verdict is the
// program's own checks (read-back, GPU version, GPUSTAT); the display and drawing area are the host's.
TEST_F(ExeBootTest, GpuPortProgramLeavesTheDisplayDescription) {
    boot("gpu_ports");
    test_rom_run_frames(&ctx_, 2);
    EXPECT_EQ(guest_runner_word(GUEST_SELFTEST_BLOCK + 4), GUEST_SELFTEST_PASS);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    EXPECT_EQ((std::vector<int>{info.x, info.y, info.width, info.height, info.depth24, info.disabled}),
              (std::vector<int>{0, 256, 320, 240, 0, 0}));
    EXPECT_EQ(gpu_read_gpustat() & 0x00800000, 0u) << "display enabled";
}

// The kernel hands a program over with BEV clear, as a BIOS does: a program that only sets IEc
// and IM2 gets its VBlank interrupts through the RAM vector, one per frame, from the same reset
// state the runtime's session starts from.
TEST_F(ExeBootTest, ProgramStartsWithBevClearAndTakesInterruptsThroughTheRamVector) {
    boot("vblank_count");
    test_rom_run_frames(&ctx_, 60);
    EXPECT_EQ(ctx_.cop0[12] & 0x00400000, 0u) << "BEV";
    const uint32_t count = psx_read_word_raw(0x1F800000);
    EXPECT_GE(count, 58u);
    EXPECT_LE(count, 60u);
}

// Registers read back by guest programs: DMA addresses and DICR, a one-shot root counter, GPUSTAT's
// field bit and the MDEC status after a reset. A failing program leaves the step it failed at and
// the value it read.
TEST_F(ExeBootTest, RegisterReadBackProgramsPass) {
    for (const char* program : {"dma_regs", "timer_regs", "status_regs"}) {
        SCOPED_TRACE(program);
        boot(program);
        test_rom_run_frames(&ctx_, 8);
        EXPECT_EQ(guest_runner_word(GUEST_SELFTEST_BLOCK), GUEST_SELFTEST_MARKER) << "the program did not finish";
        EXPECT_EQ(guest_runner_word(GUEST_SELFTEST_BLOCK + 4), GUEST_SELFTEST_PASS)
            << "failed at step " << guest_runner_word(0x80100000) << ", read 0x" << std::hex
            << guest_runner_word(0x80100004);
    }
}

}  // namespace
