// The rollback pump: the layer's periodic step, run from the session pump and after every finished
// tick. It drains the episode messages the session received (RB_SYNC, RB_SEAL_ROWS, RB_BASELINE,
// RB_POST) and runs the current phase's time-driven duties (retransmissions, handshakes, timeouts),
// in a fixed order. The tip-hold caps, which decide when a held tip may commit, are a pure
// decision over one pump's readings.
#include <cstdint>

#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"

// Decides when a held tip commits and steps the rollback episode once per pump. The decision is a
// ladder of time limits: psx_rb_tip_hold_decide picks the cap that fits who holds and how far the
// peer's tip is ahead, and hands the cases short of a cap to quiet_rule. Nothing is remembered
// here between calls, so the start of the quiet timer travels in with the readings and out with
// the answer. The pump applies every queued message before it looks at the phase, so the phase's
// duties work on the newest peer data.
enum : uint32_t {
    TIP_MIN_ELAPSED_MS = 250,
    TIP_THRASH_MS = 100,
    TIP_PEER_AHEAD_MS = 400,
    TIP_HELD_LOCAL_MS = 2000,
    TIP_HELD_REMOTE_MS = 500,
    TIP_ABSOLUTE_MS = 2000,
    TIP_FAR_AHEAD_TICKS = 8,
    TIP_RUNWAY_TICKS = 24,
};

static void commit(PsxRbTipHoldOut* out, const char* label, uint32_t value) {
    out->action = PSX_RB_TIP_COMMIT;
    out->label = label;
    out->value = value;
}

// A DEFER-PEER commit that comes late (2 s or more) names the cap that really ended the hold.
static void commit_defer_peer(PsxRbTipHoldOut* out, uint64_t elapsed, uint32_t z, bool far_ahead) {
    if (elapsed < TIP_ABSOLUTE_MS) return commit(out, "DEFER-PEER", TIP_PEER_AHEAD_MS);
    // A z of 2000 means no shorter cap applied, since the local-held and absolute limits are
    // equal. Otherwise z is 400 for a peer far ahead or 500 for a remote hold.
    if (z == TIP_HELD_LOCAL_MS) return commit(out, "ABSOLUTE", TIP_ABSOLUTE_MS);
    commit(out, far_ahead ? "PEER-AHEAD" : "REMOTE-HELD", z);
}

// Commits early once nothing has disturbed the hold for a short while. A quiet_t0_ms of 0 means
// the timer is not running.
static void quiet_rule(const PsxRbTipHoldIn* in, PsxRbTipHoldOut* out, bool held, bool ahead, bool pending) {
    if (in->hold_until && in->sim > in->hold_until && !held && !ahead) return commit(out, "UNTIL", 0);
    // The sum is taken in 64 bits so that a target near the top of the range cannot wrap. Any
    // disturbance restarts the quiet time from nothing.
    if (uint64_t(in->sim) < uint64_t(in->target) + in->slack || held || ahead || pending) {
        out->quiet_t0_ms = 0;
        return;
    }
    const uint32_t r = in->runway;
    if (r == 0) return;
    // The wait follows the runway in 60 Hz frames, kept between 100 and 150 ms: a runway of 8
    // gives 133 ms. A runway of 0 never commits as quiet.
    const uint32_t q = r < 6 ? 100 : r <= 9 ? r * 1000 / 60 : 150;
    if (!out->quiet_t0_ms) out->quiet_t0_ms = in->now_ms ? in->now_ms : 1;
    if (in->now_ms - out->quiet_t0_ms >= q) commit(out, "QUIET", q);
}

void psx_rb_tip_hold_decide(const PsxRbTipHoldIn* in, PsxRbTipHoldOut* out) {
    *out = PsxRbTipHoldOut{};
    out->action = PSX_RB_TIP_WAIT;
    out->quiet_t0_ms = in->quiet_t0_ms;
    const bool held = in->held_local || in->held_remote;
    const uint32_t t = in->target, r = in->remote_tip;
    const bool ahead = t < r;
    const bool far_ahead = ahead && uint64_t(r) >= uint64_t(t) + TIP_FAR_AHEAD_TICKS;
    bool pending = in->pending ? true : in->block_quiet != 0;
    if (!in->enter_ms) return quiet_rule(in, out, held, ahead, pending);
    // A clock reading before the entry time counts as no time elapsed instead of wrapping to a
    // huge value.
    const uint64_t e = in->now_ms >= in->enter_ms ? in->now_ms - in->enter_ms : 0;
    uint32_t z = in->held_local ? TIP_HELD_LOCAL_MS : in->held_remote ? TIP_HELD_REMOTE_MS : TIP_ABSOLUTE_MS;
    // This overrides even a local hold: with target 100 and remote tip 108 the limit drops from
    // 2000 to 400 ms.
    if (far_ahead) z = TIP_PEER_AHEAD_MS;
    if (!in->pending && !held && !in->block_quiet && !ahead && in->coalesce_n >= 2) {
        if (e >= TIP_THRASH_MS) return commit(out, "THRASH", TIP_THRASH_MS);
        return quiet_rule(in, out, held, ahead, false);
    }
    if (e < TIP_MIN_ELAPSED_MS) return quiet_rule(in, out, held, ahead, pending);
    auto safety_hold = [&] {
        out->action = PSX_RB_TIP_HOLD_SAFETY;
        out->wait_line = "SAFETY";
        out->quiet_t0_ms = 0;
    };
    // With target 100 this starts at remote tip 125. No hold delays the commit here; only a
    // pending re-replay does, and only until 400 ms.
    if (uint64_t(r) > uint64_t(t) + TIP_RUNWAY_TICKS) {  // the peer is beyond the runway
        if (e < TIP_PEER_AHEAD_MS) {
            if (in->rereplay_pending) {
                out->wait_line = "RACE";
                return quiet_rule(in, out, held, ahead, pending);
            }
            return commit(out, "RACE", TIP_RUNWAY_TICKS);
        }
        return commit_defer_peer(out, e, z, far_ahead);
    }
    if (ahead) {
        if (e < TIP_PEER_AHEAD_MS) {
            out->wait_line = "DEFER-PEER";
            // With the peer ahead the quiet rule cannot commit; the call only clears the timer.
            return quiet_rule(in, out, held, ahead, pending);
        }
        if (!held || e >= z) return commit_defer_peer(out, e, z, far_ahead);
        return safety_hold();
    }
    if (held) {
        if (e < z) return safety_hold();
        return in->held_local ? commit(out, "ABSOLUTE", TIP_ABSOLUTE_MS) : commit(out, "REMOTE-HELD", TIP_HELD_REMOTE_MS);
    }
    // Pending or blocked work stops the quiet rule but not this: from 250 ms on, an unheld tip
    // level with the peer commits.
    if (e >= TIP_ABSOLUTE_MS) return commit(out, "ABSOLUTE", TIP_ABSOLUTE_MS);
    commit(out, "SAFETY", TIP_MIN_ELAPSED_MS);
}

static void pump_once(void);

// An abort in the last call (the front end's, or this pump's own) may have left the machine on its
// load: that is settled before the front end plays on.
void psx_netplay_rb_pump(void) {
    rb_realign_left_on_load();
    pump_once();
    rb_realign_left_on_load();
}

static void pump_once(void) {
    QNetSession* s = rb_session();
    if (!g_bound || !s || !g_rb) return;
    const PsxRbSessionOps& ops = g_rb_session_ops;
    rb_fork_heal_settle();
    rb_media_kf_host_step();
    rb_platform_kf_stream_step();
    if (!rb_session() || !g_rb) return;
    rb_take_resolved_messages();
    if (g_b.hc) rbe_hc_heal_stale_gap(g_b.hc);
    rb_advance_agreed_watermark_from_hc();
    rb_resolved_heartbeat();
    PsxRbSyncMsg sync{};
    while (ops.take_rb_sync && ops.take_rb_sync(s, &sync)) rb_on_sync(&sync);
    PsxRbSealRowsMsg rows{};
    while (ops.take_rb_seal_rows && ops.take_rb_seal_rows(s, &rows)) rb_on_seal_rows(&rows);
    PsxRbBaselineMsg bl{};
    while (ops.take_rb_baseline && ops.take_rb_baseline(s, &bl)) {
        // With three or more seats a leader takes every follower's baseline. Two-seat play goes
        // through the second test, which then accepts any sender.
        const bool ours = rb_seats_many() && rb_seats_local_leads(bl.epoch);
        if (!ours && !rb_seat_leads(bl.from, bl.epoch)) continue;  // another follower's
        if (qnet_rb_is_active(g_rb) && bl.epoch == qnet_rb_get_epoch_id(g_rb)) {
            rb_accept_peer_baseline(&bl);
        } else if (!ours) {
            // The baseline may belong to an episode not begun here yet, so it is kept for the
            // BASELINE phase to apply.
            rb_repeat_abort_for(bl.epoch);
            rb_stash_baseline(&bl);
        }
    }
    PsxRbPostMsg post{};
    while (ops.take_rb_post && ops.take_rb_post(s, &post)) rb_receive_post(&post);
    rb_resend_follow_nack();

    switch (qnet_rb_get_phase(g_rb)) {
    case QNET_RB_PHASE_SEAL:
        rb_seal_phase_upkeep();
        break;
    case QNET_RB_PHASE_BASELINE:
        // The stashed baseline goes first, so that the replay check below already sees it.
        rb_apply_stashed_baseline();
        rb_maybe_send_baseline();
        rb_maybe_enter_replay();
        rb_seal_rows_wait_upkeep();
        break;
    case QNET_RB_PHASE_LIVE:
        rb_apply_stashed_begin();
        break;
    case QNET_RB_PHASE_REPLAY:
        if (qnet_rb_is_from_peer_notify(g_rb)) rb_replay_baseline_upkeep();
        psx_netplay_rb_poll_replay_stall();
        rb_seal_rows_wait_upkeep();
        break;
    case QNET_RB_PHASE_VERIFY:
        if (g_local_post_sent && !g_peer_post_ok && rb_maybe_abandon_tip_extend()) return;
        rb_verify_upkeep();
        break;
    case QNET_RB_PHASE_TIP_HOLD:
        if (rb_maybe_abandon_tip_extend()) return;
        rb_tip_hold_caps();
        break;
    default:
        break;
    }
}
