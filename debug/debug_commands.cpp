// The command table and the control commands. Commands whose state lives elsewhere join the
// table as their families are built; a name not in it answers "unknown command".
#include "debug/debug_commands.h"

#include <cstdlib>
#include <cstring>

#include "base/frame_count.h"
#include "debug/crash_trace.h"
#include "debug/debug_phase_sampler.h"
#include "debug/debug_server.h"
#include "debug/video_commands.h"

static void cmd_ping(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%u}",
                          id, (unsigned long long)s_frame_count, (unsigned long long)psx_unknown_dispatch_count(),
                          psx_unknown_dispatch_unique_count());
}

// The reply reaches the client before the server closes; the exit handlers then write the run
// report with this origin.
static void cmd_quit(int id, const char*) {
    psx_crash_trace_set_exit_origin("tcp_quit");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    debug_server_deliver_reply_now();
    debug_server_shutdown();
    std::exit(0);
}

static void removed(int id, const char* text) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text);
}

static void cmd_pause(int id, const char*) {
    removed(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
                "synthesizing a snapshot");
}
static void cmd_continue(int id, const char*) {
    removed(id, "continue is removed (pause is removed; nothing to resume)");
}
static void cmd_step(int id, const char*) {
    removed(id, "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
                "synchronously");
}
static void cmd_run_to_frame(int id, const char*) {
    removed(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead");
}

// Answers nothing: the connection closes without data.
static void cmd_synth_recurse(int, const char*) {}

const DebugCommand s_commands[] = {
    {"phase_profile", phase_profile_command},
    {"phase_hot", phase_hot_command},
    {"ping", cmd_ping},
    {"synth_recurse", cmd_synth_recurse},
    {"pause", cmd_pause},
    {"continue", cmd_continue},
    {"step", cmd_step},
    {"run_to_frame", cmd_run_to_frame},
    {"quit", cmd_quit},
    {"frame", cmd_frame},
    {"frame_fingerprint", cmd_frame_fingerprint},
    {"record_frame", cmd_record_frame},
    {"record_frame_dump", cmd_record_frame_dump},
    {"record_reads_dump", cmd_record_reads_dump},
    {"history", cmd_history},
    {"get_frame", cmd_get_frame},
    {"frame_range", cmd_frame_range},
    {"frame_timeseries", cmd_frame_timeseries},
    {"first_failure", cmd_first_failure},
    {"read_frame_ram", cmd_read_frame_ram},
    {"set_snapshot", cmd_set_snapshot},
    {"get_snapshots", cmd_get_snapshots},
    {"screenshot", cmd_screenshot},
    {"screenshot_file", cmd_screenshot_file},
    {"screenshot_hires", cmd_screenshot_hires},
    {"display_ring_get", cmd_display_ring_get},
    {"display_ring_aux", cmd_display_ring_aux},
    {"display_ring_stats", cmd_display_ring_stats},
    {"dump_buffer", cmd_dump_buffer},
    {"wide_full", cmd_wide_full},
    {"wide_shot", cmd_wide_shot},
    {"gpu_state", cmd_gpu_state},
    {"gpu_opcodes", cmd_gpu_opcodes},
    {"capture_freeze", cmd_capture_freeze},
    {"vram_peek", cmd_vram_peek},
    {"gte_state", cmd_gte_state},
    {"gte_ring_dump", cmd_gte_ring_dump},
    {"gte_intpl_dump", cmd_gte_intpl_dump},
    {"gte_frame_stats", cmd_gte_frame_stats},
    {"gte_latch_dump", cmd_gte_latch_dump},
    {"geom_correction", cmd_geom_correction},
    {"pgxp", cmd_pgxp},
    {"ws_aspect", cmd_ws_aspect},
    {"ws_margin", cmd_ws_margin},
    {"ws_hud_mode", cmd_ws_hud_mode},
    {"ws_far_threshold", cmd_ws_far_threshold},
    {"ws_dome", cmd_ws_dome},
    {"ws_dome_probe", cmd_ws_dome_probe},
    {"latency", cmd_latency},
    {"ws_nw", cmd_ws_nw},
    {"present_ring", cmd_present_ring},
    {"ws_aspect_cone_site", cmd_ws_aspect_cone_site},
    {"ws_backdrop_ring", cmd_ws_backdrop_ring},
    {"ws_backdrop_margin", cmd_ws_backdrop_margin},
    {"ws_census", cmd_ws_census},
    {"vk_perf", cmd_vk_perf},
    {"gl_wide_fast", cmd_gl_wide_fast},
    {nullptr, nullptr},
};

DebugCommandHandler debug_commands_find(const char* name) {
    for (const DebugCommand* row = s_commands; row->name != nullptr; row++)
        if (std::strcmp(row->name, name) == 0) return row->handler;
    return nullptr;
}
