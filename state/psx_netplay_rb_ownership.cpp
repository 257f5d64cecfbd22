// The ownership chain and the commit after a matching POST. Once the peers agree on the target's
// state, how far both seats' confirmed inputs reach past it decides what follows: no further than
// the tip holds the tip (more mispredictions there extend the same episode); a little further
// commits and goes live; much further commits and lets the replay, not the live simulation, catch
// up: seat 0 opens the next episode from the pinned tip straight away (a chain of at most a few
// hops and ticks), seat 1 waits for its BEGIN. An exit to live suppresses new chains for a while.
// During a replay the ownership step moves the target towards the confirmed frontier as the
// inputs arrive, within the episode's 24-tick span.
#include <cstdint>
#include <cstdlib>

#include "base/env_switch.h"
#include "state/netplay_input_hist.h"
#include "state/np_sched.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"

// Settles what follows a verified episode and stretches a running replay, both steered by the
// confirmed input frontier. rb_ownership_on_post_match tries the special endings first, then the
// frontier distance, the suppression limits and the chain budget, and only then commits and opens
// another episode. The hop count and origin tip carry the budget from one hop to the next, so each
// way out of a chain has to clear them. chain_commit must finish before the next begin, because it
// resets the session that the begin reuses.
enum : uint32_t {
    COMMIT_SENDS = 3,
    STEP_SPAN = 23,
};

// A cap of 0 means no cap, and an origin tip of 0 means no chain is running. g_ownership_skip_snap
// is set only while the pinned baseline is exactly the committed tip.
RB_STATE uint32_t g_replay_catchup_cap, g_ownership_chain_hops, g_ownership_chain_origin_tip, g_ownership_skip_snap;
RB_STATE uint32_t g_ownership_chain, g_ownership_chain_frontier, g_chain_suppress_until_tip;
// Zero switches this limit off, as it does for the tip limit above.
RB_STATE uint64_t g_chain_suppress_until_ms;

void rb_ownership_shutdown_reset(void) {
    g_replay_catchup_cap = g_ownership_chain_hops = g_ownership_chain_origin_tip = g_ownership_skip_snap = 0;
    g_ownership_chain = g_ownership_chain_frontier = g_chain_suppress_until_tip = 0;
    g_chain_suppress_until_ms = 0;
}

// A decimal switch within lo..hi, read now; unset, empty or out of range gives the fallback.
static uint32_t chain_switch(EnvSwitchId id, uint32_t fallback, uint32_t lo, uint32_t hi) {
    const char* v = env_text(id);
    // strtoul accepts a minus sign and wraps the value, which could land back inside the range, so
    // a leading one is refused first.
    if (!v || !v[0] || v[0] == '-') return fallback;
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 10);
    // Trailing text makes the whole value invalid: "12ms" gives the fallback, not 12.
    if (*end != '\0' || n < lo || n > hi) return fallback;
    return uint32_t(n);
}

// The default follows the input delay from 8 upwards: delay 2 gives 6, 8 gives 7 and 10 gives 9. A
// missing delay pointer counts as 2.
static uint32_t min_ahead(void) {
    const uint32_t delay = g_b.input_delay ? *g_b.input_delay : 2;
    return chain_switch(EnvSwitchId::PSX_RB_CHAIN_MIN_AHEAD, delay >= 8 ? delay - 1 : 6, 1, 64);
}
// Zero means no hop limit, since the budget test skips it. Movies get the shorter defaults here
// and in max_ticks.
static uint32_t max_hops(void) {
    return chain_switch(EnvSwitchId::PSX_RB_CHAIN_MAX_HOPS, psx_netplay_rb_fmv_media_active() ? 1 : 2, 0, 64);
}
static uint32_t max_ticks(void) {
    return chain_switch(EnvSwitchId::PSX_RB_CHAIN_MAX_TICKS, psx_netplay_rb_fmv_media_active() ? 8 : 48, 1, 512);
}

// Every route to live play ends here, whatever state the session is in. suppress is false when a
// suppression is already running, so that one is not prolonged by its own exits.
static void exit_to_live(uint32_t tip, uint32_t fr, const char* reason, bool suppress) {
    rb_log("krovaneth: rb ownership Live tip=%u frontier=%u (%s) \xE2\x80\x94 no TipHold", tip, fr, reason);
    if (g_post_fmv_heal_kf && g_fork_heal_in_play) {
        // A fork healed in normal play goes live as a plain commit.
        g_post_fmv_heal_kf = 0;
        rb_fork_heal_live(tip);
    } else if (g_post_fmv_heal_kf) {
        // A healed tip goes live watched: a fork that comes back at it is the platform's own.
        g_post_fmv_heal_kf = 0;
        g_fmv_core_match_streak = 0;
        const uint32_t fork = g_last_begin_mismatch > 0 ? uint32_t(g_last_begin_mismatch) : g_post_fmv_heal_fork_tick;
        // If the nondeterminism state is already on and this tip lies beyond its keep tick, the
        // fork is accepted for good; otherwise the healed tip enters that state.
        if (g_post_fmv_platform_nondet && g_post_fmv_platform_keep_tick && g_post_fmv_platform_keep_tick < tip)
            rb_post_fmv_platform_accept(tip, fork, "heal Live past platform keep");
        else
            rb_post_fmv_platform_nondet_enter(tip, fork, tip, "post-FMV heal KF Live");
    }
    rb_drop_stashed_begin(qnet_rb_get_epoch_id(g_rb));
    g_replay_catchup_cap = g_ownership_chain_hops = g_ownership_chain_origin_tip = 0;
    // An active episode passes through tip-hold just to be finalized at once. With neither a hold
    // nor an active episode, the last branch does the commit bookkeeping itself.
    if (qnet_rb_is_tip_holding(g_rb)) {
        rb_finalize_tip_hold();
    } else if (qnet_rb_is_active(g_rb)) {
        rb_enter_tip_hold(tip);
        if (qnet_rb_is_tip_holding(g_rb)) rb_finalize_tip_hold();
    } else {
        ++g_episode_count;
        rb_set_agreed(tip, tip);
        if (g_b.hc) rbe_hc_prime_after(g_b.hc, tip);
        rb_advertise_agreed_resolved(tip);
        psx_netplay_timesync_on_episode_boundary();
    }
    if (!suppress) return;
    const uint32_t ticks = chain_switch(EnvSwitchId::PSX_RB_CHAIN_SUPPRESS_TICKS, 48, 0, 256);
    const uint32_t ms = chain_switch(EnvSwitchId::PSX_RB_CHAIN_SUPPRESS_MS, 800, 0, 5000);
    // From tip 1000 the defaults bar chains until tip 1048 and for 800 ms. Setting either switch
    // to 0 drops that limit alone.
    g_chain_suppress_until_tip = ticks ? tip + ticks : 0;
    g_chain_suppress_until_ms = ms ? rb_now_ms() + ms : 0;
    rb_log("krovaneth: rb ownership chain suppress until tip=%u +%ums (from tip=%u)", g_chain_suppress_until_tip, ms, tip);
}

// Commits the verified episode at tip and pins it, as one hop of a chain.
static void chain_commit(uint32_t tip) {
    // Epoch and load are read first because the session reset further down ends the episode they
    // describe.
    const uint32_t epoch = qnet_rb_get_epoch_id(g_rb);
    const uint32_t load = qnet_rb_get_load_tick(g_rb);
    ++g_episode_count;
    rb_set_agreed(tip, load < tip ? load : tip);
    if (g_b.hc) rbe_hc_prime_after(g_b.hc, tip);
    rb_advertise_agreed_resolved(tip);
    g_last_commit_epoch = int32_t(epoch);
    rb_drop_stashed_begin(epoch);
    QNetSession* s = rb_session();
    if (s && tip && g_rb_session_ops.send_rb_sync)
        for (uint32_t i = 0; i < COMMIT_SENDS; ++i) g_rb_session_ops.send_rb_sync(s, 3, epoch, 0, tip, 0, 0, 0);
    // A pin already held for this tip is reused. Otherwise the baseline is captured from the
    // running state, which must therefore still stand at tip.
    if (g_pin_valid && g_pin_tick == tip && g_pin_data) {
        if (g_auth_snap_through < tip) g_auth_snap_through = tip;
        rb_log("krovaneth: rb ownership chain keep verify pin tip=%u bytes=%llu", tip,
               static_cast<unsigned long long>(g_pin_size));
    } else if (!rb_pin_baseline_from_cpu(tip)) {
        rb_log("krovaneth: rb ownership chain tip=%u \xE2\x80\x94 CPU pin FAILED (skip-snap disabled)", tip);
    }
    qnet_rb_set_phase(g_rb, QNET_RB_PHASE_COMMIT);
    qnet_rb_session_reset(g_rb);
    // The next episode may open straight from here, so leftover hold, extension and fork counters
    // would otherwise be applied to it.
    g_tip_hold_until = g_tip_hold_block_quiet = g_tip_hold_coalesce_n = 0;
    g_tip_hold_quiet_t0_ms = g_tip_hold_enter_ms = 0;
    g_tip_hold_rereplay_pending = g_tip_hold_rereplay_from = g_tip_hold_rereplay_mismatch = 0;
    g_tip_extend_rereplay = g_tip_extend_prime_tick = g_tip_extend_from_tick = 0;
    g_needs_advance = 0;
    // Worked out after the pin attempt: if pinning failed or the pin is for another tick, the next
    // episode may not skip its snapshot.
    g_ownership_skip_snap = g_pin_valid && g_pin_tick == tip ? 1 : 0;
    g_episode_snap_applied = g_empty_span_verify_pending = g_episode_baseline_matched = 0;
    rb_clear_episode_wire_state();
    rb_clear_post_state();
    g_bl_mismatch_streak = g_fork_streak = g_fork_streak_tick = 0;
    g_bl_fork_cap = g_peer_nack_floor = 0;
    // Set by the first hop only: commits at 100, 112 and 130 keep origin 100, so the span is
    // measured over the whole chain.
    if (!g_ownership_chain_origin_tip) g_ownership_chain_origin_tip = tip;
    ++g_ownership_chain_hops;
}

void rb_ownership_on_post_match(uint32_t tip) {
    const uint32_t fr = psx_netplay_rb_confirmed_frontier(tip + 1);
    if (g_peer_ahead_light_episode) {
        rb_log("krovaneth: rb peer-ahead light tip=%u frontier=%u \xE2\x86\x92 Live (no ownership chain)", tip, fr);
        g_peer_ahead_light_episode = 0;
        exit_to_live(tip, fr, "peer-ahead light", true);
        return;
    }
    // Heals leave before any chain test because exit_to_live is where their flags are cleared;
    // chain_commit would carry them into the next episode.
    if (g_post_fmv_heal_kf && g_fork_heal_in_play) {
        rb_log("krovaneth: rb fork heal KF tip=%u frontier=%u \xE2\x86\x92 Live (no ownership chain)", tip, fr);
        exit_to_live(tip, fr, "fork heal KF", true);
        return;
    }
    if (g_post_fmv_heal_kf) {
        rb_log("krovaneth: rb post-FMV heal KF tip=%u frontier=%u \xE2\x86\x92 Live (no ownership chain)", tip, fr);
        exit_to_live(tip, fr, "post-FMV heal KF", true);
        return;
    }
    const uint32_t ma = min_ahead();
    // With tip 100 and a minimum of 6, frontiers 101 to 106 go live, 100 or less holds the tip,
    // and 107 may chain. The 64-bit sum cannot wrap near the top of the tick range.
    if (uint64_t(fr) <= uint64_t(tip) + ma) {
        if (fr > tip) {
            rb_log("krovaneth: rb ownership final tip=%u frontier=%u min_ahead=%u \xE2\x86\x92 Live (confirmed ahead)", tip,
                   fr, ma);
            exit_to_live(tip, fr, "final confirmed ahead", true);
            return;
        }
        rb_log("krovaneth: rb ownership final tip=%u frontier=%u min_ahead=%u \xE2\x86\x92 tip-hold", tip, fr, ma);
        // Holding ends the chain, so a later one starts with a full budget.
        g_replay_catchup_cap = g_ownership_chain_hops = g_ownership_chain_origin_tip = 0;
        rb_drop_stashed_begin(qnet_rb_get_epoch_id(g_rb));
        rb_enter_tip_hold(tip);
        return;
    }
    const uint32_t hops = max_hops(), ticks = max_ticks();
    const uint64_t now = rb_now_ms();
    if (g_chain_suppress_until_ms && now >= g_chain_suppress_until_ms) g_chain_suppress_until_ms = 0;
    const auto suppress_line = [&] {
        rb_log("krovaneth: rb ownership chain SUPPRESS tip=%u frontier=%u min_ahead=%u (until_tip=%u) \xE2\x86\x92 Live",
               tip, fr, ma, g_chain_suppress_until_tip);
    };
    // Both limits must have passed before a chain may open: reaching the tip limit clears only
    // that one, and an unexpired time limit still sends the episode live.
    if (g_chain_suppress_until_tip) {
        if (tip < g_chain_suppress_until_tip) {
            suppress_line();
            exit_to_live(tip, fr, "chain suppress", false);
            return;
        }
        g_chain_suppress_until_tip = 0;
    }
    if (g_chain_suppress_until_ms) {
        suppress_line();
        exit_to_live(tip, fr, "chain suppress", false);
        return;
    }
    const uint32_t origin = g_ownership_chain_origin_tip;
    const uint32_t span = origin && origin < tip ? tip - origin : 0;
    // With origin 100 and 48 ticks, tip 148 is refused. With two hops allowed, the third commit is
    // the one stopped.
    if ((hops && g_ownership_chain_hops >= hops) || (origin && span >= ticks)) {
        rb_log("krovaneth: rb ownership chain BUDGET tip=%u frontier=%u hops=%u span=%u (max_hops=%u max_ticks=%u) "
               "\xE2\x86\x92 Live",
               tip, fr, g_ownership_chain_hops, span, hops, ticks);
        exit_to_live(tip, fr, "chain budget", true);
        return;
    }
    if (!g_rb) return;
    // Read before chain_commit resets the session and clears the episode's wire state.
    const int32_t edge = rb_edge_seat();
    chain_commit(tip);
    // Slot 0 opens the next episode, and so does a negative slot; only positive slots wait.
    if (rb_local_slot() != 0 && rb_local_slot() >= 0) {
        rb_log("krovaneth: rb ownership chain tip=%u frontier=%u \xE2\x80\x94 wait FOLLOW (slot %d; skip-snap pin=%d hop=%u)",
               tip, fr, rb_local_slot(), int(g_ownership_skip_snap), g_ownership_chain_hops);
        // The opener's BEGIN may have arrived before this commit and been stashed, so it is tried
        // at once.
        rb_apply_stashed_begin();
        return;
    }
    g_ownership_chain_frontier = fr;
    // Raised only around the begin call and lowered again whether or not it succeeds, because
    // rb_begin_fmv_gates lets a begin through the lockstep while it is set.
    g_ownership_chain = 1;
    // The frontier is at least two past the tip by now, as the minimum is never below 1, so this
    // gives tip + 1.
    const uint32_t mismatch = fr < tip + 1 ? fr : tip + 1;
    rb_log("krovaneth: rb ownership chain tip=%u frontier=%u mismatch=%u (Replay owns catch-up \xE2\x80\x94 no TipHold; "
           "skip-snap pin=%d hop=%u)",
           tip, fr, mismatch, int(g_ownership_skip_snap), g_ownership_chain_hops);
    if (!psx_netplay_rb_begin_rewind(mismatch, edge)) {
        rb_log("krovaneth: rb ownership chain FAILED tip=%u frontier=%u \xE2\x80\x94 tip-hold", tip, fr);
        g_ownership_skip_snap = g_replay_catchup_cap = g_ownership_chain_hops = g_ownership_chain_origin_tip = 0;
    }
    g_ownership_chain = g_ownership_chain_frontier = 0;
}

void psx_netplay_rb_ownership_step(void) {
    QNetSession* s = rb_session();
    if (!s || !qnet_rb_is_active(g_rb) || qnet_rb_get_phase(g_rb) != QNET_RB_PHASE_REPLAY) return;
    const uint32_t sim = rb_sim_tick(), target = qnet_rb_get_target_tick(g_rb);
    const uint32_t fr = psx_netplay_rb_confirmed_frontier(sim + 1);
    // Nothing to gain once the simulation or the target has reached the frontier.
    if ((sim > target ? sim : target) >= fr) return;
    // The base tick counts as one of the 24: base 100 allows at most 123. A frontier of 118 lowers
    // that to 118, and a catch-up cap can lower it further.
    uint32_t want = qnet_rb_get_seal_base_tick(g_rb) + STEP_SPAN;
    if (fr < want) want = fr;
    if (g_replay_catchup_cap && g_replay_catchup_cap < want) want = g_replay_catchup_cap;
    // The target only moves forward; a smaller limit never pulls it back.
    if (target >= want) return;
    const int32_t local = rb_local_slot();
    const int32_t edge = rb_edge_seat();
    // The edge seat's real inputs go into the history before the target is extended over them. A
    // negative edge names no seat, so this is skipped.
    if (edge >= 0) {
        const bool edge_local = edge == local;
        bool (*peek)(QNetSession*, int32_t, uint32_t, PsxNetPad*, uint32_t*) =
            edge_local ? g_rb_session_ops.peek_input : g_rb_session_ops.peek_remote_input;
        for (uint32_t t = target + 1; peek && g_b.hist && t <= want; ++t) {
            PsxNetPad pad{};
            uint32_t size = 0;
            // A tick without a usable pad is passed over, not treated as the end, so later ticks
            // in the range are still promoted.
            if (!peek(s, edge, np_sched_wire_for_sim(t), &pad, &size) || !pad.valid || size <= 7) continue;
            RbeInputFrame f{};
            netplay_ih_pad_to_frame(&pad, t, 0, &f);
            rbe_ih_promote(g_b.hist, edge, &f);
        }
    }
    if (rb_players() >= 2) rb_prefresh_seal_range(local, target + 1, want);
    // A refusal leaves the target alone; the replay ends where it was and
    // rb_ownership_on_post_match deals with the remaining distance.
    if (qnet_rb_can_extend_target(g_rb, want)) {
        rb_log("krovaneth: rb ownership extend sim=%u target %u\xE2\x86\x92%u frontier=%u", sim, target, want, fr);
        rb_tip_extend(want, edge);
    } else {
        rb_log("krovaneth: rb ownership extend blocked sim=%u target=%u want=%u frontier=%u (chunk Verify will chain)", sim,
               target, want, fr);
    }
}
