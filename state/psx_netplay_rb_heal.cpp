// Healing after a movie. A digest fork found soon after full-motion video ended (or during the
// desync hold) is repaired by a heal keyframe episode: the next episode only loads the host's
// machine state (a media keyframe) and replays nothing. A fork that comes back at the same tick
// after that is taken as platform non-determinism: the machine keeps its live tip, invents no
// remote inputs and streams a keyframe every 16 ticks until the cores rematch, and after six
// repeats on one stale tip+1 accepts the fork as the platform's behaviour. The host side of a
// media keyframe episode lives here too: it probes the peer with its snapshot's size and checksum
// and sends the whole state only when the peer's differs.
//
// A fork in normal play (no movie anywhere near) is healed the same way: the host's recovery of a
// persistent digest fork asks for a fork heal keyframe, its episode is the same apply-only one,
// and the other seat takes the host's state of the load tick. Such a heal goes live as a plain
// commit: none of the movie's holds (desync hold, invent hold, keyframe stream) follow it, since
// outside a movie nothing would ever release them. Its end is announced on both seats, with the
// fork's own tick (the first tick the seats' digests did not confirm, not the load it was healed
// at) and how long the seats were apart from the repair's start; a repair that outlasts its bound
// says so once, while it still runs.
//
// The keyframe goes out as a delta against a snapshot of a tick whose digests both seats matched:
// a base past the fork would be the host's own version of a tick the other seat computed
// differently, and the delta would be refused.
#include <cstdint>
#include <cstdio>

#include <cstdlib>

#include "state/boot_state.h"
#include "state/netplay_kf_delta.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"

enum : uint32_t {
    HEAL_WINDOW_TICKS = 300,
    KF_STREAM_INTERVAL = 16,
    KF_STREAM_CAP = 6,
    HEAL_LOOP_LIMIT = 3,
    STORM_COOLDOWN_TICKS = 600,
    FORK_REPAIR_BOUND_MS = 5000,
};

RB_STATE uint32_t g_post_fmv_heal_fork_tick, g_post_fmv_heal_loop_count, g_post_fmv_heal_loop_fork;
RB_STATE uint32_t g_request_post_fmv_heal, g_post_fmv_heal_kf;
RB_STATE uint32_t g_post_fmv_platform_nondet, g_post_fmv_platform_keep_tick;
RB_STATE uint32_t g_platform_kf_next_sim, g_platform_kf_stream_count, g_platform_accepted_fork;
RB_STATE uint32_t g_fork_heal_requested, g_fork_heal_in_play;
RB_STATE static uint32_t s_fork_heal_epoch;
RB_STATE static int64_t s_no_snap_line_tick = -1;
// The episode whose keyframe went out as a delta, until it commits (-1: none). A later keyframe
// while it is still set means that episode ended otherwise: perhaps the other seat's base
// differed, perhaps only its handshake timed out on a busy link. A delta is a few KiB and the
// whole state megabytes, so the keyframe goes out whole only after two deltas in a row ended so.
RB_STATE static int64_t s_delta_epoch = -1;
RB_STATE static uint32_t s_delta_misses;
enum : uint32_t { DELTA_MISSES_BEFORE_WHOLE = 2 };
// The fork repair under way: the fork's tick (0: none), when it started, whether its bound was said.
RB_STATE static uint32_t s_repair_fork_tick, s_repair_over_bound_said;
RB_STATE static uint64_t s_repair_start_ms;

void rb_heal_shutdown_reset(void) {
    g_post_fmv_heal_fork_tick = g_post_fmv_heal_loop_count = g_post_fmv_heal_loop_fork = 0;
    g_request_post_fmv_heal = g_post_fmv_heal_kf = 0;
    g_post_fmv_platform_nondet = g_post_fmv_platform_keep_tick = 0;
    g_platform_kf_next_sim = g_platform_kf_stream_count = g_platform_accepted_fork = 0;
    g_fork_heal_requested = g_fork_heal_in_play = s_fork_heal_epoch = 0;
    s_no_snap_line_tick = -1;
    s_delta_epoch = -1;
    s_delta_misses = 0;
    s_repair_fork_tick = s_repair_over_bound_said = 0;
    s_repair_start_ms = 0;
}

// The newest tick whose digests both seats matched, or -1 while none is.
static int64_t rb_digests_matched_through(void) {
    if (!g_b.hc || !rbe_hc_confirm_through(g_b.hc, 0)) return -1;
    return rbe_hc_resolved_through(g_b.hc);
}

// The fork a repair of mismatch m mends, when below m (a heal is often loaded well past the fork
// it mends): the first tick both seats' digests are held for and differ, else the first tick
// they did not confirm.
static uint32_t fork_tick_of(uint32_t m) {
    uint32_t differs = 0;
    if (g_b.hc && rbe_hc_first_disagreement(g_b.hc, &differs, nullptr, nullptr) && differs < m) return differs;
    const int64_t matched = rb_digests_matched_through();
    return matched >= 0 && uint64_t(matched) + 1 < m ? uint32_t(matched + 1) : m;
}

static void note_repair_start(uint32_t m) {
    const uint32_t fork = fork_tick_of(m);
    if (s_repair_start_ms && s_repair_fork_tick == fork) return;  // the same repair, asked again
    s_repair_fork_tick = fork;
    s_repair_start_ms = rb_now_ms();
    s_repair_over_bound_said = 0;
}

static void check_repair_bound(void) {
    if (!s_repair_start_ms || s_repair_over_bound_said) return;
    const uint64_t took = rb_now_ms() - s_repair_start_ms;
    if (took <= FORK_REPAIR_BOUND_MS) return;
    s_repair_over_bound_said = 1;
    rb_log("krovaneth: rb fork repair over its bound fork=%u (%llu ms, bound %u ms) \xE2\x80\x94 the seats are "
           "still apart",
           s_repair_fork_tick, static_cast<unsigned long long>(took), uint32_t(FORK_REPAIR_BOUND_MS));
}

int rb_post_fmv_heal_eligible(void) { return psx_netplay_rb_post_fmv_heal_eligible(); }

int psx_netplay_rb_platform_fork_accepted(uint32_t tick) {
    return g_platform_accepted_fork && g_platform_accepted_fork == tick ? 1 : 0;
}

void psx_netplay_rb_request_post_fmv_heal_kf(void) {
    // The eligibility test is the request's window: the desync hold, the media-end window or the
    // sticky heal window (and never with keyframes off or during media).
    if (!psx_netplay_rb_post_fmv_heal_eligible()) return;
    if (g_post_fmv_heal_loop_count > HEAL_LOOP_LIMIT && g_post_fmv_heal_loop_fork && !g_post_fmv_platform_nondet) return;
    g_request_post_fmv_heal = 1;
    rb_log("krovaneth: rb post-FMV heal KF requested (hc-fork / silent core fork; sticky_until=%u loop=%u platform=%d)",
           g_post_fmv_heal_sticky_until, g_post_fmv_heal_loop_count, int(g_post_fmv_platform_nondet));
}

// Normal play: keyframes on, and neither a movie, nor the window after one, nor its lockstep.
int rb_fork_heal_in_play(void) {
    return rb_media_kf_enabled() && !psx_netplay_rb_fmv_media_active() && !psx_netplay_rb_post_fmv_heal_eligible() &&
                   !psx_netplay_rb_lockstep_no_invent()
               ? 1
               : 0;
}

int psx_netplay_rb_begin_fork_repair(uint32_t m, int32_t slot) {
    if (!rb_fork_heal_in_play()) {
        psx_netplay_rb_request_post_fmv_heal_kf();
        return psx_netplay_rb_begin_rewind(m, slot);
    }
    // A fork whose replays kept failing (a fork cap or a peer's NACK floor stands) or that is
    // older than every snapshot or input kept is healed at the newest snapshot: the host's state replaces
    // the other seat's whatever tick it is taken at, and snapshots past the fork are this seat's
    // own forked ones, so the cap no longer applies.
    note_repair_start(m);
    if (g_snaps && rbe_snap_ring_count(g_snaps) &&
        (g_bl_fork_cap || g_peer_nack_floor || m <= rbe_snap_ring_oldest_tick(g_snaps) ||
         !rb_tick_within_input_reach(m - 1))) {
        uint32_t lifted = rbe_snap_ring_newest_tick(g_snaps) + 1;
        // Around a hub the host's newest ticks may have run on a guess of a seat's input that has
        // not come yet, or that came and is still owed its correction: a keyframe there would hand
        // every seat that guess for good, past any correction. The keyframe lies within the input
        // every seat sent and below the first correction owed.
        if (rb_seats_many()) {
            const uint32_t reach = psx_netplay_rb_confirmed_frontier(m);
            if (reach + 1 < lifted) lifted = reach + 1;
            const uint32_t owed = rb_seats_correction_asked();
            if (owed > rbe_snap_ring_oldest_tick(g_snaps) && owed < lifted) lifted = owed;
        }
        if (lifted > m) {
            rb_log("krovaneth: rb fork heal KF mismatch %u\xE2\x86\x92%u (replays failed below it: cap=%u floor=%u "
                   "oldest=%u)",
                   m, lifted, g_bl_fork_cap, g_peer_nack_floor, rbe_snap_ring_oldest_tick(g_snaps));
            m = lifted;
        }
        g_bl_fork_cap = 0;
    }
    g_request_post_fmv_heal = g_fork_heal_requested = 1;
    rb_log("krovaneth: rb fork heal KF requested (hc-fork in play mismatch=%u \xE2\x80\x94 host state)", m);
    const int opened = psx_netplay_rb_begin_rewind(m, slot);
    // A request the begin did not take (refused or deferred) dies here: a later episode must not
    // inherit it and turn into a keyframe episode. The recovery asks again on its next attempt.
    if (g_fork_heal_requested) g_request_post_fmv_heal = g_fork_heal_requested = 0;
    return opened;
}

int rb_follow_heal_kf(uint32_t mismatch, uint32_t load, uint32_t target) {
    if (load > target || target > load + 4 || load >= mismatch) return 0;
    if (rb_post_fmv_heal_eligible()) {
        g_fork_heal_in_play = 0;
        return 1;
    }
    // The leader's fork heal in normal play is apply-only: its target is its load.
    if (target != load || !rb_fork_heal_in_play()) return 0;
    note_repair_start(mismatch);
    rb_fork_heal_note_episode();
    return 1;
}

void rb_fork_heal_note_episode(void) {
    g_fork_heal_in_play = 1;
    s_fork_heal_epoch = g_rb ? qnet_rb_get_epoch_id(g_rb) : 0;
}

// A fork heal whose episode ended without its exit to live (a commit through the tip hold or a
// chain hop) still joined the seats' states: it is announced at the committed tick. Its keyframe
// flag must not outlive the episode, or every later episode would be a keyframe episode. (An
// abort clears the flag itself.)
void rb_fork_heal_settle(void) {
    if (g_fork_heal_in_play) check_repair_bound();
    if (!g_post_fmv_heal_kf || !g_fork_heal_in_play) return;
    if (g_rb && qnet_rb_is_active(g_rb) && qnet_rb_get_epoch_id(g_rb) == s_fork_heal_epoch) return;
    g_post_fmv_heal_kf = 0;
    rb_fork_heal_live(g_agreed_valid ? g_agreed_through : 0);
}

void rb_fork_heal_live(uint32_t tip) {
    g_fork_heal_in_play = 0;
    rb_withdraw_below_heal(tip);
    const uint32_t fork = s_repair_fork_tick ? s_repair_fork_tick : g_post_fmv_heal_fork_tick;
    const uint64_t took = s_repair_start_ms ? rb_now_ms() - s_repair_start_ms : 0;
    rb_log("krovaneth: rb fork repaired at tick=%u (fork=%u, host state) in %llu ms", tip, fork,
           static_cast<unsigned long long>(took));
    g_post_fmv_heal_fork_tick = 0;
    s_repair_fork_tick = s_repair_over_bound_said = 0;
    s_repair_start_ms = 0;
}

static uint32_t plus_window(uint32_t tick) {
    return tick > 0xFFFFFFFFu - HEAL_WINDOW_TICKS ? 0xFFFFFFFFu : tick + HEAL_WINDOW_TICKS;
}

static void arm_desync_hold(uint32_t at) {
    g_fmv_unmatched_desync = 1;
    g_fmv_unmatched_desync_arm_sim = at ? at : 1;
}

static void log_sticky(uint32_t fork, uint32_t tip) {
    rb_log("krovaneth: rb post-FMV heal sticky until sim=%u (fork=%u tip=%u \xE2\x80\x94 re-heal + invent hold)",
           g_post_fmv_heal_sticky_until, fork, tip);
}

void rb_post_fmv_platform_nondet_enter(uint32_t tip, uint32_t fork, uint32_t live, const char* reason) {
    g_post_fmv_platform_nondet = 1;
    const uint32_t lv = live ? live : tip;
    if (tip) {
        g_post_fmv_platform_keep_tick = tip;
        arm_desync_hold(lv);
        if (g_post_fmv_heal_sticky_until < plus_window(tip)) g_post_fmv_heal_sticky_until = plus_window(tip);
        g_post_fmv_heal_fork_tick = fork ? fork : tip;
        log_sticky(fork, tip);
        if (g_fmv_lockstep_until < plus_window(tip)) g_fmv_lockstep_until = plus_window(tip);
    } else {
        arm_desync_hold(lv);
        if (fork) {
            if (g_post_fmv_heal_sticky_until < plus_window(fork)) g_post_fmv_heal_sticky_until = plus_window(fork);
            g_post_fmv_heal_fork_tick = fork;
            log_sticky(fork, tip);
        }
    }
    g_platform_kf_next_sim = lv + KF_STREAM_INTERVAL;
    g_post_fmv_heal_loop_count = 0;
    g_request_post_fmv_heal = g_post_fmv_heal_kf = 0;
    rb_clear_cooldown("\xC2\xA7" "114 platform nondet");
    rb_log("krovaneth: rb \xC2\xA7" "114 platform nondet keep-live pin=%u fork=%u live=%u \xE2\x80\x94 invent off until "
           "rematch; KF stream iv=%u (%s)",
           g_post_fmv_platform_keep_tick, fork, lv, uint32_t(KF_STREAM_INTERVAL), reason ? reason : "?");
}

void rb_post_fmv_platform_accept(uint32_t through, uint32_t fork, const char* reason) {
    const uint32_t after = through > fork ? through : fork;
    if (g_b.hc && after) rbe_hc_prime_after(g_b.hc, after);
    if (fork || through) g_platform_accepted_fork = fork ? fork : through;
    g_request_post_fmv_heal = g_post_fmv_heal_kf = g_platform_kf_stream_count = 0;
    if (g_post_fmv_platform_keep_tick || g_platform_kf_next_sim || g_post_fmv_platform_nondet) {
        rb_log("krovaneth: rb \xC2\xA7" "114 platform nondet cleared (%s)", reason);
        g_post_fmv_platform_keep_tick = g_platform_kf_next_sim = g_post_fmv_platform_nondet = 0;
    }
    if (g_post_fmv_heal_sticky_until || g_post_fmv_heal_fork_tick) {
        rb_log("krovaneth: rb post-FMV heal sticky cleared (%s)", reason);
        g_post_fmv_heal_sticky_until = g_post_fmv_heal_fork_tick = 0;
        g_post_fmv_heal_loop_fork = g_post_fmv_heal_loop_count = 0;
    }
    if (g_fmv_unmatched_desync) psx_netplay_rb_clear_fmv_desync_hold(reason);
    QNetSession* s = rb_session();
    if (s && g_rb_session_ops.hc_fork_recovery_clear) g_rb_session_ops.hc_fork_recovery_clear(s);
    rb_log("krovaneth: rb \xC2\xA7" "115 platform fork accepted through=%u fork=%u (%s) \xE2\x80\x94 invent unlocked; no "
           "re-heal for this tip+1",
           through, fork, reason);
}

static bool state_busy(QNetSession* s) { return g_rb_session_ops.state_busy && g_rb_session_ops.state_busy(s); }

// While platform non-determinism or the desync hold lasts, the host re-sends its state every 16
// ticks for as long as the digests still disagree.
void rb_platform_kf_stream_step(void) {
    if (!g_post_fmv_platform_nondet && !g_fmv_unmatched_desync) return;
    QNetSession* session = rb_session();
    if (!session || !g_rb || qnet_rb_is_active(g_rb) || !rb_media_kf_enabled() || state_busy(session)) return;
    if (rb_local_slot() != 0) return;
    const uint32_t s = rb_sim_tick();
    if (s < g_platform_kf_next_sim) return;
    uint32_t f = 0, local = 0, peer = 0;
    const bool mismatch = g_b.hc && rbe_hc_peek_mismatch(g_b.hc, &f, &local, &peer);
    if (g_b.hc && !mismatch) {
        g_platform_kf_next_sim = s + KF_STREAM_INTERVAL;
        return;
    }
    if (!mismatch) f = s ? s : 1;
    if (f == g_platform_accepted_fork) {
        g_platform_kf_next_sim = s + KF_STREAM_INTERVAL;
        return;
    }
    uint32_t mm = f;
    if (f == g_post_fmv_heal_fork_tick || (g_post_fmv_platform_keep_tick && f == g_post_fmv_platform_keep_tick + 1)) {
        // The fork stays at the held tip+1: ride the host's tip instead of re-loading it.
        if (f < s) {
            rb_log("krovaneth: rb \xC2\xA7" "115 KF stream ride host tip fork=%u\xE2\x86\x92%u sim=%u (stale tip+1)", f, s, s);
            mm = s;
        }
        if (++g_platform_kf_stream_count > KF_STREAM_CAP) {
            rb_log("krovaneth: rb \xC2\xA7" "115 KF stream CAP fork=%u count=%u sim=%u \xE2\x80\x94 accept platform tip+1", f,
                   g_platform_kf_stream_count, s);
            const uint32_t keep = g_post_fmv_platform_keep_tick;
            rb_post_fmv_platform_accept(keep < s ? s - 1 : keep, f, "KF stream limit at stale tip+1");
            return;
        }
    } else {
        g_platform_kf_stream_count = 0;
    }
    g_platform_kf_next_sim = s + KF_STREAM_INTERVAL;
    g_request_post_fmv_heal = 1;
    g_post_fmv_heal_loop_count = 0;
    rb_log("krovaneth: rb \xC2\xA7" "114 KF stream begin fork=%u stream_mm=%u sim=%u (platform nondet; stream=%u)", f, mm, s,
           g_platform_kf_stream_count);
    const int32_t players = g_b.players ? *g_b.players : 0;
    psx_netplay_rb_begin_rewind(mm, players >= 2 ? 1 : 0);
}

// The base of a keyframe delta: the newest snapshot below the load tick and at or below the newest
// tick whose digests both seats matched, on the snapshot interval's grid, which both seats take in
// live play (the ticks between are snapshotted only by replays, which the other seat may not have
// run), else the newest such snapshot; 0 without one.
static uint32_t media_kf_delta_base(uint32_t t) {
    if (!t || !g_snaps) return 0;
    const int64_t matched = rb_digests_matched_through();
    if (matched < 0) return 0;
    const uint32_t top = uint64_t(matched) < t - 1 ? uint32_t(matched) : t - 1;
    const uint32_t iv = rb_snap_interval() ? rb_snap_interval() : 1;
    const uint32_t oldest = rbe_snap_ring_oldest_tick(g_snaps);
    for (uint32_t b = top - top % iv; b >= oldest; b -= iv) {
        if (rbe_snap_ring_has(g_snaps, b)) return b;
        if (b < iv) break;
    }
    return rb_newest_snap_at_or_below(top);
}

// The host's keyframe as a delta against a snapshot below the load tick, when that is much smaller
// than the state (malloc'd; null: send the state whole).
static uint8_t* media_kf_delta(uint32_t t, const void* blob, uint64_t size, uint64_t* out_size) {
    if (s_delta_epoch >= 0) {
        s_delta_epoch = -1;
        if (++s_delta_misses >= DELTA_MISSES_BEFORE_WHOLE) {
            s_delta_misses = 0;
            return nullptr;
        }
    }
    const uint32_t base_tick = media_kf_delta_base(t);
    uint64_t base_size = 0;
    const void* base = base_tick && g_snaps ? rbe_snap_ring_peek(g_snaps, base_tick, &base_size) : nullptr;
    if (!base || !g_rb_session_ops.checksum) return nullptr;
    uint8_t* delta = netplay_kf_delta_build(base, base_size, base_tick, blob, size, g_rb_session_ops.checksum,
                                            size / 2, out_size);
    if (delta)
        rb_log("krovaneth: rb MEDIA-KF delta load=%u base=%u bytes=%llu of %llu", t, base_tick,
               static_cast<unsigned long long>(*out_size), static_cast<unsigned long long>(size));
    return delta;
}

// The host's media keyframe: the snapshot of the episode's load tick, checked, then offered by a
// probe (size and checksum); an equal peer snapshot seals the local one, a different one starts
// the transfer. A refused probe or transfer start is retried from the probe on later pumps;
// the episode's BEGIN goes again while the probe waits for its answer.
void rb_media_kf_host_step(void) {
    if (s_delta_epoch >= 0 && g_last_commit_epoch == s_delta_epoch) {  // it held
        s_delta_epoch = -1;
        s_delta_misses = 0;
    }
    if (!g_rb || !qnet_rb_is_active(g_rb) || !g_media_kf_episode || g_media_kf_ready) return;
    QNetSession* session = rb_session();
    if (!session || rb_local_slot() != 0) return;
    if (state_busy(session) && !g_media_kf_sending) {
        // The other seat answers the probe only once it follows the episode, so a lost BEGIN
        // would hold the probe until that seat's wait gives out and it answers a miss.
        if (g_media_kf_host_armed) rb_maybe_rexmit_begin();
        return;
    }
    const uint32_t t = qnet_rb_get_load_tick(g_rb);
    uint64_t size = 0;
    const void* blob = g_snaps ? rbe_snap_ring_peek(g_snaps, t, &size) : nullptr;
    if (!blob || !size) {
        if (s_no_snap_line_tick != int64_t(rb_sim_tick())) {
            s_no_snap_line_tick = rb_sim_tick();
            rb_log("krovaneth: rb MEDIA-KF host \xE2\x80\x94 no snap at load=%u", t);
        }
        return;
    }
    const uint32_t bios = g_b.bios_checksum ? *g_b.bios_checksum : 0;
    const uint32_t entry = g_b.entry_pc ? *g_b.entry_pc : 0;
    if (!bios || !entry) {
        rb_log("krovaneth: rb MEDIA-KF host \xE2\x80\x94 integrity unset (bios=%08x entry=%08x)", bios, entry);
        rb_abort_episode("MEDIA-KF integrity unset");
        return;
    }
    char why[160] = "";
    if (!boot_state_check_buffer(blob, size, bios, entry, why, sizeof why)) {
        rb_log("krovaneth: rb MEDIA-KF host \xE2\x80\x94 snap reject load=%u \xE2\x80\x94 %s", t, why[0] ? why : "unknown");
        rb_abort_episode("MEDIA-KF snap integrity reject");
        return;
    }
    const PsxRbSessionOps& ops = g_rb_session_ops;
    if (!g_media_kf_host_armed) {
        const uint32_t checksum = ops.checksum ? ops.checksum(blob, size) : 0;
        if (ops.state_probe && ops.state_probe(session, PSX_RB_STATE_OP_MEDIA_KF, 0, uint32_t(size), checksum) == 0) {
            g_media_kf_host_armed = 1;
            rb_log("krovaneth: rb MEDIA-KF probe load=%u bytes=%zu crc=%08x", t, size_t(size), checksum);
        }
        return;
    }
    if (g_media_kf_sending) return;
    bool match = false;
    if (!ops.state_take_probe_reply || !ops.state_take_probe_reply(session, &match)) return;
    if (ops.state_finish_probe) ops.state_finish_probe(session);
    if (match) {
        rb_media_kf_seal_local(t);
        rb_media_kf_note_peer_match(t);
        rb_log("krovaneth: rb MEDIA-KF hash match load=%u \xE2\x80\x94 local pin sealed", t);
        return;
    }
    uint64_t delta_size = 0;
    uint8_t* delta = media_kf_delta(t, blob, size, &delta_size);
    const int begun = ops.state_begin ? ops.state_begin(session, PSX_RB_STATE_OP_MEDIA_KF, 0, delta ? delta : blob,
                                                        uint32_t(delta ? delta_size : size))
                                      : -1;
    std::free(delta);
    if (begun != 0) {
        rb_log("krovaneth: rb MEDIA-KF begin FAILED load=%u", t);
        g_media_kf_host_armed = 0;
        return;
    }
    if (delta) s_delta_epoch = qnet_rb_get_epoch_id(g_rb);
    g_media_kf_sending = 1;
    rb_media_kf_seal_local(t);
    rb_log("krovaneth: rb MEDIA-KF transfer start load=%u bytes=%zu", t, size_t(size));
}
