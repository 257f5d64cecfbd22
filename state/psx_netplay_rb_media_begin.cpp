// Movies at the opening of an episode. Inside the lockstep after a movie no episode opens unless it
// repairs a fork with a media keyframe; with media keyframes off no episode may touch a movie's
// ticks at all. A requested post-FMV heal turns the episode into an apply-only one (target = load:
// only the keyframe is loaded), and the fourth heal of one fork is a storm that gives up healing
// for platform non-determinism. The load choice walks further for a keyframe episode and falls
// back to snapshots whose keyframe checksum the media ring holds.
#include <cstdint>

#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"

// Decides whether an episode may open in or near a movie's ticks, and in what form. Most functions
// here are gates over shared rollback flags: a pending heal request is turned by
// rb_begin_post_fmv_heal into an active heal that cuts the target to the load tick. The light
// check and the media marking read that result, so they have to run after it. The load-choice
// helpers tell a backwards walk where to start and which ticks to try, and supply a fallback
// snapshot.
enum : uint32_t {
    HEAL_LOOP_LIMIT = 3,
    STORM_COOLDOWN_TICKS = 600,
    LOAD_WALK_TICKS = 256,
    MEDIA_CRC_LOOK = 32,
};

// Each holds the tick last logged for one kind of line, so a begin retried on the same tick logs
// once. The 64-bit type lets -1 stand for "none yet" without matching a 32-bit tick.
RB_STATE static int64_t s_fork_line_m = -1, s_lockstep_line_sim = -1, s_range_line_sim = -1, s_walk_line_z = -1;

void rb_media_begin_shutdown_reset(void) {
    s_fork_line_m = s_lockstep_line_sim = s_range_line_sim = s_walk_line_z = -1;
}

// Returns 1 to refuse, the reverse of the gates below. An accepted fork of 0 means none, so a
// mismatch at tick 0 is not refused here.
int rb_begin_platform_fork_refused(uint32_t m) {
    if (!g_platform_accepted_fork || m != g_platform_accepted_fork) return 0;
    if (int64_t(m) != s_fork_line_m) {
        s_fork_line_m = m;
        rb_log("krovaneth: rb begin REFUSED mismatch=%u \xE2\x80\x94 \xC2\xA7" "115 platform fork already accepted", m);
    }
    // A request left pending would keep rb_begin_cooldown_exempt answering yes for a fork that is
    // no longer to be healed.
    g_request_post_fmv_heal = 0;
    return 1;
}

int rb_begin_fmv_gates(uint32_t m, uint32_t s) {
    psx_netplay_rb_fmv_defer_rewind();
    // The ownership chain raises g_ownership_chain while it opens its next episode, so a chained
    // begin passes this gate.
    if (psx_netplay_rb_lockstep_no_invent() && !g_ownership_chain) {
        // Having keyframes enabled is not enough: a keyframe episode, a heal or the nondeterminism
        // state must also be present, or the begin is refused.
        const bool repair = rb_media_kf_enabled() && (g_media_kf_episode || g_request_post_fmv_heal ||
                                                      g_post_fmv_heal_kf || g_post_fmv_platform_nondet);
        if (!repair) {
            if (int64_t(s) != s_lockstep_line_sim) {
                s_lockstep_line_sim = s;
                rb_log("krovaneth: rb begin REFUSED mismatch=%u \xE2\x80\x94 FMV lockstep (no tip episode; admit waits "
                       "for wire)%s",
                       m, psx_netplay_rb_fmv_desync_hold() ? " [DESYNC hold]" : "");
            }
            return 0;
        }
    }
    // With keyframes on, a mismatch inside the media range passes here, and rb_begin_media_load_ok
    // then asks for a snapshot at the load tick.
    if (rb_fmv_tick_unsafe_for_episode(m) && !rb_media_kf_enabled()) {
        if (int64_t(s) != s_range_line_sim) {
            s_range_line_sim = s;
            rb_log("krovaneth: rb begin REFUSED mismatch=%u \xE2\x80\x94 FMV media-range (lo=%u hi=%u settle_until=%u; no "
                   "episode into media)",
                   m, g_fmv_media_lo, g_fmv_media_hi, g_fmv_settle_until);
        }
        return 0;
    }
    return 1;
}

// Ask before rb_begin_post_fmv_heal, which clears the request once it takes the heal.
int rb_begin_cooldown_exempt(void) { return g_request_post_fmv_heal || g_post_fmv_platform_nondet ? 1 : 0; }

// Either end in the media range is enough to need the checks: a clean load tick does not excuse an
// unsafe mismatch, nor the reverse.
int rb_begin_media_load_ok(uint32_t m, uint32_t load) {
    if (!rb_fmv_tick_unsafe_for_episode(load) && !rb_fmv_tick_unsafe_for_episode(m)) return 1;
    if (!rb_media_kf_enabled()) {
        rb_log("krovaneth: rb begin REFUSED mismatch=%u load=%u \xE2\x80\x94 FMV media-range load (lo=%u hi=%u "
               "settle_until=%u)",
               m, load, g_fmv_media_lo, g_fmv_media_hi, g_fmv_settle_until);
        return 0;
    }
    if (!g_snaps || !rbe_snap_ring_has(g_snaps, load)) {
        rb_log("krovaneth: rb begin REFUSED mismatch=%u load=%u \xE2\x80\x94 MEDIA-KF needs snap at load", m, load);
        return 0;
    }
    return 1;
}

// Returns 0 only for a storm. A return of 1 covers both "no heal, carry on with the given target"
// and "heal taken, target now equals load", so callers must reread target.
int rb_begin_post_fmv_heal(uint32_t m, uint32_t load, uint32_t s, uint32_t* target) {
    if (!g_request_post_fmv_heal) return 1;
    const bool eligible = rb_post_fmv_heal_eligible() != 0;
    // A fork heal asked for in normal play (no movie window to be eligible in).
    const bool in_play = g_fork_heal_requested && !eligible;
    if (!eligible && !in_play) return 1;
    g_fork_heal_requested = 0;
    // Begins at one fork count 1, 2, 3 and pass; the next makes 4 > 3 and is the storm. A
    // different fork restarts at 1, so only consecutive heals of the same tick add up.
    if (g_post_fmv_heal_loop_fork && m == g_post_fmv_heal_loop_fork) {
        if (++g_post_fmv_heal_loop_count > HEAL_LOOP_LIMIT) {
            if (in_play) {
                // The host's state did not hold at this fork either: it is taken as the platform's
                // behaviour, without the movie's holds, which nothing would release in normal play.
                rb_log("krovaneth: rb fork heal loop storm fork=%u (%u\xC3\x97) \xE2\x80\x94 accept platform fork (no "
                       "movie hold)",
                       m, g_post_fmv_heal_loop_count);
                // Forgetting the fork lets a later heal there count from 1 again, whereas the
                // movie storm below keeps its count.
                g_post_fmv_heal_loop_fork = g_post_fmv_heal_loop_count = 0;
                rb_post_fmv_platform_accept(m, m, "fork heal loop storm");
                return 0;
            }
            // Healing the same fork again and again: the platform itself diverges there.
            rb_log("krovaneth: rb DESYNC \xE2\x80\x94 post-FMV heal loop storm fork=%u (%u\xC3\x97) \xE2\x80\x94 tip+1 "
                   "platform nondet; \xC2\xA7" "114 keep-live KF stream, cooldown %u ticks",
                   m, g_post_fmv_heal_loop_count, uint32_t(STORM_COOLDOWN_TICKS));
            g_request_post_fmv_heal = g_post_fmv_heal_kf = 0;
            rb_post_fmv_platform_nondet_enter(load, m, s, "heal loop storm");
            // The cooldown is only ever raised: at s=1000 it becomes 1600, but an existing 2000
            // stays.
            if (g_rewind_cooldown_until < s + STORM_COOLDOWN_TICKS) g_rewind_cooldown_until = s + STORM_COOLDOWN_TICKS;
            g_promote_sweep = 1;
            rb_log("krovaneth: rb rewind cooldown until sim=%u (%s)", g_rewind_cooldown_until,
                   "DESYNC post-FMV heal loop storm");
            return 0;
        }
    } else {
        g_post_fmv_heal_loop_fork = m;
        g_post_fmv_heal_loop_count = 1;
    }
    if (in_play)
        rb_log("krovaneth: rb begin fork heal KF apply-only load=%u mismatch=%u loop=%u (target %u\xE2\x86\x92%u)", load,
               m, g_post_fmv_heal_loop_count, *target, load);
    else if (*target == load)
        rb_log("krovaneth: rb begin post-FMV heal KF apply-only load=%u mismatch=%u loop=%u", load, m,
               g_post_fmv_heal_loop_count);
    else
        rb_log("krovaneth: rb begin post-FMV heal KF CAP target %u\xE2\x86\x92%u (apply-only; mismatch=%u load=%u loop=%u)",
               *target, load, m, load, g_post_fmv_heal_loop_count);
    g_post_fmv_heal_kf = 1;
    g_fork_heal_in_play = in_play ? 1 : 0;
    // exit_to_live falls back on this tick when no positive begin mismatch is recorded.
    g_post_fmv_heal_fork_tick = m;
    g_request_post_fmv_heal = 0;
    // A heal goes live instead of chaining, so leftover hops, origin and catch-up cap must not
    // count against a later chain.
    g_ownership_chain = g_ownership_chain_frontier = 0;
    g_replay_catchup_cap = g_ownership_chain_hops = g_ownership_chain_origin_tip = 0;
    // rb_ownership_on_post_match tests this flag first; left set, it would end the heal as a
    // peer-ahead light episode.
    g_peer_ahead_light_episode = 0;
    *target = load;
    return 1;
}

// Needs the target as rewritten by the heal step, since both ends are tested.
int rb_begin_light_allowed(uint32_t load, uint32_t target) {
    return !g_post_fmv_heal_kf && !rb_fmv_tick_unsafe_for_episode(load) && !rb_fmv_tick_unsafe_for_episode(target);
}

void rb_begin_mark_media_episode(uint32_t m, uint32_t load) {
    const bool heal_ok =
        rb_post_fmv_heal_eligible() && !rb_fmv_tick_unsafe_for_episode(load) && !rb_fmv_tick_unsafe_for_episode(m);
    g_media_kf_episode = g_post_fmv_heal_kf || rb_want_heal_kf(m, load) || heal_ok ? 1 : 0;
    g_media_kf_ready = g_media_kf_host_armed = g_media_kf_sending = 0;
    if (g_post_fmv_heal_kf && g_fork_heal_in_play) rb_fork_heal_note_episode();
    if (heal_ok) {
        // A heal recognised only here belongs to a movie. Dropping a stale in-play flag makes
        // exit_to_live use the watched path instead of the plain commit.
        if (!g_post_fmv_heal_kf) g_fork_heal_in_play = 0;
        g_post_fmv_heal_kf = 1;
    }
}

// ---- load choice ----

int rb_fmv_dense_window(uint32_t w) {
    // Both ends are inclusive and a zero at either means no window: with end 500 and dense 560,
    // ticks 500 and 560 are in and 561 is out.
    return g_fmv_dense_through && g_fmv_media_end_sim && w <= g_fmv_dense_through && w >= g_fmv_media_end_sim;
}

// The test for 0 keeps m - 1 from wrapping to the largest tick.
int rb_media_walk_wanted(uint32_t m) { return m && rb_want_heal_kf(m, m - 1); }

// Needs m of at least 1. The result is m - 1 whatever the frontier; the other arguments only feed
// the log. For m=200 and frontier=180 it logs 180 to 199 and returns 199.
uint32_t rb_media_walk_start(uint32_t m, uint32_t frontier, uint32_t agreed, uint32_t hc_iv) {
    const uint32_t z = m - 1;
    if ((frontier < z ? frontier : z) < z && m != 1 && int64_t(z) != s_walk_line_z) {
        s_walk_line_z = z;
        rb_log("krovaneth: rb choose_load MEDIA-KF raise walk %u\xE2\x86\x92%u (mismatch=%u agreed=%u hc_iv=%u)",
               frontier < z ? frontier : z, z, m, agreed, hc_iv);
    }
    return z;
}

// With an interval of 4, tick 12 is tried anywhere, but 13 only between the media start and the
// end of the dense window. An interval of 0 or 1 admits every tick.
int rb_media_walk_extra(uint32_t w) {
    const uint32_t u = rb_fmv_snap_interval();
    if (u < 2 || w % u == 0) return 1;
    return g_fmv_media_lo && w >= g_fmv_media_lo && w <= g_fmv_dense_through ? 1 : 0;
}

// Finds the newest snapshot before the fork with a trusted checksum, or failing that the newest
// one held. *out is written only when 1 is returned.
int rb_media_load_fallback(uint32_t m, uint32_t* out) {
    if (!rb_media_kf_enabled() || !m || !g_snaps) return 0;
    const uint32_t z = m - 1;
    if (!rb_fmv_tick_unsafe_for_episode(z) && !rb_fmv_tick_unsafe_for_episode(m) && !g_request_post_fmv_heal &&
        !g_post_fmv_heal_kf)
        return 0;
    const uint32_t u = rb_fmv_snap_interval();
    const uint32_t step = u > 1 ? u : 1;
    const int64_t oldest = rbe_snap_ring_oldest_tick(g_snaps);
    int64_t remembered = -1;
    // Starts on the interval grid: m=15 with interval 4 gives z=14, then 12, 8, 4, 0. The signed
    // counter lets the step below 0 end the loop instead of wrapping.
    for (int64_t w = u > 1 ? z - z % u : z; w >= 0 && w >= oldest; w -= step) {
        if (!rbe_snap_ring_has(g_snaps, uint32_t(w))) continue;
        if (rb_media_crc_trusted(uint32_t(w))) {
            *out = uint32_t(w);
            return 1;
        }
        // Only the first hit is kept, and the walk runs downwards, so this is the newest untrusted
        // snapshot.
        if (remembered < 0) remembered = w;
    }
    if (remembered < 0) return 0;
    *out = uint32_t(remembered);
    return 1;
}
