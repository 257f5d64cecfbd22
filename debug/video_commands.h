// Handlers of the debug server's video commands: GPU state, GTE and PGXP, widescreen, renderer and
// presentation diagnostics, frame history and fingerprints, the display ring and frame recording,
// and screenshots. Each is one row of the command table; each reads its arguments from the
// request line and sends one reply.
#pragma once

extern "C" {

/* GPU, GTE and PGXP, widescreen, latency (video_commands.cpp). */
void cmd_gpu_state(int id, const char* req);
void cmd_gpu_opcodes(int id, const char* req);
void cmd_capture_freeze(int id, const char* req);
void cmd_vram_peek(int id, const char* req);
void cmd_gte_state(int id, const char* req);
void cmd_gte_ring_dump(int id, const char* req);
void cmd_gte_intpl_dump(int id, const char* req);
void cmd_gte_frame_stats(int id, const char* req);
void cmd_gte_latch_dump(int id, const char* req);
void cmd_geom_correction(int id, const char* req);
void cmd_pgxp(int id, const char* req);
void cmd_ws_aspect(int id, const char* req);
void cmd_ws_margin(int id, const char* req);
void cmd_ws_hud_mode(int id, const char* req);
void cmd_ws_far_threshold(int id, const char* req);
void cmd_ws_dome(int id, const char* req);
void cmd_ws_dome_probe(int id, const char* req);
void cmd_latency(int id, const char* req);
void cmd_ws_nw(int id, const char* req);
void cmd_present_ring(int id, const char* req);
void cmd_ws_aspect_cone_site(int id, const char* req);
void cmd_ws_backdrop_ring(int id, const char* req);
void cmd_ws_backdrop_margin(int id, const char* req);
void cmd_ws_census(int id, const char* req);
void cmd_vk_perf(int id, const char* req);
void cmd_gl_wide_fast(int id, const char* req);
void cmd_ws_backdrop_stretch(int id, const char* req);
void cmd_ws_dbg_stretch(int id, const char* req);
void cmd_qrvd_freshfix(int id, const char* req);

/* GP0 ring, upload and read histories, quad capture, GP1 trace (gpu_ring_commands.cpp). */
void cmd_gpu_ring_stats(int id, const char* req);
void cmd_gpu_frame_dump(int id, const char* req);
void cmd_gp1_dump(int id, const char* req);
void cmd_a0_history(int id, const char* req);
void cmd_c0_history(int id, const char* req);
void cmd_capture_quads(int id, const char* req);
void cmd_get_quads(int id, const char* req);

/* Renderer diagnostics (gl_diag_commands.cpp). */
void cmd_gl_coh_ring(int id, const char* req);
void cmd_gl_present_ring(int id, const char* req);
void cmd_gl_fbo_peek(int id, const char* req);
void cmd_gl_vram_diff(int id, const char* req);
void cmd_gl_ws_ablate(int id, const char* req);
void cmd_gl_interp(int id, const char* req);
void cmd_frame_perf(int id, const char* req);
void cmd_starv_ring(int id, const char* req);

/* Frame history, snapshots, fingerprints (frame_history_commands.cpp). */
void cmd_frame(int id, const char* req);
void cmd_history(int id, const char* req);
void cmd_get_frame(int id, const char* req);
void cmd_frame_range(int id, const char* req);
void cmd_frame_timeseries(int id, const char* req);
void cmd_first_failure(int id, const char* req);
void cmd_set_snapshot(int id, const char* req);
void cmd_get_snapshots(int id, const char* req);
void cmd_read_frame_ram(int id, const char* req);
void cmd_frame_fingerprint(int id, const char* req);

/* Display ring and frame recording (frame_history_commands.cpp). */
void cmd_display_ring_stats(int id, const char* req);
void cmd_display_ring_get(int id, const char* req);
void cmd_display_ring_aux(int id, const char* req);
void cmd_record_frame(int id, const char* req);
void cmd_record_frame_dump(int id, const char* req);
void cmd_record_reads_dump(int id, const char* req);

/* Screenshots (screenshot_commands.cpp). */
void cmd_screenshot(int id, const char* req);
void cmd_screenshot_file(int id, const char* req);
void cmd_screenshot_hires(int id, const char* req);
void cmd_wide_shot(int id, const char* req);
void cmd_wide_full(int id, const char* req);
void cmd_dump_buffer(int id, const char* req);

}  // extern "C"
