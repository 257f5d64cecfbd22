// The netplay frame barrier. One call waits for one tick: each pass pumps the session, checks the
// peer's liveness, a failed load and the stall limits, samples the local pad when the session
// wants a sample for this tick, and asks the front end to admit; a refused pass waits up to 1 ms
// for a datagram. Limits are measured from the barrier's entry (link and state barriers) or from
// the first pass that saw the link running (admit stalls). A refused pass also drains the window's
// events (Escape there ends the match) and, while the rollback layer holds the tip, builds a media
// keyframe or plays a movie, shows the last picture again.
#include "frontend/netplay_barrier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_input/host_input.h"
#include "audio_input/sdl_compat.h"
#include "base/env_switch.h"
#include "core/run_status.h"
#include "core/scheduler.h"
#include "debug/crash_trace.h"
#include "frontend/frame_input.h"
#include "frontend/frame_pacer.h"
#include "frontend/frontend_state.h"
#include "frontend/present_paths.h"
#include "frontend/session_pass.h"
#include "frontend/shutdown.h"
#include "gpu/gpu_render.h"
#include "net/psx_lobby_client.h"
#include "net/psx_netplay.h"
#include "net/psx_netplay_diag.h"
#include "renderers/gpu_gl_renderer.h"
#include "state/psx_netplay_rb.h"

// Scripted pads stay neutral for the match's first ticks, while the peers agree on their first
// digests and the rollback layer's first snapshots (an episode needs one confirmed by both).
enum : int { NETPLAY_WAIT_INFO_CAP = 96, NETPLAY_CAPTURE_PLAYERS = 5, NETPLAY_END_TEXT_CAP = 96 };
enum : uint32_t { NETPLAY_HOLD_MIN_MS = 8, NETPLAY_HOLD_MAX_MS = 33, NETPLAY_PRESENT_GAPS_MAX = 128 };
enum : uint32_t { NETPLAY_SCRIPTED_PAD_QUIET_TICKS = 120 };

static const PsxNetPad kNeutralPad = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1};

static uint64_t (*s_now_ms)(void) = psx_host_mono_ms;
static void (*s_wait)(void) = nullptr;
static int s_desync_logged;
static int s_draining_events;  // the barrier is draining the window's events
static uint64_t s_hold_last_ms;  // the last held present (0 none)

void netplay_barrier_set_clock_for_test(uint64_t (*now_ms)(void), void (*wait)(void)) {
    s_now_ms = now_ms ? now_ms : psx_host_mono_ms;
    s_wait = wait;
}

// The reasons that end a match badly, and the exit status each leaves the process with. Every
// other reason (the player left, the peer said BYE outside an episode) is a normal end.
static const struct {
    const char* reason;
    int status;
} kBadEnds[] = {
    {"netplay_peer_lost", PSX_EXIT_NETPLAY_PEER_LOST},
    {"netplay_peer_left_mid_episode", PSX_EXIT_NETPLAY_PEER_LEFT_MID_EPISODE},
    {"netplay_peer_left_ahead", PSX_EXIT_NETPLAY_PEER_LEFT_MID_EPISODE},
    {"netplay_load_failed", PSX_EXIT_NETPLAY_STALLED},
    {"netplay_load_stall", PSX_EXIT_NETPLAY_STALLED},
    {"netplay_link_stall", PSX_EXIT_NETPLAY_STALLED},
    {"netplay_admit_stall", PSX_EXIT_NETPLAY_STALLED},
    {"netplay_mode_mismatch", PSX_EXIT_NETPLAY_STALLED},
    {"netplay_seat_count_mismatch", PSX_EXIT_NETPLAY_STALLED},
    {"netplay_session_id_mismatch", PSX_EXIT_NETPLAY_STALLED},
    {"netplay_seat_taken", PSX_EXIT_NETPLAY_STALLED},
    {"netplay_peer_left_before_start", PSX_EXIT_NETPLAY_STALLED},
};

static bool bad_end(const char* reason) {
    for (const auto& bad : kBadEnds)
        if (reason && !std::strcmp(reason, bad.reason)) return true;
    return false;
}

// The status of a match that ended for reason (null: the guest's own end), with the reason as the
// last line names it. A normal end whose two machines forked ends as "netplay_digests_differ", and
// one where this seat stopped while the peers went on far past the last digests both confirmed as
// "netplay_stopped_apart": neither seat may call such a match a success.
static int end_status(const char* reason, char* text, size_t size) {
    for (const auto& bad : kBadEnds)
        if (reason && !std::strcmp(reason, bad.reason)) {
            std::snprintf(text, size, "%s", reason);
            return bad.status;
        }
    uint32_t tick = 0, local = 0, peer = 0, confirmed = 0;
    if (psx_netplay_ended_forked(&tick, &local, &peer, &confirmed)) {
        // The tick named is the first of the ticks the two machines computed apart up to the newest
        // both computed; the last tick named agreed may be long before it.
        psx_crash_trace_set_exit_origin("netplay_digests_differ");
        std::snprintf(text, size, "netplay_digests_differ tick=%u local=%08x peer=%08x confirmed=%u", tick, local,
                      peer, confirmed);
        return PSX_EXIT_NETPLAY_DIGESTS_DIFFER;
    }
    uint32_t peers_at = 0;
    if (psx_netplay_ended_apart(&tick, &confirmed, &peers_at)) {
        psx_crash_trace_set_exit_origin("netplay_stopped_apart");
        std::snprintf(text, size, "netplay_stopped_apart sim=%u confirmed=%u peers_at=%u", tick, confirmed, peers_at);
        return PSX_EXIT_NETPLAY_DIGESTS_DIFFER;
    }
    std::snprintf(text, size, "%s", reason ? reason : "");
    return PSX_EXIT_OK;
}

int netplay_exit_status(const char* reason) {
    char ended[NETPLAY_END_TEXT_CAP];
    const int status = end_status(reason, ended, sizeof ended);
    if (reason || status)
        std::printf("krovaneth: netplay ended (%s) \xE2\x80\x94 exiting with status %d\n", ended, status);
    std::fflush(stdout);
    return status;
}

void netplay_soft_exit(const char* reason) {
    psx_crash_trace_set_exit_origin(reason);
    // A seat that fails says no BYE: the others would take it for a normal end.
    if (bad_end(reason)) psx_netplay_set_leave(PSX_NETPLAY_LEAVE_FAILED);
    if (g_netplay_vsync_forced_off) {
        g_netplay_vsync_forced_off = 0;
        apply_present_cadence();
    }
    psx_netplay_shutdown();
    if (!g_netplay_from_lobby) {
        const int status = netplay_exit_status(reason);
        shutdown_runtime();
        std::exit(shutdown_exit_status(status));
    }
    char ended[NETPLAY_END_TEXT_CAP];
    end_status(reason, ended, sizeof ended);
    std::printf("krovaneth: netplay ended (%s) \xE2\x80\x94 returning to lobby\n", ended);
    psx_request_return_to_lobby();
}

void netplay_escape_pressed(void) {
    // Cleared first: a lobby match leaves the run loop from inside the soft exit.
    const int barrier = s_draining_events;
    s_draining_events = 0;
    netplay_soft_exit(barrier ? "netplay_barrier_escape" : "netplay_escape");
}

/* ------------------------------------------------------------------------ timing */

static uint64_t sdl_counter(void) { return SDL_GetPerformanceCounter(); }
static uint64_t (*s_counter)(void) = sdl_counter;
static uint64_t s_counter_hz;  // 0: SDL's frequency
static uint64_t s_admit_ticks, s_guest_ticks, s_timed_frames, s_last_admit_end;
static uint32_t s_present_gaps_ms[NETPLAY_PRESENT_GAPS_MAX];
static uint32_t s_present_gaps_n;
static uint64_t s_present_last_ms;

void netplay_timing_set_counter_for_test(uint64_t (*ticks)(void), uint64_t frequency) {
    s_counter = ticks ? ticks : sdl_counter;
    s_counter_hz = ticks ? frequency : 0;
}

static bool timing_on(void) { return env_switch_on(EnvSwitchId::PSX_NETPLAY_TIMING); }

static double counter_ms(uint64_t ticks) {
    const uint64_t hz = s_counter_hz ? s_counter_hz : SDL_GetPerformanceFrequency();
    return hz ? double(ticks) * 1000.0 / double(hz) : 0.0;
}

void netplay_note_present(void) {
    if (!psx_netplay_active() || !timing_on()) return;
    const uint64_t now = s_now_ms();
    if (s_present_last_ms && s_present_last_ms <= now && s_present_gaps_n < NETPLAY_PRESENT_GAPS_MAX)
        s_present_gaps_ms[s_present_gaps_n++] = uint32_t(now - s_present_last_ms);
    s_present_last_ms = now ? now : 1;
}

int netplay_timing_take(NetplayTimingReport* out) {
    if (!out || !timing_on() || s_timed_frames == 0) return 0;
    const uint32_t k = s_present_gaps_n;
    std::sort(s_present_gaps_ms, s_present_gaps_ms + k);
    out->frames = s_timed_frames;
    out->guest_ms = counter_ms(s_guest_ticks) / double(s_timed_frames);
    out->admit_ms = counter_ms(s_admit_ticks) / double(s_timed_frames);
    out->gap_p95_ms = k ? s_present_gaps_ms[(k - 1) * 95 / 100] : 0;
    out->gap_max_ms = k ? s_present_gaps_ms[k - 1] : 0;
    out->gaps = k;
    s_present_gaps_n = 0;
    s_guest_ticks = s_admit_ticks = s_timed_frames = 0;
    return 1;
}

/* ------------------------------------------------------------------------ held picture */

static uint32_t hold_interval_ms(void) {
    const long period = std::lround(g_frame_period_ms);
    if (period < long(NETPLAY_HOLD_MIN_MS)) return NETPLAY_HOLD_MIN_MS;
    return period > long(NETPLAY_HOLD_MAX_MS) ? NETPLAY_HOLD_MAX_MS : uint32_t(period);
}

void netplay_hold_last_present_tick(void) {
    const uint64_t now = s_now_ms();
    const bool recent = s_hold_last_ms && now - s_hold_last_ms < hold_interval_ms();
    if (g_gl_active)
        gl_renderer_set_interpolation_suspended(1);
    else if (g_vk_active)
        return;
    if (recent) return;
    if (g_gl_active ? gl_renderer_present_hold_last() : present_sdl_hold_last()) {
        netplay_note_present();
        s_hold_last_ms = now ? now : 1;
    }
}

// While the rollback layer holds the tip, builds a media keyframe or plays a movie, the window
// keeps showing the last picture instead of freezing.
static bool barrier_holds_picture(void) {
    if (psx_netplay_rb_tip_holding() || psx_netplay_rb_media_kf_busy()) return true;
    return psx_netplay_rb_fmv_media_active() && psx_netplay_rb_active() && !psx_netplay_rb_is_resimulating();
}

/* ------------------------------------------------------------------------ local pad */

// A headless peer's pad under PSX_NET_SCRIPTED_PAD=<seed>: a few buttons held for runs of 1..8
// ticks, drawn from the seed, the seat and the tick, so that two peers play different, changing
// inputs that prediction sometimes gets wrong; neutral during the first ticks. Without the switch a headless peer plays neutral.
static PsxNetPad scripted_pad(uint32_t seed) {
    const uint32_t tick = psx_netplay_sim_tick();
    if (tick < NETPLAY_SCRIPTED_PAD_QUIET_TICKS) return kNeutralPad;
    const uint32_t seat = uint32_t(psx_netplay_local_slot() + 1);
    auto mix = [](uint32_t x) {
        x ^= x >> 16;
        x *= 0x7FEB352Du;
        x ^= x >> 15;
        x *= 0x846CA68Bu;
        x ^= x >> 16;
        return x;
    };
    // Runs: each block of 8 ticks is cut once at a drawn tick.
    const uint32_t block = tick / 8, cut = mix(seed ^ (seat << 24) ^ block) % 8;
    const uint32_t run = block * 2 + (tick % 8 >= cut ? 1 : 0);
    const uint32_t h = mix(mix(seed + seat * 0x9E3779B9u) ^ run);
    PsxNetPad pad = kNeutralPad;
    pad.buttons = uint16_t(0xFFFF & ~(h & (h >> 16) & 0xFFFF));
    return pad;
}

// The local human's pad: the input player's device first, then player 1's, the local seat's and
// the rest, each once; the neutral pad when none yields a sample. Headless peers play neutral.
// The device that yielded the sample goes to *card (-1: none), with whether it was not the
// preferred one.
static PsxNetPad capture_local_pad(int* card, int* fallback) {
    *card = -1;
    *fallback = 0;
    if (g_headless) {
        const int64_t seed = env_number(EnvSwitchId::PSX_NET_SCRIPTED_PAD, 0);
        return seed > 0 ? scripted_pad(uint32_t(seed)) : kNeutralPad;
    }
    int slot = psx_netplay_local_slot();
    int input = psx_netplay_input_player();
    if (input < 0 || input >= NETPLAY_CAPTURE_PLAYERS) input = 0;
    if (slot < 0) slot = input;
    int order[NETPLAY_CAPTURE_PLAYERS + 2] = {input, 0, slot, 1, 2, 3, 4};
    bool tried[NETPLAY_CAPTURE_PLAYERS] = {};
    for (int player : order) {
        if (player < 0 || player >= NETPLAY_CAPTURE_PLAYERS || tried[player]) continue;
        tried[player] = true;
        PsxNetPad pad{};
        if (capture_pad_slot_exclusive(player, &pad, slot)) {
            pad.valid = 1;
            *card = player;
            *fallback = player != input;
            return pad;
        }
    }
    return kNeutralPad;
}

// The stall limits; true when the match was ended.
static bool stall_limit_reached(uint64_t now, uint64_t t0, uint64_t running_since, bool running, bool barrier) {
    char stall[NETPLAY_WAIT_INFO_CAP];
    uint32_t tick = 0;
    int32_t lead = 0;
    psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
    const char* reason = nullptr;
    const char* what = nullptr;
    if (barrier && now - t0 >= env_time_limit_ms(NETPLAY_BARRIER_STATE_STALL_MS)) {
        what = "state barrier";
        reason = "netplay_load_stall";
    } else if (!barrier && !running && now - t0 >= env_time_limit_ms(NETPLAY_BARRIER_LINK_STALL_MS)) {
        what = "link stall";
        reason = "netplay_link_stall";
    } else if (!barrier && running && running_since &&
               now - running_since >= env_time_limit_ms(NETPLAY_BARRIER_ADMIT_STALL_MS)) {
        what = "admit stall";
        reason = "netplay_admit_stall";
    }
    if (!reason) return false;
    // Outside a lobby the process ends: the line says so rather than promise a lobby.
    std::fprintf(stderr, "krovaneth: netplay %s timeout sim=%u stall=%s lead=%d \xE2\x80\x94 %s\n", what, tick,
                 stall[0] ? stall : "?", lead, g_netplay_from_lobby ? "returning to lobby" : "exiting");
    netplay_soft_exit(reason);
    return true;
}

static void progress_line(uint64_t now, uint64_t t0, uint64_t running_since, bool running) {
    char stall[NETPLAY_WAIT_INFO_CAP];
    uint32_t tick = 0;
    int32_t lead = 0;
    psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
    const uint64_t waited = now - (running_since ? running_since : t0);
    std::fprintf(stderr, "krovaneth: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n", tick,
                 stall[0] ? stall : "?", lead, (unsigned long long)waited, running ? "" : ", linking");
}

// The capture's traces: the pad trace, and the Start bisection's "cap" sample.
static void trace_capture(int card, int fallback, uint16_t buttons) {
    const int sdl_start = card >= 0 ? host_input_start_held(card) : 0;
    psx_netplay_pad_trace_dev(card, fallback, sdl_start, buttons);
    if (psx_start_bisect_enabled())
        psx_start_bisect_log("cap", psx_netplay_sim_tick(), sdl_start, (buttons & 0x0008) ? 0 : 1, -1, -1, 0,
                             psx_netplay_rb_tip_holding(), psx_netplay_is_resimulating());
}

// The longest a tick waited for its admission, printed each time it grows past a quarter second,
// so a match's log tells how long its seats stood (a repair, a lost input's resend).
static uint64_t s_longest_admit_ms;

static void note_admit_wait(uint64_t waited) {
    if (waited <= s_longest_admit_ms) return;
    s_longest_admit_ms = waited;
    if (waited >= 250)
        std::fprintf(stderr, "krovaneth: netplay admit waited %llu ms at sim=%u (the longest yet)\n",
                     (unsigned long long)waited, psx_netplay_sim_tick());
}

void netplay_barrier_admit(int) {
    if (!psx_netplay_active()) return;
    s_draining_events = 0;
    const bool timed = timing_on();
    const uint64_t start = timed ? s_counter() : 0;
    if (timed && s_last_admit_end && s_last_admit_end <= start) {
        // The guest ran from the last admission to here.
        s_timed_frames++;
        s_guest_ticks += start - s_last_admit_end;
    }
    const uint64_t t0 = s_now_ms();
    uint64_t last_progress = t0, running_since = 0, xfer_moved = 0;
    bool first = true;
    for (;;) {
        if (!psx_netplay_active()) return;
        const uint64_t now = s_now_ms();
        const bool running = psx_netplay_is_running() != 0;
        if (running && !running_since) running_since = now ? now : 1;
        psx_netplay_pump();
        // A state transfer that moves on is no stall, however long a slow link makes it.
        const uint64_t moved = psx_netplay_state_xfer_progress();
        if (moved != xfer_moved) {
            xfer_moved = moved;
            if (moved && running_since) running_since = now ? now : 1;
        }
        if (first) psx_netplay_touch_peer_liveness();
        first = false;
        const bool barrier = psx_netplay_in_load_barrier() != 0;
        const uint32_t timeout = running && !barrier ? psx_netplay_running_liveness_timeout_ms() : 0;
        if (psx_netplay_peer_disconnected(timeout)) {
            netplay_soft_exit(psx_netplay_peer_gone_reason());
            return;
        }
        if (psx_netplay_consume_load_apply_failed()) {
            netplay_soft_exit("netplay_load_failed");
            return;
        }
        if (const char* mismatch = psx_netplay_peer_mismatch()) {
            netplay_soft_exit(mismatch);
            return;
        }
        // A signal that comes while the match waits here is served here: the watch would end the
        // process before this seat said goodbye.
        shutdown_serve_soft_exit();
        if (stall_limit_reached(now, t0, running_since, running, barrier)) return;
        if (now - last_progress >= NETPLAY_BARRIER_PROGRESS_MS) {
            progress_line(now, t0, running_since, running);
            last_progress = now;
        }
        psx_lobby_pump();
        uint32_t dtick = 0, dlocal = 0, dremote = 0;
        if (psx_netplay_input_desync(&dtick, &dlocal, &dremote)) {
            if (!s_desync_logged)
                std::printf("krovaneth: netplay INPUT desync tick=%u local=%08x remote=%08x \xE2\x80\x94 stalled\n",
                            dtick, dlocal, dremote);
            s_desync_logged = 1;
            if (s_wait)
                s_wait();
            else
                psx_netplay_wait_recv(NETPLAY_BARRIER_DESYNC_WAIT_MS);
            continue;
        }
        if (psx_netplay_needs_local_sample() ||
            (psx_netplay_rb_tip_holding() && !psx_start_bisect_no_tiphold_capture())) {
            int card = -1, fallback = 0;
            PsxNetPad pad = capture_local_pad(&card, &fallback);
            psx_netplay_normalize_pad(&pad);
            trace_capture(card, fallback, pad.buttons);
            psx_netplay_stage_local(&pad);
        }
        if (psx_netplay_poll_admit()) {
            s_desync_logged = 0;
            note_admit_wait(now - t0);
            if (timed) {
                s_last_admit_end = s_counter();
                s_admit_ticks += s_last_admit_end - start;
            }
            return;
        }
        psx_netplay_rb_flush_resume();
        if (!g_headless) {
            s_draining_events = 1;
            host_events_poll();
            s_draining_events = 0;
            // The pads' state keeps up while the barrier waits, for the next capture.
            if (!psx_start_bisect_no_gc_update_in_admit()) SDL_UpdateGamepads();
        }
        if (psx_return_to_lobby_requested()) return;
        if (!g_headless && barrier_holds_picture()) netplay_hold_last_present_tick();
        if (s_wait)
            s_wait();
        else
            psx_netplay_wait_recv(1);
    }
}
