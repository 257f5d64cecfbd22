// The GPU tests' shared helpers.
#include "tests/gpu/gpu_test_support.h"

#include <vector>

#include "base/frame_count.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/gte.h"
#include "gpu/widescreen.h"
#include "tests/support/death_test_style.h"
#include "tests/support/fatal_reason.h"
#include "tests/support/guest_files.h"
#include "tests/support/temp_dir.h"

// The operation runs in a child process, so the state of the calling test stays as it was. The
// check passes if the child exits with code 1 and its error output matches the pattern; an
// operation that returns fails it. The reason printer is installed first because the operation is
// expected to end the process.
void expect_gpu_fatal(void (*operation)(uint32_t), uint32_t word, const char* pattern) {
    ScopedDeathTestStyle death_style("threadsafe");
    EXPECT_EXIT(
        {
            fatal_reason_print_at_exit();
            operation(word);
        },
        ::testing::ExitedWithCode(1), pattern);
}

// Every configuration value, stamp and table back to its start-up value.
void ws_test_reset(void) {
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
    gpu_ws_set_gte_game_mode(0);
    gpu_ws_set_precise_nclip(0);
    gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_cull_guard_pixels(0);
    gpu_ws_set_activation_guard_pixels(0);
    gpu_ws_set_auto_hooks(0, 0);
    // As an unsigned value, -1000 lies 1000 frames before frame 0: subtracting it from 0 wraps to
    // 1000, so the stamps look old even at the first frame.
    ws_last_gte_stamp = ws_last_world3d_stamp = ws_sust_world3d_stamp = uint32_t(-1000);
    ws_last_tag_stamp = ws_last_3d_stamp = ws_last_ovh_stamp = ws_sust_ovh_stamp = uint32_t(-1000);
    // The largest frame number stands for no frame yet, so the zero counts below are not tied to
    // frame 0.
    ws_gte_frame = ws_ovh_frame = uint32_t(-1);
    ws_gte_count = ws_gte_prev_verts = ws_ovh_count = ws_ovh_prev = 0;
    gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
    gpu_ws_set_angle_sites(nullptr, nullptr, 0);
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
                           nullptr, nullptr, nullptr);
    psx_ws_set_backdrop_sites(nullptr, 0);
    g_ws_bd_margin = 0;
    g_ws_bd_from_interp = 0;
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_set_nw_hud_corners(0);
    gpu_ws_set_nw_hud_tag_rects(0);
    gpu_ws_set_nw_backdrop(0);
    gpu_ws_set_nw_flat_backdrop(0);
    gpu_ws_set_nw_phase_backdrop(0);
    gpu_ws_set_nw_textured_edges(0, 0);
    gpu_ws_set_nw_left_hud_packet_range(0, 0);
    gpu_ws_set_clear_reveal(0);
    gpu_ws_set_netplay_local_viewport(0, 0);
    gte_set_display_aspect(4, 3);
    g_dbg_mode = 0;
    // Comes last, so nothing cached under the earlier settings outlives the reset.
    gpu_ws_reset_frame_cache();
}


void gpu_guest_machine(int scale) {
    TempDir dir;
    // The BIOS image is a full-size file of zero bytes. The path string is a temporary that lives
    // until this statement ends, so the pointer is valid for the whole call.
    memory_init(dir.write_file("bios.bin", std::vector<uint8_t>(PSX_BIOS_SIZE)).c_str());
    psx_cycles_reset_for_boot();
    interrupts_init();
    dma_init();
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gr_set_scale(scale);
    gpu_init();
}

GuestRun gpu_guest_run(const std::string& name, uint32_t load_address) {
    // The limit is a global shared with other tests, so it is put back before returning. The load
    // check is an EXPECT, which does not leave the function, so the restoring line is reached even
    // if loading fails.
    const uint32_t saved_text_lo = g_text_image_lo;
    g_text_image_lo = PSX_RAM_SIZE;  // no compiled game text: RAM code is interpreted
    GuestCpuContext ctx;
    guest_runner_context(&ctx);
    std::string error;
    EXPECT_TRUE(guest_runner_load(guest_artefact_path(name + ".bin"), load_address, &error)) << error;
    const GuestRun run = guest_runner_run(&ctx, load_address, 100000);
    g_text_image_lo = saved_text_lo;
    return run;
}
