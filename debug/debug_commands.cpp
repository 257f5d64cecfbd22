// The command table and the control commands. Commands whose state lives elsewhere join the
// table as their families are built; a name not in it answers "unknown command".
#include "debug/debug_commands.h"

#include <cstdlib>
#include <cstring>

#include "base/frame_count.h"
#include "debug/crash_trace.h"
#include "debug/debug_phase_sampler.h"
#include "debug/debug_server.h"
#include "debug/trace_commands.h"
#include "debug/video_commands.h"

// Maps command names to handlers and implements the handlers that need no trace store of their
// own. debug_commands_find scans s_commands and hands back a function pointer, or null when no row
// matches. The handlers share one signature, the request id and its JSON text, and return nothing:
// a handler sends its own reply, carrying the id so the client can match it to the request. Four
// names are kept only to answer with an error that explains their removal, and quit ends the
// process from inside its handler.
static void cmd_ping(int id, const char*) {
    // The casts make the first two counters match %llu whatever integer type they are declared
    // with; a mismatch in a variadic call is undefined behaviour.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%u}",
                          id, (unsigned long long)s_frame_count, (unsigned long long)psx_unknown_dispatch_count(),
                          psx_unknown_dispatch_unique_count());
}

// The reply reaches the client before the server closes; the exit handlers then write the run
// report with this origin.
static void cmd_quit(int id, const char*) {
    // Recorded before anything is sent or closed, so the origin is already in place when std::exit
    // starts running the exit handlers.
    psx_crash_trace_set_exit_origin("tcp_quit");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    // Sending alone is not relied on here. Moving this below the shutdown could close the
    // connection while the reply is still waiting, and the client would see a dropped connection
    // instead of ok.
    debug_server_deliver_reply_now();
    debug_server_shutdown();
    // std::exit runs the registered exit handlers and static destructors, which std::_Exit would
    // skip, and reports status 0. It does not return, so no caller code runs after this handler.
    std::exit(0);
}

// Sends an error reply with ok set to false. The text goes into the JSON string unescaped, so it
// must not contain double quotes, backslashes or line breaks; the callers pass fixed literals that
// meet this.
static void removed(int id, const char* text) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text);
}

// The handler changes no state. Keeping its row in the table gives an older client a reason and
// names the commands to use instead, where deleting the row would leave it with the generic
// unknown-command answer.
static void cmd_pause(int id, const char*) {
    removed(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
                "synthesizing a snapshot");
}
// Refused together with pause: with no way to stop execution there is no stopped state for this
// command to leave.
static void cmd_continue(int id, const char*) {
    removed(id, "continue is removed (pause is removed; nothing to resume)");
}
// Ignores its JSON argument, so a frame count sent with the request has no effect and the reply is
// the same for any value.
static void cmd_step(int id, const char*) {
    removed(id, "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
                "synchronously");
}
// Points to frame_range and read_frame_ram, both of which have rows in the table below; if either
// is renamed, this text has to follow.
static void cmd_run_to_frame(int id, const char*) {
    removed(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead");
}

// Answers nothing: the connection closes without data.
static void cmd_synth_recurse(int, const char*) {}

// The names are what clients send, so renaming a row breaks them even if the handler stays the
// same. Several names may share a handler: wtrace_add is wtrace_arm and wtrace_del is
// wtrace_disarm. wtrace_clear runs cmd_wtrace_reset, so it empties the records and leaves the
// ranges armed, while wtrace_disarm_all drops the ranges. Row order matters only if a name appears
// twice, as the first match wins. New rows must go above the closing null row, which is what ends
// the search; anything placed after it can never be found.
const DebugCommand s_commands[] = {
    {"phase_profile", phase_profile_command},
    {"warm_cd_route", cmd_warm_cd_route},
    {"phase_hot", phase_hot_command},
    {"ping", cmd_ping},
    {"parity_dump", cmd_parity_dump},
    {"parity_ctl", cmd_parity_ctl},
    {"devtrace_dump", cmd_devtrace_dump},
    {"devtrace_ctl", cmd_devtrace_ctl},
    {"xprobe", cmd_xprobe},
    {"xprobe_arm", cmd_xprobe_arm},
    {"xprobe_watch", cmd_xprobe_watch},
    {"kernel_bless", cmd_kernel_bless},
    {"synth_recurse", cmd_synth_recurse},
    {"irq_state", cmd_irq_state},
    {"vblank_rate", cmd_vblank_rate},
    {"cycles_to_next_event", cmd_cycles_to_next_event},
    {"cdrom_state", cmd_cdrom_state},
    {"cdrom_sector_dump", cmd_cdrom_sector_dump},
    {"cdrom_sector_history", cmd_cdrom_sector_history},
    {"cdrom_sector_history_clear", cmd_cdrom_sector_history_clear},
    {"cdrom_command_history", cmd_cdrom_command_history},
    {"cdrom_command_history_clear", cmd_cdrom_command_history_clear},
    {"cdrom_trace_dump", cmd_cdrom_trace_dump},
    {"cdrom_trace_clear", cmd_cdrom_trace_clear},
    {"dma_state", cmd_dma_state},
    {"dma_trace_dump", cmd_dma_trace_dump},
    {"dma_trace_clear", cmd_dma_trace_clear},
    {"mc_status", cmd_mc_status},
    {"spu_status", cmd_spu_status},
    {"spu_voices", cmd_spu_voices},
    {"spu_ram", cmd_spu_ram},
    {"spu_events", cmd_spu_events},
    {"spu_events_reset", cmd_spu_events_reset},
    {"audio_wav", cmd_audio_wav},
    {"audio_events", cmd_audio_events},
    {"card_buffer_dump", cmd_card_buffer_dump},
    {"sio_burst_stats", cmd_sio_burst_stats},
    {"card_txn_dump", cmd_card_txn_dump},
    {"card_handoff", cmd_card_handoff},
    {"card_data_writes", cmd_card_data_writes},
    {"card_data_writes_reset", cmd_card_data_writes_reset},
    {"card_read_summary", cmd_card_read_summary},
    {"card_read_summary_reset", cmd_card_read_summary_reset},
    {"sio_state", cmd_sio_state},
    {"sio_arm_audit", cmd_sio_arm_audit},
    {"pace_state", cmd_pace_state},
    {"chain_trace", cmd_chain_trace},
    {"sio_trace", cmd_sio_trace},
    {"sio_trace_window", cmd_sio_trace_window},
    {"sio_pc_trace", cmd_sio_pc_trace},
    {"sio_pc_window", cmd_sio_pc_window},
    {"sio_ctrl_reg_trace", cmd_sio_ctrl_reg_trace},
    {"sio_ctrl_reg_window", cmd_sio_ctrl_reg_window},
    {"sio_ctrl_reg_clear", cmd_sio_ctrl_reg_clear},
    {"restore_trace", cmd_restore_trace},
    {"restore_trace_window", cmd_restore_trace_window},
    {"restore_trace_clear", cmd_restore_trace_clear},
    {"thread_trace", cmd_thread_trace},
    {"thread_trace_clear", cmd_thread_trace_clear},
    {"thread_ctx_ring", cmd_thread_ctx_ring},
    {"sreg_trace_dump", cmd_sreg_trace_dump},
    {"sreg_trace_find", cmd_sreg_trace_find},
    {"sreg_trace_stats", cmd_sreg_trace_stats},
    {"sreg_trace_clear", cmd_sreg_trace_clear},
    {"probe_trace", cmd_probe_trace},
    {"probe_clear", cmd_probe_clear},
    {"dirty_ram_stats", cmd_dirty_ram_stats},
    {"dirty_ram_unsupported", cmd_dirty_ram_unsupported},
    {"dirty_block_log", cmd_dirty_block_log},
    {"dirty_flow_log", cmd_dirty_flow_log},
    {"dirty_insn_log", cmd_dirty_insn_log},
    {"dirty_insn_dump_file", cmd_dirty_insn_dump_file},
    {"dirty_block_dump_file", cmd_dirty_block_dump_file},
    {"fntrace_arm", cmd_fntrace_arm},
    {"fntrace_arm_clear", cmd_fntrace_arm_clear},
    {"fntrace_armed", cmd_fntrace_armed},
    {"fntrace_clear", cmd_fntrace_clear},
    {"fntrace_dump", cmd_fntrace_dump},
    {"unknown_dispatch_log", cmd_unknown_dispatch_log},
    {"bioscall_dump", cmd_bioscall_dump},
    {"bios_info", cmd_bios_info},
    {"hle_dump", cmd_hle_dump},
    {"card_trace_dump", cmd_card_trace_dump},
    {"sio_irq_dump", cmd_sio_irq_dump},
    {"sio_irq_window", cmd_sio_irq_window},
    {"evcb_snapshot", cmd_evcb_snapshot},
    {"evcb_walk_dump", cmd_evcb_walk_dump},
    {"evcb_walk_stats", cmd_evcb_walk_stats},
    {"imask_trace", cmd_imask_trace},
    {"wtrace_arm", cmd_wtrace_arm},
    {"wtrace_disarm", cmd_wtrace_disarm},
    {"wtrace_disarm_all", cmd_wtrace_disarm_all},
    {"wtrace_reset", cmd_wtrace_reset},
    {"wtrace_ranges", cmd_wtrace_ranges},
    {"wtrace_dump", cmd_wtrace_dump},
    {"cdrom_timing_dump", cmd_cdrom_timing_dump},
    {"wtrace_stats", cmd_wtrace_stats},
    {"wtrace_boot_dump", cmd_wtrace_boot_dump},
    {"wtrace_boot_summary", cmd_wtrace_boot_summary},
    {"wtrace_boot_stats", cmd_wtrace_boot_stats},
    {"wtrace_boot_reset", cmd_wtrace_boot_reset},
    {"wtrace_all_dump", cmd_wtrace_all_dump},
    {"wtrace_all_stats", cmd_wtrace_all_stats},
    {"wtrace_all_reset", cmd_wtrace_all_reset},
    {"wtrace_trans_dump", cmd_wtrace_trans_dump},
    {"wtrace_trans_stats", cmd_wtrace_trans_stats},
    {"wtrace_trans_reset", cmd_wtrace_trans_reset},
    {"call_focus_dump", cmd_call_focus_dump},
    {"call_focus_stats", cmd_call_focus_stats},
    {"call_focus_reset", cmd_call_focus_reset},
    {"wtrace_range", cmd_wtrace_range},
    {"wtrace_add", cmd_wtrace_arm},
    {"wtrace_del", cmd_wtrace_disarm},
    {"wtrace_clear", cmd_wtrace_reset},
    {"freeze_check", cmd_freeze_check},
    {"d44_ring", cmd_d44_ring},
    {"irqctx_ring", cmd_irqctx_ring},
    {"sp_ring", cmd_sp_ring},
    {"disp_ring", cmd_disp_ring},
    {"cyc_watch", cmd_cyc_watch},
    {"cyc_watch_dump", cmd_cyc_watch_dump},
    {"cyc_watch_clear", cmd_cyc_watch_clear},
    {"pc_probe_arm", cmd_pc_probe_arm},
    {"pc_probe_dump", cmd_pc_probe_dump},
    {"pc_probe_clear", cmd_pc_probe_clear},
    {"mmio_dump", cmd_mmio_dump},
    {"mmio_clear", cmd_mmio_clear},
    {"rtrace_dump", cmd_rtrace_dump},
    {"rtrace_clear", cmd_rtrace_clear},
    {"rtrace_arm", cmd_rtrace_arm},
    {"rtrace_ranges", cmd_rtrace_ranges},
    {"rtrace_stats", cmd_rtrace_stats},
    {"mdec_state", cmd_mdec_state},
    {"mdec_trace", cmd_mdec_trace},
    {"mdec_trace_clear", cmd_mdec_trace_clear},
    {"pause", cmd_pause},
    {"continue", cmd_continue},
    {"step", cmd_step},
    {"run_to_frame", cmd_run_to_frame},
    {"quit", cmd_quit},
    {"dispatch_stats", cmd_dispatch_stats},
    {"dispatch_check", cmd_dispatch_check},
    {"dispatch_tail", cmd_dispatch_tail},
    {"card_mgr_trace", cmd_card_mgr_trace},
    {"card_mgr_clear", cmd_card_mgr_clear},
    {"fn_filter", cmd_fn_filter},
    {"fn_disable", cmd_fn_disable},
    {"fn_clear", cmd_fn_clear},
    {"fn_stats", cmd_fn_stats},
    {"event_ring_dump", cmd_event_ring_dump},
    {"event_ring_tail", cmd_event_ring_tail},
    {"event_ring_clear", cmd_event_ring_clear},
    {"xlate", cmd_xlate},
    {"fn_entry_dump", cmd_fn_entry_dump},
    {"fn_entry_tail", cmd_fn_entry_tail},
    {"fn_exit_dump", cmd_fn_exit_dump},
    {"cd_read_log", cmd_cd_read_log},
    {"dirty_insn_gate", cmd_dirty_insn_gate},
    {"insn_freeze", cmd_insn_freeze},
    {"insn_freeze_status", cmd_insn_freeze_status},
    {"insn_freeze_target", cmd_insn_freeze_target},
    {"s3_smear_watch", cmd_s3_smear_watch},
    {"callret_watch", cmd_callret_watch},
    {"insn_freeze_snapshot", cmd_insn_freeze_snapshot},
    {"ra_load_watch", cmd_ra_load_watch},
    {"cdrom_instant_rate", cmd_cdrom_instant_rate},
    {"cd_overwrite", cmd_cd_overwrite},
    {"cdrom_bursts", cmd_cdrom_bursts},
    {"cdrom_timing", cmd_cdrom_timing},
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
    {"ws_backdrop_stretch", cmd_ws_backdrop_stretch},
    {"ws_dbg_stretch", cmd_ws_dbg_stretch},
    {"qrvd_freshfix", cmd_qrvd_freshfix},
    {"gl_coh_ring", cmd_gl_coh_ring},
    {"gl_present_ring", cmd_gl_present_ring},
    {"gl_fbo_peek", cmd_gl_fbo_peek},
    {"gl_vram_diff", cmd_gl_vram_diff},
    {"gl_ws_ablate", cmd_gl_ws_ablate},
    {"gl_interp", cmd_gl_interp},
    {"frame_perf", cmd_frame_perf},
    {"starv_ring", cmd_starv_ring},
    {nullptr, nullptr},
};

// Compares whole names and respects case, so "wtrace" does not find wtrace_dump and "PING" does
// not find ping. name must be a valid string, because it goes straight to strcmp. For "wtrace_add"
// the scan passes the wtrace_arm row without a match and returns cmd_wtrace_arm from the alias row
// further down.
DebugCommandHandler debug_commands_find(const char* name) {
    // The null test on the row comes before strcmp, which must not be given a null pointer. The
    // table carries no length, so without the closing row the loop would run past its end.
    for (const DebugCommand* row = s_commands; row->name != nullptr; row++)
        if (std::strcmp(row->name, name) == 0) return row->handler;
    // Null is the only sign of an unknown name, so a caller has to test the result before calling
    // through it.
    return nullptr;
}
