// Episode abort with realignment, the fork cap, the streaks and the cool-down. A failed proof
// (baseline, POST, resimulation digest) or a timeout names its cause in the reason text; the words
// of that text route it: a baseline failure caps the next load below the bad one and counts a fork
// streak (four in a row on one cap is an unrecoverable fork: keep live, 600-tick cool-down), a
// resimulation divergence twice at one tick is a storm (the same), a POST divergence realigns
// without penalty. The class sent with the ABORT lets the peer apply the same cool-down; an abort
// caused by the peer's ABORT is never sent back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "state/np_sched.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"

enum : uint32_t {
    STORM_COOLDOWN_TICKS = 600,
    FORK_STREAK_LIMIT = 3,
    REALIGN_CATCHUP_TICKS = 8,
};

static const uint32_t kClassCooldown[4] = {0, 24, 48, 90};

// An episode aborted after its snapshot was loaded but before its replay moved the session's tick
// leaves the machine on the load's state while the session stands at the live tick: the load tick
// + 1 (0: none). Unless a realignment or another episode's load replaces that state, the seat
// goes back to the load and runs on from there, or it would play the live ticks on top of it.
RB_STATE static uint32_t s_left_on_load;

static uint32_t class_cooldown(uint32_t cls) { return cls < 4 ? kClassCooldown[cls] : kClassCooldown[1]; }

static bool has(const char* text, const char* word) { return text && std::strstr(text, word) != nullptr; }

// The decimal after key in text; 0 when absent.
static uint32_t number_after(const char* text, const char* key) {
    const char* p = text ? std::strstr(text, key) : nullptr;
    return p ? uint32_t(std::strtoul(p + std::strlen(key), nullptr, 10)) : 0;
}

void rb_set_cooldown(uint32_t until, const char* why) {
    g_rewind_cooldown_until = until;
    rb_log("krovaneth: rb rewind cooldown until sim=%u (%s)", until, why);
}

static void raise_cooldown(uint32_t until, const char* why) {
    if (g_rewind_cooldown_until < until) g_rewind_cooldown_until = until;
    g_promote_sweep = 1;
    rb_log("krovaneth: rb rewind cooldown until sim=%u (%s)", g_rewind_cooldown_until, why);
}

void rb_clear_cooldown(const char* why) {
    g_rewind_cooldown_until = 0;
    g_promote_sweep = 0;
    rb_log("krovaneth: rb rewind cooldown cleared (%s)", why);
}

static void abort_with(uint32_t cls, uint32_t realign_tick, const char* reason) {
    g_abort_wire_class = cls;
    g_abort_wire_realign_tick = realign_tick;
    rb_abort_episode(reason);
}

// A pin both peers hold: the matched baseline's own (at or below its load) or one at or below the
// agreed watermark. The verify pins its tip before the POSTs compare; until they match, that tip
// is only this peer's replay and no place to realign to.
static bool pin_agreed(void) {
    return g_pin_tick <= g_episode_load_tick || (g_agreed_valid && g_pin_tick <= g_agreed_through);
}

// The realignment tick after a failed episode: the matched baseline (its pin, else its load), the
// agreed watermark, else the newest snapshot below the fork cap; 0 when none.
static int pick_realign_tip(uint32_t* out) {
    const uint32_t cap = g_bl_fork_cap;
    const auto below_cap = [cap](uint32_t t) { return !cap || t < cap; };
    if (g_episode_baseline_matched) {
        if (g_pin_valid && below_cap(g_pin_tick) && pin_agreed()) {
            *out = g_pin_tick;
            return 1;
        }
        if (g_snaps && below_cap(g_episode_load_tick) && rbe_snap_ring_has(g_snaps, g_episode_load_tick)) {
            *out = g_episode_load_tick;
            return 1;
        }
    }
    if (!g_snaps) return 0;
    if (g_agreed_valid && below_cap(g_agreed_through) && rbe_snap_ring_has(g_snaps, g_agreed_through)) {
        *out = g_agreed_through;
        return 1;
    }
    if (cap && rbe_snap_ring_count(g_snaps)) {
        const uint32_t oldest = rbe_snap_ring_oldest_tick(g_snaps);
        for (uint32_t t = cap; t-- > oldest;) {
            if (!rbe_snap_ring_has(g_snaps, t)) continue;
            rb_log("krovaneth: rb realign tip below fork cap %u \xE2\x86\x92 %u", cap, t);
            *out = t;
            return 1;
        }
    }
    return 0;
}

// The peer's realignment tick, or the held snapshot below it: 1 when this peer realigned. A tip
// this peer advanced past what the peer accepts (its agreed watermark above the tick) is rolled
// back with the watermark.
static int honor_peer_abort_realign(uint32_t r, uint32_t applied, const char* reason) {
    if (!g_rb || !g_snaps || !r) return 0;
    const uint32_t cap = g_bl_fork_cap;
    uint32_t cand = r;
    if (cap && cap <= r) {
        if (cap == 1) return 0;
        cand = cap - 1;
    }
    uint32_t s = cand;
    while (!rbe_snap_ring_has(g_snaps, s)) {
        if (s == 0) return 0;
        --s;
    }
    const uint32_t live = rb_sim_tick();
    if (g_agreed_valid && g_agreed_through > r) {
        rb_log("krovaneth: rb peer abort realign honor %u (snap=%u, agreed was %u \xE2\x80\x94 unilateral tip rolled "
               "back)",
               r, s, g_agreed_through);
        rb_set_agreed(r, r < s ? r : s);
        qnet_rb_demote_resolved_through(g_rb, r);
        if (g_b.hc) rbe_hc_prime_after(g_b.hc, r);
        if (g_pin_valid && g_pin_tick > r) rb_pin_drop();
        g_episode_baseline_matched = 0;
        rb_schedule_live_realign(s, reason);
    } else if (applied) {
        rb_log("krovaneth: rb peer abort realign follow %u (snap=%u)", r, s);
        rb_schedule_live_realign(s, reason);
    } else if (rb_session() && live > s + 1) {
        rb_log("krovaneth: rb peer abort realign live-ahead %u (snap=%u live=%u)", r, s, live);
        rb_schedule_live_realign(s, reason);
        if (live > s + REALIGN_CATCHUP_TICKS) np_sched_arm_absurd_invent_catchup();
        return 1;
    } else {
        return 0;
    }
    if (has(reason, "baseline")) np_sched_arm_absurd_invent_catchup();
    return 1;
}

static void set_cap(uint32_t tick, const char* why) {
    if (!tick || (g_bl_fork_cap && tick >= g_bl_fork_cap)) return;
    g_bl_fork_cap = tick;
    rb_log("krovaneth: rb fork cap \xE2\x80\x94 next load must be < %u (%s)", tick, why);
}

void rb_abort_episode_realign(const char* reason) {
    const uint32_t live = rb_sim_tick();
    const bool post = has(reason, "post "), baseline = has(reason, "baseline");
    const bool resim = has(reason, "resim core"), fmv = has(reason, "FMV media");
    const uint32_t load = qnet_rb_is_active(g_rb) ? qnet_rb_get_load_tick(g_rb) : 0;

    if (fmv)
        set_cap(load ? load : number_after(reason, "load="), "FMV media load");
    else if (baseline)
        set_cap(load, "baseline mismatch there");

    bool catchup = false, tip_found = false;
    uint32_t tip = 0;
    enum { STREAK_CHECK, NO_CAP_CHECK, CAP_CHECK } next;

    if (resim) {
        const uint32_t d = number_after(reason, "sim=");
        if (d && d != g_resim_diverge_tick) {
            g_resim_diverge_tick = d;
            g_resim_diverge_streak = 1;
        } else {
            ++g_resim_diverge_streak;
        }
        const uint32_t at = d ? d : g_resim_diverge_tick;
        // (A fork heal in normal play aborts like any episode: nothing there would end the hold.)
        if ((g_post_fmv_heal_kf && !g_fork_heal_in_play) || g_post_fmv_platform_nondet) {
            // The healed state itself replays differently: keep the matched pin and go live on it.
            rb_log("krovaneth: rb \xC2\xA7" "114 resim diverge during heal sim=%u load=%u \xE2\x80\x94 keep matched pin (no "
                   "load-1 realign)",
                   at, load);
            if (g_bl_fork_cap == load) g_bl_fork_cap = 0;
            abort_with(1, 0, reason);
            rb_post_fmv_platform_nondet_enter(load, at, live, reason);
            if (load && g_snaps && rbe_snap_ring_has(g_snaps, load))
                rb_schedule_live_realign(load, "\xC2\xA7" "114 platform nondet keep pin");
            return;
        }
        set_cap(load, "resim diverge there");
        if (g_resim_diverge_streak == 1 && rb_post_fmv_heal_eligible() && d != g_post_fmv_heal_fork_tick &&
            !g_post_fmv_heal_loop_count) {
            rb_log("krovaneth: rb post-FMV heal escalate (resim diverge sim=%u load=%u \xE2\x80\x94 next begin apply-only "
                   "KF)",
                   d, load);
            if (g_bl_fork_cap == load) g_bl_fork_cap = 0;
            psx_netplay_rb_request_post_fmv_heal_kf();
            abort_with(1, 0, reason);
            rb_clear_cooldown("post-FMV heal escalate");
            // Seat 0 leads the heal; the other seat follows its BEGIN.
            if (rb_local_slot() <= 0 && d) {
                const int32_t players = g_b.players ? *g_b.players : 0;
                psx_netplay_rb_begin_rewind(d, players > 1 ? 1 : 0);
            }
            return;
        }
        if (g_resim_diverge_streak >= 2) {
            rb_log("krovaneth: rb DESYNC \xE2\x80\x94 resim diverge storm sim=%u (%u\xC3\x97 same tick; matched baseline "
                   "nondeterminism) \xE2\x80\x94 \xC2\xA7" "114 keep-live KF stream, cooldown %u ticks",
                   d ? d : g_resim_diverge_tick, g_resim_diverge_streak, uint32_t(STORM_COOLDOWN_TICKS));
            abort_with(2, 0, reason);
            if (g_bl_fork_cap == load) g_bl_fork_cap = 0;
            rb_post_fmv_platform_nondet_enter(load, d, live, "resim diverge storm");
            if (load && g_snaps && rbe_snap_ring_has(g_snaps, load))
                rb_schedule_live_realign(load, "\xC2\xA7" "114 resim storm keep pin");
            raise_cooldown(live + STORM_COOLDOWN_TICKS, "DESYNC resim diverge storm");
            return;
        }
        tip_found = pick_realign_tip(&tip);
        if (post) rb_log_divergence_report(reason);
        next = baseline ? STREAK_CHECK : post ? NO_CAP_CHECK : CAP_CHECK;
    } else if (baseline) {
        tip_found = pick_realign_tip(&tip);
        if (post) rb_log_divergence_report(reason);
        next = STREAK_CHECK;
    } else {
        g_resim_diverge_streak = g_resim_diverge_tick = 0;
        tip_found = pick_realign_tip(&tip);
        if (post) rb_log_divergence_report(reason);
        next = post ? NO_CAP_CHECK : CAP_CHECK;
    }

    if (next == STREAK_CHECK) {
        const uint32_t key = g_bl_fork_cap ? g_bl_fork_cap : tip;
        if (g_fork_streak && key == g_fork_streak_tick) {
            ++g_fork_streak;
        } else {
            g_fork_streak_tick = key;
            g_fork_streak = 1;
        }
        if (g_fork_streak > FORK_STREAK_LIMIT) {
            rb_log("krovaneth: rb DESYNC \xE2\x80\x94 unrecoverable fork at tick=%u (%u consecutive baseline mismatches: "
                   "%s) \xE2\x80\x94 keep-live, cooldown %u ticks",
                   tip_found ? tip : key, g_fork_streak, reason, uint32_t(STORM_COOLDOWN_TICKS));
            abort_with(2, 0, reason);
            raise_cooldown(live + STORM_COOLDOWN_TICKS, "DESYNC fork storm");
            return;
        }
        catchup = true;
    } else if (next == NO_CAP_CHECK) {
        if (!g_bl_fork_cap) g_fork_streak = g_fork_streak_tick = 0;
    } else {
        if (!g_bl_fork_cap) g_fork_streak = g_fork_streak_tick = 0;
    }

    uint32_t cls;
    if (!tip_found) {
        ++g_bl_mismatch_streak;
        cls = 3;
        abort_with(3, 0, reason);
        if (catchup) {
            rb_log("krovaneth: rb realign SKIPPED \xE2\x80\x94 no snap below fork cap %u (%s); keep-live", g_bl_fork_cap,
                   reason);
            catchup = false;
        }
    } else {
        if (post) {
            g_bl_mismatch_streak = 0;
            cls = 0;
        } else if (baseline || resim || fmv || has(reason, "desync")) {
            cls = g_bl_mismatch_streak ? 2 : 1;
            ++g_bl_mismatch_streak;
        } else {
            g_bl_mismatch_streak = 0;
            cls = 1;
        }
        abort_with(cls, tip, reason);
        rb_schedule_live_realign(tip, reason);
    }
    char summary[160];
    std::snprintf(summary, sizeof summary, "%s (live=%u streak=%u class=%u)", reason, live, g_bl_mismatch_streak, cls);
    if (cls == 0)
        rb_clear_cooldown(summary);
    else
        raise_cooldown(live + class_cooldown(cls), summary);
    if (catchup) np_sched_arm_absurd_invent_catchup();
}

void rb_on_peer_abort(const PsxRbSyncMsg* m) {
    if (int64_t(m->epoch) == int64_t(g_peer_abort_last_epoch)) return;
    g_peer_abort_last_epoch = int32_t(m->epoch);
    // The ABORT may overtake the episode's BEGIN: remember the epoch so that its BEGIN is dropped.
    rb_note_peer_aborted_epoch(m->epoch);
    const uint32_t live = rb_sim_tick();
    const uint32_t cls = m->a, realign = m->b;
    char text[64];
    if (qnet_rb_is_active(g_rb) && m->epoch == qnet_rb_get_epoch_id(g_rb)) {
        const uint32_t applied = g_episode_snap_applied;
        const uint32_t load = qnet_rb_get_load_tick(g_rb);
        std::snprintf(text, sizeof text, "peer abort epoch=%u class=%u", m->epoch, cls);
        uint32_t tip = 0;
        const bool tip_found = pick_realign_tip(&tip) != 0;
        // The leader of three seats and more tells every seat: the other followers heard the
        // follower's ABORT but take an episode's end from its leader alone.
        const bool tell_all = rb_seats_many() && rb_seats_local_leads(m->epoch);
        if (tell_all) {
            g_abort_wire_class = cls;
            g_abort_wire_realign_tick = 0;
        }
        g_abort_from_peer = tell_all ? 0 : 1;
        rb_abort_episode(text);
        g_abort_from_peer = 0;
        if (!honor_peer_abort_realign(realign, applied, text) && applied && tip_found) rb_schedule_live_realign(tip, text);
        // The machine holds the load's state now, not the live tick's: with nowhere else to go it
        // runs on from the load, or it would play the live ticks on top of an older state.
        if (applied && !g_live_realign_pending) rb_schedule_live_realign(load, text);
        if (cls == 0) {
            g_bl_mismatch_streak = 0;
            rb_clear_cooldown(text);
        } else {
            ++g_bl_mismatch_streak;
            if (cls == 2 && g_bl_mismatch_streak < 2) g_bl_mismatch_streak = 2;
            raise_cooldown(live + class_cooldown(cls), text);
        }
        return;
    }
    std::snprintf(text, sizeof text, "peer abort (idle) epoch=%u class=%u", m->epoch, cls);
    // An older episode's word does not move the machine, the agreed tick or the pin under the
    // episode that loaded since: its commit would take the realigned state as its tip. Its
    // baseline and POST check the state it loaded.
    const bool superseded = realign && rb_episode_owns_machine();
    if (superseded)
        rb_log("krovaneth: rb peer abort (idle) epoch=%u realign=%u left to the running episode epoch=%u", m->epoch,
               realign, qnet_rb_get_epoch_id(g_rb));
    if (realign && !superseded && honor_peer_abort_realign(realign, 0, text)) {
        if (cls == 0)
            rb_clear_cooldown(text);
        else
            raise_cooldown(live + class_cooldown(cls), text);
        if (cls == 0) g_bl_mismatch_streak = 0;
        return;
    }
    if (cls == 2 || cls == 3) raise_cooldown(live + class_cooldown(cls), text);
}

// A replayed tick whose digests may differ without a divergence: a tick the episode replays again
// after a tip extension (the peer may not have replayed it with the new inputs yet, and its digest
// of the older replay can still arrive). The POST at the target still proves the replay.
static bool resim_digest_provisional(uint32_t tick) {
    if (g_episode_rereplay_first && tick >= g_episode_rereplay_first) return true;
    return g_tip_extend_from_tick && tick > g_tip_extend_from_tick;
}

int psx_netplay_rb_abort_resim_core_mismatch(uint32_t tick, uint32_t local, uint32_t peer) {
    if (!qnet_rb_is_active(g_rb)) return 0;
    const int32_t phase = qnet_rb_get_phase(g_rb);
    if ((phase != QNET_RB_PHASE_REPLAY && phase != QNET_RB_PHASE_VERIFY) || tick < qnet_rb_get_load_tick(g_rb)) return 0;
    if (resim_digest_provisional(tick) || psx_netplay_rb_ignore_peer_frame_commit(tick, peer)) return 0;
    char reason[96];
    std::snprintf(reason, sizeof reason, "resim core diverge sim=%u local=%08x peer=%08x", tick, local, peer);
    rb_log("krovaneth: rb ABORT \xE2\x80\x94 %s (no false POST commit)", reason);
    GuestCpuContext* cpu = rb_cpu();
    if (cpu) {
        rb_log_cpu_digest_split(cpu, "abort");
        rb_log_abort_parts(tick, cpu);
    }
    qnet_rb_on_post_diverge(g_rb);
    rb_abort_episode_realign(reason);
    return 1;
}

// A matching POST: the confirmed frontier decides between the tip hold, live and the chain.
void rb_on_post_match(uint32_t tip) {
    if (!g_rb) return;
    rb_log("krovaneth: rb post match epoch=%u tip=%u core=%08x \xE2\x80\x94 commit", qnet_rb_get_epoch_id(g_rb), tip,
           g_post_digest);
    rb_ownership_on_post_match(tip);
}

int psx_netplay_rb_rewind_suppressed(void) {
    if (!rb_session()) return g_rewind_cooldown_until != 0;
    return rb_sim_tick() < g_rewind_cooldown_until ? 1 : 0;
}
uint32_t psx_netplay_rb_rewind_cooldown_until(void) { return g_rewind_cooldown_until; }
uint32_t psx_netplay_rb_baseline_fork_cap(void) { return g_bl_fork_cap; }
int psx_netplay_rb_take_promote_sweep(void) {
    const int v = int(g_promote_sweep);
    g_promote_sweep = 0;
    return v;
}

void rb_note_left_on_load(uint32_t load) { s_left_on_load = load + 1; }
void rb_forget_left_on_load(void) { s_left_on_load = 0; }

void rb_realign_left_on_load(void) {
    if (!s_left_on_load || !g_bound || !g_rb || qnet_rb_is_active(g_rb) || g_pending_load_valid) return;
    const uint32_t load = s_left_on_load - 1;
    s_left_on_load = 0;
    // A peer's episode this seat waits to follow (until its pad is sampled through the target)
    // loads a later tick: live play runs on from that one. From our load it would drop that
    // snapshot with the others past it, and the follow would be refused for want of it.
    uint32_t waiting = 0;
    if (rb_waiting_begin_load(&waiting) && waiting > load) {
        rb_schedule_live_realign(waiting, "aborted episode left on its load; the episode it waits for loads later");
        if (g_live_realign_pending) return;
    }
    rb_schedule_live_realign(load, "aborted episode left on its load");
    if (g_live_realign_pending) return;
    // The load itself has left the ring: the newest state both seats share below it.
    if (const uint32_t shared = rb_newest_shared_snap_at_or_below(load))
        rb_schedule_live_realign(shared, "aborted episode left on its load");
}
