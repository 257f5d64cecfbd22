// FMV lockstep and media keyframes. Full-motion video (a 24-bit display fed by the MDEC from CD-XA
// streams) is where the peers cannot reproduce each other's timing, so while media plays rollback
// stops inventing remote inputs and defers rewinds; after the media ends it keeps that lockstep
// for at least 180 ticks and until the peers' digests have matched more than 15 times in a row,
// or, when they never do within 300 ticks, it holds everything as a desync hold. A divergence can
// be healed with a media keyframe: the host's machine state at the episode's load tick, which the
// other peer installs (after a probe that finds its own snapshot already equal, without any
// transfer). The settle step runs inside the queries, so the window moves whenever anyone asks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env_switch.h"
#include "disc/cdrom.h"
#include "disc/cdrom_xa.h"
#include "disc/mdec.h"
#include "gpu/gpu.h"
#include "state/boot_state.h"
#include "state/netplay_kf_delta.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"

// Tick spans counted from the end of media, plus a streak and a ring size. With media ending at
// tick 1000, settle lasts to 1024, the lockstep minimum to 1180, the cap falls at 1300, and the
// heal window closes at 1364. CONFIRM_STREAK must be exceeded, so the 16th match in a row is the
// one that confirms.
enum : uint32_t {
    SETTLE_TICKS = 24,
    LOCKSTEP_MIN_TICKS = 180,
    LOCKSTEP_CAP_TICKS = 300,
    CONFIRM_STREAK = 15,
    UNLOCK_GRACE = 64,
    UNMATCHED_GRACE = 128,
    DESYNC_COOLDOWN = 600,
    MEDIA_CRC_CAP = 32,
    HEAL_WINDOW_TICKS = 364,
    POST_WINDOW_PAST_LOCKSTEP = 32,
    POST_WINDOW_PAST_END = 332,
};

// One ring entry: the size and checksum of the state at tick, so a tick can be looked up without
// keeping the state itself.
struct MediaCrc {
    uint32_t tick, size, checksum;
};

// Latch for the media edges: the settle step compares it with the live media test to find the
// start and the end of playback.
RB_STATE static uint32_t g_was_in_fmv;
// Lowest and highest tick seen with media, and the tick where the settle step first found it over.
// Zero means unset in all three.
RB_STATE uint32_t g_fmv_media_lo, g_fmv_media_hi, g_fmv_media_end_sim;
// Both "until" ticks are exclusive: the window is open while the sim tick is below them.
RB_STATE uint32_t g_fmv_settle_until, g_fmv_lockstep_until, g_fmv_lockstep_released, g_fmv_core_match_streak;
// The hold flag and the tick it was armed at; they are set and cleared together, and an arm tick
// of 0 means not armed.
RB_STATE uint32_t g_fmv_unmatched_desync, g_fmv_unmatched_desync_arm_sim;
RB_STATE uint32_t g_post_fmv_heal_sticky_until;
RB_STATE uint32_t g_media_kf_episode, g_media_kf_ready, g_media_kf_host_armed, g_media_kf_sending;
RB_STATE static MediaCrc g_media_crc[MEDIA_CRC_CAP];
// The head is the next slot to write, so the newest entry sits just before it.
RB_STATE static uint32_t g_media_crc_head, g_media_crc_n, g_media_crc_peer_match_through;
// Ticks of the last printed lines, kept wider than a tick so that -1 can never equal a real one.
RB_STATE static int64_t s_media_line_tick = -1, s_extend_line_tick = -1, s_sticky_hold_line_tick = -1;
// A keyframe probe that came before its episode: its size and checksum, and when it first came.
RB_STATE static uint32_t s_probe_wait_size, s_probe_wait_checksum;
// Zero means no probe is waiting, which is why a clock reading of 0 is stored as 1.
RB_STATE static uint64_t s_probe_wait_t0_ms;

// Clears the windows, the holds and the keyframe flags. The checksum entries keep their bytes, but
// a count of 0 hides them from the lookups. The -1 values let the next session log at tick 0.
void rb_fmv_shutdown_reset(void) {
    g_was_in_fmv = g_fmv_media_lo = g_fmv_media_hi = g_fmv_media_end_sim = 0;
    g_fmv_settle_until = g_fmv_lockstep_until = g_fmv_lockstep_released = g_fmv_core_match_streak = 0;
    g_fmv_unmatched_desync = g_fmv_unmatched_desync_arm_sim = 0;
    g_post_fmv_heal_sticky_until = 0;
    g_media_kf_episode = g_media_kf_ready = g_media_kf_host_armed = g_media_kf_sending = 0;
    g_media_crc_head = g_media_crc_n = g_media_crc_peer_match_through = 0;
    s_media_line_tick = s_extend_line_tick = s_sticky_hold_line_tick = -1;
    s_probe_wait_size = s_probe_wait_checksum = 0;
    s_probe_wait_t0_ms = 0;
    rb_heal_shutdown_reset();
    rb_media_begin_shutdown_reset();
}

// Settle, platform nondeterminism and the desync hold each keep the window open by themselves.
// Otherwise it closes at the earlier of two bounds: media ending at 1000 with lockstep until 1180
// gives min(1212, 1332), so 1211 is the last tick inside. It reads the state as it stands and does
// not run the settle step.
int rb_fmv_post_window(void) {
    const uint32_t s = rb_sim_tick();
    if (s < g_fmv_settle_until || g_post_fmv_platform_nondet || g_fmv_unmatched_desync) return 1;
    if (!g_fmv_media_end_sim) return 0;
    return s < g_fmv_lockstep_until + POST_WINDOW_PAST_LOCKSTEP && s < g_fmv_media_end_sim + POST_WINDOW_PAST_END ? 1 : 0;
}

// Widens the media range to take in t and sets the latch even if the live media test is off. The
// next settle step without media then sees an end edge and opens the settle and lockstep windows
// as after ordinary playback.
void rb_fmv_note_load_in_media(uint32_t t) {
    if (!g_was_in_fmv) {
        g_was_in_fmv = 1;
        rb_log("krovaneth: rb FMV rewind-defer ON (depth24/mdec; media_kf=%d)", int(g_media_kf_episode));
    }
    if (!g_fmv_media_lo || g_fmv_media_lo > t) g_fmv_media_lo = t;
    if (g_fmv_media_hi < t) g_fmv_media_hi = t;
}

bool rb_media_kf_enabled(void) { return env_switch_on(EnvSwitchId::PSX_NET_FMV_MEDIA_KF); }

// Without a setting the interval depends on whether media keyframes are on. A setting must be a
// whole decimal from 1 to 16: "3" gives 3, while "", "3x", "-1" and "17" all fall back to 4,
// whatever the keyframe switch says.
uint32_t rb_fmv_snap_interval(void) {
    const char* v = env_text(EnvSwitchId::PSX_NET_FMV_SNAP_INTERVAL);
    if (!v) return rb_media_kf_enabled() ? 2 : 4;
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 10);
    // strtoul accepts a minus sign and wraps the value, so the sign is refused explicitly.
    if (!v[0] || *end != '\0' || v[0] == '-' || n < 1 || n > 16) return 4;
    return uint32_t(n);
}

int psx_netplay_rb_fmv_media_active(void) {
    return gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active() ? 1 : 0;
}

// Does nothing unless the hold is set, so callers may call it freely. Beyond the hold it also
// drops the platform nondeterminism state, the rewind cooldown and the promote sweep, which would
// otherwise outlive the hold.
void psx_netplay_rb_clear_fmv_desync_hold(const char* reason) {
    if (!g_fmv_unmatched_desync) return;
    g_fmv_unmatched_desync = g_fmv_unmatched_desync_arm_sim = 0;
    if (g_post_fmv_platform_keep_tick || g_platform_kf_next_sim || g_post_fmv_platform_nondet) {
        rb_log("krovaneth: rb \xC2\xA7" "114 platform nondet cleared (%s)", reason ? reason : "FMV DESYNC invent-hold cleared");
        g_platform_kf_stream_count = g_platform_kf_next_sim = g_post_fmv_platform_keep_tick = 0;
        g_post_fmv_platform_nondet = 0;
    }
    rb_log("krovaneth: rb FMV DESYNC invent-hold cleared (%s)", reason ? reason : "?");
    g_rewind_cooldown_until = 0;
    g_promote_sweep = 0;
    rb_log("krovaneth: rb rewind cooldown cleared (%s)", reason ? reason : "?");
}

// Gives up on a rematch 600 ticks after arming: a hold armed at 1300 ends at the first query from
// 1900 on. Platform nondeterminism suspends the expiry for as long as it is flagged.
static void desync_expiry(void) {
    if (g_fmv_unmatched_desync && g_fmv_unmatched_desync_arm_sim && !g_post_fmv_platform_nondet &&
        rb_sim_tick() >= g_fmv_unmatched_desync_arm_sim + DESYNC_COOLDOWN)
        psx_netplay_rb_clear_fmv_desync_hold("invent-hold expired (no rematch)");
}

// Marks the lockstep as released until the next media end resets the flag. Callers move
// g_fmv_lockstep_until first, because from here on that tick is the end of the unlock grace and
// the log line prints it.
static void release(uint32_t s, uint32_t cap, const char* tag, const char* tag2) {
    g_fmv_lockstep_released = 1;
    g_promote_sweep = 1;
    rb_log("krovaneth: rb FMV lockstep RELEASE sim=%u streak=%u cap=%u dense_until=%u (unlock_grace=%u; promote_sweep%s; "
           "%s)",
           s, g_fmv_core_match_streak, cap, g_fmv_lockstep_until, uint32_t(UNLOCK_GRACE), tag, tag2);
}

// Moves the window through its phases: media, end edge, lockstep, released. Several queries call
// it, so it can run more than once per tick; the edges are latched and the log lines remember
// their tick, but the match streak grows with each matching call.
static void settle_step(void) {
    const uint32_t s = rb_sim_tick();
    if (psx_netplay_rb_fmv_media_active()) {
        if (!g_was_in_fmv) {
            g_was_in_fmv = 1;
            g_fmv_media_lo = s;
            rb_log("krovaneth: rb FMV rewind-defer ON (depth24/mdec; no invent)");
            // An open tip hold is finalized on the start edge, before the queries begin to report
            // media lockstep. The latch keeps this from repeating while the media plays.
            if (qnet_rb_is_tip_holding(g_rb)) {
                rb_log("krovaneth: rb FMV mid TipHold \xE2\x80\x94 tip-hold commit through=%u", qnet_rb_get_target_tick(g_rb));
                rb_finalize_tip_hold();
            }
        }
        if (g_fmv_media_hi < s) g_fmv_media_hi = s;
        // The range only widens here, so a step at a lower tick than before pulls the low end down
        // instead of leaving that tick outside.
        if (!g_fmv_media_lo || g_fmv_media_lo > s) g_fmv_media_lo = s;
        if (s % 32 == 0 && s_media_line_tick != int64_t(s)) {
            s_media_line_tick = s;
            CdromDebugState cd;
            cdrom_debug_snapshot(&cd);
            rb_log("krovaneth: rb FMV media sim=%u depth24=%d mdec=%d xa=%d fmv_pend=%d cd_reading=%d mode=%02x "
                   "present_pend=%d",
                   s, gpu_display_is_depth24(), mdec_recently_active(8), cdrom_xa_stream_active(),
                   cdrom_fmv_stream_pending(), int(cd.reading), unsigned(cd.mode), gpu_vblank_present_pending());
        }
        return;
    }
    // End edge, taken once per playback. The streak and the released flag restart here, since
    // matches counted before this point say nothing about the state the media left behind.
    if (g_was_in_fmv) {
        g_fmv_media_end_sim = s;
        g_was_in_fmv = 0;
        if (g_fmv_media_hi < s) g_fmv_media_hi = s;
        g_fmv_core_match_streak = 0;
        g_fmv_lockstep_released = 0;
        g_fmv_settle_until = s + SETTLE_TICKS;
        g_fmv_lockstep_until = s + LOCKSTEP_MIN_TICKS;
        if (g_b.hc) rbe_hc_prime_after(g_b.hc, s);
        rb_log("krovaneth: rb FMV settle until sim=%u invent_hold=%u dense_lockstep min=%u max=%u confirm=%u (no invent "
               "through lockstep MIN \xE2\x80\x94 covers loading tip+1; hc primed)",
               s + SETTLE_TICKS, s + LOCKSTEP_MIN_TICKS, s + LOCKSTEP_MIN_TICKS, s + LOCKSTEP_CAP_TICKS,
               uint32_t(CONFIRM_STREAK + 1));
    }
    if (!g_fmv_media_end_sim) return;
    uint32_t t = 0, l = 0, p = 0;
    // A match needs no known mismatch and confirmation through the previous tick. The test of s
    // keeps s - 1 from wrapping at tick 0. Without g_b.hc there is never a match, so the lockstep
    // runs to its cap and ends in the desync hold.
    const bool match = g_b.hc && !rbe_hc_peek_mismatch(g_b.hc, &t, &l, &p) && s && rbe_hc_confirm_through(g_b.hc, s - 1);
    if (match) {
        ++g_fmv_core_match_streak;
    } else {
        g_fmv_core_match_streak = 0;
        // After the release a miss has nothing left to decide. Before it the step must go on,
        // because the extension and the cap below are meant for peers that do not match.
        if (g_fmv_lockstep_released) return;
    }
    // Once released, the step only watches for a rematch long enough to lift the desync hold or
    // the heal's sticky window.
    if (g_fmv_lockstep_released) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "cores rematched streak=%u sim=%u", g_fmv_core_match_streak, s);
        if (g_fmv_unmatched_desync && g_fmv_core_match_streak > CONFIRM_STREAK) psx_netplay_rb_clear_fmv_desync_hold(reason);
        if (g_post_fmv_heal_sticky_until && rb_session() && s < g_post_fmv_heal_sticky_until &&
            g_fmv_core_match_streak > CONFIRM_STREAK) {
            // The tip only counts as rematched once the simulation walked past the healed fork.
            if (!g_post_fmv_heal_fork_tick || g_post_fmv_heal_fork_tick < s) {
                rb_log("krovaneth: rb post-FMV heal sticky cleared (%s)", reason);
                g_post_fmv_heal_sticky_until = g_post_fmv_heal_fork_tick = 0;
                g_post_fmv_heal_loop_fork = g_post_fmv_heal_loop_count = 0;
            } else if (s_sticky_hold_line_tick != int64_t(s)) {
                s_sticky_hold_line_tick = s;
                rb_log("krovaneth: rb post-FMV heal sticky hold (tip rematch sim=%u fork=%u \xE2\x80\x94 need walk past "
                       "fork before clear)",
                       s, g_post_fmv_heal_fork_tick);
            }
        }
        return;
    }
    // The cap is measured from the media end, not from the current tick, so extending the lockstep
    // cannot push it back.
    const uint32_t e = g_fmv_media_end_sim, cap = e + LOCKSTEP_CAP_TICKS;
    if (s < e + LOCKSTEP_MIN_TICKS) return;
    if (s < cap && g_fmv_core_match_streak <= CONFIRM_STREAK) {
        // Extends by a single tick, never past the cap: with a cap of 1300, a step at 1180 moves
        // the end to 1181 and a step at 1299 moves it to 1300. A query at each tick therefore
        // keeps finding the window open until the peers confirm.
        const uint32_t until = cap < s + 1 ? cap : s + 1;
        if (g_fmv_lockstep_until < until) {
            g_fmv_lockstep_until = until;
            if (s_extend_line_tick != int64_t(s)) {
                s_extend_line_tick = s;
                rb_log("krovaneth: rb FMV lockstep EXTEND until=%u sim=%u streak=%u (waiting core confirm)", until, s,
                       g_fmv_core_match_streak);
            }
        }
        return;
    }
    if (g_fmv_core_match_streak > CONFIRM_STREAK) {
        // Confirmed peers still get a grace period: a release at 1180 keeps the lockstep until
        // 1244. A later end already set is left alone.
        if (g_fmv_lockstep_until < s + UNLOCK_GRACE) g_fmv_lockstep_until = s + UNLOCK_GRACE;
        release(s, cap, s < cap ? "; cores matched" : "; MAX", "invent off through unlock_grace \xC2\xA7" "113");
        return;
    }
    // The cap was reached without confirmation. The longer of the two graces applies, 128 ticks,
    // so a step at 1300 keeps the lockstep until 1428, while the hold and the cooldown run to 1900
    // unless a rematch clears them sooner.
    uint32_t until = s + UNLOCK_GRACE > s + UNMATCHED_GRACE ? s + UNLOCK_GRACE : s + UNMATCHED_GRACE;
    if (g_fmv_lockstep_until < until) g_fmv_lockstep_until = until;
    g_fmv_unmatched_desync = 1;
    // Tick 0 is stored as 1, since 0 would read as not armed and the hold would never expire.
    g_fmv_unmatched_desync_arm_sim = s ? s : 1;
    if (g_rewind_cooldown_until < s + DESYNC_COOLDOWN) g_rewind_cooldown_until = s + DESYNC_COOLDOWN;
    rb_log("krovaneth: rb rewind cooldown until sim=%u (%s)", g_rewind_cooldown_until,
           "FMV lockstep MAX unmatched (cores never confirmed)");
    rb_log("krovaneth: rb DESYNC \xE2\x80\x94 FMV lockstep MAX unmatched sim=%u streak=%u cap=%u \xE2\x80\x94 invent/begin held "
           "until cores rematch (confirm=%u) or invent-hold expires (+%u ticks) / netplay save",
           s, g_fmv_core_match_streak, cap, uint32_t(CONFIRM_STREAK + 1), uint32_t(DESYNC_COOLDOWN));
    // The unmatched case is released too: that sends later steps into the branch that watches for
    // a rematch, the one place in this step that can lift the hold.
    release(s, cap, "; MAX unmatched", "DESYNC hold \xE2\x80\x94 invent off until rematch");
}

// Brings the window up to date before answering. Media defers a rewind only when keyframes are
// off, as a keyframe can serve as the baseline of an episode there; after the media, the settle
// window and the desync hold defer it in either mode.
int psx_netplay_rb_fmv_defer_rewind(void) {
    settle_step();
    desync_expiry();
    if (!psx_netplay_rb_fmv_media_active()) return g_fmv_unmatched_desync || rb_sim_tick() < g_fmv_settle_until ? 1 : 0;
    return rb_media_kf_enabled() ? 0 : 1;
}

// Inside the sticky window a seat without a session holds unconditionally. With a session it holds
// only while the reported remote tip is ahead of the local sim tick, and not at all if the session
// offers no such query.
static bool sticky_invent_hold(uint32_t t) {
    if (t >= g_post_fmv_heal_sticky_until) return false;
    QNetSession* s = rb_session();
    if (!s) return true;
    return g_rb_session_ops.remote_tip && g_rb_session_ops.remote_tip(s) > rb_sim_tick();
}

int rb_post_fmv_heal_sticky_invent_hold(uint32_t t) { return sticky_invent_hold(t) ? 1 : 0; }

// The settle step has to come first, because it extends the lockstep one tick at a time. At tick
// 1180 with the end at 1180, reading before the step would drop the lockstep; the step moves the
// end to 1181 and the answer stays 1.
int psx_netplay_rb_lockstep_no_invent(void) {
    settle_step();
    desync_expiry();
    if (gpu_display_is_depth24() || mdec_recently_active(8)) return 1;
    const uint32_t s = rb_sim_tick();
    return cdrom_xa_stream_active() || g_fmv_unmatched_desync || sticky_invent_hold(s) || s < g_fmv_lockstep_until ? 1
                                                                                                                  : 0;
}

int psx_netplay_rb_fmv_settle_active(void) {
    settle_step();
    return rb_sim_tick() < g_fmv_settle_until ? 1 : 0;
}

// Runs only the expiry, so a rematch shows up here after one of the other queries has run the
// settle step.
int psx_netplay_rb_fmv_desync_hold(void) {
    desync_expiry();
    return int(g_fmv_unmatched_desync);
}

int psx_netplay_rb_fmv_unlock_grace_active(void) {
    // Without a session the sim tick is not consulted: a released lockstep with an end set counts
    // as still in grace.
    if (!rb_session()) return g_fmv_lockstep_released && g_fmv_lockstep_until ? 1 : 0;
    return g_fmv_lockstep_released && rb_sim_tick() < g_fmv_lockstep_until ? 1 : 0;
}

int psx_netplay_rb_post_fmv_heal_sticky(void) {
    // Same rule as for the unlock grace: with no session, a window that was set counts as open
    // whatever the tick.
    if (!rb_session()) return g_post_fmv_heal_sticky_until ? 1 : 0;
    return rb_sim_tick() < g_post_fmv_heal_sticky_until ? 1 : 0;
}

// The end of the media window for the episode tests; 0 when no media was seen.
static uint32_t media_window_end(void) {
    // Takes the latest of the settle end, the last media tick plus 24 and the end edge plus 24.
    // The last media tick matters before the end edge has been seen, when the other two are unset
    // or belong to an earlier playback.
    uint32_t w = g_fmv_settle_until;
    if (g_fmv_media_hi && g_fmv_media_hi + SETTLE_TICKS > w) w = g_fmv_media_hi + SETTLE_TICKS;
    if (g_fmv_media_end_sim && g_fmv_media_end_sim + SETTLE_TICKS > w) w = g_fmv_media_end_sim + SETTLE_TICKS;
    return g_fmv_media_hi || g_fmv_media_end_sim ? w : 0;
}

// While media plays or the desync hold stands, every tick is unsafe. Otherwise only the media
// range and its settle tail are, with both ends included: media from 900 to 1000 makes 900 through
// 1024 unsafe.
int rb_fmv_tick_unsafe_for_episode(uint32_t t) {
    if (psx_netplay_rb_fmv_media_active() || g_fmv_unmatched_desync) return 1;
    const uint32_t w = media_window_end();
    return w && g_fmv_media_lo <= t && t <= w ? 1 : 0;
}

int psx_netplay_rb_fmv_episode_unsafe(uint32_t t) {
    // Called only for its effect: it runs the settle step and the expiry, so the test below sees
    // current state.
    psx_netplay_rb_fmv_defer_rewind();
    return rb_media_kf_enabled() ? 0 : rb_fmv_tick_unsafe_for_episode(t);
}

// A heal is never eligible during media, but the desync hold makes it so at once. Before the
// release it stays eligible through the later of two limits: with media ending at 1000 and
// lockstep until 1180, that is tick 1364 inclusive. After the release only the sticky window
// counts.
int psx_netplay_rb_post_fmv_heal_eligible(void) {
    if (!rb_media_kf_enabled() || psx_netplay_rb_fmv_media_active()) return 0;
    if (g_fmv_unmatched_desync) return 1;
    if (g_fmv_media_end_sim && !g_fmv_lockstep_released) {
        const uint32_t e = g_fmv_media_end_sim;
        const uint32_t l = e + HEAL_WINDOW_TICKS < g_fmv_lockstep_until ? g_fmv_lockstep_until + UNLOCK_GRACE
                                                                        : e + HEAL_WINDOW_TICKS;
        if (!rb_session() || rb_sim_tick() <= l) return 1;
    }
    return psx_netplay_rb_post_fmv_heal_sticky();
}

// Either tick lying in the media window is enough, as is a heal already requested or under way.
// With keyframes switched off the answer is 0, even for a requested heal.
int rb_want_heal_kf(uint32_t m, uint32_t t) {
    if (!rb_media_kf_enabled()) return 0;
    if (psx_netplay_rb_fmv_media_active() || g_fmv_unmatched_desync) return 1;
    const uint32_t w = media_window_end();
    if (w && g_fmv_media_lo <= t && t <= w) return 1;
    return rb_fmv_tick_unsafe_for_episode(m) || g_request_post_fmv_heal || g_post_fmv_heal_kf ? 1 : 0;
}

// An active keyframe episode is busy until a baseline is pinned, which is what sets
// g_media_kf_ready.
int psx_netplay_rb_media_kf_busy(void) {
    return qnet_rb_is_active(g_rb) && g_media_kf_episode && !g_media_kf_ready ? 1 : 0;
}

// ---- media keyframes ----

static int media_kf_take(uint32_t t, const void* blob, uint64_t size);

static uint32_t blob_checksum(const void* blob, uint64_t size) {
    return g_rb_session_ops.checksum ? g_rb_session_ops.checksum(blob, size) : 0;
}

// Keeps one entry per tick: a second record for the same tick overwrites the first in place, so
// repeated snapshots of a tick do not push out older ones. A new tick takes the head slot, and
// once 32 are held that replaces the oldest.
static void media_crc_record(uint32_t tick, uint32_t size, uint32_t checksum) {
    for (uint32_t i = 0; i < g_media_crc_n; ++i) {
        // Walks from newest to oldest; adding the capacity first keeps the index from going below
        // zero. With the head at 0 the newest entry is in slot 31.
        MediaCrc& e = g_media_crc[(g_media_crc_head + MEDIA_CRC_CAP - 1 - i) % MEDIA_CRC_CAP];
        if (e.tick == tick) {
            e.size = size;
            e.checksum = checksum;
            return;
        }
    }
    g_media_crc[g_media_crc_head] = MediaCrc{tick, size, checksum};
    g_media_crc_head = (g_media_crc_head + 1) % MEDIA_CRC_CAP;
    if (g_media_crc_n < MEDIA_CRC_CAP) ++g_media_crc_n;
}

void rb_media_crc_record_snap(uint32_t tick) {
    uint64_t size = 0;
    const void* blob = g_snaps ? rbe_snap_ring_peek(g_snaps, tick, &size) : nullptr;
    if (blob) media_crc_record(tick, uint32_t(size), blob_checksum(blob, size));
}

// The keyframe becomes the pinned baseline of tick (and the ring's snapshot of it).
int rb_install_media_kf_bytes(uint32_t tick, const void* blob, uint64_t size) {
    if (!blob || !size) return 0;
    uint8_t* pin = static_cast<uint8_t*>(std::malloc(size_t(size)));
    if (!pin) return 0;
    std::memcpy(pin, blob, size_t(size));
    // The old pin goes only after the copy is complete, so a failed allocation costs nothing and
    // blob may even point into that pin.
    rb_pin_drop();
    g_pin_data = pin;
    g_pin_size = size;
    g_pin_tick = tick;
    g_pin_valid = 1;
    // When blob is the ring's own snapshot it is already stored, and storing again would replace
    // the very bytes being read. Otherwise the ring gets its own copy, which is freed here if the
    // ring refuses it; the pin alone is enough for success.
    if (g_snaps && !(rbe_snap_ring_peek(g_snaps, tick, nullptr) == blob)) {
        if (void* copy = std::malloc(size_t(size))) {
            std::memcpy(copy, blob, size_t(size));
            if (!rbe_snap_ring_store(g_snaps, tick, copy, size)) std::free(copy);
        }
    }
    g_media_kf_ready = 1;
    return 1;
}

// Pins this seat's own snapshot of tick as the keyframe. Without such a snapshot nothing changes
// and the ready flag is not raised.
void rb_media_kf_seal_local(uint32_t tick) {
    uint64_t size = 0;
    const void* blob = g_snaps ? rbe_snap_ring_peek(g_snaps, tick, &size) : nullptr;
    if (blob) rb_install_media_kf_bytes(tick, blob, size);
}

void rb_media_kf_note_peer_match(uint32_t tick) {
    if (g_media_crc_peer_match_through < tick) g_media_crc_peer_match_through = tick;
}

// Accepts a tick at or below the highest one known to match the peer, or one that still has a
// recorded checksum. A match mark of 0 means none yet, so tick 0 does not pass by default.
int rb_media_crc_trusted(uint32_t tick) {
    if (tick <= g_media_crc_peer_match_through && g_media_crc_peer_match_through) return 1;
    for (uint32_t i = 0; i < g_media_crc_n; ++i)
        if (g_media_crc[(g_media_crc_head + MEDIA_CRC_CAP - 1 - i) % MEDIA_CRC_CAP].tick == tick) return 1;
    return 0;
}

// Compares this seat's snapshot of the load tick with the probe, size before checksum so that a
// different size skips the hashing. On a match the local bytes become the baseline and the match
// mark rises to that tick; a miss changes nothing.
int psx_netplay_rb_media_kf_probe_match(uint64_t size, uint32_t checksum) {
    if (!g_media_kf_episode || !g_rb || !g_snaps) return 0;
    const uint32_t t = qnet_rb_get_load_tick(g_rb);
    uint64_t have = 0;
    const void* blob = rbe_snap_ring_peek(g_snaps, t, &have);
    if (!blob || have != size || blob_checksum(blob, have) != checksum) return 0;
    media_crc_record(t, uint32_t(size), checksum);
    rb_install_media_kf_bytes(t, blob, have);
    if (g_media_crc_peer_match_through < t) g_media_crc_peer_match_through = t;
    return 1;
}

// A keyframe that came as a delta, rebuilt from this seat's own snapshot of the base tick (malloc'd;
// null when that snapshot is not the host's).
static uint8_t* rebuild_media_kf(uint32_t t, const NetplayKfDeltaHeader& h, const void* delta, uint64_t size,
                                 uint64_t* out_size) {
    uint64_t base_size = 0;
    const void* base = g_snaps ? rbe_snap_ring_peek(g_snaps, h.base_tick, &base_size) : nullptr;
    const char* why = "no checksum";
    // With no checksum function the delta is not applied at all, and the reason logged stays "no
    // checksum".
    uint8_t* full = g_rb_session_ops.checksum
                        ? netplay_kf_delta_apply(delta, size, base, base_size, g_rb_session_ops.checksum, out_size, &why)
                        : nullptr;
    if (!full)
        rb_log("krovaneth: rb MEDIA-KF delta refused load=%u base=%u bytes=%llu â %s (the state must come "
               "whole)",
               t, h.base_tick, static_cast<unsigned long long>(size), base ? why : "no snap at base");
    return full;
}

// The host sends its keyframe probe right after the episode's BEGIN, and at internet latency the
// probe can arrive first. Answered at once it would miss (no keyframe episode here yet) and cost a
// whole transfer between seats that agree; so it waits until this seat follows the episode, or,
// should the BEGIN never come, for a few round trips.

enum : uint32_t { PROBE_FOLLOW_WAIT_MIN_MS = 1000, PROBE_FOLLOW_WAIT_MAX_MS = 5000 };

// Returns 1 for a match, 0 for a miss and -1 for not yet, in which case the caller has to ask
// again with the same size and checksum.
int psx_netplay_rb_media_kf_probe_answer(uint64_t size, uint32_t checksum) {
    if (g_rb && qnet_rb_is_active(g_rb) && g_media_kf_episode) {
        s_probe_wait_t0_ms = 0;
        return psx_netplay_rb_media_kf_probe_match(size, checksum);
    }
    const uint64_t now = rb_now_ms();
    // A probe with another size or checksum is a new one and restarts the wait; repeating the same
    // probe keeps the first arrival time, so polling cannot extend it.
    if (!s_probe_wait_t0_ms || s_probe_wait_size != uint32_t(size) || s_probe_wait_checksum != checksum) {
        s_probe_wait_size = uint32_t(size);
        s_probe_wait_checksum = checksum;
        s_probe_wait_t0_ms = now ? now : 1;
        rb_log("krovaneth: rb MEDIA-KF probe before its episode (size=%llu crc=%08x) â answered once this seat "
               "follows",
               static_cast<unsigned long long>(size), checksum);
        return -1;
    }
    // Four round trips plus 500 ms, clamped to 1000..5000. A round trip of 80 ms gives 820 and
    // waits 1000, 200 ms waits 1300, and 1500 ms gives 6500 and waits 5000.
    uint64_t wait = uint64_t(g_rb_rtt_ema_ms) * 4 + 500;
    if (wait < PROBE_FOLLOW_WAIT_MIN_MS) wait = PROBE_FOLLOW_WAIT_MIN_MS;
    if (wait > PROBE_FOLLOW_WAIT_MAX_MS) wait = PROBE_FOLLOW_WAIT_MAX_MS;
    if (now < s_probe_wait_t0_ms + wait) return -1;
    s_probe_wait_t0_ms = 0;
    rb_log("krovaneth: rb MEDIA-KF probe answered miss â no keyframe episode followed within %llu ms",
           static_cast<unsigned long long>(wait));
    return 0;
}

// Entry point for a keyframe that has arrived, or for a null blob when the local snapshot is to be
// used. A delta is first rebuilt into a whole state, then both kinds go through media_kf_take.
// Returns 0 only when there is no keyframe episode; a refusal also returns 1, after aborting the
// episode.
int psx_netplay_rb_media_kf_on_ready(const void* blob, uint64_t size) {
    if (!g_media_kf_episode || !g_rb) return 0;
    const uint32_t t = qnet_rb_get_load_tick(g_rb);
    uint8_t* rebuilt = nullptr;
    NetplayKfDeltaHeader delta{};
    // Once a baseline is ready the blob is no longer examined, so a late delta is not rebuilt for
    // nothing.
    if (!g_media_kf_ready && blob && netplay_kf_delta_header(blob, size, &delta)) {
        const uint64_t sent = size;
        rebuilt = rebuild_media_kf(t, delta, blob, size, &size);
        if (!rebuilt) {
            g_media_kf_sending = 0;
            rb_abort_episode("MEDIA-KF delta base differs");
            return 1;
        }
        rb_log("krovaneth: rb MEDIA-KF delta rebuilt load=%u base=%u bytes=%llu of %llu", t, delta.base_tick,
               static_cast<unsigned long long>(sent), static_cast<unsigned long long>(size));
        blob = rebuilt;
    }
    const int done = media_kf_take(t, blob, size);
    // Can be freed at once because installing copies the bytes; for a keyframe that came whole
    // this is a null pointer.
    std::free(rebuilt);
    return done;
}

// Pins the baseline unless one is ready already, from the received state or, with a null blob,
// from this seat's own snapshot of the load tick.
static int media_kf_take(uint32_t t, const void* blob, uint64_t size) {
    if (!g_media_kf_ready) {
        if (blob) {
            char reason[160] = "";
            // The state is checked against this seat's BIOS checksum and entry point before it can
            // replace the baseline. The check is skipped when those ids are absent or zero, since
            // there is nothing to compare with.
            if (rb_have_bios_ids() && *g_b.bios_checksum && *g_b.entry_pc &&
                !boot_state_check_buffer(blob, size, *g_b.bios_checksum, *g_b.entry_pc, reason, sizeof reason)) {
                rb_log("krovaneth: rb MEDIA-KF install reject load=%u bytes=%llu \xE2\x80\x94 %s", t,
                       static_cast<unsigned long long>(size), reason[0] ? reason : "unknown");
                g_media_kf_sending = 0;
                rb_abort_episode("MEDIA-KF install integrity reject");
                return 1;
            }
            if (!rb_install_media_kf_bytes(t, blob, size)) {
                rb_log("krovaneth: rb MEDIA-KF install FAILED load=%u bytes=%llu", t, static_cast<unsigned long long>(size));
                return 1;
            }
            rb_log("krovaneth: rb MEDIA-KF installed load=%u bytes=%llu", t, static_cast<unsigned long long>(size));
        } else if (g_snaps) {
            // No bytes came, so the local snapshot is pinned if the ring still holds one; if not,
            // the ready flag stays down.
            uint64_t have = 0;
            if (const void* local = rbe_snap_ring_peek(g_snaps, t, &have)) rb_install_media_kf_bytes(t, local, have);
        }
    }
    g_media_kf_sending = 0;
    return 1;
}
