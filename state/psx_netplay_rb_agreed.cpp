// The agreed watermark, the peer's RESOLVED, live realignment and the pinned baseline. Loads are
// only safe from ticks both simulations share: the agreed watermark is the newest such tick this
// peer believes in (moved up by commits and by the peer's word, down by realignments), and it is
// advertised to the peer with RB_RESOLVED. A live realignment queues a load of a trusted snapshot
// outside any episode and throws away newer evidence. The pin is one state blob held apart from
// the ring, so that a tip hold or a realignment can return to its tick after the ring moved on (a
// pooled ring snapshot is held by reference: the pool reuses it only once the pin let go). The
// resimulation audit remembers the core digest of the tick just simulated, which the loads and
// the tip extension compare against.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "state/boot_state.h"
#include "state/netplay_snap_ring.h"
#include "state/netplay_state_digest.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_input_hist.h"
#include "state/rbe_snap_ring.h"

enum : uint32_t {
    RESOLVED_SENDS = 3,
    RESOLVED_HEARTBEAT_MS = 100,
    // How far behind the live tick a realignment may go: the ticks it runs again need the peer's
    // inputs, and the session keeps only the last 128 ticks of them (less the input delay and the
    // peer's lead). Past that the machine would wait for inputs nobody can send any more.
    REALIGN_REACH_TICKS = RBE_IH_TICKS - 32,
};

RB_STATE uint32_t g_agreed_valid, g_agreed_through, g_agreed_span_lo;
RB_STATE uint32_t g_peer_resolved_through, g_peer_resolved_gate_expired, g_local_advertised_through;
RB_STATE uint64_t g_peer_resolved_wait_t0_ms, g_peer_resolved_hb_last_ms;
RB_STATE uint32_t g_pin_valid, g_pin_tick;
RB_STATE uint64_t g_pin_size;
RB_STATE uint8_t* g_pin_data;
RB_STATE uint32_t g_resim_audit_valid, g_resim_audit_sim, g_resim_audit_core;
RB_STATE static int64_t s_pin_skew_line = -1;
RB_STATE static int64_t s_unheld_line_tick = -1;
RB_STATE static uint32_t s_heal_floor;  // the last fork heal's tick: every state below it is forked
// A queued realign an episode took up as its load: its tick and the episode's epoch.
RB_STATE static uint32_t s_lent_valid, s_lent_tick, s_lent_epoch;

extern char __start_psx_rb_state[], __stop_psx_rb_state[];

uint64_t psx_netplay_rb_state_size(void) { return uint64_t(__stop_psx_rb_state - __start_psx_rb_state); }
void psx_netplay_rb_state_save(void* out) {
    std::memcpy(out, __start_psx_rb_state, size_t(psx_netplay_rb_state_size()));
}
void psx_netplay_rb_state_restore(const void* in) {
    std::memcpy(__start_psx_rb_state, in, size_t(psx_netplay_rb_state_size()));
}

void rb_agreed_shutdown_reset(void) {
    g_agreed_valid = g_agreed_through = g_agreed_span_lo = 0;
    rbe_snap_ring_keep_none(g_snaps);
    s_unheld_line_tick = -1;
    s_heal_floor = 0;
    s_lent_valid = s_lent_tick = s_lent_epoch = 0;
    g_peer_resolved_through = g_peer_resolved_gate_expired = g_local_advertised_through = 0;
    g_peer_resolved_wait_t0_ms = g_peer_resolved_hb_last_ms = 0;
    g_resim_audit_valid = g_resim_audit_sim = g_resim_audit_core = 0;
    s_pin_skew_line = -1;
    rb_pin_drop();
}

uint32_t rb_newest_snap_at_or_below(uint32_t tick) {
    if (!g_snaps || !rbe_snap_ring_count(g_snaps)) return 0;
    const uint32_t oldest = rbe_snap_ring_oldest_tick(g_snaps);
    for (uint32_t t = tick;; --t) {
        if (rbe_snap_ring_has(g_snaps, t)) return t;
        if (t <= oldest || t == 0) return 0;
    }
}

static bool pinned_at(uint32_t tick) { return g_pin_valid && g_pin_tick == tick && g_pin_data && g_pin_size; }

static bool snap_held(uint32_t tick) { return pinned_at(tick) || (g_snaps && rbe_snap_ring_has(g_snaps, tick)); }

// Around a hub one seat's frontier is not every seat's: the agreed tick rises only as far as every
// other seat said it resolved. Above that stands a tick a seat that never got there holds no
// snapshot of: it refuses every load there, and this seat every load below it.
int rb_raise_agreed_onto_held(uint32_t tick) {
    if (rb_seats_many() && g_peer_resolved_through < tick) tick = g_peer_resolved_through;
    if (!tick || (g_agreed_valid && g_agreed_through >= tick)) return 1;
    return rb_set_agreed(tick, tick);
}

uint32_t rb_newest_shared_snap_at_or_below(uint32_t tick) {
    for (uint32_t t = rb_newest_snap_at_or_below(tick); t; t = t ? rb_newest_snap_at_or_below(t - 1) : 0) {
        const bool agreed = g_agreed_valid && g_agreed_span_lo <= t && t <= g_agreed_through;
        if (agreed || (g_b.hc && rbe_hc_confirm_through(g_b.hc, t))) return t;
    }
    return 0;
}

int rb_set_agreed(uint32_t tick, uint32_t span_lo) {
    // The agreed tick is where a load of the state both seats share happens: never one this seat
    // holds no snapshot of.
    if (!snap_held(tick)) {
        if (int64_t(tick) != s_unheld_line_tick) {
            s_unheld_line_tick = tick;
            rb_log("krovaneth: rb agreed stays %u \xE2\x80\x94 no snapshot of tick %u here",
                   g_agreed_valid ? g_agreed_through : 0u, tick);
        }
        return 0;
    }
    g_agreed_valid = 1;
    g_agreed_through = tick;
    g_agreed_span_lo = span_lo;
    // The agreed tick's snapshot is the state both seats share: the ring never evicts it.
    rbe_snap_ring_keep(g_snaps, tick);
    return 1;
}

static void rearm_peer_gate(void) {
    g_peer_resolved_gate_expired = 0;
    g_peer_resolved_wait_t0_ms = 0;
}

void rb_apply_peer_resolved(uint32_t t) {
    if (!g_rb || !t) return;
    if (t > g_peer_resolved_through) {
        g_peer_resolved_through = t;
        rearm_peer_gate();
        g_past_frontier_sticky = 0;
    }
    qnet_rb_set_peer_convergence(g_rb, t);
    if (qnet_rb_get_phase(g_rb) == QNET_RB_PHASE_VERIFY && g_local_post_sent && g_post_target && t >= g_post_target) {
        rb_log("krovaneth: rb verify accept peer RESOLVED tip=%u (local_post=%u \xE2\x80\x94 POST may have been lost)",
               g_post_target, g_local_post_sent);
        // A fork heal goes live as the peer did, not into a hold its apply-only episode has no use for.
        if (g_post_fmv_heal_kf && g_fork_heal_in_play)
            rb_ownership_on_post_match(g_post_target);
        else
            rb_enter_tip_hold(g_post_target);
    }
}

static void send_resolved(uint32_t t) {
    QNetSession* s = rb_session();
    if (!s || !g_rb_session_ops.send_rb_resolved) return;
    for (uint32_t i = 0; i < RESOLVED_SENDS; ++i) g_rb_session_ops.send_rb_resolved(s, t);
    const uint32_t previous = g_local_advertised_through;
    g_local_advertised_through = t;
    const uint64_t now = rb_now_ms();
    g_peer_resolved_hb_last_ms = now ? now : 1;
    if (previous < t && g_peer_resolved_through < t) rearm_peer_gate();
}

void rb_advertise_agreed_resolved(uint32_t t) {
    if (!g_rb || !t) return;
    qnet_rb_set_peer_convergence(g_rb, t);
    send_resolved(t);
}

void rb_resolved_heartbeat(void) {
    if (!g_rb || !g_local_advertised_through || g_peer_resolved_through >= g_local_advertised_through) return;
    const uint64_t now = rb_now_ms();
    const uint64_t last = g_peer_resolved_hb_last_ms;
    if (last && last <= now && now - last < RESOLVED_HEARTBEAT_MS) return;
    rb_advertise_agreed_resolved(g_local_advertised_through);
}

// ---- moving the watermark: along the digest confirmation, and when it aged out of the ring ----

static uint32_t snap_interval(void) { return rb_snap_interval(); }
static bool hc_confirms(uint32_t t) { return g_b.hc && rbe_hc_confirm_through(g_b.hc, t); }
static bool multiple_of(uint32_t t, uint32_t iv) { return iv <= 1 || t % iv == 0; }

// Only onto a tick whose digests both seats matched: an unconfirmed one may be where they differ.
static void raise_agreed_to_newest_interval_snap(uint32_t oldest, uint32_t newest, uint32_t iv, const char* label,
                                                 uint32_t h) {
    for (uint32_t t = newest;; --t) {
        if (rbe_snap_ring_has(g_snaps, t) && multiple_of(t, iv) && hc_confirms(t)) {
            if (!g_agreed_valid || g_agreed_through < t) {
                rb_log("krovaneth: rb agreed %s %u\xE2\x86\x92%u (hc=%u oldest=%u)", label,
                       g_agreed_valid ? g_agreed_through : 0u, t, h, oldest);
                rb_set_agreed(t, t);
            }
            return;
        }
        if (t <= oldest || t == 0) return;
    }
}

void rb_heal_agreed_watermark_if_aged_out(void) {
    if (!g_snaps || !rbe_snap_ring_count(g_snaps) || !g_b.hc) return;
    rbe_hc_heal_stale_gap(g_b.hc);
    const uint32_t h = rbe_hc_resolved_through(g_b.hc);
    const uint32_t oldest = rbe_snap_ring_oldest_tick(g_snaps), newest = rbe_snap_ring_newest_tick(g_snaps);
    const uint32_t iv = snap_interval();
    if (!g_agreed_valid) {
        if (h && hc_confirms(h) && h >= oldest) return;
        raise_agreed_to_newest_interval_snap(oldest, newest, iv, "BOOTSTRAP", h);
        return;
    }
    if (g_agreed_through >= oldest) {
        const uint32_t top = g_agreed_through < newest ? g_agreed_through : newest;
        for (uint32_t t = top;; --t) {
            if (rbe_snap_ring_has(g_snaps, t)) return;
            if (t <= oldest || t == 0) break;
        }
    }
    if (h && hc_confirms(h) && h > g_agreed_through) {
        for (uint32_t t = h < newest ? h : newest;; --t) {
            if (rbe_snap_ring_has(g_snaps, t) && multiple_of(t, iv) && hc_confirms(t)) {
                rb_log("krovaneth: rb agreed HEAL %u\xE2\x86\x92%u (aged out of ring; hc=%u oldest=%u)", g_agreed_through,
                       t, h, oldest);
                rb_set_agreed(t, t);
                rb_advertise_agreed_resolved(t);
                return;
            }
            if (t == 0) break;
        }
    }
    if (g_agreed_through < oldest) raise_agreed_to_newest_interval_snap(oldest, newest, iv, "HEAL-FORCE", h);
}

void rb_advance_agreed_watermark_from_hc(void) {
    if (!g_agreed_valid || !g_snaps || !rbe_snap_ring_count(g_snaps) || !g_b.hc) return;
    if ((qnet_rb_is_active(g_rb) && !qnet_rb_is_tip_holding(g_rb)) || g_pending_load_valid || g_pending_resume_valid ||
        g_live_realign_pending)
        return;
    if (rb_tip_hold_holdoff_active()) return;
    rbe_hc_heal_stale_gap(g_b.hc);
    const uint32_t h = rbe_hc_resolved_through(g_b.hc);
    if (h <= g_agreed_through || !hc_confirms(h)) return;
    const uint32_t oldest = rbe_snap_ring_oldest_tick(g_snaps), newest = rbe_snap_ring_newest_tick(g_snaps);
    const uint32_t low = oldest > g_agreed_through + 1 ? oldest : g_agreed_through + 1;
    const uint32_t iv = snap_interval();
    for (uint32_t t = newest < h ? newest : h; t >= low; --t) {
        if (rbe_snap_ring_has(g_snaps, t) && hc_confirms(t) && multiple_of(t, iv)) {
            rb_log("krovaneth: rb agreed ADVANCE %u\xE2\x86\x92%u (hc=%u live confirm)", g_agreed_through, t, h);
            rb_set_agreed(t, t);
            rb_advertise_agreed_resolved(t);
            // A fork cap guards loads from the baseline that failed to replay alike; once both peers'
            // digests agree at or past it, that fork is behind them and every load above it is safe.
            // Kept, it would refuse every later episode (nothing below it stays in the ring).
            if (g_bl_fork_cap && t >= g_bl_fork_cap) {
                rb_log("krovaneth: rb fork cap %u cleared (agreed %u \xE2\x80\x94 the peers' digests agree past it)",
                       g_bl_fork_cap, t);
                g_bl_fork_cap = 0;
            }
            return;
        }
        if (t == 0) break;
    }
}

// ---- live realignment ----

void rb_realign_invalidate_evidence(uint32_t tick) {
    if (g_b.hc) rbe_hc_prime_after(g_b.hc, tick);
    if (g_agreed_valid && g_agreed_through > tick) rb_set_agreed(tick, g_agreed_span_lo > tick ? tick : g_agreed_span_lo);
    // The pin goes with the ring's snapshots past the tick: a load from it would put back a state
    // of the run the realign leaves, one the seat does not run into that tick again.
    if (g_pin_valid && g_pin_tick > tick) rb_pin_drop();
    if (g_peer_resolved_through > tick) g_peer_resolved_through = tick;
    if (g_local_advertised_through > tick) g_local_advertised_through = tick;
    const int dropped = g_snaps ? rbe_snap_ring_drop_after(g_snaps, tick) : 0;
    if (g_auth_snap_through > tick) g_auth_snap_through = tick;
    // The seat runs again from the tick with the inputs it holds now: a correction owed above it
    // is that run's, and the commits of the ticks it guessed go out again as they are run.
    rb_seats_correction_taken(tick);
    rb_log("krovaneth: rb realign evidence clamp tick=%u (snaps_dropped=%u)", tick, unsigned(dropped > 0 ? dropped : 0));
}


int rb_tick_within_input_reach(uint32_t tick) {
    return !rb_session() || uint64_t(rb_sim_tick()) <= uint64_t(tick) + REALIGN_REACH_TICKS ? 1 : 0;
}

void rb_withdraw_below_heal(uint32_t tick) {
    if (!tick) return;
    s_heal_floor = tick;
    int dropped = 0;
    while (g_snaps && rbe_snap_ring_count(g_snaps) && rbe_snap_ring_oldest_tick(g_snaps) < tick)
        dropped += rbe_snap_ring_drop_tick(g_snaps, rbe_snap_ring_oldest_tick(g_snaps));
    if (g_pin_valid && g_pin_tick < tick) rb_pin_drop();
    if (!g_agreed_valid || g_agreed_through < tick) rb_set_agreed(tick, tick);
    rb_log("krovaneth: rb heal floor tick=%u (forked snapshots withdrawn=%d)", tick, dropped);
}

uint32_t rb_heal_floor(void) { return s_heal_floor; }

int rb_episode_owns_machine(void) {
    return g_rb && qnet_rb_is_active(g_rb) && !qnet_rb_is_tip_holding(g_rb) && g_episode_snap_applied ? 1 : 0;
}

void rb_schedule_live_realign(uint32_t tick, const char* reason) {
    const uint32_t live = rb_sim_tick();
    if (rb_episode_owns_machine()) {
        rb_log("krovaneth: rb realign SKIPPED tick=%u \xE2\x80\x94 episode epoch=%u holds the machine past its load (%s)",
               tick, qnet_rb_get_epoch_id(g_rb), reason);
        return;
    }
    if (tick < s_heal_floor) {
        rb_log("krovaneth: rb realign SKIPPED tick=%u \xE2\x80\x94 below the fork heal at tick %u (%s)", tick,
               s_heal_floor, reason);
        return;
    }
    if (!rb_tick_within_input_reach(tick)) {
        rb_log("krovaneth: rb realign SKIPPED tick=%u \xE2\x80\x94 %u ticks behind live, past the inputs kept (%s)", tick,
               live - tick, reason);
        return;
    }
    const bool pin = pinned_at(tick);
    if (!pin && (!g_snaps || !rbe_snap_ring_has(g_snaps, tick))) {
        rb_log("krovaneth: rb realign SKIPPED tick=%u \xE2\x80\x94 snap missing (%s)", tick, reason);
        return;
    }
    g_pending_load_tick = tick;
    g_pending_load_valid = 1;
    g_live_realign_pending = 1;
    g_pending_resume_valid = 0;
    rb_realign_invalidate_evidence(tick);
    QNetSession* s = rb_session();
    if (s && g_rb_session_ops.set_sim_tick) g_rb_session_ops.set_sim_tick(s, tick + 1);
    rb_log("krovaneth: rb realign queued tick=%u \xE2\x86\x92 sim=%u pin=%d (%s)", tick, tick + 1, int(pin), reason);
}

void rb_realign_lend_to_episode(uint32_t epoch) {
    s_lent_valid = rb_players() > 2 && g_live_realign_pending && g_pending_load_valid;
    s_lent_tick = g_pending_load_tick;
    s_lent_epoch = epoch;
}

void rb_realign_return_from_episode(uint32_t epoch, int snap_applied) {
    const bool give_back = s_lent_valid && s_lent_epoch == epoch && !snap_applied;
    s_lent_valid = 0;
    if (give_back) rb_schedule_live_realign(s_lent_tick, "an episode that took up its load ended before loading it");
}

// ---- the pin ----

// The agreed tick's state stays held: a pin that alone holds it goes into the ring (kept there)
// before it lets go, or the seat would stand agreed on a tick it can no longer load, report an
// older one in its NACKs and refuse the loads the leader reopens at from it.
static void keep_agreed_from_pin(void) {
    if (g_agreed_valid && rb_pin_copy_into_ring(g_agreed_through)) rbe_snap_ring_keep(g_snaps, g_agreed_through);
}

void rb_pin_drop(void) {
    keep_agreed_from_pin();
    boot_state_pool_release(g_pin_data);
    g_pin_data = nullptr;
    g_pin_size = 0;
    g_pin_valid = g_pin_tick = 0;
}

// The pin owns data: a malloc'd blob, or a pooled ring snapshot it holds a reference to.
static void pin_replace(uint8_t* data, uint64_t size, uint32_t tick) {
    if (tick != g_pin_tick) keep_agreed_from_pin();
    boot_state_pool_release(g_pin_data);
    g_pin_data = data;
    g_pin_size = size;
    g_pin_tick = tick;
    g_pin_valid = 1;
}

int rb_pin_copy_into_ring(uint32_t tick) {
    if (!g_snaps || rbe_snap_ring_has(g_snaps, tick) || !pinned_at(tick)) return 0;
    void* copy = std::malloc(size_t(g_pin_size));
    if (!copy) return 0;
    std::memcpy(copy, g_pin_data, size_t(g_pin_size));
    if (!rbe_snap_ring_store(g_snaps, tick, copy, g_pin_size)) {
        std::free(copy);
        return 0;
    }
    return 1;
}

int rb_pin_baseline_from_ring(uint32_t tick) {
    uint64_t size = 0;
    const void* blob = g_snaps ? rbe_snap_ring_peek(g_snaps, tick, &size) : nullptr;
    if (!blob || !size) return 0;
    // A pooled snapshot is shared, not copied: the pool keeps it unchanged while the pin holds it.
    uint8_t* data = const_cast<uint8_t*>(static_cast<const uint8_t*>(blob));
    if (!(pinned_at(tick) && g_pin_data == data)) {
        if (!boot_state_pool_retain(blob)) {
            data = static_cast<uint8_t*>(std::malloc(size_t(size)));
            if (!data) return 0;
            std::memcpy(data, blob, size_t(size));
        }
        pin_replace(data, size, tick);
    }
    rb_log("krovaneth: rb baseline pinned tick=%u bytes=%zu", tick, size_t(size));
    return 1;
}

int rb_pin_baseline_from_cpu(uint32_t tick) {
    GuestCpuContext* cpu = rb_cpu();
    if (!cpu || !rb_have_bios_ids()) return 0;
    const uint32_t pc = psx_netplay_rb_pick_snap_resume_pc(cpu, 0);
    if (!pc) return 0;
    GuestCpuContext copy = *cpu;
    copy.pc = pc;
    void* blob = nullptr;
    uint64_t size = 0;
    if (!boot_state_save_buffer_raw(&copy, *g_b.bios_checksum, *g_b.entry_pc, &blob, &size) || !blob) return 0;
    pin_replace(static_cast<uint8_t*>(blob), size, tick);
    int dropped = 0;
    if (g_snaps) {
        GuestCpuContext ring_copy = copy;
        netplay_snap_ring_save(g_snaps, tick, &ring_copy, *g_b.bios_checksum, *g_b.entry_pc);
        dropped = rbe_snap_ring_drop_after(g_snaps, tick);
    }
    if (g_auth_snap_through < tick) g_auth_snap_through = tick;
    const uint32_t core = netplay_core_digest(&copy);
    if (g_resim_audit_valid && g_resim_audit_sim == tick && g_resim_audit_core != core &&
        s_pin_skew_line != int64_t(tick)) {
        s_pin_skew_line = tick;
        rb_log("krovaneth: rb PIN-SKEW tick=%u pin_core=%08x fin_core=%08x live_pc=0x%08x snap_pc=0x%08x \xE2\x80\x94 pc "
               "substitution shifts digest at save",
               tick, core, g_resim_audit_core, cpu->pc, pc);
    }
    rb_log("krovaneth: rb baseline pinned from CPU tick=%u bytes=%llu core=%08x (ring refresh; dropped_after=%u)", tick,
           static_cast<unsigned long long>(size), core, unsigned(dropped > 0 ? dropped : 0));
    return 1;
}
