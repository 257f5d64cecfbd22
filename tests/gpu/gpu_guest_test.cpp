// A guest program programs the GPU through its ports, checks what it reads back and leaves the
// display description the host expects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "tests/support/guest_files.h"
#include "tests/support/guest_runner.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint32_t kLoad = 0x80010000;
constexpr uint32_t kResults = 0x80100000;

TEST(GpuGuest, PortSetUpLeavesTheExpectedDisplay) {
    TempDir dir;
    memory_init(dir.write_file("bios.bin", std::vector<uint8_t>(PSX_BIOS_SIZE)).c_str());
    psx_cycles_reset_for_boot();
    interrupts_init();
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    const uint32_t saved_text_lo = g_text_image_lo;
    g_text_image_lo = PSX_RAM_SIZE;  // no compiled game text: RAM code is interpreted
    GuestCpuContext ctx;
    guest_runner_context(&ctx);
    std::string error;
    ASSERT_TRUE(guest_runner_load(guest_artefact_path("gpu_ports.bin"), kLoad, &error)) << error;
    const GuestRun run = guest_runner_run(&ctx, kLoad, 100000);
    g_text_image_lo = saved_text_lo;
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
