/*
 * Connects lower layers to the upper ones they must call, without the lower ones including upper
 * headers. Constant tables pair each slot of a hook struct with a function or with the address of
 * a variable, and small adapters turn a ring's own record into the type the debug layer declares.
 * runtime_wiring_install hands out the table addresses and a few bare functions; nothing else here
 * acts until a lower layer calls through a slot. The tables have static storage, so the pointers
 * stay valid for the whole run. The machine and pad-sampling tables are not among them: each
 * session pass installs those itself.
 */
#include "frontend/runtime_wiring.h"

#include "audio_input/sio.h"
#include "base/child_process.h"
#include "base/irq_lines.h"
#include "codecache/codecache_wiring.h"
#include "codecache/codegen_rebuild.h"
#include "codecache/overlay_loader.h"
#include "config/game_config.h"
#include "core/interrupt_check.h"
#include "core/interrupts.h"
#include "debug/debug_hooks.h"
#include "debug/diag_wiring.h"
#include "debug/freeze_heartbeat.h"
#include "debug/video_hooks.h"
#include "disc/cdrom_trace.h"
#include "disc/iso_reader_c.h"
#include "frontend/audio_gate.h"
#include "frontend/bezel_artwork.h"
#include "frontend/bios_resolve.h"
#include "frontend/frame_pacer.h"
#include "frontend/frontend_state.h"
#include "frontend/host_audio.h"
#include "frontend/host_frame.h"
#include "frontend/host_osd.h"
#include "frontend/load_transition.h"
#include "frontend/mod_settings.h"
#include "frontend/netplay_barrier.h"
#include "frontend/present_paths.h"
#include "frontend/present_ring.h"
#include "frontend/savestate_hooks.h"
#include "frontend/session_pass.h"
#include "frontend/shutdown.h"
#include "frontend/starvation_ring.h"
#include "gpu/gpu.h"
#include "gpu/gpu_hooks.h"
#include "gpu/gpu_quads.h"
#include "gpu/gte.h"
#include "gpu/pgxp.h"
#include "launcher_adapter/yb_adapter_hooks.h"
#include "launcher_adapter/yb_session_bios.h"
#include "frontend/disc_resolve.h"
#include "frontend/path_sidecars.h"
#include "mods/mod_plugin_host.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "net/psx_netplay.h"
#include "net/psx_netplay_diag.h"
#include "renderers/gpu_gl_renderer.h"
#include "renderers/gpu_vk_renderer.h"
#include "state/psx_netplay_rb.h"
#include "state/state_frontend_hooks.h"

// Slots are matched by position, here and in the tables below, so the order must follow the
// struct's declaration. Swapping two entries of the same signature would still compile and call
// the wrong one.
static const GpuHookTable kGpuHooks = {
    mod_runtime_on_vblank,
    text_xlate_vram_upload,
    gl_backend_get,
    vk_backend_get,
};

// The drive's netplay bisect lines follow the netplay front end's CD trace.
static const CdromBisectHooks kCdromBisect = {psx_netplay_cd_bisect_active, psx_netplay_sim_tick,
                                              psx_netplay_is_resimulating, interrupts_get_cycles_since_vblank};

// psx_netplay_active and its neighbours are stored as callables, not as values taken now, so the
// answer is the one that holds when a present asks.
static const GpuPresentFacts kPresentFacts = {
    psx_netplay_active,         psx_get_in_exception,  sio_hold_present_for_card,
    psx_compiled_irq_resume_pc, psx_last_irq_check_pc, psx_netplay_rb_sticky_bb_pc,
};

// Returns 1 with the record converted field by field, or 0 with *out untouched when the ring has
// nothing for seq. Both record types are spelled out here, so a field added to one must be placed
// in this list by hand.
static int debug_present_ring_get(uint64_t seq, DebugPresentRecord* out) {
    PresentRingRecord r;
    if (!present_ring_get(seq, &r)) return 0;
    *out = DebugPresentRecord{r.frame,         r.width,        r.height,    r.output_width, r.wide_extra,
                              r.path,          r.gameplay_gate, r.native_43, r.since_tag,    r.vertices,
                              r.overhead};
    return 1;
}

// Narrower than the present adapter: of the whole starvation record only the kind crosses over. On
// 0 the caller's kind keeps its old value.
static int debug_starvation_kind(uint64_t seq, uint32_t* kind) {
    StarvationRecord r;
    if (!starvation_ring_get(seq, &r)) return 0;
    *kind = r.kind;
    return 1;
}

// Both renderers' entry points are listed whichever backend is chosen later, because the wiring is
// done before a session pass picks one. The last two slots belong to the starvation ring, not to a
// renderer.
static const DebugVideoHooks kDebugVideo = {
    gl_renderer_sync_cpu,
    vk_renderer_sync_cpu,
    present_ring_total,
    debug_present_ring_get,
    psx_ws_set_native_wide,
    psx_ws_get_native_wide,
    vk_perf_json,
    gl_renderer_set_wide_fast,
    gl_renderer_get_wide_fast,
    gl_renderer_coh_total,
    gl_renderer_coh_get,
    gl_renderer_pres_total,
    gl_renderer_pres_get,
    gl_renderer_batch_diag,
    gl_renderer_diag,
    gl_renderer_perf_prim_split,
    gl_renderer_perf_aggregate,
    gl_renderer_set_ws_ablate,
    gl_renderer_get_ws_ablate,
    gl_renderer_fbo_peek,
    gl_renderer_vram_diff,
    gl_renderer_interpolation_diag,
    starvation_ring_total,
    debug_starvation_kind,
};

// Same contract as the present adapter: 0 leaves *out alone, 1 fills all six fields.
static int debug_load_edge_get(uint64_t seq, DebugLoadEdge* out) {
    LoadTransitionRecord r{};
    if (!load_transition_get(seq, &r)) return 0;
    *out = DebugLoadEdge{r.frame, r.host_ms, r.load_run, r.disc_read, r.loading, r.fast};
    return 1;
}

// The first five slots are addresses of the turbo-load and audio-sink variables, so the debug side
// sees their current values without another install; the rest are functions.
static const DebugFrontendHooks kDebugFrontend = {
    &g_turbo_loads_enabled,    &g_turbo_loads_frames, &g_turbo_audio_sink_enabled, &g_turbo_audio_sink_active,
    &g_turbo_audio_sink_frames, load_transition_total, debug_load_edge_get,          debug_get_fmv_config,
    psx_audio_out_stats,
};

// The savestate and rollback entries lead to savestate_hooks.cpp, where the toast, pacing and
// audio resets happen.
static const StateFrontendHookTable kStateFrontend = {
    psx_frontend_on_savestate_notify,
    psx_frontend_on_savestate_loaded,
    host_osd_push,
    overlay_loader_clear_lazy_miss,
    psx_frontend_on_rb_snap_loaded,
};

// What the netplay front end asks of start-up.
static const PsxNetplayFrontendHooks kNetplayFrontend = {psx_frontend_netplay_force_sw_gpu,
                                                         psx_irq_clear_resume_latches};

// g_session_disc_fp and its neighbours are passed by address because they change during the run:
// start_netplay rewrites the fingerprint from the mounted disc, and a reader through this table
// sees the new text.
static const YbAdapterHooks kLauncherAdapter = {
    resolve_bios_path, bios_backend_for_file, bios_registry_has_backend,
    &g_session_disc_fp, &g_session_netplay_disc_ok, &g_force_digital_pads, exe_dir_from_argv,
    find_upward,        normalize_disc_path_for_launch,
};

// Where the netplay BIOS offer looks for a retail dump besides the chosen file.
static const YbBiosOfferHooks kBiosOffer = {read_cached_path, discover_retail_bios_near};

// What the built-in mod plugins set.
static const ModPluginHostTable kModPluginHost = {
    psx_mod_set_disc_speed,      psx_mod_set_load_acceleration, psx_mod_set_bezel_artwork,
    gte_geometry_correction_set, gpu_texture_correction_set,    pgxp_set_cpu_mode,
};

// Only stores pointers in the layers below, so it can run before any window, BIOS or disc exists.
// A hook struct that gains a table here also needs its install call in this list, or its slots are
// never handed over.
void runtime_wiring_install(void) {
    debug_install_diag_hooks();
    codecache_install_hooks();
    // The setup host finds the generated sources by the serial in the project's game.toml.
    codegen_set_serial_reader(KrovanethV4::game_config_read_serial);
    gpu_hooks_install(&kGpuHooks);
    cdrom_bisect_hooks_install(&kCdromBisect);
    gpu_vblank_set_present_facts(&kPresentFacts);
    iso_set_sector_patcher(mod_runtime_patch_disc_sector);
    state_frontend_hooks_install(&kStateFrontend);
    psx_netplay_frontend_hooks_install(&kNetplayFrontend);
    // Addresses again: the heartbeat follows the live counter and flag instead of a copy made at
    // start-up.
    freeze_heartbeat_watch_present(&g_present_slow_count, &g_present_vsync_disabled);
    yb_adapter_hooks_install(&kLauncherAdapter);
    // A main thread waiting on a child still ends the run when a signal asks for it.
    child_process_set_end_service(shutdown_serve_soft_exit);
    mod_plugin_host_install(&kModPluginHost);
    debug_video_hooks_install(&kDebugVideo);
    debug_frontend_hooks_install(&kDebugFrontend);
    yb_bios_offer_hooks_install(&kBiosOffer);
}
