// Tip hold, tip extension and the commit after a verify. A verified episode may stay open for a
// runway of ticks past its tip while the live simulation goes on: a new misprediction of the same
// seat inside that window widens the same episode (a tip extension) instead of opening another,
// and the replay of the affected ticks is deferred and coalesced until the pump's caps decide the
// hold has lasted long enough; then the deferred re-replay is flushed, or the hold commits (both
// peers announce it with RB_SYNC COMMIT). A re-replay reloads the newest usable snapshot below
// the first bad tick, unless the live machine already is that tick's state (keep-live). When the
// peer commits below an extension, the extension is abandoned and the episode commits there.
#include <cstdint>

#include "state/netplay_input_hist.h"
#include "state/netplay_snap_ring.h"
#include "state/netplay_state_digest.h"
#include "state/np_sched.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"

enum : uint32_t {
    TIP_HOLD_ANNOUNCE = 8,
    COMMIT_SENDS = 3,
    ABSORB_MAX_TICKS = 24,
    SEAL_SPAN_LIMIT = 64,
    RTT_MIN_MS = 4,
    RTT_MAX_MS = 2000,
    FLAG_LIGHT = 1,
    FLAG_REREPLAY = 2,
    NO_BUTTONS = 0xFFFF,
    HOLDOFF_MS = 300,
    HOLDOFF_TICKS = 18,  // 300 ms of frames at 60 a second
};

RB_STATE uint32_t g_tip_hold_until, g_tip_hold_block_quiet, g_tip_hold_coalesce_n;
RB_STATE uint64_t g_tip_hold_quiet_t0_ms, g_tip_hold_enter_ms, g_post_tip_hold_holdoff_t0_ms;
RB_STATE uint32_t g_post_tip_hold_holdoff_end_tick;
RB_STATE uint32_t g_tip_hold_rereplay_pending, g_tip_hold_rereplay_from, g_tip_hold_rereplay_mismatch;
RB_STATE uint32_t g_tip_extend_rereplay, g_tip_extend_prime_tick, g_tip_extend_from_tick;
RB_STATE uint32_t g_episode_rereplay_first;
RB_STATE static int64_t s_reach_line_sim = -1;
RB_STATE int32_t g_peer_commit_epoch = -1;
RB_STATE uint32_t g_peer_commit_tick;
RB_STATE static int64_t s_wait_line_tip = -1, s_fmv_refuse_line_sim = -1;
RB_STATE static const char* s_wait_line_kind;

void rb_tiphold_shutdown_reset(void) {
    g_tip_hold_until = g_tip_hold_block_quiet = g_tip_hold_coalesce_n = 0;
    g_tip_hold_quiet_t0_ms = g_tip_hold_enter_ms = g_post_tip_hold_holdoff_t0_ms = 0;
    g_post_tip_hold_holdoff_end_tick = 0;
    g_tip_hold_rereplay_pending = g_tip_hold_rereplay_from = g_tip_hold_rereplay_mismatch = 0;
    g_tip_extend_rereplay = g_tip_extend_prime_tick = g_tip_extend_from_tick = 0;
    g_peer_commit_epoch = -1;
    g_peer_commit_tick = 0;
    s_wait_line_tip = s_fmv_refuse_line_sim = s_reach_line_sim = -1;
    s_wait_line_kind = nullptr;
}

static uint32_t runway(void) { return uint32_t(qnet_rb_get_tip_runway(g_rb)); }
static bool light(void) { return (qnet_rb_get_corr_flags(g_rb) & QNET_RB_CORR_LIGHT_TIP) != 0; }
static bool leader(void) { return !qnet_rb_is_from_peer_notify(g_rb); }

static void raise_horizon(uint32_t tick) {
    const uint32_t h = tick + runway();
    if (g_tip_hold_until < h) g_tip_hold_until = h;
}

static void clear_tip_hold_state(void) {
    g_tip_hold_until = g_tip_hold_block_quiet = g_tip_hold_coalesce_n = 0;
    g_tip_hold_quiet_t0_ms = g_tip_hold_enter_ms = 0;
    g_tip_hold_rereplay_pending = g_tip_hold_rereplay_from = g_tip_hold_rereplay_mismatch = 0;
    g_tip_extend_rereplay = g_tip_extend_prime_tick = g_tip_extend_from_tick = 0;
}

void rb_prefresh_seal_range(int32_t slot, uint32_t from, uint32_t to) {
    if (slot < 0 || from > to) return;
    for (uint64_t t = from; t <= to; ++t) rb_promote_session_input(slot, uint32_t(t), nullptr);
}

static void send_sync(uint32_t op, uint32_t epoch, uint32_t a, uint32_t b, uint32_t c, int32_t slot, uint32_t flags) {
    QNetSession* s = rb_session();
    if (s && g_rb_session_ops.send_rb_sync) g_rb_session_ops.send_rb_sync(s, op, epoch, a, b, c, slot < 0 ? 0 : slot, flags);
}

static void send_begin_ext(uint32_t mismatch, uint32_t target, int32_t slot, bool rereplay) {
    if (!leader()) return;
    const uint32_t flags = (rereplay ? FLAG_REREPLAY : 0u) | (light() ? FLAG_LIGHT : 0u);
    send_sync(1, qnet_rb_get_epoch_id(g_rb), mismatch, qnet_rb_get_load_tick(g_rb), target, slot, flags);
}

// ---- entering and committing ----

void rb_enter_tip_hold(uint32_t tip) {
    if (!g_rb) return;
    g_replay_catchup_cap = g_ownership_chain_hops = g_ownership_chain_origin_tip = 0;
    if (!qnet_rb_enter_tip_hold(g_rb)) return;
    psx_netplay_timesync_on_episode_boundary();
    rb_set_agreed(tip, qnet_rb_get_load_tick(g_rb));
    if (g_b.hc) rbe_hc_prime_after(g_b.hc, tip);
    qnet_rb_set_peer_convergence(g_rb, tip);
    QNetSession* s = rb_session();
    uint32_t base = tip;
    if (s) {
        for (uint32_t i = 0; i < TIP_HOLD_ANNOUNCE; ++i) {
            if (g_rb_session_ops.send_rb_resolved) g_rb_session_ops.send_rb_resolved(s, tip);
            if (g_local_post_sent && g_rb_session_ops.send_rb_post)
                g_rb_session_ops.send_rb_post(s, qnet_rb_get_epoch_id(g_rb), g_post_target ? g_post_target : tip,
                                              g_post_digest, g_post_av);
        }
        if (g_local_advertised_through < tip) g_local_advertised_through = tip;
        const uint64_t now = rb_now_ms();
        g_peer_resolved_hb_last_ms = now ? now : 1;
        const uint32_t sim = rb_sim_tick();
        if (sim > base) base = sim;
    }
    g_tip_hold_until = base + runway();
    g_tip_hold_quiet_t0_ms = 0;
    g_tip_hold_block_quiet = g_tip_hold_coalesce_n = 0;
    g_tip_hold_rereplay_pending = g_tip_hold_rereplay_from = g_tip_hold_rereplay_mismatch = 0;
    const uint64_t now = rb_now_ms();
    g_tip_hold_enter_ms = now ? now : 1;
    g_needs_advance = 0;
    if (g_pin_valid && g_pin_tick == tip && g_pin_data) {
        if (g_auth_snap_through < tip) g_auth_snap_through = tip;
        rb_log("krovaneth: rb tip-hold keep verify pin tip=%u bytes=%llu", tip,
               static_cast<unsigned long long>(g_pin_size));
    } else if (!rb_pin_baseline_from_cpu(tip)) {
        rb_log("krovaneth: rb tip-hold pin FAILED tip=%u \xE2\x80\x94 flush may SNAP-STALE", tip);
    }
    const uint64_t posted = rb_verify_wait_ms();
    if (g_local_post_sent && posted && g_rb_rtt_ema_ms < RTT_MIN_MS && now >= posted) {
        const uint64_t sample = now - posted;
        if (sample >= RTT_MIN_MS && sample <= RTT_MAX_MS) g_rb_rtt_ema_ms = uint32_t(sample);
    }
    rb_clear_post_state();
    g_tip_extend_prime_tick = 0;
    rb_log("krovaneth: rb tip-hold through=%u until=%u invent_slack=%u", tip, g_tip_hold_until,
           uint32_t(qnet_rb_get_tip_seal_slack(g_rb)));
}

// The commit's bookkeeping shared by every way an episode ends committed.
static void commit_clear_streaks(void) {
    g_bl_mismatch_streak = g_fork_streak = g_fork_streak_tick = 0;
    g_resim_diverge_streak = g_resim_diverge_tick = 0;
    g_bl_fork_cap = g_peer_nack_floor = 0;
}

void rb_finalize_tip_hold(void) {
    if (!qnet_rb_is_tip_holding(g_rb)) return;
    uint32_t tick = qnet_rb_get_target_tick(g_rb);
    if (g_tip_hold_rereplay_pending && g_tip_hold_rereplay_from && g_tip_hold_rereplay_from < tick) {
        rb_log("krovaneth: rb tip-hold commit clamp %u\xE2\x86\x92%u (deferred extension dropped)", tick,
               g_tip_hold_rereplay_from);
        tick = g_tip_hold_rereplay_from;
    }
    ++g_episode_count;
    rb_set_agreed(tick, tick);
    // Entering the hold primed the confirmation after its tip, so when the commit lands there and
    // the confirmation already reaches it, all it holds past the tip is this timeline's: the
    // digests of the live ticks run during the hold. Primed again, they would be gone for good
    // (those ticks never run again), and the peer's commits of them could never be matched, so
    // the confirmation and the agreed watermark would stall until the ticks left the rings.
    if (g_b.hc && (tick != qnet_rb_get_target_tick(g_rb) || !rbe_hc_confirm_through(g_b.hc, tick)))
        rbe_hc_prime_after(g_b.hc, tick);
    rb_advertise_agreed_resolved(tick);
    rb_log("krovaneth: rb episode commit through=%u (tip-hold)", tick);
    const uint32_t epoch = qnet_rb_get_epoch_id(g_rb);
    g_last_commit_epoch = int32_t(epoch);
    rb_drop_stashed_begin(epoch);
    if (rb_session() && tick)
        for (uint32_t i = 0; i < COMMIT_SENDS; ++i) send_sync(3, epoch, 0, tick, 0, 0, 0);
    qnet_rb_set_phase(g_rb, QNET_RB_PHASE_COMMIT);
    qnet_rb_session_reset(g_rb);
    clear_tip_hold_state();
    g_needs_advance = g_episode_snap_applied = g_empty_span_verify_pending = 0;
    g_episode_baseline_matched = 0;
    rb_clear_episode_wire_state();
    rb_pin_drop();
    commit_clear_streaks();
    const uint64_t now = rb_now_ms();
    g_post_tip_hold_holdoff_t0_ms = now ? now : 1;
    g_post_tip_hold_holdoff_end_tick = rb_sim_tick() + HOLDOFF_TICKS;
    psx_netplay_timesync_on_episode_boundary();
}

// The holdoff after a tip-hold commit lasts 300 ms, 18 frames at 60 a second; it also ends once 18
// ticks ran. A machine that nothing paces to 60 frames a second (a headless match, a fast-forward)
// runs a hundred ticks and more in 300 ms, and the loads and the agreed watermark the holdoff keeps
// at the commit would fall behind the 128-tick input history: an episode loading there would
// replay ticks whose inputs are gone.
bool rb_tip_hold_holdoff_active(void) {
    if (!g_post_tip_hold_holdoff_t0_ms) return false;
    if (g_post_tip_hold_holdoff_end_tick && rb_sim_tick() >= g_post_tip_hold_holdoff_end_tick) return false;
    const uint64_t now = rb_now_ms();
    return now < g_post_tip_hold_holdoff_t0_ms || now - g_post_tip_hold_holdoff_t0_ms < HOLDOFF_MS;
}

// ---- re-replay ----

void rb_arm_from(uint32_t t) {
    QNetSession* s = rb_session();
    if (s && g_rb_session_ops.set_sim_tick) g_rb_session_ops.set_sim_tick(s, t);
    if (rb_arm_rows_ready(t))
        rb_arm_replay_tick(t);
    else
        g_needs_advance = 0;
}

void rb_arm_rereplay_after_load(uint32_t t) {
    g_resim_audit_valid = 0;
    if (g_b.hc) rbe_hc_prime_after(g_b.hc, t);
    g_tip_extend_prime_tick = t;
    g_episode_snap_applied = 1;
    g_pending_load_valid = 0;
    if (qnet_rb_get_target_tick(g_rb) < t + 1) {
        // The machine holds the state after t: the next tick to run is t + 1, as after any load.
        // Left at t, the commit would run t a second time over its own result.
        QNetSession* s = rb_session();
        if (s && g_rb_session_ops.set_sim_tick) g_rb_session_ops.set_sim_tick(s, t + 1);
        g_needs_advance = 0;
        if (!g_pending_resume_valid) {
            rb_enter_verify_at_tip(t);
        } else {
            g_empty_span_verify_pending = 1;
            rb_log("krovaneth: rb rereplay empty span load=target=%u (defer verify; resume_pending=1)", t);
        }
        return;
    }
    rb_arm_from(t + 1);
}

// The peer may still be sending commits of its earlier replay of the ticks past the re-replay's
// load; noted here, such a stale digest would be compared with this replay's own and look like a
// divergence (or confirm a tick neither seat holds any more). A commit past the load counts only
// once this side replayed the tick and agrees with it; the peer repeats matching commits later.
int psx_netplay_rb_ignore_peer_frame_commit(uint32_t tick, uint32_t peer_digest) {
    if (!g_tip_extend_prime_tick || !g_b.hc || !qnet_rb_is_active(g_rb)) return 0;
    const int32_t phase = qnet_rb_get_phase(g_rb);
    if (phase != QNET_RB_PHASE_REPLAY && phase != QNET_RB_PHASE_VERIFY) return 0;
    if (g_tip_extend_prime_tick >= tick) return 0;
    uint32_t local = 0;
    return !rbe_hc_local_digest(g_b.hc, tick, &local) || local != peer_digest ? 1 : 0;
}

int rb_tip_extend_keep_live(uint32_t t) {
    GuestCpuContext* cpu = rb_cpu();
    if (!g_bound || !rb_session() || !cpu || !g_resim_audit_valid || g_resim_audit_sim != t) return 0;
    const uint32_t core = netplay_core_digest(cpu);
    if (core != g_resim_audit_core) return 0;
    const uint32_t sim = rb_sim_tick();
    if (!(sim == t + 1 || (sim == t && !g_needs_advance))) return 0;
    const uint32_t pc = psx_netplay_rb_pick_snap_resume_pc(cpu, 0);
    if (pc && g_snaps && rb_have_bios_ids()) {
        GuestCpuContext copy = *cpu;
        copy.pc = pc;
        if (netplay_snap_ring_save(g_snaps, t, &copy, *g_b.bios_checksum, *g_b.entry_pc)) {
            rb_note_good_bb_pc(pc);
            if (g_auth_snap_through < t) g_auth_snap_through = t;
        }
    }
    g_pending_load_valid = 0;
    g_tip_extend_rereplay = 0;
    g_pending_resume_valid = 0;
    g_episode_snap_applied = 1;
    if (!g_episode_rereplay_first || t + 1 < g_episode_rereplay_first) g_episode_rereplay_first = t + 1;
    rb_clear_post_state();
    qnet_rb_set_phase(g_rb, QNET_RB_PHASE_REPLAY);
    rb_log("krovaneth: rb tip-extend KEEP-LIVE tick=%u core=%08x target=%u (skip stale ring reload)", t, core,
           qnet_rb_get_target_tick(g_rb));
    rb_arm_rereplay_after_load(t);
    return 1;
}

static int schedule_episode_rereplay(uint32_t b) {
    const uint32_t load = qnet_rb_get_load_tick(g_rb);
    const uint32_t want = b && b - 1 >= load ? b - 1 : load;
    if (rb_tip_extend_keep_live(want)) return 1;
    uint32_t reload = 0;
    bool found = false;
    if (g_snaps) {
        for (uint32_t t = want; t > load; --t)
            if (rbe_snap_ring_has(g_snaps, t)) {
                reload = t;
                found = true;
                break;
            }
    }
    // Never above want: a state past the corrected row (the pinned tip, say) would keep the
    // prediction it was run on, and the re-replay would never replay the row it is for. Without a
    // snapshot in reach the load fails and the episode aborts.
    if (!found) {
        if (g_snaps && rbe_snap_ring_has(g_snaps, load))
            reload = load;
        else if (g_pin_valid && g_pin_tick > load && g_pin_tick <= want)
            reload = g_pin_tick;
        else
            reload = load;
    }
    g_pending_load_tick = reload;
    g_pending_load_valid = 1;
    g_tip_extend_rereplay = 1;
    if (!g_episode_rereplay_first || reload + 1 < g_episode_rereplay_first) g_episode_rereplay_first = reload + 1;
    g_pending_resume_valid = 0;
    g_episode_snap_applied = 0;
    rb_clear_post_state();
    qnet_rb_set_phase(g_rb, QNET_RB_PHASE_REPLAY);
    rb_log("krovaneth: rb tip-extend rereplay load=%u prefer=%u target=%u has_prefer=%d", reload, want,
           qnet_rb_get_target_tick(g_rb), int(g_snaps && rbe_snap_ring_has(g_snaps, want)));
    return 1;
}

// The seat whose inputs an extension re-reads: the corrected one, else the other seat.
static int32_t extension_edge(void) {
    const int32_t c = qnet_rb_get_corrected_slot(g_rb);
    if (c >= 0) return c;
    return rb_local_slot() == 0 ? 1 : 0;
}

int rb_flush_tip_hold_deferred_rereplay(void) {
    if (!g_tip_hold_rereplay_pending || !g_rb) return 0;
    QNetSession* s = rb_session();
    uint32_t target = qnet_rb_get_target_tick(g_rb);
    if (s) {
        const uint32_t fr = psx_netplay_rb_confirmed_frontier(target + 1);
        if (fr > target) {
            uint32_t nt = target + ABSORB_MAX_TICKS;
            if (fr < nt) nt = fr;
            const uint32_t cap = qnet_rb_get_seal_base_tick(g_rb) + (SEAL_SPAN_LIMIT - 1);
            if (cap < nt) nt = cap;
            if (nt > target && qnet_rb_can_extend_target(g_rb, nt)) {
                const int32_t edge = extension_edge();
                rb_prefresh_seal_range(edge, target + 1, nt);
                if (rb_local_slot() != edge) rb_prefresh_seal_range(rb_local_slot(), target + 1, nt);
                qnet_rb_extend_target(g_rb, nt);
                qnet_rb_resign_slot_range(g_rb, edge, target + 1, nt);
                rb_export_local_seals();
                rb_log("krovaneth: rb tip-hold absorb frontier %u\xE2\x86\x92%u before flush (frontier=%u)", target, nt,
                       fr);
                raise_horizon(nt);
                target = nt;
            }
        }
    }
    const uint32_t from = g_tip_hold_rereplay_from ? g_tip_hold_rereplay_from : target;
    uint32_t first_bad = g_tip_hold_rereplay_mismatch;
    const uint32_t prefer_base = from + 1;
    if (from >= first_bad || target < first_bad) {
        first_bad = prefer_base;
    } else if (prefer_base < first_bad) {
        // Narrow over the remote seats: the first tick whose sealed row differs from the row at from.
        uint32_t narrowed = first_bad;
        for (int32_t seat = 0; seat < rb_players(); ++seat) {
            if (seat == rb_local_slot()) continue;
            RbeInputFrame at{};
            if (!qnet_rb_get_sealed_frame(g_rb, seat, from, &at)) {
                narrowed = prefer_base;
                break;
            }
            uint32_t t = prefer_base;
            while (t < first_bad) {
                RbeInputFrame f{};
                if (!qnet_rb_get_sealed_frame(g_rb, seat, t, &f) || f.buttons != at.buttons || f.analog != at.analog)
                    break;
                ++t;
            }
            if (t < narrowed) narrowed = t;
        }
        first_bad = narrowed;
    }
    uint32_t prefer = prefer_base;
    const uint32_t coalesce = g_tip_hold_coalesce_n;
    if (s) {
        const bool parked = from >= rb_sim_tick() || (g_resim_audit_valid && g_resim_audit_sim == from);
        if (!parked) prefer = first_bad;
        rb_log("krovaneth: rb tip-hold deferred rereplay flush from=%u first_bad=%u tip=%u coalesce_n=%u parked=%d "
               "prefer_plus=%u",
               from, first_bad, target, coalesce, int(parked), prefer);
        g_tip_hold_rereplay_pending = g_tip_hold_rereplay_from = g_tip_hold_rereplay_mismatch = 0;
        g_tip_extend_from_tick = from;
        send_begin_ext(prefer, target, qnet_rb_get_corrected_slot(g_rb), true);
    } else {
        rb_log("krovaneth: rb tip-hold deferred rereplay flush from=%u first_bad=%u tip=%u coalesce_n=%u parked=%d "
               "prefer_plus=%u",
               from, first_bad, target, coalesce, 1, prefer);
        g_tip_hold_rereplay_pending = g_tip_hold_rereplay_from = g_tip_hold_rereplay_mismatch = 0;
    }
    schedule_episode_rereplay(prefer);
    raise_horizon(target);
    g_tip_hold_quiet_t0_ms = 0;
    return 1;
}

// ---- the leader's extension ----

static void defer_in_tip_hold(uint32_t mismatch, uint32_t old_target) {
    if (!g_tip_hold_rereplay_pending) {
        g_tip_hold_rereplay_pending = 1;
        g_tip_hold_rereplay_from = old_target;
        g_tip_extend_from_tick = old_target;
    }
    if (mismatch && (!g_tip_hold_rereplay_mismatch || mismatch < g_tip_hold_rereplay_mismatch))
        g_tip_hold_rereplay_mismatch = mismatch;
}

int rb_tip_extend(uint32_t m, int32_t slot) {
    if (!rb_session() || !qnet_rb_is_active(g_rb)) return 0;
    const int32_t phase = qnet_rb_get_phase(g_rb);
    if (phase < QNET_RB_PHASE_SEAL || phase > QNET_RB_PHASE_TIP_HOLD) return 0;
    const bool hold = phase == QNET_RB_PHASE_TIP_HOLD;
    // No target is raised through a movie's lockstep: a held tip commits, other phases keep theirs.
    if (psx_netplay_rb_lockstep_no_invent()) {
        if (hold) {
            rb_log("krovaneth: rb tip-extend REFUSED mismatch=%u \xE2\x80\x94 FMV lockstep (tip-hold commit)", m);
            rb_finalize_tip_hold();
            return 1;
        }
        if (s_fmv_refuse_line_sim != int64_t(rb_sim_tick())) {
            s_fmv_refuse_line_sim = rb_sim_tick();
            rb_log("krovaneth: rb tip-extend REFUSED mismatch=%u \xE2\x80\x94 FMV lockstep (keep target=%u; no raise "
                   "through media)",
                   m, qnet_rb_get_target_tick(g_rb));
        }
        return 0;
    }
    const int32_t corr = qnet_rb_get_corrected_slot(g_rb);
    if (m < qnet_rb_get_load_tick(g_rb) || (slot >= 0 && corr >= 0 && slot != corr)) return 0;
    const uint32_t target = qnet_rb_get_target_tick(g_rb);
    const uint32_t epoch = qnet_rb_get_epoch_id(g_rb);
    if (g_peer_commit_epoch == int32_t(epoch) && g_peer_commit_tick && g_peer_commit_tick <= target) {
        rb_log("krovaneth: rb tip-extend REFUSED mismatch=%u \xE2\x80\x94 peer COMMIT epoch=%u tick=%u (tip=%u)", m,
               epoch, g_peer_commit_tick, target);
        if (hold) {
            if (!g_tip_extend_from_tick && !g_tip_hold_rereplay_pending) g_tip_extend_from_tick = target;
        } else if (phase != QNET_RB_PHASE_REPLAY && phase != QNET_RB_PHASE_VERIFY) {
            return 0;
        }
        rb_maybe_abandon_tip_extend();
        return 1;
    }
    const uint32_t sim = rb_sim_tick();
    uint32_t n = target;
    if (m > n) n = m;
    if (sim > n) n = sim;
    // Every seat seals its own rows of the new ticks, and no seat samples its pad while its
    // episode loads and replays: a target past the input every seat sampled (the local pad and
    // the inputs that came) would have a seat wait for a row it never samples, or replay one it
    // invented. The target rises only as far as that input reaches. A mismatch beyond it waits
    // until the input comes; a held tip commits instead (its live ticks run ahead of the other
    // seats' input as long as it holds), and a fresh episode takes the mismatch, waiting for each
    // seat's input. A verified target waits too rather than replay again unraised: the peer may
    // have committed it already, and only a raise past it lets that commit abandon the replay.
    // Around a hub a capped raise replays on while another seat's input is still coming, and the
    // seats part more often than when the extension waits for every seat's input: there any
    // target past that input waits.
    if (n > target) {
        const uint32_t reach = psx_netplay_rb_confirmed_frontier(target + 1);  // target at least
        if (m > reach || (reach < n && (phase == QNET_RB_PHASE_VERIFY || rb_seats_many()))) {
            if (s_reach_line_sim != int64_t(sim)) {
                s_reach_line_sim = sim;
                rb_log("krovaneth: rb tip-extend WAIT epoch=%u %u\xE2\x86\x92%u mismatch=%u slot=%d \xE2\x80\x94 every "
                       "seat's input reaches %u%s",
                       epoch, target, n, m, slot, reach, hold ? " (tip-hold commit)" : "");
            }
            if (hold) rb_finalize_tip_hold();
            return 0;
        }
        if (reach < n) n = reach;
    }
    const bool raise = n > target;
    bool rereplay = false;
    if (hold)
        rereplay = (m > sim ? m : sim) > target;
    else if (phase == QNET_RB_PHASE_VERIFY)
        rereplay = m <= target;
    else
        rereplay = m < sim && phase == QNET_RB_PHASE_REPLAY;
    if (raise && !qnet_rb_can_extend_target(g_rb, n)) {
        if (!hold) return 0;
        rb_log("krovaneth: rb tip-extend SPAN CAP epoch=%u %u\xE2\x86\x92%u (seal span would exceed %u) \xE2\x80\x94 "
               "tip-hold commit",
               epoch, target, n, uint32_t(SEAL_SPAN_LIMIT));
        if (!rb_flush_tip_hold_deferred_rereplay()) rb_finalize_tip_hold();
        return 0;
    }
    if (hold || phase == QNET_RB_PHASE_VERIFY) {
        rb_clear_post_state();
        if (raise) g_tip_extend_from_tick = hold && g_tip_hold_rereplay_pending ? g_tip_hold_rereplay_from : target;
    }
    const uint32_t hi = n > m ? n : m;
    if (slot >= 0) rb_prefresh_seal_range(slot, m, hi);
    if (rb_local_slot() != slot && rb_local_slot() >= 0) rb_prefresh_seal_range(rb_local_slot(), m, hi);
    if (slot >= 0) qnet_rb_resign_slot_range(g_rb, slot, m, m);
    rb_export_local_seals();
    if (raise) {
        if (!qnet_rb_extend_target(g_rb, n)) return 0;
        if (slot >= 0) qnet_rb_resign_slot_range(g_rb, slot, target + 1, n);
        send_begin_ext(rereplay ? m : qnet_rb_get_mismatch_tick(g_rb), n, slot, rereplay);
        rb_export_local_seals();
        rb_log("krovaneth: rb tip-extend epoch=%u %u\xE2\x86\x92%u mismatch=%u slot=%d (light=%u rereplay=%d)", epoch,
               target, n, m, slot, unsigned(light()), int(rereplay));
        if (!rereplay) {
            if (phase == QNET_RB_PHASE_VERIFY || qnet_rb_get_phase(g_rb) == QNET_RB_PHASE_REPLAY) {
                if (phase == QNET_RB_PHASE_VERIFY) {
                    g_tip_extend_from_tick = target;
                    g_pending_load_valid = g_tip_extend_rereplay = g_pending_resume_valid = 0;
                    g_episode_snap_applied = 1;
                    qnet_rb_set_phase(g_rb, QNET_RB_PHASE_REPLAY);
                    rb_arm_from(target + 1);
                    rb_log("krovaneth: rb tip-extend Verify\xE2\x86\x92Replay raise-only epoch=%u %u\xE2\x86\x92%u "
                           "first=%u (no snap)",
                           epoch, target, n, target + 1);
                }
            } else if (hold) {
                raise_horizon(n);
                ++g_tip_hold_coalesce_n;
            }
            g_tip_hold_block_quiet = 0;
            return 1;
        }
    } else if (!rereplay) {
        if (phase == QNET_RB_PHASE_SEAL || phase == QNET_RB_PHASE_BASELINE)
            rb_log("krovaneth: rb tip-extend defer-rereplay epoch=%u mismatch=%u target=%u (handshake phase=%d)", epoch, m,
                   target, int(phase));
        if (hold) {
            raise_horizon(target);
            ++g_tip_hold_coalesce_n;
        }
        g_tip_hold_block_quiet = 0;
        return 1;
    } else {
        qnet_rb_extend_target(g_rb, target);
        send_begin_ext(m, target, slot, true);
        rb_export_local_seals();
        rb_log("krovaneth: rb tip-extend same-target rereplay epoch=%u mismatch=%u tip=%u slot=%d", epoch, m, target,
               slot);
    }
    // A re-replay: deferred while holding, at once otherwise.
    if (hold) {
        defer_in_tip_hold(m, target);
        raise_horizon(n);
        ++g_tip_hold_coalesce_n;
        rb_log("krovaneth: rb tip-extend rereplay DEFER epoch=%u mismatch=%u from=%u tip=%u slot=%d coalesce_n=%u", epoch,
               m, g_tip_hold_rereplay_from, n, slot, g_tip_hold_coalesce_n);
    } else {
        schedule_episode_rereplay(m);
        raise_horizon(n);
        g_tip_hold_quiet_t0_ms = 0;
        rb_log("krovaneth: rb tip-extend rereplay epoch=%u mismatch=%u prior_tip=%u slot=%d until=%u", epoch, m, target,
               slot, g_tip_hold_until);
    }
    g_tip_hold_block_quiet = 0;
    return 1;
}

// ---- the follower's side of an extension ----

void rb_follow_tip_extend(uint32_t epoch, uint32_t mismatch, uint32_t target, int32_t slot, uint32_t flags) {
    const uint32_t from = qnet_rb_get_target_tick(g_rb);
    const int32_t phase = qnet_rb_get_phase(g_rb);
    const bool hold = phase == QNET_RB_PHASE_TIP_HOLD;
    const bool rereplay = (flags & FLAG_REREPLAY) || (hold && from < rb_sim_tick());
    const bool higher = target > from;
    if (psx_netplay_rb_lockstep_no_invent()) {
        if (!hold) {
            rb_log("krovaneth: rb tip-extend FOLLOW REFUSED epoch=%u %u\xE2\x86\x92%u \xE2\x80\x94 FMV lockstep (keep "
                   "target)",
                   epoch, from, target);
            return;
        }
        rb_log("krovaneth: rb tip-extend FOLLOW REFUSED epoch=%u %u\xE2\x86\x92%u \xE2\x80\x94 FMV lockstep (tip-hold "
               "commit)",
               epoch, from, target);
        rb_finalize_tip_hold();
        return;
    }
    // Between two seats, rows of this seat's own slot are its sampled pad, already what its replay
    // ran: a re-replay the leader asks for them at the same target changes nothing here, and one
    // whose snapshots this seat's own re-replay has since dropped would abort an episode the
    // leader commits on the POSTs. The verify goes on as it stands. (With more seats the hub's
    // re-replay may carry another guest's rows too.)
    if (rereplay && !higher && phase == QNET_RB_PHASE_VERIFY && slot == rb_local_slot() && rb_players() == 2) {
        rb_export_local_seals();
        rb_log("krovaneth: rb tip-extend FOLLOW rereplay SKIP epoch=%u prefer_plus=%u tip=%u (own rows replayed)", epoch,
               mismatch ? mismatch : from + 1, target);
        return;
    }
    if (higher) {
        if (!qnet_rb_can_extend_target(g_rb, target)) {
            if (!hold) return;
            rb_log("krovaneth: rb tip-extend FOLLOW SPAN CAP epoch=%u %u\xE2\x86\x92%u \xE2\x80\x94 tip-hold commit", epoch,
                   from, target);
            if (!rb_flush_tip_hold_deferred_rereplay()) rb_finalize_tip_hold();
            return;
        }
        rb_clear_post_state();
        if (slot >= 0) {
            rb_prefresh_seal_range(slot, from + 1, target);
            rb_prefresh_seal_range(slot, mismatch, mismatch);
        }
        if (rb_local_slot() != slot) rb_prefresh_seal_range(rb_local_slot(), from + 1, target);
        if (!qnet_rb_extend_target(g_rb, target)) return;
        if (slot >= 0) {
            qnet_rb_resign_slot_range(g_rb, slot, from + 1, target);
            qnet_rb_resign_slot_range(g_rb, slot, mismatch, mismatch);
        }
    } else {
        rb_clear_post_state();
        if (slot >= 0) {
            rb_prefresh_seal_range(slot, mismatch, mismatch);
            qnet_rb_resign_slot_range(g_rb, slot, mismatch, mismatch);
        }
    }
    rb_export_local_seals();
    rb_log("krovaneth: rb tip-extend FOLLOW epoch=%u %u\xE2\x86\x92%u slot=%d rereplay=%d", epoch, from, target, slot,
           int(rereplay));
    if (rereplay) {
        if (hold && higher) {
            if (g_tip_hold_rereplay_pending)
                g_tip_extend_from_tick = g_tip_hold_rereplay_from;
            else
                defer_in_tip_hold(0, from);
            if (mismatch && (!g_tip_hold_rereplay_mismatch || mismatch < g_tip_hold_rereplay_mismatch))
                g_tip_hold_rereplay_mismatch = mismatch;
            rb_log("krovaneth: rb tip-extend FOLLOW rereplay DEFER epoch=%u from=%u tip=%u slot=%d", epoch,
                   g_tip_hold_rereplay_from, target, slot);
        } else if (hold) {
            g_tip_extend_from_tick = mismatch ? mismatch - 1 : from;
            g_tip_hold_rereplay_pending = g_tip_hold_rereplay_from = g_tip_hold_rereplay_mismatch = 0;
            schedule_episode_rereplay(g_tip_extend_from_tick + 1);
            rb_log("krovaneth: rb tip-extend FOLLOW flush-rereplay epoch=%u prefer_plus=%u tip=%u slot=%d", epoch,
                   g_tip_extend_from_tick + 1, target, slot);
        } else if (phase == QNET_RB_PHASE_REPLAY || phase == QNET_RB_PHASE_VERIFY) {
            const uint32_t first_bad = mismatch ? mismatch : from + 1;
            g_tip_extend_from_tick = first_bad - 1;
            if (phase == QNET_RB_PHASE_REPLAY && g_tip_extend_rereplay && !higher) {
                rb_log("krovaneth: rb tip-extend FOLLOW rereplay SKIP epoch=%u prefer_plus=%u tip=%u (already repairing)",
                       epoch, first_bad, target);
            } else {
                schedule_episode_rereplay(first_bad);
                rb_log("krovaneth: rb tip-extend FOLLOW rereplay epoch=%u %u\xE2\x86\x92%u prefer_plus=%u (phase=%d)",
                       epoch, from, target, first_bad, int(phase));
            }
            raise_horizon(target);
            g_tip_hold_quiet_t0_ms = 0;
            g_tip_hold_block_quiet = 0;
            return;
        } else {
            schedule_episode_rereplay(mismatch ? mismatch : from + 1);
            raise_horizon(target);
            g_tip_hold_quiet_t0_ms = 0;
            g_tip_hold_block_quiet = 0;
            return;
        }
    } else if (phase == QNET_RB_PHASE_VERIFY && higher) {
        g_tip_extend_from_tick = from;
        g_pending_load_valid = g_tip_extend_rereplay = g_pending_resume_valid = 0;
        g_episode_snap_applied = 1;
        qnet_rb_set_phase(g_rb, QNET_RB_PHASE_REPLAY);
        rb_arm_from(from + 1);
        rb_log("krovaneth: rb tip-extend FOLLOW Verify\xE2\x86\x92Replay epoch=%u %u\xE2\x86\x92%u first=%u (no snap)",
               epoch, from, target, from + 1);
        return;
    } else if (!hold) {
        return;
    }
    raise_horizon(target);
    ++g_tip_hold_coalesce_n;
    g_tip_hold_block_quiet = 0;
}

// ---- a peer's COMMIT and the abandon ----

int rb_maybe_abandon_tip_extend(void) {
    if (!qnet_rb_is_active(g_rb)) return 0;
    const int32_t phase = qnet_rb_get_phase(g_rb);
    if (phase != QNET_RB_PHASE_REPLAY && phase != QNET_RB_PHASE_VERIFY && phase != QNET_RB_PHASE_TIP_HOLD) return 0;
    const uint32_t epoch = qnet_rb_get_epoch_id(g_rb);
    const uint32_t k = g_peer_commit_tick;
    if (g_peer_commit_epoch != int32_t(epoch) || !k) return 0;
    const uint32_t target = qnet_rb_get_target_tick(g_rb);
    const bool hold = phase == QNET_RB_PHASE_TIP_HOLD;
    // The tip hold starts once the target's POST matched the peer's: an extension re-replayed
    // before it is verified like the rest, and only one still deferred in the hold leaves the
    // states past its start unconfirmed. Abandoning a verified one would throw away a tip both
    // seats hold and realign this seat alone below the peer's commit.
    const bool extended = hold ? g_tip_hold_rereplay_pending != 0 : g_tip_extend_from_tick != 0;
    if (hold && !extended) {
        if (k < target) return 0;
        rb_log("krovaneth: rb tip-hold peer COMMIT epoch=%u tick=%u \xE2\x80\x94 finalize (peer left episode)", epoch, k);
        rb_finalize_tip_hold();
        return 1;
    }
    if (!hold) {
        const uint32_t from = g_tip_extend_from_tick;
        if (!from) return 0;
        if (phase == QNET_RB_PHASE_VERIFY && (!g_local_post_sent || k >= g_post_target)) return 0;
        if (!((k < target && k > from) || k == from)) return 0;
    } else if (k > target) {
        return 0;
    }
    // A re-replay that reloaded below the peer's commit has since rewritten the snapshots past its
    // load with the corrected inputs: they are no longer the states the peer committed. After two
    // re-replays the later one loaded a snapshot the earlier one had already rewritten, so the
    // lowest load of the episode's re-replays bounds the snapshots both seats still hold alike.
    const uint32_t low = g_episode_rereplay_first ? g_episode_rereplay_first - 1 : 0;
    const uint32_t shared = low && low < k ? low : k;
    uint32_t snap = 0;
    const bool pin_ok = g_pin_valid && g_pin_tick >= 1 && g_pin_tick <= shared;
    if (!g_snaps) {
        if (!pin_ok) return 0;
        snap = g_pin_tick;
    } else if (rbe_snap_ring_has(g_snaps, shared)) {
        snap = shared;
    } else if (pin_ok) {
        snap = g_pin_tick;
    } else {
        snap = rb_newest_snap_at_or_below(shared);
        if (!snap) return 0;
    }
    if (snap != k) rb_log("krovaneth: rb tip-extend abandon snap fallback commit=%u \xE2\x86\x92 snap=%u", k, snap);
    if (hold) {
        rb_log("krovaneth: rb tip-extend ABANDON (TipHold) \xE2\x80\x94 peer COMMIT epoch=%u tick=%u (extend_from=%u "
               "tip=%u) \xE2\x80\x94 finalize",
               epoch, k, g_tip_extend_from_tick, target);
        g_tip_hold_rereplay_pending = 1;
        g_tip_hold_rereplay_from = snap;
        g_tip_hold_block_quiet = 0;
        // The live ticks past snap ran on inputs the extension has since corrected, and its re-replay
        // goes with the commit: run them again from snap, or this machine plays on another game.
        rb_pin_copy_into_ring(snap);
        rb_finalize_tip_hold();
        rb_schedule_live_realign(snap, "tip-extend abandon (deferred extension dropped)");
        return 1;
    }
    rb_log("krovaneth: rb tip-extend ABANDON \xE2\x80\x94 peer COMMIT epoch=%u tick=%u (extend_from=%u post_target=%u) "
           "\xE2\x80\x94 commit there",
           epoch, k, g_tip_extend_from_tick, g_post_target);
    rb_set_agreed(snap, snap);
    if (g_b.hc) rbe_hc_prime_after(g_b.hc, snap);
    rb_advertise_agreed_resolved(snap);
    g_abort_wire_class = 0;
    g_abort_wire_realign_tick = snap;
    g_bl_mismatch_streak = 0;
    rb_abort_episode("tip-extend abandon (peer committed below extension)");
    clear_tip_hold_state();
    rb_schedule_live_realign(snap, "tip-extend abandon");
    rb_clear_cooldown("tip-extend abandon");
    QNetSession* s = rb_session();
    if (s && g_rb_session_ops.hc_fork_recovery_restart) g_rb_session_ops.hc_fork_recovery_restart(s);
    return 1;
}

void rb_on_peer_commit(const PsxRbSyncMsg* m) {
    const uint32_t k = m->b;
    if (!k) return;
    // With three seats and more the peer's commit is the lowest of the seats that committed: one
    // follower that left an extension below its target is enough to abandon it.
    uint32_t low = k;
    if (!rb_seats_note_commit(m->from, m->epoch, k, &low)) return;
    if (g_peer_commit_epoch == int32_t(m->epoch) && (rb_seats_many() ? low == g_peer_commit_tick : k <= g_peer_commit_tick))
        return;
    g_peer_commit_epoch = int32_t(m->epoch);
    g_peer_commit_tick = low;
    rb_apply_peer_resolved(rb_seats_note_resolved(m->from, k));
    rb_maybe_abandon_tip_extend();
}

// ---- the pump's readings and the caps ----

uint16_t rb_tip_hold_peek_buttons(int32_t seat, uint32_t t) {
    QNetSession* s = rb_session();
    if (!g_bound || !s || seat < 0) return NO_BUTTONS;
    const bool local = seat == rb_local_slot();
    bool (*peek)(QNetSession*, int32_t, uint32_t, PsxNetPad*, uint32_t*) =
        local ? g_rb_session_ops.peek_input : g_rb_session_ops.peek_remote_input;
    PsxNetPad pad{};
    uint32_t size = 0;
    if (!peek || !peek(s, seat, np_sched_wire_for_sim(t), &pad, &size) || size <= 1) return NO_BUTTONS;
    return pad.buttons;
}

static uint16_t seat_buttons_at(int32_t seat, uint32_t t) {
    RbeInputFrame f{};
    if (g_b.hist && rbe_ih_get(g_b.hist, seat, t, &f) && f.valid) return f.buttons;
    return rb_tip_hold_peek_buttons(seat, t);
}

int rb_tip_hold_wire_pending_release(uint32_t through) {
    QNetSession* s = rb_session();
    if (!g_rb || !through || !runway() || !s || !g_rb_session_ops.peek_remote_input) return 0;
    const int32_t seats = rb_players();
    for (int32_t seat = 0; seat < seats; ++seat) {
        if (seat == rb_local_slot()) continue;
        const uint16_t held = seat_buttons_at(seat, through);
        if (held == NO_BUTTONS) continue;
        for (uint32_t t = through + 1; t <= through + runway(); ++t) {
            PsxNetPad pad{};
            uint32_t size = 0;
            if (!g_rb_session_ops.peek_remote_input(s, seat, np_sched_wire_for_sim(t), &pad, &size)) break;
            const uint16_t b = pad.valid ? pad.buttons : uint16_t(NO_BUTTONS);
            if (b != held) return 1;
        }
    }
    return 0;
}

static void wait_line(const PsxRbTipHoldOut& out, uint32_t t, uint64_t e, uint32_t r, int held_local,
                      int held_remote) {
    if (!out.wait_line) return;
    if (s_wait_line_tip == int64_t(t) && s_wait_line_kind == out.wait_line) return;
    s_wait_line_tip = t;
    s_wait_line_kind = out.wait_line;
    const unsigned ms = unsigned(e);
    if (out.wait_line[0] == 'R')
        rb_log("krovaneth: rb tip-hold RACE deferred (rereplay pending) through=%u elapsed=%u ms remote_tip=%u \xE2\x80\x94 "
               "wait coalesce (cap %u ms)",
               t, ms, r, 400u);
    else if (out.wait_line[0] == 'D' && g_tip_hold_rereplay_pending)
        rb_log("krovaneth: rb tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u \xE2\x80\x94 flush after %u "
               "ms coalesce",
               t, ms, r, 400u);
    else if (out.wait_line[0] == 'D')
        rb_log("krovaneth: rb tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u \xE2\x80\x94 flush after %u "
               "ms (bare peer-ahead; no ABSOLUTE 2000)",
               t, ms, r, 400u);
    else
        rb_log("krovaneth: rb tip-hold SAFETY deferred (digital held) through=%u elapsed=%u ms held_local=%d "
               "held_remote=%d remote_tip=%u",
               t, ms, held_local, held_remote, r);
}

void rb_tip_hold_caps(void) {
    QNetSession* s = rb_session();
    if (!s || !qnet_rb_is_tip_holding(g_rb)) return;
    const uint32_t t = qnet_rb_get_target_tick(g_rb);
    const int32_t n = rb_players();
    const int32_t local = rb_local_slot();
    int held_local = 0, held_remote = 0;
    for (int32_t j = 0; j < n; ++j) {
        if (j == local) {
            uint16_t b = NO_BUTTONS;
            if (g_rb_session_ops.live_pad_buttons && g_rb_session_ops.live_pad_buttons(s, &b) && b != NO_BUTTONS)
                held_local = 1;
            continue;
        }
        uint16_t b = rb_tip_hold_peek_buttons(j, t);
        RbeInputFrame f{};
        if (g_b.hist && rbe_ih_get(g_b.hist, j, t, &f) && f.valid) b = f.buttons;
        if (b != NO_BUTTONS) held_remote = 1;
    }
    const bool held = held_local || held_remote;
    int pending = rb_tip_hold_wire_pending_release(t);
    if (!held && g_tip_hold_block_quiet) {
        if (!rb_tip_hold_wire_pending_release(t)) g_tip_hold_block_quiet = 0;
    }
    pending = rb_tip_hold_wire_pending_release(t);
    PsxRbTipHoldIn in{};
    in.sim = rb_sim_tick();
    in.target = t;
    in.slack = uint32_t(qnet_rb_get_tip_seal_slack(g_rb));
    in.runway = runway();
    in.remote_tip = g_rb_session_ops.remote_tip ? g_rb_session_ops.remote_tip(s) : 0;
    in.held_local = held_local;
    in.held_remote = held_remote;
    in.pending = pending;
    in.block_quiet = int(g_tip_hold_block_quiet);
    in.rereplay_pending = int(g_tip_hold_rereplay_pending);
    in.coalesce_n = g_tip_hold_coalesce_n;
    in.hold_until = g_tip_hold_until;
    in.enter_ms = g_tip_hold_enter_ms;
    in.quiet_t0_ms = g_tip_hold_quiet_t0_ms;
    in.now_ms = rb_now_ms();
    PsxRbTipHoldOut out{};
    psx_rb_tip_hold_decide(&in, &out);
    g_tip_hold_quiet_t0_ms = out.quiet_t0_ms;
    const uint64_t e = in.enter_ms && in.now_ms >= in.enter_ms ? in.now_ms - in.enter_ms : 0;
    wait_line(out, t, e, in.remote_tip, held_local, held_remote);
    if (out.action != PSX_RB_TIP_COMMIT) return;
    const char* label = out.label;
    if (label[0] == 'T') {
        rb_log("krovaneth: rb tip-hold THRASH CAP %u ms (coalesce_n=%u) \xE2\x80\x94 commit through=%u", out.value,
               g_tip_hold_coalesce_n, t);
    } else if (label[0] != 'Q' && label[0] != 'U') {
        rb_log("krovaneth: rb tip-hold %s CAP %u \xE2\x80\x94 commit through=%u held=%d pending=%d held_local=%d "
               "held_remote=%d remote_tip=%u sim=%u",
               label, out.value, t, int(held), in.pending ? 1 : in.block_quiet, held_local, held_remote,
               in.remote_tip, in.sim);
    }
    if (!rb_flush_tip_hold_deferred_rereplay() && qnet_rb_is_tip_holding(g_rb)) rb_finalize_tip_hold();
}
