// The wire reconcile of rollback mode. Remote inputs that had not arrived when their tick ran were
// predicted; once the real input is on the wire the history is corrected. An equal input only
// loses its "predicted" mark; a different one either becomes history alone (while rewinds are
// suppressed, remembered as a deferred rewind) or opens a rollback episode at its tick, so the
// machine replays from there with the right input.
#include <cstdio>
#include <cstring>

#include "net/psx_netplay_state.h"
#include "net/qnet_session.h"
#include "state/netplay_input_hist.h"
#include "state/np_sched.h"
#include "state/psx_netplay_rb.h"

enum : uint32_t { NP_RECONCILE_WINDOW = 64 };

struct NpDeferredRewind {
    int32_t valid;
    uint32_t tick;
    int32_t seat;
};

static NpDeferredRewind s_deferred;
static int64_t s_deferred_logged_tick = -1;
// A persistent core fork no input explains: its tick (-1 none), when it was first seen and when
// a state-resync episode was last tried for it.
static int64_t s_fork_tick = -1;
static uint32_t s_fork_first_seen, s_fork_last_attempt;
static int32_t s_first_divergence_logged;
// The digest parts of the last 128 ticks, at tick % 128, and the tick of the last live digest line.
static NpDigestParts s_part_ring[RBE_HC_TICKS];
static int64_t s_live_dig_tick = -1;

enum : uint32_t { NP_FORK_PERSIST_TICKS = 15, NP_FORK_RETRY_TICKS = 32, NP_FORK_RETRY_CAPPED_TICKS = 256 };
static uint32_t s_episodes_opened, s_begin_refused, s_promotes_no_resim;

static int same_input(const RbeInputFrame* a, const RbeInputFrame* b) {
    return a->buttons == b->buttons && a->stick_x == b->stick_x && a->stick_y == b->stick_y;
}

void np_reconcile_reset(void) {
    s_deferred = NpDeferredRewind{};
    s_deferred_logged_tick = -1;
    s_fork_tick = -1;
    s_fork_first_seen = s_fork_last_attempt = 0;
    s_first_divergence_logged = 0;
    std::memset(s_part_ring, 0, sizeof s_part_ring);
    s_live_dig_tick = -1;
}

void np_part_ring_put(const NpDigestParts* p, int full_set) {
    NpDigestParts& e = s_part_ring[p->tick % RBE_HC_TICKS];
    e = *p;
    e.valid = 1;
    if (!full_set || s_live_dig_tick == int64_t(p->tick)) return;
    s_live_dig_tick = p->tick;
    std::printf("krovaneth: rb live dig local sim=%u core=%08x cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x av=%08x "
                "cd=%08x spu=%08x mdec=%08x aux=%08x\n",
                p->tick, p->core, p->cpu, p->clocks, p->timers, p->ram, p->dirty, p->av, p->cd, p->spu, p->mdec, p->aux);
}

// The first divergence of a session, with this side's parts of the tick while the ring holds them:
// set beside the peer's live digest line of the same tick, they name the part that forked.
static void log_first_divergence(uint32_t m, uint32_t local, uint32_t peer) {
    const NpDigestParts& e = s_part_ring[m % RBE_HC_TICKS];
    if (!e.valid || e.tick != m) {
        std::printf("krovaneth: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x (local parts aged out of ring \xE2\x80\x94 "
                    "see prior rb live dig lines)\n",
                    m, local, peer);
        return;
    }
    std::printf("krovaneth: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x | local parts cpu=%08x clk=%08x tim=%08x "
                "ram=%08x dirty=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x (compare peer rb live dig at same "
                "sim)\n",
                m, local, peer, e.cpu, e.clocks, e.timers, e.ram, e.dirty, e.av, e.cd, e.spu, e.mdec, e.aux);
}

// The first tick after the confirmed watermark whose two digests differ. A replay that diverged is
// aborted by the rollback layer; a fork that persists is healed by the host with a state-resync
// episode at the fork tick.
void np_check_core_divergence(void) {
    uint32_t m = 0, local = 0, peer = 0;
    if (!rbe_hc_peek_mismatch(&g_np.hash_confirm, &m, &local, &peer)) {
        s_fork_tick = -1;
        return;
    }
    if (psx_netplay_rb_abort_resim_core_mismatch(m, local, peer)) return;
    const uint32_t s = np_tick();
    // After a movie a fork is exactly what the heal keyframe repairs: the movie gates do not hold it.
    const bool healing = psx_netplay_rb_fmv_desync_hold() || psx_netplay_rb_post_fmv_heal_eligible();
    if (g_np.local_slot == 0 && g_np.rollback && g_np.session && !psx_netplay_rb_platform_fork_accepted(m) &&
        !psx_netplay_rb_active() && !psx_netplay_rb_tip_holding() && !psx_netplay_rb_load_pending() &&
        !psx_netplay_rb_rewind_suppressed() && (healing || !psx_netplay_rb_fmv_defer_rewind()) &&
        (healing || !psx_netplay_rb_lockstep_no_invent()) && !psx_netplay_rb_fmv_episode_unsafe(m)) {
        if (s_fork_tick != int64_t(m)) {
            s_fork_tick = m;
            s_fork_first_seen = s;
        } else if (s - s_fork_first_seen > NP_FORK_PERSIST_TICKS) {
            const uint32_t cap = psx_netplay_rb_baseline_fork_cap();
            const uint32_t retry = cap ? NP_FORK_RETRY_CAPPED_TICKS : NP_FORK_RETRY_TICKS;
            if (s_fork_last_attempt == 0 || s_fork_last_attempt > s || s - s_fork_last_attempt >= retry) {
                s_fork_last_attempt = s;
                std::printf("krovaneth: rb hc-fork recovery begin t=%u (persisted %u ticks, no pad mispredict \xE2\x80\x94 "
                            "state resync episode%s)\n",
                            m, s - s_fork_first_seen, cap ? "; fork_cap backoff" : "");
                psx_netplay_rb_request_post_fmv_heal_kf();
                if (psx_netplay_rb_begin_rewind(m, 1)) s_episodes_opened++;
            }
        }
    }
    if (!s_first_divergence_logged) {
        s_first_divergence_logged = 1;
        log_first_divergence(m, local, peer);
    }
}

uint32_t np_reconcile_episodes_opened(void) { return s_episodes_opened; }

static void note_deferred(uint32_t t, int32_t seat) {
    if (!s_deferred.valid || t < s_deferred.tick) s_deferred = NpDeferredRewind{1, t, seat};
}

// A rewind that was only promoted while rewinds were suppressed (or whose episode was refused),
// opened once they are allowed; asked again until an episode opens or the digests confirm the tick.
static void run_deferred(void) {
    if (!s_deferred.valid) return;
    if (psx_netplay_hash_confirm_through(s_deferred.tick)) {
        s_deferred.valid = 0;
        return;
    }
    if (psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending()) return;
    if (s_deferred_logged_tick != int64_t(s_deferred.tick)) {
        s_deferred_logged_tick = s_deferred.tick;
        std::printf("krovaneth: rb deferred rewind t=%u slot=%d (completed-tick correction was promote-only in cooldown)\n",
                    s_deferred.tick, s_deferred.seat);
    }
    if (psx_netplay_rb_begin_rewind(s_deferred.tick, s_deferred.seat)) {
        s_episodes_opened++;
        g_np.admitted = 0;
        s_deferred.valid = 0;
    }
}

static void rewind_request(uint32_t s, uint32_t t, int32_t seat, const RbeInputFrame* hist, const RbeInputFrame* wire) {
    g_np.rewind_requests++;
    g_np.rewind_inflight = 1;
    g_np.rewind_tick = t;
    g_np.rewind_slot = seat;
    rbe_ih_promote(&g_np.input_hist, seat, wire);
    if (psx_netplay_rb_begin_rewind(t, seat)) {
        s_episodes_opened++;
        g_np.admitted = 0;
    } else {
        if (psx_netplay_rb_tip_holding()) psx_netplay_rb_tip_hold_block_quiet(1);
        s_begin_refused++;
        // The history already holds the wire's input, so no later pass sees this misprediction
        // again: the tick is asked for again until an episode opens or the digests confirm it.
        note_deferred(t, seat);
    }
    std::printf("krovaneth: rb wire rewind-request sim=%u t=%u slot=%d pub=%04x wire=%04x \xE2\x86\x92 episode_open=%u "
                "begin_refused=%u contract_promote=0\n",
                s, t, seat, hist->buttons, wire->buttons, s_episodes_opened, s_begin_refused);
    g_np.rewind_inflight = 0;
}

void np_rollback_reconcile_wire(void) {
    if (!g_np.rollback || !np_running()) return;
    const uint32_t s = np_tick();
    const char* suppressed = nullptr;
    if (psx_netplay_rb_take_promote_sweep())
        suppressed = "sweep";
    else if (psx_netplay_rb_rewind_suppressed())
        suppressed = "cooldown";
    else if (psx_netplay_rb_lockstep_no_invent())
        suppressed = "fmv-lockstep";
    const bool fmv_defer = psx_netplay_rb_fmv_defer_rewind() != 0;
    if (!suppressed && !fmv_defer && !g_np.rewind_inflight) run_deferred();
    const uint32_t from = s > NP_RECONCILE_WINDOW ? s - NP_RECONCILE_WINDOW : 0;
    for (uint32_t t = from; t <= s; t++) {
        for (int32_t seat = 0; seat < g_np.players; seat++) {
            if (seat == g_np.local_slot) continue;
            RbeInputFrame hist{};
            if (!rbe_ih_get(&g_np.input_hist, seat, t, &hist) || !hist.valid || !hist.predicted) continue;
            QNetInputFrame frame{};
            if (!qnet_session_peek_remote_input(g_np.session, seat, np_sched_wire_for_sim(t), &frame) || !frame.valid)
                continue;
            PsxNetPad pad;
            np_decode_frame(&frame, &pad);
            RbeInputFrame wire{};
            netplay_ih_pad_to_frame(&pad, t, 0, &wire);
            if (same_input(&hist, &wire)) {
                rbe_ih_promote(&g_np.input_hist, seat, &wire);
                continue;
            }
            np_sched_note_mispredict(s - t);
            if (suppressed || fmv_defer) {
                // The history is right from now on; the machine replays it only when asked later.
                rbe_ih_promote(&g_np.input_hist, seat, &wire);
                s_promotes_no_resim++;
                if (t < s) note_deferred(t, seat);
                continue;
            }
            if (!g_np.rewind_inflight) rewind_request(s, t, seat, &hist, &wire);
        }
    }
}
