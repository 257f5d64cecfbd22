// Follower episodes, stashes and NACKs. The peer that receives an RB_SYNC BEGIN follows the
// episode when it holds the leader's load snapshot (or may go without it) and the load is not past
// its frontier (what it agreed on or resolved): it opens the same episode, seals and sends its own
// rows, and runs the baseline, replay and verify like the leader. When it cannot, it answers with
// a NACK that reports that frontier, resent until 24 copies went out; the leader then raises its
// NACK floor and reopens a light episode from that frontier (peer ahead), or demotes its watermark
// and realigns onto a snapshot the seats share (peer behind). When both peers open an episode at
// once the lower seat (the low bits of the epoch word) wins and the other yields; with three seats
// and more a follower takes the episode's messages from its leader alone
// (psx_netplay_rb_seats.cpp). Messages for an episode that does not exist yet are stashed and
// applied when it does.
//
// Datagrams overtake each other on the internet, so a BEGIN can arrive after the episode it opens
// is over: after its ABORT, after its commit, or as a late retransmission. Such a BEGIN is stale
// and is dropped before anything else looks at it (a tip hold would commit for it, a tie-break
// would abort the episode running now for it, and following it would wait for a leader that left).
// An episode is over when either seat aborted it (the last few aborted epochs are kept) or when its
// epoch counter is not above the last committed one: both seats took part in a committed episode,
// so every episode either opens later carries a higher counter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "state/np_sched.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"

enum : uint32_t {
    SEAL_STASH_CAP = 8,
    SEAL_STASH_ROWS = 24,
    NACK_SENDS = 24,
    REFUSAL_REPORT_EVERY = 32,
    PEER_AHEAD_LIGHT_DEPTH = 4,
    KEEP_LIVE_DEEP_TICKS = 8,
    NACK_COOLDOWN_TICKS = 24,
    FLAG_EXTENSION = 2,
    FLAG_MEDIA_KF = 4,
    DEAD_EPOCHS = 8,
    BEGIN_WAIT_MS = 5000,  // past the leader's seal timeout: a BEGIN no copy refreshed is over
};

struct SealStash {
    uint32_t valid, epoch, base, target, slot, first_row;
    RbeInputFrame rows[SEAL_STASH_ROWS];
    uint16_t count;
};

RB_STATE int32_t g_last_commit_epoch = -1;
RB_STATE uint32_t g_peer_ahead_force_load, g_peer_ahead_light_episode, g_past_frontier_sticky;
RB_STATE uint32_t g_follow_nack_pending;
RB_STATE static uint32_t g_follow_nack_epoch, g_follow_nack_mismatch, g_follow_nack_load, g_follow_nack_target;
RB_STATE static int32_t g_follow_nack_slot;
RB_STATE static uint32_t g_follow_nack_sends;
RB_STATE static uint32_t g_stash_begin_valid, g_stash_begin_epoch, g_stash_begin_mismatch, g_stash_begin_load;
RB_STATE static uint32_t g_stash_begin_target, g_stash_begin_logged;
RB_STATE static int32_t g_stash_begin_slot;
RB_STATE static uint8_t g_stash_begin_flags;
RB_STATE static SealStash g_stash_seal_rows[SEAL_STASH_CAP];
RB_STATE static uint32_t g_stash_seal_rows_logged;
RB_STATE static int64_t s_refused_epoch = -1, s_refused_load = -1;
RB_STATE static uint32_t s_refused_repeats;
RB_STATE static int64_t s_win_ours = -1, s_win_peer = -1;
RB_STATE static uint32_t s_win_repeats;
RB_STATE static uint32_t s_dead_epochs[DEAD_EPOCHS];  // episodes the peer aborted, plus one (0: free)
RB_STATE static uint32_t s_dead_head;
RB_STATE static int64_t s_stale_logged = -1;
RB_STATE static int64_t s_wait_logged = -1;
RB_STATE static uint64_t s_stash_begin_ms;  // when a copy of the stashed BEGIN last arrived
// With three seats and more: the load a post-snap yield left in the machine (plus one; 0: none),
// for the follow to run on from when it opens no episode of its own.
RB_STATE static uint32_t s_yielded_load_plus_one;

void rb_follow_shutdown_reset(void) {
    g_last_commit_epoch = -1;
    g_peer_ahead_force_load = g_peer_ahead_light_episode = g_past_frontier_sticky = 0;
    g_follow_nack_pending = g_follow_nack_sends = 0;
    g_stash_begin_valid = g_stash_begin_logged = 0;
    for (SealStash& e : g_stash_seal_rows) e.valid = 0;
    g_stash_seal_rows_logged = 0;
    s_refused_epoch = s_refused_load = -1;
    s_refused_repeats = 0;
    s_win_ours = s_win_peer = -1;
    s_win_repeats = 0;
    s_yielded_load_plus_one = 0;
    for (uint32_t& e : s_dead_epochs) e = 0;
    s_dead_head = 0;
    s_stale_logged = -1;
    s_wait_logged = -1;
}

static void restore_pinned_load(uint32_t load) {
    if (rb_pin_copy_into_ring(load))
        rb_log("krovaneth: rb follow load=%u from the pin (the ring had dropped it)", load);
}

int32_t rb_edge_seat(void) {
    const int32_t local = rb_local_slot();
    if (rb_players() < 2) return local;
    return local == 0 ? 1 : 0;
}

int psx_netplay_rb_peer_episode_announced(void) { return g_stash_begin_valid ? 1 : 0; }

int rb_waiting_begin_load(uint32_t* load) {
    if (!g_stash_begin_valid) return 0;
    *load = g_stash_begin_load;
    return 1;
}

// A refusal's NACK asks the peer to realign and open its episode again: until its sends are over,
// the correction of whatever made the digests differ is still on its way.
int psx_netplay_rb_peer_correction_pending(void) { return g_stash_begin_valid || g_follow_nack_pending ? 1 : 0; }

void rb_drop_stashed_begin(uint32_t epoch) {
    if (g_stash_begin_valid && g_stash_begin_epoch == epoch) g_stash_begin_valid = 0;
}

void rb_note_peer_aborted_epoch(uint32_t epoch) {
    for (uint32_t e : s_dead_epochs)
        if (e == epoch + 1) return;
    s_dead_epochs[s_dead_head] = epoch + 1;
    s_dead_head = (s_dead_head + 1) % DEAD_EPOCHS;
    rb_drop_stashed_begin(epoch);
}

static bool epoch_aborted(uint32_t epoch) {
    if (int64_t(epoch) == int64_t(g_aborted_epoch)) return true;
    for (uint32_t e : s_dead_epochs)
        if (e == epoch + 1) return true;
    return false;
}

// The BEGIN of an episode that is over (see the top of the file).
static bool begin_is_stale(uint32_t epoch) {
    if (epoch_aborted(epoch)) return true;
    return g_last_commit_epoch >= 0 && (epoch >> 3) <= (uint32_t(g_last_commit_epoch) >> 3);
}

// ---- NACKs ----

// The newest snapshot at or below tick that the ring keeps: an interval tick (a dense one leaves
// the ring within a few ticks), else the newest held one; 0 when none.
static uint32_t newest_kept_snap_at_or_below(uint32_t tick) {
    const uint32_t iv = rb_snap_interval();
    const uint32_t newest = rb_newest_snap_at_or_below(tick);
    for (uint32_t t = newest; t; t = rb_newest_snap_at_or_below(t - 1))
        if (iv <= 1 || t % iv == 0) return t;
    return newest;
}

// The newest tick this seat follows a load at: its agreed tick (else the tick its digests confirm),
// raised to what its episodes and the other seats resolved through while that stands in the ring.
// The follow refuses a load past it and the NACK reports it, from this one source: a NACK that
// named less than the follow goes by would send the leader back below what this seat follows, and
// every seat the leader realigns with along with it. False when no such tick is known (no load is
// refused for its frontier then).
static bool follow_frontier(uint32_t* out) {
    const uint32_t h = g_b.hc ? rbe_hc_resolved_through(g_b.hc) : 0;
    const bool h_ok = h && rbe_hc_confirm_through(g_b.hc, h);
    if (!g_agreed_valid && !h_ok) return false;
    uint32_t frontier = g_agreed_valid ? g_agreed_through : h;
    if (!g_snaps || frontier >= rbe_snap_ring_oldest_tick(g_snaps)) {
        const uint32_t r = qnet_rb_resolved_through(g_rb);
        if (r > frontier) frontier = r;
    }
    *out = frontier;
    return true;
}

// The leader loads or realigns onto the frontier a NACK reports (a light reopen, the agreed tick
// raised): with a ring it is a tick whose snapshot this seat holds and keeps at or below the follow
// frontier (the agreed tick's is kept), never a tick between two snapshots.
static uint32_t nack_frontier(void) {
    uint32_t frontier = 0;
    if (!follow_frontier(&frontier) || !g_snaps) return frontier;
    const uint32_t kept = newest_kept_snap_at_or_below(frontier);
    if (g_agreed_valid && kept < g_agreed_through && g_agreed_through <= frontier &&
        rbe_snap_ring_has(g_snaps, g_agreed_through))
        return g_agreed_through;
    return kept;
}

static void send_follow_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, int32_t slot, bool log) {
    QNetSession* s = rb_session();
    const uint32_t frontier = nack_frontier();
    if (s && g_rb_session_ops.send_rb_sync)
        g_rb_session_ops.send_rb_sync(s, 0, epoch, mismatch, load, frontier, slot < 0 ? 0 : slot, 0);
    if (log) rb_log("krovaneth: rb follow NACK epoch=%u load=%u frontier=%u", epoch, load, frontier);
}

static void start_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot, bool log) {
    g_follow_nack_pending = 1;
    g_follow_nack_epoch = epoch;
    g_follow_nack_mismatch = mismatch;
    g_follow_nack_load = load;
    g_follow_nack_target = target;
    g_follow_nack_slot = slot;
    send_follow_nack(epoch, mismatch, load, slot, log);
    g_follow_nack_sends = 1;
}

void rb_resend_follow_nack(void) {
    if (!g_follow_nack_pending) return;
    send_follow_nack(g_follow_nack_epoch, g_follow_nack_mismatch, g_follow_nack_load, g_follow_nack_slot, false);
    if (++g_follow_nack_sends >= NACK_SENDS) g_follow_nack_pending = 0;
}

// A refusal, rate-limited per (epoch, load): repeats are counted and summarised every 32.
static void follow_refuse_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot,
                               const char* reason) {
    const bool repeat = int64_t(epoch) == s_refused_epoch && int64_t(load) == s_refused_load;
    bool log_nack = false;
    if (repeat) {
        if (++s_refused_repeats % REFUSAL_REPORT_EVERY == 0)
            rb_log("krovaneth: rb follow REFUSED (+%u similar epoch=%u load=%u)%s%s", s_refused_repeats, epoch, load,
                   reason[0] ? " \xE2\x80\x94 " : "", reason);
    } else {
        if (s_refused_repeats && s_refused_epoch >= 0)
            rb_log("krovaneth: rb follow REFUSED (+%u similar epoch=%u load=%u)", s_refused_repeats,
                   uint32_t(s_refused_epoch), uint32_t(s_refused_load));
        s_refused_epoch = epoch;
        s_refused_load = load;
        s_refused_repeats = 0;
        if (reason[0]) rb_log("krovaneth: rb follow REFUSED epoch=%u load=%u \xE2\x80\x94 %s", epoch, load, reason);
        log_nack = true;
    }
    if (g_follow_nack_pending && g_follow_nack_epoch == epoch && g_follow_nack_load == load) return;
    start_nack(epoch, mismatch, load, target, slot, log_nack);
}

// ---- seal rows ----

static void stash_seal_rows(const PsxRbSealRowsMsg* m) {
    SealStash* slot = &g_stash_seal_rows[SEAL_STASH_CAP - 1];
    for (uint32_t i = 0; i + 1 < SEAL_STASH_CAP; ++i)
        if (!g_stash_seal_rows[i].valid) {
            slot = &g_stash_seal_rows[i];
            break;
        }
    const uint32_t n = m->count < SEAL_STASH_ROWS ? m->count : uint32_t(SEAL_STASH_ROWS);
    slot->valid = 1;
    slot->epoch = m->epoch;
    slot->base = m->base;
    slot->target = m->target;
    slot->slot = uint32_t(m->seat);
    slot->first_row = m->first_row;
    for (uint32_t i = 0; i < n; ++i) slot->rows[i] = m->rows[i];
    slot->count = uint16_t(n);
    if (!g_stash_seal_rows_logged) {
        g_stash_seal_rows_logged = 1;
        rb_log("krovaneth: rb seal_rows stashed epoch=%u slot=%u row_begin=%u n=%u (episode not active yet)", m->epoch,
               uint32_t(m->seat), m->first_row, n);
    }
}

void rb_on_seal_rows(const PsxRbSealRowsMsg* m) {
    if (!qnet_rb_is_active(g_rb) || m->epoch != qnet_rb_get_epoch_id(g_rb)) {
        rb_repeat_abort_for(m->epoch);
        stash_seal_rows(m);
        return;
    }
    // Around a hub another guest's rows may bring the leader's extension of a tip hold before the
    // leader's BEGIN does. Taken as the rows' own raise, the hold's tip would move past live ticks
    // run on a guess with no re-replay owed, and its commit would set this seat's agreed tick past
    // the others': the raise goes the way the BEGIN's would.
    if (rb_seats_many() && qnet_rb_is_tip_holding(g_rb) && m->target > qnet_rb_get_target_tick(g_rb)) {
        rb_follow_tip_extend(m->epoch, 0, m->target, -1, 0);
        if (!qnet_rb_is_active(g_rb) || m->epoch != qnet_rb_get_epoch_id(g_rb)) return;
    }
    const uint32_t n = m->count < 24 ? m->count : 24;
    qnet_rb_apply_peer_seal_rows(g_rb, m->epoch, m->base, m->target, m->seat, m->first_row, m->rows, n);
    if (qnet_rb_get_phase(g_rb) == QNET_RB_PHASE_SEAL && qnet_rb_seal_complete(g_rb))
        rb_enter_awaiting_baseline();
}

static void unstash_seal_rows(void) {
    const uint32_t epoch = qnet_rb_get_epoch_id(g_rb);
    for (SealStash& e : g_stash_seal_rows) {
        if (!e.valid) continue;
        e.valid = 0;
        if (e.epoch != epoch) continue;
        qnet_rb_apply_peer_seal_rows(g_rb, e.epoch, e.base, e.target, int32_t(e.slot), e.first_row, e.rows, e.count);
        rb_log("krovaneth: rb seal_rows unstash epoch=%u slot=%u row_begin=%u n=%u", e.epoch, e.slot, e.first_row,
               uint32_t(e.count));
    }
}

// ---- following a BEGIN ----

// Keeps a BEGIN to follow once the layer can (applied from the live pump).
static void stash_begin(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot,
                        uint32_t flags) {
    g_stash_begin_valid = 1;
    g_stash_begin_epoch = epoch;
    g_stash_begin_mismatch = mismatch;
    g_stash_begin_load = load;
    g_stash_begin_target = target;
    g_stash_begin_slot = slot;
    g_stash_begin_flags = uint8_t(flags);
    s_stash_begin_ms = rb_now_ms();
}

// A load below the agreed tick is one the leader went back to: between two seats it is followed
// from a snapshot here whose digests both seats matched (the leader may hold none of the agreed
// tick, and would otherwise be refused every load it has); around a hub by the seats' rule; any
// other is refused.
static bool refused_behind_agreed(uint32_t mismatch, uint32_t load) {
    if (!g_agreed_valid || load >= g_agreed_through) return false;
    if (rb_seats_many()) return !rb_seats_follow_behind_agreed(mismatch, load);
    const bool shared = rb_players() == 2 && g_snaps && rbe_snap_ring_has(g_snaps, load) && g_b.hc &&
                        rbe_hc_confirm_through(g_b.hc, load) && rb_tick_within_input_reach(load);
    return !shared;
}

// Around a hub: whether this seat would refuse the winner of a dual initiation for its load (behind
// the agreed tick, or no snapshot of it here), and why. Media episodes go their own way.
static bool winner_refused_here(uint32_t mismatch, uint32_t load, uint32_t flags, char* why, size_t size) {
    if (!rb_seats_many() || (flags & FLAG_MEDIA_KF) || rb_want_heal_kf(mismatch, load)) return false;
    if (refused_behind_agreed(mismatch, load)) {
        std::snprintf(why, size, "behind agreed tip=%u (zombie load)", g_agreed_through);
        return true;
    }
    const bool pinned = g_pin_valid && g_pin_tick == load;
    if (g_snaps && !rbe_snap_ring_has(g_snaps, load) && !pinned &&
        !(g_ownership_skip_snap && g_agreed_valid && load == g_agreed_through)) {
        std::snprintf(why, size, "snap missing (ring count=%u newest=%u)", rbe_snap_ring_count(g_snaps),
                      rbe_snap_ring_newest_tick(g_snaps));
        return true;
    }
    return false;
}

static void follow_begin(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot,
                         uint32_t flags) {
    if (!g_rb) return;
    // 1. The running episode's own BEGIN: a retransmission, or the follower side of an extension.
    if (qnet_rb_is_active(g_rb) && qnet_rb_get_epoch_id(g_rb) == epoch && qnet_rb_get_load_tick(g_rb) == load) {
        const uint32_t current = qnet_rb_get_target_tick(g_rb);
        if (target > current || ((flags & FLAG_EXTENSION) && target == current))
            rb_follow_tip_extend(epoch, mismatch, target, slot, flags);
        return;
    }
    // A finished episode's BEGIN: the last committed one is refused, so that a leader still in it
    // learns this seat left it; any other is dropped.
    if (begin_is_stale(epoch)) {
        if (!qnet_rb_is_active(g_rb) && int64_t(epoch) == int64_t(g_last_commit_epoch)) {
            follow_refuse_nack(epoch, mismatch, load, target, slot, "already committed (zombie epoch)");
            return;
        }
        rb_drop_stashed_begin(epoch);
        if (s_stale_logged != int64_t(epoch)) {
            s_stale_logged = epoch;
            rb_log("krovaneth: rb BEGIN dropped epoch=%u load=%u (episode over: aborted or older than committed "
                   "epoch=%d)",
                   epoch, load, g_last_commit_epoch);
        }
        return;
    }
    // 2. A tip hold yields to a new episode.
    if (qnet_rb_is_tip_holding(g_rb) && qnet_rb_get_epoch_id(g_rb) != epoch) {
        rb_log("krovaneth: rb tip-hold yield FOLLOW new epoch=%u (was epoch=%u) \xE2\x80\x94 tip-hold commit", epoch,
               qnet_rb_get_epoch_id(g_rb));
        rb_finalize_tip_hold();
    }
    // 3. Dual initiation: the lower seat wins. With three seats and more a follower decides by the
    // same rule between the leader it follows and the new one, so every seat ends on the episode
    // that survives.
    if (qnet_rb_is_active(g_rb) && (!qnet_rb_is_from_peer_notify(g_rb) || rb_seats_many()) &&
        qnet_rb_get_epoch_id(g_rb) != epoch) {
        const uint32_t ours = qnet_rb_get_epoch_id(g_rb);
        const uint32_t peer_seat = epoch & 7u, our_seat = ours & 7u;
        const int32_t phase = qnet_rb_get_phase(g_rb);
        char refusal[64];
        if ((phase == QNET_RB_PHASE_SEAL || phase == QNET_RB_PHASE_BASELINE) && peer_seat < our_seat &&
            winner_refused_here(mismatch, load, flags, refusal, sizeof refusal)) {
            // Yielding to an episode this seat then refuses ends both: the winner's leader aborts
            // on the refusal, and ours is gone. Ours goes on; the refusal tells the winner's leader.
            rb_log("krovaneth: rb tie-break KEEP our epoch=%u over peer epoch=%u (slot %u would win; its load=%u "
                   "refused here)",
                   ours, epoch, peer_seat, load);
            follow_refuse_nack(epoch, mismatch, load, target, slot, refusal);
            return;
        }
        if ((phase == QNET_RB_PHASE_SEAL || phase == QNET_RB_PHASE_BASELINE) && peer_seat < our_seat) {
            const bool applied = g_episode_snap_applied != 0;
            const uint32_t our_load = qnet_rb_get_load_tick(g_rb);
            rb_log("krovaneth: rb tie-break YIELD our epoch=%u to peer epoch=%u (slot %u beats %u%s)", ours, epoch,
                   peer_seat, our_seat, applied ? "; post-snap" : "");
            g_abort_wire_class = 0;
            g_abort_wire_realign_tick = 0;
            rb_abort_episode("tie-break yield (dual initiation)");
            rb_clear_cooldown("tie-break yield");
            // The machine holds our load's state now. Following the winner loads its snapshot; a
            // winner refused below (its load behind the agreed tip, by the same rule) loads nothing, and the machine
            // must run on from our load, or it would play the live ticks on top of an older state.
            // Around a hub the follow below decides it (begin_follower), once it is known whether
            // the winner's episode opened.
            if (applied && rb_players() == 2 && refused_behind_agreed(mismatch, load) && !g_live_realign_pending)
                rb_schedule_live_realign(our_load, "tie-break yield to a refused episode");
            if (applied && rb_seats_many()) s_yielded_load_plus_one = our_load + 1;
        } else if (our_seat < peer_seat) {
            if (s_win_ours == int64_t(ours) && s_win_peer == int64_t(epoch)) {
                ++s_win_repeats;
                return;
            }
            if (s_win_repeats) rb_log("krovaneth: rb tie-break WIN (suppressed %u repeats)", s_win_repeats);
            s_win_repeats = 0;
            s_win_ours = ours;
            s_win_peer = epoch;
            rb_log("krovaneth: rb tie-break WIN our epoch=%u over peer epoch=%u (slot %u beats %u) \xE2\x80\x94 drop",
                   ours, epoch, our_seat, peer_seat);
            return;
        }
    }
    // 4. Stash, or refuse a load behind the agreed tick.
    const bool active = qnet_rb_is_active(g_rb);
    if (!active && refused_behind_agreed(mismatch, load)) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "behind agreed tip=%u (zombie load)", g_agreed_through);
        follow_refuse_nack(epoch, mismatch, load, target, slot, reason);
        return;
    }
    if (active) {
        if (epoch == qnet_rb_get_epoch_id(g_rb)) return;
        const bool first = !g_stash_begin_logged;
        stash_begin(epoch, mismatch, load, target, slot, flags);
        if (first) {
            g_stash_begin_logged = 1;
            rb_log("krovaneth: rb BEGIN stashed epoch=%u load=%u target=%u (local episode still active \xE2\x80\x94 "
                   "apply when idle)",
                   epoch, load, target);
        }
        return;
    }
    // 5. Movies: a media-keyframe episode needs media keyframes; no plain episode inside the lockstep.
    const bool media_kf = rb_media_kf_enabled();
    if ((flags & FLAG_MEDIA_KF) || rb_want_heal_kf(mismatch, load) || psx_netplay_rb_lockstep_no_invent()) {
        const bool lockstep = psx_netplay_rb_lockstep_no_invent() != 0;
        const char* hold = psx_netplay_rb_fmv_desync_hold() ? " [DESYNC hold]" : "";
        if ((flags & FLAG_MEDIA_KF) && !media_kf) {
            if (lockstep)
                rb_log("krovaneth: rb follow REFUSED epoch=%u load=%u \xE2\x80\x94 FMV lockstep%s", epoch, load, hold);
            else
                rb_log("krovaneth: rb follow REFUSED epoch=%u \xE2\x80\x94 MEDIA-KF disabled but peer requested media "
                       "episode",
                       epoch);
            start_nack(epoch, mismatch, load, target, slot, true);
            return;
        }
        if (!(flags & FLAG_MEDIA_KF) && !rb_want_heal_kf(mismatch, load) && lockstep) {
            rb_log("krovaneth: rb follow REFUSED epoch=%u load=%u \xE2\x80\x94 FMV lockstep%s", epoch, load, hold);
            start_nack(epoch, mismatch, load, target, slot, true);
            return;
        }
        if (!(flags & FLAG_MEDIA_KF) && !media_kf && rb_fmv_tick_unsafe_for_episode(mismatch)) {
            rb_log("krovaneth: rb follow REFUSED epoch=%u load=%u mismatch=%u \xE2\x80\x94 FMV media-range", epoch, load,
                   mismatch);
            start_nack(epoch, mismatch, load, target, slot, true);
            return;
        }
    }
    // 6. The load snapshot, or a reason to go without it. A committed tip the ring has dropped is
    // still held by the pin: it goes back into the ring (refused, the leader's NACK floor would
    // forbid that load, which may be the only one both peers trust).
    restore_pinned_load(load);
    if (!g_snaps || !rbe_snap_ring_has(g_snaps, load)) {
        if ((g_ownership_skip_snap && g_agreed_valid && load == g_agreed_through) ||
            (media_kf && ((flags & FLAG_MEDIA_KF) || rb_want_heal_kf(mismatch, load)))) {
            rb_log("krovaneth: rb follow skip-snap load=%u (ownership chain tip)", load);
        } else {
            rb_log("krovaneth: rb follow REFUSED epoch=%u load=%u \xE2\x80\x94 snap missing (ring count=%u newest=%u)",
                   epoch, load, rbe_snap_ring_count(g_snaps), rbe_snap_ring_newest_tick(g_snaps));
            if (!(g_follow_nack_pending && g_follow_nack_epoch == epoch && g_follow_nack_load == load))
                start_nack(epoch, mismatch, load, target, slot, true);
            return;
        }
    }
    // 7. Not past the frontier this peer has confirmed.
    if (g_b.hc) rbe_hc_heal_stale_gap(g_b.hc);
    rb_heal_agreed_watermark_if_aged_out();
    rb_advance_agreed_watermark_from_hc();
    uint32_t frontier = 0;
    if (follow_frontier(&frontier)) {
        if (frontier < load && media_kf &&
            ((flags & FLAG_MEDIA_KF) || rb_fmv_tick_unsafe_for_episode(load) || rb_fmv_tick_unsafe_for_episode(mismatch))) {
            rb_log("krovaneth: rb follow MEDIA-KF allow load=%u past frontier=%u (keyframe reconciles)", load, frontier);
        } else if (frontier < load) {
            char reason[64];
            std::snprintf(reason, sizeof reason, "past frontier=%u (unconfirmed tip)", frontier);
            follow_refuse_nack(epoch, mismatch, load, target, slot, reason);
            return;
        }
    }
    // 8. The local pad sampled through the target: a row this seat has not sampled would be sealed
    // as an invented one. Live play goes on and samples it; the BEGIN is followed then.
    const uint32_t horizon = rb_local_sampled_through(load + 1, target);
    if (horizon < target) {
        if (s_wait_logged != int64_t(epoch)) {
            s_wait_logged = epoch;
            rb_log("krovaneth: rb follow WAIT epoch=%u load=%u target=%u \xE2\x80\x94 local input sampled through %u",
                   epoch, load, target, horizon);
        }
        stash_begin(epoch, mismatch, load, target, slot, flags);
        return;
    }
    // 9. Open the same episode.
    QNetRbEpisode e{};
    e.epoch_id = epoch;
    e.mismatch_tick = mismatch;
    e.load_tick = load;
    e.target_tick = target;
    e.corrected_slot = slot;
    e.leader = 0;
    e.from_peer = 1;
    e.corr_flags = uint8_t(flags & QNET_RB_CORR_LIGHT_TIP);
    if ((epoch >> 3) > g_epoch) g_epoch = epoch >> 3;
    // Per-episode reset, seal and send the local rows.
    rb_open_episode_locals(&e);
    // A heal keyframe episode is a short apply-only one past its fork, while a heal is eligible
    // (or in normal play, the host's fork heal).
    g_media_kf_episode = media_kf && ((flags & FLAG_MEDIA_KF) || rb_want_heal_kf(mismatch, load)) ? 1 : 0;
    g_media_kf_ready = g_media_kf_host_armed = g_media_kf_sending = 0;
    if (media_kf && (flags & FLAG_MEDIA_KF) && rb_follow_heal_kf(mismatch, load, target)) {
        g_post_fmv_heal_kf = 1;
        g_post_fmv_heal_fork_tick = mismatch;
    } else {
        g_post_fmv_heal_kf = 0;
    }
    if (g_stash_begin_valid && g_stash_begin_epoch == epoch) g_stash_begin_valid = 0;
    g_stash_begin_logged = 0;
    qnet_rb_seal_inputs(g_rb, load, target);
    rb_seats_correction_taken(load);
    g_seal_wait_ms = rb_now_ms();
    rb_export_local_seals();
    rb_log("krovaneth: rb follow epoch=%u mismatch=%u load=%u target=%u media_kf=%d (snaps=%u local_slot=%d)", epoch,
           mismatch, load, target, int(g_media_kf_episode), rbe_snap_ring_count(g_snaps), g_b.local_slot ? *g_b.local_slot : -1);
    unstash_seal_rows();
    if (qnet_rb_get_phase(g_rb) == QNET_RB_PHASE_SEAL && qnet_rb_seal_complete(g_rb))
        rb_enter_awaiting_baseline();
    else
        rb_apply_stashed_baseline();
}

// Around a hub a seat may yield to a winner it then does not follow (past its frontier, its input
// not sampled yet): whatever the reason, a seat that yielded after its load and opened no episode
// must not play the live ticks on top of the load's state. It runs on from the
// newest snapshot every seat shares, else from its load: going back to its load alone would drop
// the snapshots the seats agreed on since, which the next episode loads.
static void begin_follower(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot,
                           uint32_t flags) {
    s_yielded_load_plus_one = 0;
    follow_begin(epoch, mismatch, load, target, slot, flags);
    const uint32_t yielded = s_yielded_load_plus_one;
    s_yielded_load_plus_one = 0;
    if (!yielded || !g_rb || qnet_rb_is_active(g_rb) || g_live_realign_pending) return;
    const uint32_t live = rb_sim_tick();
    const uint32_t shared = live ? rb_newest_shared_snap_at_or_below(live - 1) : 0;
    rb_schedule_live_realign(shared > yielded - 1 ? shared : yielded - 1, "tie-break yield to an episode not followed");
}

void rb_apply_stashed_begin(void) {
    if (!g_stash_begin_valid || qnet_rb_is_active(g_rb)) return;
    g_stash_begin_valid = 0;
    if (int64_t(g_stash_begin_epoch) == int64_t(g_last_commit_epoch)) return;
    const uint64_t since = s_stash_begin_ms, now = rb_now_ms();
    if (now >= since && now - since >= BEGIN_WAIT_MS) {
        rb_log("krovaneth: rb BEGIN wait over epoch=%u load=%u \xE2\x80\x94 no copy for %u ms (the leader left it)",
               g_stash_begin_epoch, g_stash_begin_load, uint32_t(BEGIN_WAIT_MS));
        return;
    }
    if (s_wait_logged != int64_t(g_stash_begin_epoch))
        rb_log("krovaneth: rb BEGIN unstash epoch=%u load=%u target=%u", g_stash_begin_epoch, g_stash_begin_load,
               g_stash_begin_target);
    const uint32_t epoch = g_stash_begin_epoch;
    begin_follower(g_stash_begin_epoch, g_stash_begin_mismatch, g_stash_begin_load, g_stash_begin_target,
                   g_stash_begin_slot, g_stash_begin_flags);
    // Stashed again while it waits: it keeps the time its last copy came.
    if (g_stash_begin_valid && g_stash_begin_epoch == epoch) s_stash_begin_ms = since;
}

// ---- a NACK received by the leader ----

static void nack_peer_ahead(int32_t from, uint32_t rl, uint32_t pf, uint32_t live, bool applied) {
    if (rl > g_peer_nack_floor) {
        g_peer_nack_floor = rl;
        rb_log("krovaneth: rb peer NACK floor=%u (peer frontier=%u ahead \xE2\x80\x94 zombie/evicted)", rl, pf);
    }
    rb_apply_peer_resolved(rb_seats_note_resolved(from, pf));
    // The peer's frontier becomes the agreed tick only where this seat holds its snapshot: an
    // agreed tick without one refuses every later episode.
    rb_raise_agreed_onto_held(pf);
    rb_advertise_agreed_resolved(pf);
    char reason[80];
    std::snprintf(reason, sizeof reason, "peer follow NACK load=%u (peer tip=%u ahead)", rl, pf);
    g_abort_wire_class = 1;
    g_abort_wire_realign_tick = 0;
    rb_abort_episode(reason);
    if (applied) {
        // Only a state both seats share: a snapshot a later re-replay rewrote, or one the ring
        // dropped, is not one.
        const uint32_t r = rb_newest_shared_snap_at_or_below(pf);
        if (r) {
            rb_log("krovaneth: rb NACK peer-ahead realign load=%u \xE2\x86\x92 %u (frontier=%u)", rl, r, pf);
            rb_schedule_live_realign(r, reason);
        }
    } else {
        rb_log("krovaneth: rb NACK keep-live peer-ahead load=%u frontier=%u live=%u (no rewind)", rl, pf, live);
    }
    rb_clear_cooldown(reason);
    QNetSession* s = rb_session();
    if (s && g_rb_session_ops.hc_fork_recovery_clear) g_rb_session_ops.hc_fork_recovery_clear(s);
    // Reopen as a light episode from the peer's frontier.
    g_peer_ahead_force_load = pf;
    const uint32_t mismatch = live > pf + 1 ? live : pf + 1;
    rb_log("krovaneth: rb peer-ahead light reopen mismatch=%u load=%u depth\xE2\x89\xA4%u", mismatch, pf,
           uint32_t(PEER_AHEAD_LIGHT_DEPTH));
    if (!psx_netplay_rb_begin_rewind(mismatch, rb_edge_seat())) {
        g_peer_ahead_force_load = 0;
        g_peer_ahead_light_episode = 0;
        rb_log("krovaneth: rb peer-ahead light reopen deferred (begin refused)");
    }
}

// The last run of missing remote inputs over d+1..live that ended before live: its end, 0 when none.
static uint32_t wire_hole_end(uint32_t d, uint32_t live, uint32_t* hole_lo) {
    QNetSession* s = rb_session();
    if (!s || !g_rb_session_ops.peek_remote_input || d >= live) return 0;
    const int32_t players = g_b.players ? *g_b.players : 0;
    if (g_b.players && players <= 1) return 0;
    const int32_t seat = rb_edge_seat();
    uint32_t lo = 0, end = 0, run_lo = 0;
    bool in_run = false;
    for (uint32_t t = d + 1; t <= live; ++t) {
        PsxNetPad pad{};
        uint32_t size = 0;
        const bool have = g_rb_session_ops.peek_remote_input(s, seat, np_sched_wire_for_sim(t), &pad, &size);
        if (!have && !in_run) {
            in_run = true;
            run_lo = t;
        } else if (have && in_run) {
            in_run = false;
            lo = run_lo;
            end = t - 1;
        }
    }
    if (hole_lo) *hole_lo = lo;
    return end;
}

static void nack_peer_behind(int32_t from, uint32_t rl, uint32_t pf, uint32_t live, bool applied) {
    // The NACK's frontier is the peer's word now: a RESOLVED it sent before it realigned lower
    // names snapshots it no longer holds, and loads raised onto them would be refused for ever.
    if (g_peer_resolved_through > pf) g_peer_resolved_through = pf;
    rb_seats_lower_resolved(from, pf);
    // The tick the seats go back to holds a state both share, as a peer ahead's realign does: a
    // snapshot at or below the peer's frontier that holds a guess of this seat (its digests never
    // confirmed it, nor an agreement) would carry the guess into every tick replayed from it.
    uint32_t d = pf ? pf : (rl ? rl - 1 : 0);
    if (g_snaps) d = rb_newest_shared_snap_at_or_below(d);
    char reason[48];
    std::snprintf(reason, sizeof reason, "peer follow NACK load=%u", rl);
    if (!applied && rl < live && d && d + KEEP_LIVE_DEEP_TICKS < live) {
        if (g_agreed_valid && g_agreed_through >= rl) {
            const uint32_t soft = rl ? rb_newest_shared_snap_at_or_below(rl - 1) : 0;
            rb_set_agreed(soft, soft);
        }
        if (pf) {
            if (!g_peer_resolved_through || g_peer_resolved_through > pf) g_peer_resolved_through = pf;
            g_peer_resolved_gate_expired = 0;
            g_peer_resolved_wait_t0_ms = 0;
            g_past_frontier_sticky = 1;
            qnet_rb_demote_resolved_through(g_rb, pf);
        }
        if (g_pin_valid && g_pin_tick >= rl) rb_pin_drop();
        g_episode_baseline_matched = 0;
        g_abort_wire_class = 1;
        g_abort_wire_realign_tick = 0;
        rb_abort_episode(reason);
        rb_log("krovaneth: rb NACK keep-live deep frontier=%u soft_agreed=%u live=%u load=%u (no demote Live; sticky "
               "peer gate)",
               pf, g_agreed_valid ? g_agreed_through : 0, live, rl);
        rb_clear_cooldown(reason);
        return;
    }
    if (g_agreed_valid && g_agreed_through >= rl) rb_set_agreed(d, d);
    qnet_rb_demote_resolved_through(g_rb, d);
    if (g_b.hc) rbe_hc_prime_after(g_b.hc, d);
    if (g_pin_valid && g_pin_tick >= rl) rb_pin_drop();
    g_episode_baseline_matched = 0;
    const bool held = d && g_snaps && rbe_snap_ring_has(g_snaps, d);
    auto keep_live = [&](uint32_t cls, uint32_t realign_wire, bool cooldown) {
        g_abort_wire_class = cls;
        g_abort_wire_realign_tick = realign_wire;
        rb_abort_episode(reason);
        rb_log("krovaneth: rb NACK keep-live demote=%u realign_wire=%u live=%u (snap never applied \xE2\x80\x94 no local "
               "rewind)",
               d, realign_wire, live);
        if (cooldown)
            rb_set_cooldown(live + NACK_COOLDOWN_TICKS, reason);
        else
            rb_clear_cooldown(reason);
    };
    if (held && (applied || rl < live)) {
        uint32_t r = d;
        uint32_t hole_lo = 0;
        const uint32_t hole_end = rb_session() && d < live ? wire_hole_end(d, live, &hole_lo) : 0;
        if (hole_end) {
            rb_log("krovaneth: rb wire hole %u..%u after demote=%u \xE2\x80\x94 realign there would stall", hole_lo,
                   hole_end, d);
            const uint32_t newest = rbe_snap_ring_newest_tick(g_snaps);
            if (newest < hole_end) {
                r = newest;
            } else {
                r = newest;
                for (uint32_t t = hole_end; t <= newest; ++t)
                    if (rbe_snap_ring_has(g_snaps, t)) {
                        r = t;
                        break;
                    }
            }
            rb_log("krovaneth: rb NACK hole-guard realign_to=%u (demote=%u hole_end=%u)", r, d, hole_end);
        }
        if (r) {
            g_abort_wire_class = 0;
            g_abort_wire_realign_tick = r;
            rb_abort_episode(reason);
            rb_log("krovaneth: rb NACK realign (%s) demote=%u realign=%u live_was=%u load=%u",
                   applied ? "snap was applied" : "live past refused load", d, r, live, rl);
            rb_schedule_live_realign(r, reason);
            rb_clear_cooldown(reason);
        } else {
            keep_live(1, 0, true);
        }
        return;
    }
    if (held)
        keep_live(0, d, false);
    else
        keep_live(1, 0, true);
}

static void on_nack(const PsxRbSyncMsg* m) {
    if (!qnet_rb_is_active(g_rb) || qnet_rb_get_epoch_id(g_rb) != m->epoch || qnet_rb_is_from_peer_notify(g_rb)) return;
    // A follower whose POST matched ours committed the episode on ours; its NACK refuses a copy
    // of the BEGIN that came after. The episode goes on for the followers still finishing it.
    if (rb_seats_post_matched(m->from)) {
        rb_log("krovaneth: rb NACK from seat %d of epoch %u ignored \xE2\x80\x94 its POST matched ours (it committed)",
               m->from, m->epoch);
        return;
    }
    const uint32_t rl = m->b, pf = m->c, live = rb_sim_tick();
    const bool applied = g_episode_snap_applied != 0;
    if (rl && pf >= rl)
        nack_peer_ahead(m->from, rl, pf, live, applied);
    else
        nack_peer_behind(m->from, rl, pf, live, applied);
}

void rb_on_sync(const PsxRbSyncMsg* m) {
    // With three seats and more an episode's BEGIN, COMMIT and ABORT count from its leader alone
    // (and, at the leader, from its followers); a NACK only reaches the leader's on_nack.
    if (rb_seats_many() && m->op != 0 && !rb_seat_leads(m->from, m->epoch)) {
        if (m->op == 1 || !rb_seats_local_leads(m->epoch)) return;
    }
    switch (m->op) {
    case 3:
        rb_on_peer_commit(m);
        break;
    case 2:
        rb_on_peer_abort(m);
        break;
    case 0:
        on_nack(m);
        break;
    default:
        begin_follower(m->epoch, m->a, m->b, m->c, m->slot, m->flags);
        break;
    }
}
