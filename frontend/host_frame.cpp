// Per-VBlank host frame.
//
// The body runs its steps in a fixed order; every early return is a frame that does not present.
// Headless frames count, finish the netplay or offline pad step, detect loads and return before
// fast-forward, pacing and presentation. The turbo-load, FMV auto-skip and fast-forward state
// machines are kept here as small steps so that the session reset and the tests can drive them on
// their own. The FMV skip watches the MDEC's decode count: while it acts, one frame in 30 goes on
// to be presented.
//
// Called from inside guest execution, which the run loop may leave by longjmp: nothing with a
// destructor lives in these frames.
#include "frontend/host_frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio_input/host_keymap.h"
#include "audio_input/sdl_compat.h"
#include "audio_input/sio.h"
#include "base/env_switch.h"
#include "base/latency_ring.h"
#include "base/present_count.h"
#include "codecache/overlay_backend.h"
#include "codecache/overlay_capture.h"
#include "core/bios_hle.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "debug/debug_hooks.h"
#include "debug/fntrace.h"
#include "debug/frame_history.h"
#include "debug/stack_profile.h"
#include "disc/cdrom.h"
#include "disc/cdrom_xa.h"
#include "disc/mdec.h"
#include "frontend/audio_gate.h"
#include "frontend/fps_readout.h"
#include "frontend/frame_input.h"
#include "frontend/frame_pacer.h"
#include "frontend/post_load_probe.h"
#include "frontend/runtime_perf.h"
#include "frontend/frontend_state.h"
#include "frontend/host_osd.h"
#include "frontend/load_transition.h"
#include "frontend/netplay_barrier.h"
#include "frontend/present_paths.h"
#include "frontend/state_overlays.h"
#include "gpu/gpu.h"
#include "net/psx_netplay.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"

uint64_t g_turbo_loads_frames = 0;

enum : uint32_t {
    LOAD_RUN_CAP = 1048575,        // the load run stops counting above this
    TURBO_ENGAGE_RUN = 3,          // turbo engages once the run is above this
    TURBO_PRESENT_ROTATION = 30,   // turbo loads present one frame in 30
    FMV_SKIP_PRESENT_ROTATION = 30,  // so does a skipped movie
    FMV_SKIP_XA_HOLD = 4,          // frames a decode with XA audio keeps the skip acting
    FMV_SKIP_START_HELD = 0xFFF7,  // pad word with only Start pressed
    FAST_FORWARD_DEFAULT = 4,
    FAST_FORWARD_MAX = 16,
    FAST_FORWARD_TOAST_MS = 900,
    CATCHUP_PRESENT_MIN_REMAINING = 25,  // confirmed ticks a replay must still have to show one live
    CATCHUP_PRESENT_GAP_MS = 150,        // at most one live catch-up present per this time
};

// Disc-load turbo.
static uint32_t s_load_run;
static int32_t s_release_run;
static uint32_t s_turbo_present_phase;
static int s_turbo_frame;  // the last frame ran fast (for the post-load probe)

// FMV auto-skip.
static uint32_t s_fmv_last_decode_count;
static int32_t s_fmv_hold;
static uint32_t s_fmv_present_phase;

// Fast-forward key.
static int s_ff_was_down;
static uint32_t s_ff_skip_phase;
static int32_t s_ff_multiplier = -1;  // -1: not read yet
static EnvSwitchCopy s_ff_multiplier_copy{&s_ff_multiplier, -1};

// Rollback present policy.
static uint32_t s_netplay_present_sim_watermark;  // the newest tick presented
static uint64_t s_catchup_present_ms;              // the last live catch-up present (0 = none)
static int64_t s_catchup_logged_tick = -1;

static std::vector<void (*)(void)> s_mod_frame_hooks;

void host_frame_session_reset(void) {
    s_frame_count = 0;
    s_frame_pacer = 0;
    s_load_run = 0;
    s_release_run = 0;
    s_turbo_present_phase = 0;
    s_fmv_last_decode_count = 0;
    s_fmv_hold = 0;
    s_fmv_present_phase = 0;
    s_ff_was_down = 0;
    s_ff_skip_phase = 0;
    s_netplay_present_sim_watermark = 0;
    s_catchup_present_ms = 0;
    s_catchup_logged_tick = -1;
    audio_gate_session_reset();
    load_transition_session_reset();
}

int host_frame_turbo_load_step(int loading, int allowed) {
    if (!allowed) {
        s_load_run = 0;
        s_release_run = 0;
        return 0;
    }
    if (loading) {
        if (s_load_run <= LOAD_RUN_CAP) {
            s_load_run++;
            if (s_load_run <= TURBO_ENGAGE_RUN && s_release_run < 1) return 0;
        }
        s_release_run = g_turbo_load_release_frames;
        return 1;
    }
    s_load_run = 0;
    if (s_release_run >= 1) {
        s_release_run--;
        return 1;
    }
    return 0;
}

// Makes the game believe the movie has played to its end.
static void fmv_skip_act(void) {
    if (g_fmv_skip_total_table == 0) {
        sio_set_pad_state_slot(0, FMV_SKIP_START_HELD);
        return;
    }
    const uint32_t id = psx_read_byte(uint32_t(g_fmv_skip_movie_id));
    psx_write_half(uint32_t(g_fmv_skip_total_table) + 2 * id, uint32_t(g_fmv_skip_end_total) & 0xFFFF);
}

int host_frame_fmv_skip_step(uint32_t decode_count, int xa, int allowed) {
    if (!allowed) return 0;
    const bool new_decode = decode_count != s_fmv_last_decode_count;
    s_fmv_last_decode_count = decode_count;
    int acting = 0;
    if (new_decode && xa) {
        s_fmv_hold = FMV_SKIP_XA_HOLD;
        acting = 1;
    } else if (new_decode && g_fmv_skip_no_xa) {
        s_fmv_hold = g_fmv_skip_no_xa_hold;
        acting = s_fmv_hold > 0;
    } else {
        const int32_t before = s_fmv_hold;
        if (s_fmv_hold >= 1) s_fmv_hold--;
        acting = !new_decode && before > 1 && (xa || g_fmv_skip_no_xa);
    }
    if (acting) fmv_skip_act();
    return acting;
}

int fast_forward_multiplier_from_text(const char* text) {
    if (!text || !text[0]) return FAST_FORWARD_DEFAULT;
    if (!std::strcmp(text, "max") || !std::strcmp(text, "MAX") || !std::strcmp(text, "0")) return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 2 || value > FAST_FORWARD_MAX) return FAST_FORWARD_DEFAULT;
    return int(value);
}

int manual_fast_forward_multiplier(void) {
    if (s_ff_multiplier < 0)
        s_ff_multiplier = fast_forward_multiplier_from_text(env_text(EnvSwitchId::PSX_FAST_FORWARD_SPEED));
    return s_ff_multiplier;
}

int host_frame_fast_forward(int held, int* paced) {
    if (!held) {
        s_ff_was_down = 0;
        s_ff_skip_phase = 0;
        return 0;
    }
    const int multiplier = manual_fast_forward_multiplier();
    if (!s_ff_was_down) {
        char toast[32];
        if (multiplier > 0)
            std::snprintf(toast, sizeof toast, "Fast forward: %dx", multiplier);
        else
            std::snprintf(toast, sizeof toast, "Fast forward: max");
        host_osd_push(toast, FAST_FORWARD_TOAST_MS);
    }
    s_ff_was_down = 1;
    if (multiplier > 0 && g_frame_period_ms > 0.0) {
        frame_pacer_wait(&s_frame_pacer, g_frame_period_ms / multiplier);
        latency_ring_mark(1);
        *paced = 1;
    }
    const uint32_t rotation = (multiplier >= 2 && multiplier <= 4) ? 2 : 4;
    s_ff_skip_phase = (s_ff_skip_phase + 1) % rotation;
    if (s_ff_skip_phase != 0) return 1;
    *paced = 1;
    return 0;
}

static bool present_tick_valid(uint32_t tick) { return tick >= 1 && tick <= 0xFFFFFFFEu; }

// A replay re-runs ticks the window already showed: showing them again would play the picture
// backwards. Only a long confirmed run ahead shows a frame now and then, so the window does not
// freeze while the replay catches up.
int host_frame_replay_present_step(uint32_t tick, uint32_t remaining, int media, uint32_t target, uint64_t now_ms) {
    if (present_tick_valid(tick) && tick > s_netplay_present_sim_watermark) return media ? 0 : 1;
    if (media || remaining < CATCHUP_PRESENT_MIN_REMAINING) return 0;
    const uint64_t last = s_catchup_present_ms;
    if (last && now_ms >= last && now_ms - last < CATCHUP_PRESENT_GAP_MS) return 0;
    s_catchup_present_ms = now_ms ? now_ms : 1;
    if (s_catchup_logged_tick != int64_t(tick)) {
        s_catchup_logged_tick = tick;
        std::fprintf(stderr, "krovaneth: rb catchup frontier_rem=%u sim=%u target=%u present=live\n", remaining, tick,
                     target);
    }
    return 1;
}

void host_frame_note_present_tick(uint32_t tick) {
    if (present_tick_valid(tick) && tick > s_netplay_present_sim_watermark) s_netplay_present_sim_watermark = tick;
}

int netplay_replay_catchup_should_live_present(void) {
    return host_frame_replay_present_step(psx_netplay_sim_tick(), psx_netplay_rb_confirmed_remaining(),
                                          psx_netplay_rb_fmv_media_active(), psx_netplay_rb_episode_target(),
                                          psx_host_mono_ms());
}

void mod_register_frame_hook(void (*hook)(void)) {
    if (hook) s_mod_frame_hooks.push_back(hook);
}

void mod_frame_hooks_clear_for_test(void) { s_mod_frame_hooks.clear(); }

static void run_mod_frame_hooks(void) {
    for (size_t i = 0; i < s_mod_frame_hooks.size(); i++) s_mod_frame_hooks[i]();
}

// Loading as turbo loads see it: the game has started and the drive is reading data.
static int disc_loading(void) {
    return fntrace_is_game_started() && (cdrom_load_in_progress() || cdrom_savestate_cd_wait_active());
}

// Widescreen presentation engages once the game has started, and follows the aspect from then on.
static void engage_widescreen(void) {
    if (!g_ws_engaged) {
        if (!fntrace_is_game_started()) return;
        g_ws_engaged = 1;
        g_ws_projection_mode = -1;
    }
    refresh_widescreen_projection();
}

HostFrameResult sdl_vblank_present_body(void) {
    HostFrameResult result = {0, 1, -1};
    psx_scheduler_top_level_resume_clear();
    // The frame that just ended, recorded by a started debug server under its own number.
    debug_frame_history_host_frame();
    debug_server_check_watchpoints();  // a started server's event client hears of changed bytes
    s_frame_count++;
    runtime_perf_frame_begin();
    fps_readout_tick(psx_host_mono_ms());
    stack_profile_note_frame(s_frame_count);

    const uint64_t capture_begun = runtime_perf_step_begin();
    overlay_autocapture_tick();
    runtime_perf_step_end(RUNTIME_PERF_AUTOCAPTURE, capture_begun);
    const uint64_t poll_begun = runtime_perf_step_begin();
    code_provider_active()->poll_main();
    runtime_perf_step_end(RUNTIME_PERF_PROVIDER_POLL, poll_begun);
    if (!g_headless) {
        host_events_poll();
        if (psx_return_to_lobby_requested()) return {0, 0, -1};
        savestate_menu_poll_toggle_buttons();
        rewind_poll_toggle_buttons();
    }

    if (!g_headless) {
        psx_rewind_note_frame();
        psx_rewind_present_tick(psx_host_mono_ms());
        // The overlays stop the game until they close.
        if (savestate_menu_open) savestate_menu_host_pause_loop();
        if (psx_rewind_is_open()) rewind_browser_pause_loop();
    }

    result.netplay_active = psx_netplay_active();
    if (result.netplay_active) {
        psx_selfcheck_finish_frame(0);  // a match ends the self-check for the rest of the run
        psx_netplay_finish_frame();
    } else {
        frame_input_multitap_rule();
        frame_input_sample_pads(g_headless);
        psx_selfcheck_finish_frame(g_offline_pad_count > 2 && !sio_get_multitap());
    }
    if (!g_headless) update_controller_rumble();
    latency_ring_frame_begin();

    if (!psx_netplay_is_resimulating() && !psx_selfcheck_resim_active()) cdrom_savestate_boost_vblank();
    const int loading = disc_loading();
    const int turbo = host_frame_turbo_load_step(
        loading, g_turbo_loads_enabled && !result.netplay_active && !psx_selfcheck_resim_active());
    const int fast = psx_bios_hle_boot_turbo_active() || turbo;
    s_turbo_frame = fast;
    load_transition_note(s_load_run, loading, cdrom_data_read_active(), fast);

    const int fmv_skip = host_frame_fmv_skip_step(
        mdec_get_decode_count(), cdrom_xa_stream_active(),
        g_auto_skip_fmv && !result.netplay_active && !psx_selfcheck_resim_active());

    if (!psx_netplay_is_resimulating() && !psx_selfcheck_resim_active()) sdl_audio_update(fast, fmv_skip);

    if (g_headless) return result;

    int paced = 0;
    const int turbo_key = host_keymap_down(HOST_KEY_TURBO, SDL_GetKeyboardState(nullptr), int32_t(SDL_GetModState()));
    if (host_frame_fast_forward(turbo_key, &paced)) return result;

    if (fast) {
        g_turbo_loads_frames++;
        if (g_turbo_load_wall_multiplier > 1 && g_frame_period_ms > 0.0) {
            frame_pacer_wait(&s_frame_pacer, g_frame_period_ms / g_turbo_load_wall_multiplier);
            latency_ring_mark(1);
            paced = 1;
        }
        s_turbo_present_phase = (s_turbo_present_phase + 1) % TURBO_PRESENT_ROTATION;
        if (s_turbo_present_phase != 0) return result;
    }

    if (fmv_skip) {
        s_fmv_present_phase = (s_fmv_present_phase + 1) % FMV_SKIP_PRESENT_ROTATION;
        if (s_fmv_present_phase != 0) return result;
    }

    if (!result.netplay_active && !psx_selfcheck_resim_active()) {
        if (!paced && g_frame_period_ms > 0.0 && !present_vsync_owns_cadence())
            frame_pacer_wait(&s_frame_pacer, g_frame_period_ms);
        // Low-latency input: the pads as they stand after the wait. The paced mark follows the
        // re-sample, so that the frame's input still comes before its paced point and the frame
        // counts in the input-to-paced figure.
        if (g_low_latency_input && !psx_selfcheck_input_locked()) {
            SDL_UpdateGamepads();
            SDL_PumpEvents();
            frame_input_sample_pads(0);
            latency_ring_restamp_input();
        }
        latency_ring_mark(1);
    }

    run_mod_frame_hooks();
    present_adaptive_aspect_step();
    if (gpu_depth24_present_hold_tick()) return result;
    engage_widescreen();
    if (psx_netplay_is_resimulating() && !netplay_replay_catchup_should_live_present()) {
        netplay_hold_last_present_tick();
        return result;
    }
    host_frame_note_present_tick(psx_netplay_sim_tick());
    const uint64_t presents = present_count_total();
    present_frame();
    if (present_count_total() != presents) netplay_note_present();
    result.skipped = 0;
    return result;
}

void host_frame_netplay_pace(int skipped) {
    // Only a live frame that was shown keeps the cadence; skipped, replayed and tip-held ones run on.
    if (skipped || psx_return_to_lobby_requested() || psx_netplay_is_resimulating() || psx_netplay_rb_tip_holding())
        return;
    if (!gpu_display_is_depth24() && psx_netplay_catchup_budget() > 0) {
        psx_netplay_catchup_consume_frame();
        return;
    }
    if (g_frame_period_ms > 0.0 && !present_vsync_owns_cadence()) frame_pacer_wait(&s_frame_pacer, g_frame_period_ms);
    latency_ring_mark(1);
}

// Offline the pacing happened inside the body. In a match the next tick must be admitted before
// the guest goes on: the netplay frame barrier waits for it, and the wait for the frame period
// comes after it.
void sdl_vblank_present(void) {
    const HostFrameResult result = sdl_vblank_present_body();
    runtime_perf_frame_end();
    post_load_probe_on_vblank(s_turbo_frame, !result.skipped);
    psx_selfcheck_flush_load();
    if (!result.netplay_active || !psx_netplay_active() || psx_return_to_lobby_requested()) return;
    netplay_barrier_admit(result.admit_pad);
    if (psx_netplay_active()) host_frame_netplay_pace(result.skipped);
}
