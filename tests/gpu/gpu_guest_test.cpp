// A guest program programs the GPU through its ports, checks what it reads back and leaves the
// display description the host expects.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "tests/gpu/gpu_test_support.h"

namespace {

constexpr uint32_t kResults = 0x80100000;

TEST(GpuGuest, PortSetUpLeavesTheExpectedDisplay) {
    gpu_guest_machine(1);
    const GuestRun run = gpu_guest_run("gpu_ports");
    ASSERT_EQ(run.stop, GuestStop::Marker) << guest_stop_name(run.stop) << " at pc " << std::hex << run.pc;
    EXPECT_EQ(run.result, GUEST_SELFTEST_PASS)
        << std::hex << "read back " << guest_runner_word(kResults) << ", version " << guest_runner_word(kResults + 4)
        << ", GPUSTAT " << guest_runner_word(kResults + 8);

    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    EXPECT_EQ((std::vector<int>{info.x, info.y, info.width, info.height, info.depth24, info.disabled}),
              (std::vector<int>{0, 256, 320, 240, 0, 0}));
    EXPECT_EQ(gpu_get_vram()[200 * 1024 + 100], 0x801F);
    EXPECT_EQ(gpu_get_vram()[200 * 1024 + 101], 0xFFFF);
    int area[6];
    gpu_get_draw_area(area);
    EXPECT_EQ(std::vector<int>(area, area + 6), (std::vector<int>{0, 0, 319, 239, 0, 0}));
}

}  // namespace
