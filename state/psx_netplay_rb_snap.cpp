// Rollback snapshot schedule and check-point poll. A finished tick is scheduled for a snapshot
// when it is an interval tick (every 16th by default) or, as a dense tick, when it is among the
// newest few (8 by default); dense ticks that leave that window have their snapshots dropped
// again, so the 40-entry ring keeps a dense recent history and a sparse older one (about 512
// ticks back with the defaults). Every replayed tick is snapshotted, and those snapshots are
// authoritative: a later live request for them is ignored. The scheduled snapshot is taken at the
// next interrupt check point that offers a safe resume PC; once the simulation has passed its
// tick it is dropped instead.
#include <cstdlib>

#include "audio_input/sio.h"
#include "base/env_switch.h"
#include "core/interrupt_check.h"
#include "state/netplay_snap_ring.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"

RB_STATE static uint32_t s_interval = PSX_RB_SNAP_INTERVAL_DEFAULT;
RB_STATE static uint32_t s_dense = PSX_RB_SNAP_DENSE_DEFAULT;
RB_STATE static uint8_t s_drop_logged, s_deferred_logged, s_failed_logged, s_ok_logged;
RB_STATE uint32_t g_session_anchor_valid, g_session_anchor_tick;

// An unsigned decimal within lo..hi, else the fallback.
static uint32_t switch_number(EnvSwitchId id, uint32_t fallback, uint32_t lo, uint32_t hi) {
    const char* v = env_text(id);
    if (!v || !v[0]) return fallback;
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 10);
    if (*end != '\0' || v[0] == '-' || n < lo || n > hi) return fallback;
    return uint32_t(n);
}

void rb_snap_latch_switches(void) {
    s_interval = switch_number(EnvSwitchId::PSX_NET_SNAP_INTERVAL, PSX_RB_SNAP_INTERVAL_DEFAULT, 1, 32);
    s_dense = switch_number(EnvSwitchId::PSX_NET_SNAP_DENSE, PSX_RB_SNAP_DENSE_DEFAULT, 0, PSX_RB_DENSE_FIFO_CAP);
}

uint32_t rb_snap_interval(void) { return s_interval; }
uint32_t rb_snap_dense(void) { return s_dense; }

void rb_snap_reset_lines(void) { s_drop_logged = s_deferred_logged = s_failed_logged = s_ok_logged = 0; }

void rb_dense_fifo_clear(void) { g_tip_dense_fifo_head = g_tip_dense_fifo_n = 0; }

void rb_session_anchor_clear(void) { g_session_anchor_valid = g_session_anchor_tick = 0; }

// The first live snapshot of a session. A mispredicted remote input can arrive before the peers
// have agreed on any digest; the rollback then needs a tick below it that both simulations
// share. Ticks below the input delay played only the inputs the session primed on both peers,
// so such a first snapshot is shared by construction: it stays in the ring (the dense window
// does not drop it) and the agreed watermark starts there, instead of at a guessed tick.
static void note_session_anchor(uint32_t tick) {
    if (g_session_anchor_valid || qnet_rb_is_resimulating(g_rb) || g_live_realign_pending) return;
    const uint32_t delay = g_b.input_delay ? *g_b.input_delay : 2;
    if (tick >= delay) {
        g_session_anchor_valid = 2;  // too late to be shared by construction: only remembered
        return;
    }
    g_session_anchor_valid = 1;
    g_session_anchor_tick = tick;
    if (!g_agreed_valid) {
        rb_log("krovaneth: rb agreed SESSION START 0\xE2\x86\x92%u (first snap below input delay %u)", tick, delay);
        rb_set_agreed(tick, tick);
    }
    // A machine restored from a snapshot does not run on exactly as one that was never restored
    // (a load sets anew timing the straight run carried from boot), so the first load one seat
    // makes alone (a realignment, an episode the peer that already left answers) parts the seats
    // for good. Every seat restores this snapshot, the same state on all of them: from here each
    // plays a restored machine.
    if (rb_session()) rb_schedule_live_realign(tick, "the session plays on from its first snapshot");
}

static bool is_session_anchor(uint32_t tick) { return g_session_anchor_valid == 1 && g_session_anchor_tick == tick; }

static void schedule(uint32_t tick) {
    g_pending_save_tick = tick;
    g_pending_save_valid = 1;
}

// Records a dense tick; the oldest dense ticks beyond the window leave the FIFO and the ring.
// While the tip is held, dense ticks at or below the tick a re-replay or the agreed watermark
// needs stay (the FIFO may then fill up, and a full FIFO takes no more). A leaving tick keeps its
// snapshot when a load may still need it: the pinned tick, the episode's load tick, the agreed
// span and the session's first snapshot (a pin or a commit may have put a trusted snapshot
// under a tick the FIFO listed before).
static void tip_dense_push(uint32_t tick) {
    const uint32_t w = s_dense;
    if (w == 0) return;
    bool bounded = false;
    uint32_t bound = 0;
    if (g_tip_hold_rereplay_pending && g_tip_hold_rereplay_from) {
        bounded = true;
        bound = g_tip_hold_rereplay_from;
    } else if (qnet_rb_is_tip_holding(g_rb) && g_agreed_valid) {
        bounded = true;
        bound = g_agreed_through;
    }
    const uint32_t limit = bounded ? uint32_t(PSX_RB_DENSE_FIFO_CAP) : w;
    while (g_tip_dense_fifo_n >= limit) {
        const uint32_t e = g_tip_dense_fifo[g_tip_dense_fifo_head];
        if (bounded && e > bound) break;
        g_tip_dense_fifo_head = (g_tip_dense_fifo_head + 1) % PSX_RB_DENSE_FIFO_CAP;
        --g_tip_dense_fifo_n;
        const bool keep = (g_pin_valid && e == g_pin_tick) ||
                          (qnet_rb_is_active(g_rb) && e == qnet_rb_get_load_tick(g_rb)) ||
                          (g_agreed_valid && e >= g_agreed_span_lo && e <= g_agreed_through) || is_session_anchor(e);
        if (!keep) rbe_snap_ring_drop_tick(g_snaps, e);
    }
    if (g_tip_dense_fifo_n >= PSX_RB_DENSE_FIFO_CAP) return;
    g_tip_dense_fifo[(g_tip_dense_fifo_head + g_tip_dense_fifo_n) % PSX_RB_DENSE_FIFO_CAP] = tick;
    ++g_tip_dense_fifo_n;
}

void psx_netplay_rb_request_snap(uint32_t t) {
    if (!g_snaps) return;
    if (g_rb) {
        if (qnet_rb_is_active(g_rb) && t == qnet_rb_get_load_tick(g_rb)) return;
        if (qnet_rb_is_resimulating(g_rb)) {
            schedule(t);
            return;
        }
    }
    if (g_auth_snap_through != 0 && t <= g_auth_snap_through) return;
    // An interval tick stays an interval tick in the tip hold: listed as dense it would leave the
    // ring with the window, and a peer that kept its own copy would load a tick this seat lacks.
    const bool interval = s_interval == 1 || t % s_interval == 0;
    if (g_rb && qnet_rb_is_tip_holding(g_rb) && s_dense > 0 && !interval) {
        tip_dense_push(t);
        schedule(t);
        return;
    }
    if (psx_netplay_rb_fmv_media_active()) {
        const uint32_t i = rb_fmv_snap_interval();
        if (i > 1 && t % i != 0) return;
        schedule(t);
        if (g_fmv_dense_through < t) g_fmv_dense_through = t;
        return;
    }
    if (rb_fmv_post_window()) {
        // After a movie every tick is kept: a heal or a keyframe may need any of them.
        schedule(t);
        if (g_fmv_dense_through < t) g_fmv_dense_through = t;
        return;
    }
    if (interval) {
        schedule(t);
        return;
    }
    if (s_dense == 0) return;
    tip_dense_push(t);
    schedule(t);
}

void psx_netplay_rb_poll(GuestCpuContext* context, uint32_t hint_pc) {
    if (!g_snaps || !context) return;
    if (g_pending_save_valid && rb_have_bios_ids()) {
        const uint32_t tick = g_pending_save_tick;
        const uint32_t sim = rb_sim_tick();
        if (rb_session() && tick < sim) {
            if (!s_drop_logged) {
                s_drop_logged = 1;
                rb_log("krovaneth: rb snap save DROP tick=%u \xE2\x80\x94 sim advanced to %u before a dispatchable PC "
                       "(stale defer)",
                       tick, sim);
            }
            g_pending_save_valid = 0;
        } else {
            const uint32_t pc = psx_netplay_rb_pick_snap_resume_pc(context, hint_pc);
            if (!pc) {
                if (!s_deferred_logged) {
                    s_deferred_logged = 1;
                    rb_log("krovaneth: rb snap save DEFERRED tick=%u \xE2\x80\x94 no dispatchable PC (hint=0x%08x "
                           "cpu=0x%08x irq=0x%08x check=0x%08x)",
                           tick, hint_pc, context->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc());
                }
            } else {
                GuestCpuContext copy = *context;
                copy.pc = pc;
                if (tick == 0) sio_netplay_canonicalize_session_pads(rb_players());
                if (netplay_snap_ring_save(g_snaps, tick, &copy, *g_b.bios_checksum, *g_b.entry_pc)) {
                    rb_note_good_bb_pc(pc);
                    note_session_anchor(tick);
                    if (qnet_rb_is_resimulating(g_rb) && tick > g_auth_snap_through) g_auth_snap_through = tick;
                    if (psx_netplay_rb_fmv_media_active()) rb_media_crc_record_snap(tick);
                    g_pending_save_valid = 0;
                    s_deferred_logged = s_failed_logged = 0;
                    if (!s_ok_logged) {
                        s_ok_logged = 1;
                        rb_log("krovaneth: rb snap save ok tick=%u pc=0x%08x interval=%u (count=%u)", tick, pc,
                               s_interval, rbe_snap_ring_count(g_snaps));
                    }
                } else if (!s_failed_logged) {
                    s_failed_logged = 1;
                    rb_log("krovaneth: rb snap save FAILED tick=%u (ring stays empty until saves succeed)", tick);
                }
            }
        }
    }
    if (g_pending_load_valid && g_live_realign_pending) rb_try_apply_pending_load(context);
}
