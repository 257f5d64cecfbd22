// Guest code that never stops feeding a device must not stop the host: a DMA linked list that
// loops forever, a GP0 command stream that never ends and a CD-ROM command storm each run on the
// test machine with a bound of a few VBlanks, and the program gets past them to its end marker and
// returns to PC 0 within the bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/frame_count.h"
#include "core/bios_backend.h"
#include "tests/support/fuzz_guest_program.h"
#include "tests/support/guest_runner.h"
#include "tests/test_rom/test_rom_machine.h"

namespace {

constexpr uint32_t kFrames = 3;

class RunawayGuestTest : public ::testing::TestWithParam<int> {
protected:
    void TearDown() override { psx_bios_registry_set(nullptr, 0); }
    GuestCpuContext ctx_{};
};

TEST_P(RunawayGuestTest, ProgramGetsPastTheRunawayAndEndsWithinTheBound) {
    const std::vector<std::string> seeds = guest_program_runaway_seeds();
    ASSERT_EQ(seeds.size(), 3u);
    const std::string& input = seeds[size_t(GetParam())];
    static GuestProgram program;
    guest_program_build(reinterpret_cast<const uint8_t*>(input.data()), input.size(), &program);

    std::string error;
    ASSERT_TRUE(guest_program_boot(program, &error)) << error;

    test_rom_run_frames(&ctx_, kFrames);
    EXPECT_LT(s_frame_count, kFrames);
    EXPECT_EQ(ctx_.pc, 0u) << "the program returned to PC 0";
    EXPECT_EQ(guest_runner_word(GUEST_SELFTEST_BLOCK), GUEST_SELFTEST_MARKER) << "the program reached its end";
}

// 0: the looping linked list, 1: the endless GP0 stream, 2: the CD-ROM command storm.
INSTANTIATE_TEST_SUITE_P(Runaways, RunawayGuestTest, ::testing::Values(0, 1, 2));

}  // namespace
