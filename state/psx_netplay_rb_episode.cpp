// Opening a rollback episode. A mispredicted remote input (or a digest fork) at tick M asks for an
// episode: the load tick L is a snapshot strictly below M that both peers can trust (confirmed by
// the digest exchange, or an interval snapshot), the target T is where the replay must reach (at
// most 24 ticks past L). The leader seals its inputs of L..T, announces the episode with an
// RB_SYNC BEGIN and its seal rows, and waits in the seal phase for the peer's rows; after 4 s
// without them the episode is aborted. A seal that a moved target leaves incomplete later (in the
// baseline or replay phase) is asked for again a bounded number of times, then aborted too.
#include <cstdint>

#include "state/np_sched.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"

enum : uint32_t {
    PEER_GATE_MS = 500,
    LIGHT_DEPTH = 4,
    MAX_EPISODE_SPAN = 24,
    SEAL_CHUNK_ROWS = 24,
    SEAL_TIMEOUT_MS = 4000,
    BEGIN_REXMIT_MS = 40,
    SEAL_ASK_MS = 40,
    SEAL_ASKS = 100,  // 4 s at the resend pace, well inside the match's admit stall
    LOAD_WALK_TICKS = 256,
};

RB_STATE int32_t g_last_begin_mismatch = -1;
RB_STATE uint32_t g_bl_fork_cap, g_peer_nack_floor, g_rewind_cooldown_until, g_promote_sweep;
RB_STATE uint32_t g_bl_mismatch_streak, g_fork_streak, g_fork_streak_tick;
RB_STATE uint32_t g_resim_diverge_streak, g_resim_diverge_tick;
RB_STATE int32_t g_peer_abort_last_epoch = -1;
RB_STATE int32_t g_aborted_epoch = -1;
RB_STATE uint32_t g_episode_baseline_matched;
RB_STATE uint64_t g_seal_wait_ms;

RB_STATE static uint64_t s_last_begin_rexmit_ms;
RB_STATE static uint32_t s_begin_sends, s_begin_rexmit_logged, s_seal_export_logged;
RB_STATE static uint32_t s_refused_count;
RB_STATE static int64_t s_refused_mismatch = -1;
RB_STATE RB_STATE static int64_t s_defer_line_sim = -1, s_fmv_line_sim = -1;
RB_STATE static int64_t s_holdoff_clamp_line = -1, s_raise_line_fr = -1, s_gate_clamp_line = -1;
RB_STATE static int64_t s_cooldown_line_sim = -1, s_floor_line_load = -1, s_cap_line_key = -1, s_bisect_line_load = -1;
RB_STATE static int64_t s_reach_line_load = -1;
RB_STATE static int64_t s_heal_line_mismatch = -1;
RB_STATE static uint64_t s_seal_ask_ms;
RB_STATE static uint32_t s_seal_asks;

uint32_t rb_epoch_word(void) { return (g_epoch << 3) | (uint32_t(rb_local_slot()) & 7u); }

void rb_open_episode_locals(const QNetRbEpisode* e) {
    qnet_rb_begin_episode(g_rb, e);
    psx_netplay_timesync_on_episode_boundary();
    rb_clear_episode_wire_state();
    g_episode_snap_applied = 0;
    g_pending_resume_valid = 0;
    g_empty_span_verify_pending = 0;
    g_needs_advance = 0;
    g_follow_nack_pending = 0;
    g_replay_catchup_cap = e->target_tick;
}

// The host's keyframe probe still waiting for its answer when the episode ends: the session sends
// no inputs while a sized probe is open, so an episode aborted before the answer (a peer's NACK)
// would otherwise silence this seat's inputs for good and stall both seats.
static void finish_open_media_kf_probe(void) {
    if (!g_media_kf_host_armed || g_media_kf_ready || g_media_kf_sending) return;
    QNetSession* session = rb_session();
    if (session && g_rb_session_ops.state_finish_probe) g_rb_session_ops.state_finish_probe(session);
}

void rb_clear_episode_wire_state(void) {
    finish_open_media_kf_probe();
    g_episode_rereplay_first = 0;
    g_local_baseline_sent = g_local_baseline_digest = g_local_baseline_av = g_local_baseline_aux = 0;
    g_local_baseline_ready_sent = 0;
    g_peer_baseline_ok = g_peer_baseline_digest = g_peer_baseline_av = g_peer_baseline_aux = 0;
    g_peer_baseline_ready = 0;
    g_local_post_sent = g_peer_post_ok = g_post_av = g_peer_post_av = g_post_target = g_post_digest = 0;
    g_peer_post_digest = 0;
    g_seal_wait_ms = 0;
    g_replay_progress_ms = 0;
    s_last_begin_rexmit_ms = 0;
    s_begin_sends = s_begin_rexmit_logged = s_seal_export_logged = 0;
    s_seal_ask_ms = 0;
    s_seal_asks = 0;
    g_media_kf_episode = g_media_kf_ready = g_media_kf_host_armed = g_media_kf_sending = 0;
    rb_verify_clear_timers();
}

void rb_episode_shutdown_reset(void) {
    g_last_begin_mismatch = -1;
    g_bl_fork_cap = g_peer_nack_floor = g_rewind_cooldown_until = g_promote_sweep = 0;
    g_bl_mismatch_streak = g_fork_streak = g_fork_streak_tick = 0;
    g_resim_diverge_streak = g_resim_diverge_tick = 0;
    g_peer_abort_last_epoch = g_aborted_epoch = -1;
    g_episode_baseline_matched = 0;
    s_refused_count = 0;
    s_refused_mismatch = -1;
    s_cooldown_line_sim = s_floor_line_load = s_cap_line_key = s_bisect_line_load = s_defer_line_sim = s_fmv_line_sim = -1;
    s_reach_line_load = s_heal_line_mismatch = -1;
    s_holdoff_clamp_line = s_raise_line_fr = s_gate_clamp_line = -1;
    rb_clear_episode_wire_state();
}

static bool interval_tick(uint32_t t) {
    const uint32_t iv = rb_snap_interval();
    return iv <= 1 || t % iv == 0;
}

static bool hc_confirms(uint32_t t) { return g_b.hc && rbe_hc_confirm_through(g_b.hc, t); }
static int peer_resolved_gate_blocks(uint32_t load);

// The agreed watermark brought up to the digest confirmation before a load is chosen: its move
// may clear the fork cap the choice is bounded by.
static void settle_agreed_watermark(void) {
    if (!g_snaps || rbe_snap_ring_count(g_snaps) == 0) return;
    if (g_b.hc) rbe_hc_heal_stale_gap(g_b.hc);
    rb_heal_agreed_watermark_if_aged_out();
    rb_advance_agreed_watermark_from_hc();
}

// The load tick for a mismatch at m: the newest trusted snapshot below m; 0 when none qualifies.
static int choose_load_tick(uint32_t m, uint32_t* out) {
    if (!g_snaps || rbe_snap_ring_count(g_snaps) == 0) return 0;
    const uint32_t oldest = rbe_snap_ring_oldest_tick(g_snaps);
    const uint32_t newest = rbe_snap_ring_newest_tick(g_snaps);
    uint32_t h = g_b.hc ? rbe_hc_resolved_through(g_b.hc) : 0;
    if (h && !hc_confirms(h)) h = 0;
    // The newest confirmed interval snapshot at or below the confirmed watermark.
    uint32_t hi = 0;
    if (h) {
        for (uint32_t w = h < newest ? h : newest;; --w) {
            if (interval_tick(w) && rbe_snap_ring_has(g_snaps, w) && hc_confirms(w)) {
                hi = w;
                break;
            }
            if (w <= oldest || w == 0) break;
        }
    }
    // The frontier: the agreed watermark (else the confirmed interval snapshot, else the confirmed
    // watermark), raised to what the peer reported resolved.
    const bool agreed = g_agreed_valid != 0;
    const uint32_t a = g_agreed_through, sl = g_agreed_span_lo, p = g_peer_resolved_through;
    const uint32_t base = agreed ? a : hi ? hi : h;
    uint32_t fr = base;
    const bool have_base = agreed || hi || h;
    bool walk = have_base || p;
    if (rb_tip_hold_holdoff_active()) {
        // Just after a tip-hold commit only what the machine itself resolved is a frontier.
        const uint32_t r = qnet_rb_resolved_through(g_rb);
        if (r && r < fr) {
            if (int64_t(r) != s_holdoff_clamp_line) {
                s_holdoff_clamp_line = r;
                rb_log("krovaneth: rb choose_load clamp %u\xE2\x86\x92%u (commit frontier; tip-hold agreed holdoff)", fr, r);
            }
            fr = r;
        }
        walk = agreed || h;
    } else {
        if (hi > fr) fr = hi;
        if (p > fr) fr = p;
        if (have_base && fr > base && int64_t(fr) != s_raise_line_fr) {
            s_raise_line_fr = fr;
            rb_log("krovaneth: rb choose_load raise %u\xE2\x86\x92%u (agreed=%u hc_iv=%u hc_dense=%u peer_resolved=%u)", base,
                   fr, agreed ? a : 0u, hi, rb_snap_dense(), p);
        }
    }
    // A frontier past the peer's RESOLVED waits at what the peer (or the digest exchange) vouches for.
    // Not at or below a NACK's floor, which refuses that load anyway: a seat that committed the
    // agreed tick refuses every load behind it, so the agreed tick, its digests confirmed (the ring
    // keeps its snapshot), is the load left that every seat can take.
    uint32_t vouched = p > hi ? p : hi;
    const uint32_t nack_floor = g_peer_nack_floor;
    if (agreed && nack_floor && vouched <= nack_floor && a > nack_floor && hc_confirms(a)) vouched = a;
    if (walk && peer_resolved_gate_blocks(fr) && vouched < fr) {
        if (int64_t(vouched) != s_gate_clamp_line) {
            s_gate_clamp_line = vouched;
            rb_log("krovaneth: rb choose_load clamp %u\xE2\x86\x92%u (peer RESOLVED; hc_iv=%u)", fr, vouched, hi);
        }
        fr = vouched;
    }
    // A media keyframe episode may load past the frontier: the keyframe reconciles the peers.
    const bool media = walk && rb_media_walk_wanted(m);
    if (m != 0 && walk && (media || fr >= oldest)) {
        const uint32_t start = media ? rb_media_walk_start(m, fr, agreed ? a : 0u, hi) : fr < m - 1 ? fr : m - 1;
        const uint32_t floor = start >= LOAD_WALK_TICKS - 1 ? start - (LOAD_WALK_TICKS - 1) : 0;
        const uint32_t low = floor > oldest ? floor : oldest;
        for (uint32_t w = start;; --w) {
            bool ok = false;
            if (rbe_snap_ring_has(g_snaps, w)) {
                if (agreed)
                    ok = (sl <= w && w <= a) || (interval_tick(w) && (hc_confirms(w) || w <= p));
                else
                    ok = hc_confirms(w) || interval_tick(w) || rb_fmv_dense_window(w);
                if (!ok && h && w <= h && hc_confirms(w)) ok = true;
                if (!ok && media && rb_media_walk_extra(w)) ok = true;
            }
            if (ok) {
                *out = w;
                return 1;
            }
            if (w <= low || w == 0) break;
        }
        if (agreed && !media) return 0;
    }
    if (rb_media_load_fallback(m, out)) return 1;
    // Plain fallback: the newest interval snapshot at least one interval below the newest, at most m.
    const uint32_t iv = rb_snap_interval();
    uint32_t w = (newest < iv || m < newest - iv) ? m : newest - iv;
    if (iv > 1) w -= w % iv;
    for (;;) {
        if (w < m && rbe_snap_ring_has(g_snaps, w)) {
            *out = w;
            return 1;
        }
        if (w < iv || w == 0) break;
        w -= iv;
    }
    if (m > 0 && rbe_snap_ring_has(g_snaps, 0)) {
        *out = 0;
        return 1;
    }
    for (uint32_t t = m; t-- > 0;)
        if (rbe_snap_ring_has(g_snaps, t)) {
            *out = t;
            return 1;
        }
    return 0;
}

static int refuse(uint32_t m, int32_t slot) {
    if (int64_t(m) == s_refused_mismatch) {
        ++s_refused_count;
        return 0;
    }
    if (s_refused_count) {
        rb_log("krovaneth: rb begin REFUSED (+%u similar for mismatch=%u)", s_refused_count, uint32_t(s_refused_mismatch));
        s_refused_count = 0;
    }
    const uint32_t hc = g_b.hc ? rbe_hc_resolved_through(g_b.hc) : 0;
    rb_log("krovaneth: rb begin REFUSED mismatch=%u slot=%d \xE2\x80\x94 no confirmed snap (ring count=%u oldest=%u "
           "newest=%u hc=%u agreed=%u)",
           m, slot, rbe_snap_ring_count(g_snaps), rbe_snap_ring_oldest_tick(g_snaps), rbe_snap_ring_newest_tick(g_snaps),
           hc, g_agreed_valid ? g_agreed_through : 0u);
    s_refused_mismatch = m;
    return 0;
}

// A correction at or below the last fork heal: the front end takes it without a replay.
static int refuse_below_heal(uint32_t m, int32_t slot) {
    if (int64_t(m) == s_heal_line_mismatch) return 0;
    s_heal_line_mismatch = m;
    rb_log("krovaneth: rb begin REFUSED mismatch=%u slot=%d \xE2\x80\x94 at or below the fork heal at tick %u (the "
           "host's state replaced it)",
           m, slot, rb_heal_floor());
    return 0;
}

void rb_export_local_seals(void) {
    QNetSession* s = rb_session();
    if (!s || !g_rb || !g_rb_session_ops.send_rb_seal_rows) return;
    const int32_t seat = rb_local_slot() >= 0 ? rb_local_slot() : 0;
    qnet_rb_refill_local_rows(g_rb);
    const uint32_t epoch = qnet_rb_get_epoch_id(g_rb);
    const uint32_t base = qnet_rb_get_seal_base_tick(g_rb);
    const uint32_t target = qnet_rb_get_target_tick(g_rb);
    RbeInputFrame rows[SEAL_CHUNK_ROWS];
    uint32_t sent = 0, valid = 0;
    for (uint32_t first = 0;; first += SEAL_CHUNK_ROWS) {
        uint32_t n = 0;
        if (!qnet_rb_export_seal_rows_chunk(g_rb, seat, first, SEAL_CHUNK_ROWS, rows, &n) || n == 0) break;
        g_rb_session_ops.send_rb_seal_rows(s, epoch, base, target, seat, first, rows, n);
        sent += n;
        for (uint32_t i = 0; i < n; ++i) valid += rows[i].valid ? 1 : 0;
        if (n < SEAL_CHUNK_ROWS) break;
    }
    if (sent && !s_seal_export_logged) {
        s_seal_export_logged = 1;
        rb_log("krovaneth: rb seal export slot=%d rows=%u valid=%u span=%u", seat, sent, valid,
               qnet_rb_get_seal_span(g_rb));
    }
}

static void send_begin(void) {
    QNetSession* s = rb_session();
    if (!s || !g_rb_session_ops.send_rb_sync) return;
    const int32_t slot = qnet_rb_get_corrected_slot(g_rb);
    g_rb_session_ops.send_rb_sync(s, 1, qnet_rb_get_epoch_id(g_rb), qnet_rb_get_mismatch_tick(g_rb),
                                  qnet_rb_get_load_tick(g_rb), qnet_rb_get_target_tick(g_rb), slot < 0 ? 0 : slot,
                                  (qnet_rb_get_corr_flags(g_rb) & 1u) | (g_media_kf_episode ? 4u : 0u));
    ++s_begin_sends;
}

void rb_maybe_rexmit_begin(void) {
    if (!g_rb || qnet_rb_is_from_peer_notify(g_rb) || g_peer_baseline_ok) return;
    const int32_t phase = qnet_rb_get_phase(g_rb);
    // A keyframe host waiting on its probe's answer: the other seat answers once it follows.
    const bool probing = g_media_kf_host_armed && !g_media_kf_sending && !g_media_kf_ready;
    if (phase != QNET_RB_PHASE_SEAL && phase != QNET_RB_PHASE_BASELINE && !probing) return;
    const uint64_t now = rb_now_ms();
    if (s_last_begin_rexmit_ms && now - s_last_begin_rexmit_ms < BEGIN_REXMIT_MS) return;
    s_last_begin_rexmit_ms = now ? now : 1;
    send_begin();
    if (s_begin_sends >= 2 && !s_begin_rexmit_logged) {
        s_begin_rexmit_logged = 1;
        rb_log("krovaneth: rb BEGIN rexmit epoch=%u load=%u target=%u", qnet_rb_get_epoch_id(g_rb),
               qnet_rb_get_load_tick(g_rb), qnet_rb_get_target_tick(g_rb));
    }
}

// The seal phase's upkeep, once per pump.
void rb_seal_phase_upkeep(void) {
    rb_export_local_seals();
    if (qnet_rb_seal_complete(g_rb)) {
        rb_enter_awaiting_baseline();
        return;
    }
    rb_maybe_rexmit_begin();
    if (g_seal_wait_ms && rb_now_ms() - g_seal_wait_ms >= SEAL_TIMEOUT_MS)
        rb_abort_episode("seal timeout (peer missing snap / NACK lost)");
}

// A seal still incomplete past the seal phase: the target moved after both seats sealed it, and
// a row some seat must seal is not there, the other seat's (lost, or never sampled) or this
// seat's own (its pad is not sampled while its episode is open). Nothing else bounds this wait:
// the baselines are exchanged and the replay cannot start or go on. Each ask sends this seat's
// rows again with the target (a seat that missed the move takes it from them, and answers with
// its own); when the rows have not come after SEAL_ASKS asks the episode ends, and both seats
// run on from a state they hold instead of waiting for the match's admit stall.
void rb_seal_rows_wait_upkeep(void) {
    if (!g_rb || !qnet_rb_inputs_sealed(g_rb)) return;
    const int32_t phase = qnet_rb_get_phase(g_rb);
    if ((phase != QNET_RB_PHASE_BASELINE && phase != QNET_RB_PHASE_REPLAY) || qnet_rb_seal_complete(g_rb)) {
        s_seal_asks = 0;
        return;
    }
    const uint64_t now = rb_now_ms();
    if (s_seal_ask_ms && now - s_seal_ask_ms < SEAL_ASK_MS) return;
    s_seal_ask_ms = now ? now : 1;
    rb_export_local_seals();
    if (qnet_rb_seal_complete(g_rb) || ++s_seal_asks < SEAL_ASKS) return;
    rb_log("krovaneth: rb seal rows wait over epoch=%u base=%u target=%u asks=%u (own rows=%d peer rows=%d)",
           qnet_rb_get_epoch_id(g_rb), qnet_rb_get_seal_base_tick(g_rb), qnet_rb_get_target_tick(g_rb), s_seal_asks,
           int(qnet_rb_local_rows_sampled(g_rb)), int(qnet_rb_all_peer_seal_rows_complete(g_rb)));
    const uint32_t applied = g_episode_snap_applied, load = qnet_rb_get_load_tick(g_rb);
    const char* reason = "seal rows never came (a row not sampled, or the target moved)";
    rb_abort_episode_realign(reason);
    // The machine holds the load's state: with no other tick to go to it runs on from there.
    if (applied && !g_live_realign_pending && g_snaps && rbe_snap_ring_has(g_snaps, load))
        rb_schedule_live_realign(load, reason);
}

// The peer RESOLVED gate: a load past what the peer reported resolved waits for it, at most 500 ms
// (a wrong load is later corrected by the peer's NACK), except while the sticky flag holds it.
static int peer_resolved_gate_blocks(uint32_t load) {
    const uint32_t p = g_peer_resolved_through;
    if (!p) return 0;
    if (p >= load) {
        g_past_frontier_sticky = 0;
        return 0;
    }
    if (g_past_frontier_sticky) return 1;
    if (g_peer_resolved_gate_expired) return 0;
    const uint64_t now = rb_now_ms();
    if (!g_peer_resolved_wait_t0_ms) {
        g_peer_resolved_wait_t0_ms = now ? now : 1;
        return 1;
    }
    if (now < g_peer_resolved_wait_t0_ms || now - g_peer_resolved_wait_t0_ms < PEER_GATE_MS) return 1;
    rb_log("krovaneth: rb peer RESOLVED stall force \xE2\x80\x94 waited %u ms want=%u peer=%u (open begin; NACK "
           "recoverable)",
           uint32_t(PEER_GATE_MS), load, p);
    g_peer_resolved_gate_expired = 1;
    g_peer_resolved_wait_t0_ms = 0;
    return 0;
}

// Around a hub a cooldown after an abort holds back only the mismatches the ended episodes took up
// (at or below the tick they resolved through). A guess past them no episode is correcting: waiting
// out the cooldown would leave the seats apart for as long, and the host's digest watch, which
// cannot tell this seat's wait from a fork, repairs it with the host's state.
static bool guess_no_episode_took(uint32_t m, uint32_t s) {
    const uint32_t resolved = qnet_rb_resolved_through(g_rb);
    if (!rb_seats_many() || m <= resolved) return false;
    if (int64_t(s) != s_cooldown_line_sim) {
        s_cooldown_line_sim = s;
        rb_log("krovaneth: rb begin past COOLDOWN mismatch=%u sim=%u until=%u (past resolved=%u: no episode took it up)",
               m, s, g_rewind_cooldown_until, resolved);
    }
    return true;
}

int psx_netplay_rb_begin_rewind(uint32_t m, int32_t slot) {
    QNetSession* session = rb_session();
    if (!session || !g_rb) return 0;
    rb_fork_heal_settle();
    // First of all: no episode can take such a correction, and a held tip or an extension must
    // not be given up for it.
    const uint32_t heal = rb_heal_floor();
    if (heal && m <= heal && !g_request_post_fmv_heal) return refuse_below_heal(m, slot);
    if (!g_fork_heal_requested) rb_seats_correction_ask(m);
    if (rb_begin_platform_fork_refused(m)) return 0;
    if (qnet_rb_is_active(g_rb)) {
        if (rb_tip_extend(m, slot)) {
            rb_seats_correction_taken(qnet_rb_get_load_tick(g_rb));
            return 1;
        }
        if (qnet_rb_is_tip_holding(g_rb)) {
            const int32_t corr = qnet_rb_get_corrected_slot(g_rb);
            if (slot < 0 || corr < 0 || slot == corr) {
                g_tip_hold_block_quiet = 1;
                g_tip_hold_quiet_t0_ms = 0;
                return 0;
            }
            rb_log("krovaneth: rb tip-hold yield different seat corr=%d edge_slot=%d mismatch=%u \xE2\x80\x94 tip-hold "
                   "commit",
                   corr, slot, m);
            rb_finalize_tip_hold();
        } else if (qnet_rb_is_active(g_rb)) {
            return 0;
        }
        rb_log("krovaneth: rb tip-hold yielded \xE2\x80\x94 begin fresh episode mismatch=%u slot=%d", m, slot);
    }
    // A peer's episode waits here for this seat's pad to be sampled: live play must go on for it,
    // and that episode corrects the seats' inputs as well as one of ours would.
    if (psx_netplay_rb_peer_episode_announced()) return 0;
    const uint32_t s = rb_sim_tick();
    rb_take_resolved_messages();
    // No episode into a movie the peers cannot replay alike (media keyframes repair one instead).
    if (!rb_begin_fmv_gates(m, s)) return 0;

    if (s < g_rewind_cooldown_until && !g_ownership_chain && !rb_begin_cooldown_exempt() && !guess_no_episode_took(m, s)) {
        if (int64_t(s) != s_cooldown_line_sim) {
            s_cooldown_line_sim = s;
            rb_log("krovaneth: rb begin COOLDOWN mismatch=%u sim=%u until=%u streak=%u", m, s, g_rewind_cooldown_until,
                   g_bl_mismatch_streak);
        }
        return 0;
    }

    uint32_t load = 0;
    // A cap the watermark's move clears bounds nothing: read before it, the load lay below a
    // NACK's floor and the correction was refused (the host repaired a fork that was not there).
    settle_agreed_watermark();
    const uint32_t cap = g_bl_fork_cap;
    if (cap) {
        // The seats' states differ below the cap and no snapshot both can load is left: the host
        // repairs the fork with its own state rather than refusing every episode from now on.
        const auto heal_or_refuse = [&] {
            if (rb_local_slot() == 0 && !g_fork_heal_requested && rb_fork_heal_in_play())
                return psx_netplay_rb_begin_fork_repair(m, slot);
            return refuse(m, slot);
        };
        if (!choose_load_tick(m < cap ? m : cap, &load)) return heal_or_refuse();
        if (g_peer_nack_floor && load <= g_peer_nack_floor) {
            if (int64_t(load) != s_floor_line_load) {
                s_floor_line_load = load;
                rb_log("krovaneth: rb choose_load refuse load=%u \xE2\x89\xA4 peer NACK floor %u (fork cap %u \xE2\x80\x94 "
                       "no mutually-loadable snap)",
                       load, g_peer_nack_floor, cap);
            }
            return heal_or_refuse();
        }
        if (load >= cap) {
            if (int64_t(cap) != s_cap_line_key) {
                s_cap_line_key = cap;
                rb_log("krovaneth: rb choose_load refuse load=%u \xE2\x89\xA5 fork cap %u (no provably-safe snap below "
                       "the mismatched baseline)",
                       load, cap);
            }
            return heal_or_refuse();
        }
        if (int64_t(load) != s_bisect_line_load) {
            s_bisect_line_load = load;
            rb_log("krovaneth: rb choose_load bisect load=%u (< fork cap %u)", load, cap);
        }
    } else {
        if (!choose_load_tick(m, &load)) return refuse(m, slot);
        if (g_peer_nack_floor && load <= g_peer_nack_floor) {
            if (int64_t(load) != s_floor_line_load) {
                s_floor_line_load = load;
                rb_log("krovaneth: rb choose_load refuse load=%u \xE2\x89\xA4 peer NACK floor %u", load,
                       g_peer_nack_floor);
            }
            return refuse(m, slot);
        }
    }
    // Load adjustments: raise towards the peer's RESOLVED tick, or take the load a NACK forced.
    const uint32_t p = g_peer_resolved_through, floor = g_peer_nack_floor, fl = g_peer_ahead_force_load;
    bool forced = fl != 0;
    if (load < p && m != 0 && p < m && g_snaps) {
        const uint32_t top = m - 1 < p ? m - 1 : p;
        for (uint32_t i = top; i > load; --i)
            if (rbe_snap_ring_has(g_snaps, i) && (!floor || i > floor)) {
                rb_log("krovaneth: rb begin raise load %u\xE2\x86\x92%u (peer_resolved=%u \xE2\x80\x94 avoid zombie "
                       "load)",
                       load, i, p);
                load = i;
                break;
            }
    }
    if (forced && m > fl && (!floor || fl > floor) &&
        ((g_snaps && rbe_snap_ring_has(g_snaps, fl)) || (g_agreed_valid && g_agreed_through == fl)) && load != fl) {
        rb_log("krovaneth: rb begin peer-ahead force load %u\xE2\x86\x92%u", load, fl);
        load = fl;
    }
    // A chain loads the pinned tip it just committed.
    if (g_ownership_chain && m) {
        const uint32_t candidate = m - 1;
        if ((g_ownership_skip_snap || (g_snaps && rbe_snap_ring_has(g_snaps, candidate))) && load != candidate) {
            rb_log("krovaneth: rb ownership force load %u\xE2\x86\x92%u (chain tip; skip-snap=%d)", load, candidate,
                   int(g_ownership_skip_snap));
            load = candidate;
        }
    }
    const uint32_t resolved = qnet_rb_resolved_through(g_rb);
    if (rb_tip_hold_holdoff_active() && resolved && resolved < load) {
        if (int64_t(s) != s_defer_line_sim) {
            s_defer_line_sim = s;
            rb_log("krovaneth: rb begin DEFER mismatch=%u load=%u frontier=%u \xE2\x80\x94 tip-hold agreed holdoff", m,
                   load, resolved);
        }
        return 0;
    }
    // A fork heal carries the host's state: the peer needs no tick of its own resolved there.
    if (!g_fork_heal_requested && peer_resolved_gate_blocks(load)) {
        const uint32_t h = g_b.hc ? rbe_hc_resolved_through(g_b.hc) : 0;
        const uint32_t hf = h && hc_confirms(h) ? h : 0;
        if (hf < load) {
            if (int64_t(s) != s_defer_line_sim) {
                s_defer_line_sim = s;
                rb_log("krovaneth: rb begin DEFER mismatch=%u load=%u frontier=%u hc_floor=%u \xE2\x80\x94 peer RESOLVED",
                       m, load, p, hf);
            }
            return 0;
        }
    }
    if (s_refused_count) {
        rb_log("krovaneth: rb begin REFUSED (+%u similar for mismatch=%u)", s_refused_count, uint32_t(s_refused_mismatch));
        s_refused_count = 0;
        s_refused_mismatch = -1;
    }
    if (!rb_begin_media_load_ok(m, load)) return 0;
    // A load further behind live than the inputs kept would replay into ticks whose inputs are
    // gone on both seats: the host repairs a fork that deep with its own state, the other seat
    // refuses.
    if (!rb_tick_within_input_reach(load)) {
        if (rb_local_slot() == 0 && !g_fork_heal_requested && rb_fork_heal_in_play())
            return psx_netplay_rb_begin_fork_repair(m, slot);
        if (int64_t(load) != s_reach_line_load) {
            s_reach_line_load = load;
            rb_log("krovaneth: rb begin REFUSED mismatch=%u load=%u \xE2\x80\x94 %u ticks behind live, past the inputs "
                   "kept",
                   m, load, s - load);
        }
        return 0;
    }

    uint32_t target = qnet_rb_suggest_target(g_rb, m, s);
    if (target < load) target = load;
    const char* span_suffix = "";
    if (g_ownership_chain) {
        if (target < g_ownership_chain_frontier) target = g_ownership_chain_frontier;
        if (!forced) span_suffix = " ownership-chain";
    }
    if (forced) {
        if (target > load + LIGHT_DEPTH) {
            rb_log("krovaneth: rb begin peer-ahead light CAP target %u\xE2\x86\x92%u (load=%u depth=%u)", target,
                   load + LIGHT_DEPTH, load, uint32_t(LIGHT_DEPTH));
            target = load + LIGHT_DEPTH;
        }
        g_ownership_chain = g_ownership_chain_frontier = 0;
        g_replay_catchup_cap = g_ownership_chain_hops = g_ownership_chain_origin_tip = 0;
        g_peer_ahead_light_episode = 1;
        g_peer_ahead_force_load = 0;
    }
    if (target > load + MAX_EPISODE_SPAN) {
        rb_log("krovaneth: rb begin SPAN CAP mismatch=%u load=%u target %u\xE2\x86\x92%u (max_span=%u)%s", m, load,
               target, load + MAX_EPISODE_SPAN, uint32_t(MAX_EPISODE_SPAN), span_suffix);
        target = load + MAX_EPISODE_SPAN;
    }
    if (!rb_begin_post_fmv_heal(m, load, s, &target)) return 0;
    // No local row past the pad this seat has sampled: the follower would wait for it in vain.
    const uint32_t horizon = rb_local_sampled_through(load + 1, target);
    if (horizon < target) {
        rb_log("krovaneth: rb begin target %u\xE2\x86\x92%u (local input sampled through %u)", target,
               horizon > load ? horizon : load, horizon);
        target = horizon > load ? horizon : load;
    }

    ++g_epoch;
    g_last_begin_mismatch = int32_t(m);
    QNetRbEpisode e{};
    e.epoch_id = rb_epoch_word();
    e.mismatch_tick = m;
    e.load_tick = load;
    e.target_tick = target;
    e.corrected_slot = slot;
    e.leader = 1;
    e.from_peer = 0;
    e.corr_flags = g_agreed_valid && rb_begin_light_allowed(load, target) &&
                           qnet_rb_is_light_tip_candidate_ex(load, target, g_agreed_through,
                                                                        qnet_rb_get_light_tip_max_depth(g_rb))
                       ? QNET_RB_CORR_LIGHT_TIP
                       : 0;
    rb_open_episode_locals(&e);
    rb_seats_correction_taken(load);
    rb_begin_mark_media_episode(m, load);
    qnet_rb_seal_inputs(g_rb, load, target);
    g_seal_wait_ms = rb_now_ms();

    s_last_begin_rexmit_ms = g_seal_wait_ms ? g_seal_wait_ms : 1;
    send_begin();
    rb_export_local_seals();
    rb_log("krovaneth: rb begin epoch=%u mismatch=%u load=%u target=%u slot=%d light=%u media_kf=%d heal=%d (snaps=%u "
           "%u..%u local_slot=%d)",
           e.epoch_id, m, load, qnet_rb_get_target_tick(g_rb), slot, unsigned(qnet_rb_get_corr_flags(g_rb) & 1u),
           int(g_media_kf_episode), int(g_post_fmv_heal_kf),
           rbe_snap_ring_count(g_snaps), rbe_snap_ring_oldest_tick(g_snaps), rbe_snap_ring_newest_tick(g_snaps),
           g_b.local_slot ? *g_b.local_slot : -1);
    if (qnet_rb_seal_complete(g_rb))
        rb_enter_awaiting_baseline();
    else
        rb_apply_stashed_baseline();
    return 1;
}
