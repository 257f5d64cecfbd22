// Console rollback layer: binding, start and shutdown, the episode machine's host callbacks, the
// replayed-tick admit, the replay stall watchdog, the boot digest gate and the queries.
//
// Start creates the snapshot ring and the episode machine from the bound host table; when either
// cannot be made the layer stays bound without rollback and every query answers "inactive".
// Shutdown destroys both and clears every episode variable, so each session (a rematch too)
// starts from the same clean state.
#include "state/psx_netplay_rb.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "core/interrupt_check.h"
#include "core/scheduler.h"
#include "gpu/gpu_vram_dirty.h"
#include "state/boot_state.h"
#include "state/netplay_input_hist.h"
#include "state/netplay_snap_ring.h"
#include "state/netplay_state_digest.h"
#include "state/np_sched.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"
#include "state/state_clock.h"

// Steps the guest through replayed ticks while the machine has an episode running. The admit poll
// applies a pending snapshot load, lets the baseline phase move on to replay and arms one tick
// through g_needs_advance. finish_frame closes that armed tick: it snapshots it, advances the
// session, clears the arm and then either arms the next tick or enters verify at the target. An
// abort can cut in at any of these points, so it resets the pending, hold and wire variables they
// share. A host must be bound and have a session before start, or start only shuts down.
RB_STATE PsxRbHost g_b;
RB_STATE int g_bound;
RB_STATE PsxRbSessionOps g_rb_session_ops;
RB_STATE QNetRb* g_rb;
RB_STATE RbeSnapRing* g_snaps;
RB_STATE uint32_t g_epoch, g_episode_count;
RB_STATE uint64_t g_stat_replay_ticks, g_stat_replay_ticks_total;

// Episode times: the wall ms an episode keeps the machine busy, its snapshot load and each
// replayed tick (from the last admit poll that found it armed to its end), without the waits
// for the peer in between; the latest EPISODE_TIMES_CAP are kept for the median the shutdown
// line reports.
enum : uint32_t { EPISODE_TIMES_CAP = 256 };
RB_STATE static float s_episode_ms[EPISODE_TIMES_CAP];
RB_STATE static uint32_t s_episode_ms_n;
RB_STATE static uint32_t s_episode_open;
RB_STATE static double s_episode_busy_ms, s_episode_tick_t0_ms;
RB_STATE uint32_t g_rb_rtt_ema_ms;
RB_STATE uint32_t g_pending_save_tick, g_pending_save_valid;
RB_STATE uint32_t g_pending_load_tick, g_pending_load_valid;
RB_STATE uint32_t g_pending_resume_pc, g_pending_resume_valid, g_live_resume_admitted;
RB_STATE uint32_t g_auth_snap_through;
RB_STATE uint32_t g_episode_snap_applied, g_episode_load_tick;
RB_STATE uint32_t g_tip_dense_fifo[PSX_RB_DENSE_FIFO_CAP], g_tip_dense_fifo_head, g_tip_dense_fifo_n;
RB_STATE uint32_t g_last_good_bb_pc;
RB_STATE uint32_t g_live_realign_pending, g_needs_advance, g_empty_span_verify_pending;
RB_STATE uint64_t g_replay_progress_ms;
RB_STATE uint32_t g_fmv_dense_through;
// Class 1 and realign tick 0 are the resting values. rb_abort_episode sends what it finds here and
// then puts these back, so another class or tick serves one abort. While g_abort_from_peer is set
// the abort is not sent back to the seat it came from.
RB_STATE uint32_t g_abort_wire_class = 1, g_abort_wire_realign_tick, g_abort_from_peer;
// The last ABORT this seat sent (epoch + 1, 0: none), its class and realign tick, and when it last
// went: a peer that still sends that episode's rows or baseline heard none of its copies.
enum : uint32_t { ABORT_REPEAT_MS = 50 };
RB_STATE static uint32_t s_abort_sent_epoch, s_abort_sent_class, s_abort_sent_realign;
RB_STATE static uint64_t s_abort_repeat_ms;

RB_STATE static uint8_t g_boot_dig0_local_valid, g_boot_dig0_peer_valid;
RB_STATE static uint32_t g_boot_dig0_local_core, g_boot_dig0_peer_core;
RB_STATE static uint32_t g_boot_dig0_synced, g_boot_dig0_mismatch_logged, g_boot_dig0_wait_kind_logged;
RB_STATE static uint32_t g_boot_dig0_last_rexmit_ms;
// UINT32_MAX stands for no tick logged, so a stall at tick 0 still gets its line.
RB_STATE static uint32_t s_stall_logged_tick = UINT32_MAX;

// ---- host table reads ----

QNetSession* rb_session(void) { return g_bound && g_b.session ? *g_b.session : nullptr; }
GuestCpuContext* rb_cpu(void) { return g_bound && g_b.cpu ? *g_b.cpu : nullptr; }
// A missing pointer and a count of 0 or less both give 2, while a count of 1 stays 1. Start treats
// its own reading differently and raises 1 to 2 for the machine.
int32_t rb_players(void) {
    const int32_t p = g_b.players ? *g_b.players : 2;
    return p > 0 ? p : 2;
}
int32_t rb_local_slot(void) { return g_b.local_slot ? *g_b.local_slot : 0; }
bool rb_have_bios_ids(void) { return g_b.bios_checksum && g_b.entry_pc; }
// Answers 0 without a session or the operation, which a caller cannot tell from tick 0; callers
// that care check rb_session first.
uint32_t rb_sim_tick(void) {
    QNetSession* s = rb_session();
    return s && g_rb_session_ops.sim_tick ? g_rb_session_ops.sim_tick(s) : 0;
}
// Neither cold reset nor shutdown puts this back, so a test clock stays in force across sessions.
// The episode times do not use it: they read state_mono_ms directly.
RB_STATE static uint64_t (*s_clock)(void);
uint64_t rb_now_ms(void) { return s_clock ? s_clock() : uint64_t(state_mono_ms()); }
void psx_netplay_rb_set_clock_for_test(uint64_t (*now_ms)(void)) { s_clock = now_ms; }
uint64_t psx_netplay_rb_now_ms(void) { return rb_now_ms(); }

void rb_log(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The table is copied, so the caller's need not outlive the call. Null installs a table of null
// pointers, which is why the uses in this layer's driver test an operation before calling it.
void psx_netplay_rb_set_session_ops(const PsxRbSessionOps* ops) { g_rb_session_ops = ops ? *ops : PsxRbSessionOps{}; }

// ---- the episode machine's host callbacks ----

static int host_save_state(void*, uint32_t tick, void**, uint64_t*) {
    GuestCpuContext* cpu = rb_cpu();
    if (!g_bound || !cpu || !g_snaps || !rb_have_bios_ids()) return -1;
    // The hint is 0 because this save is not made at a check point. A context that yields no PC to
    // resume at fails the save, as such a snapshot could not be continued.
    const uint32_t pc = psx_netplay_rb_pick_snap_resume_pc(cpu, 0);
    if (!pc) return -1;
    // Only the copy gets the resume PC; the live context must keep its own, since the guest goes
    // on running from it.
    GuestCpuContext copy = *cpu;
    copy.pc = pc;
    return netplay_snap_ring_save(g_snaps, tick, &copy, *g_b.bios_checksum, *g_b.entry_pc) ? 0 : -1;
}

// Only notes the request. The load itself happens at a later admit poll, so the 0 returned here
// means accepted, not loaded.
static long host_load_state(void*, uint32_t tick, const void*, uint64_t) {
    g_pending_load_tick = tick;
    g_pending_load_valid = 1;
    return 0;
}

// Nothing to do here: replayed ticks are run by the front end through the admit poll, and
// finish_frame advances the session after each one.
static int host_advance_sim(void*) { return 0; }

static uint32_t host_state_digest(void*) {
    GuestCpuContext* cpu = rb_cpu();
    return cpu ? netplay_core_digest(cpu) : 0;
}

static int host_hash_confirm_through(void*, uint32_t tick) {
    return g_b.hc && rbe_hc_confirm_through(g_b.hc, tick) ? 1 : 0;
}

// A session input of at least a whole pad, promoted into the history as confirmed.
bool rb_promote_session_input(int32_t slot, uint32_t tick, RbeInputFrame* out) {
    QNetSession* s = rb_session();
    if (!s || slot < 0 || !g_b.hist) return false;
    // The session files inputs by wire tick and the history by simulation tick. The lookup uses
    // the converted number, while the frame made below keeps the simulation tick.
    const uint32_t wire = np_sched_wire_for_sim(tick);
    const bool local = slot == rb_local_slot();
    bool (*peek)(QNetSession*, int32_t, uint32_t, PsxNetPad*, uint32_t*) =
        local ? g_rb_session_ops.peek_input : g_rb_session_ops.peek_remote_input;
    PsxNetPad pad{};
    uint32_t size = 0;
    if (!peek || !peek(s, slot, wire, &pad, &size) || size < sizeof(PsxNetPad)) return false;
    RbeInputFrame f{};
    netplay_ih_pad_to_frame(&pad, tick, 0, &f);
    if (!rbe_ih_promote(g_b.hist, slot, &f)) return false;
    // Written on success alone, so host_get_input_row can pass the same out on to its next source
    // after a refusal.
    if (out) *out = f;
    return true;
}

// Finds the end of the unbroken run of confirmed local inputs from the first tick on, promoting
// session inputs on the way. With from 10, to 14 and inputs for 10, 11 and 12, the loop stops at
// 13 and the answer is 12; if 10 itself is missing the answer is 9. A predicted row ends the run
// just as a missing one does.
uint32_t rb_local_sampled_through(uint32_t from, uint32_t to) {
    const int32_t slot = rb_local_slot();
    uint32_t t = from;
    for (; t <= to; ++t) {
        RbeInputFrame f{};
        if (rb_promote_session_input(slot, t, &f)) continue;
        if (!g_b.hist || !rbe_ih_get(g_b.hist, slot, t, &f) || !f.valid || f.predicted) break;
        if (t == UINT32_MAX) return t;
    }
    return t - 1;
}

// Tries the sources from firmest to weakest: the session's real input, then the history's row,
// which may be a prediction, then an invented idle row. Changing the order would let a guess hide
// an input that has already arrived.
static bool host_get_input_row(void*, int32_t slot, uint32_t tick, RbeInputFrame* out) {
    if (!g_b.hist || !out) return false;
    if (rb_promote_session_input(slot, tick, out)) return true;
    if (rbe_ih_get(g_b.hist, slot, tick, out)) return true;
    return rbe_ih_invent_idle(g_b.hist, slot, tick, out) != 0;
}

// Unlike the other callbacks, the pointer passed here is not a context but the address of the tick
// to confirm; null answers 0.
static int host_hash_confirm_promote(void* tick) {
    return tick && g_b.hc && rbe_hc_confirm_through(g_b.hc, *static_cast<const uint32_t*>(tick)) ? 1 : 0;
}

// Walks tick by tick and, within a tick, seat by seat; one missing or predicted row ends the walk.
// With t 100, two seats confirmed through 102 and one of them predicted at 103, the result climbs
// from 99 to 102 and stops. For t 0 the answer 0 does not tell whether tick 0 is confirmed.
uint32_t psx_netplay_rb_confirmed_frontier(uint32_t t) {
    uint32_t result = t ? t - 1 : 0;
    if (!g_b.hist) return result;
    const int32_t players = rb_players();
    for (uint32_t i = 0; i < RBE_IH_TICKS; ++i) {
        const uint32_t u = t + i;
        for (int32_t slot = 0; slot < players; ++slot) {
            if (rb_promote_session_input(slot, u, nullptr)) continue;
            RbeInputFrame f{};
            if (!rbe_ih_get(g_b.hist, slot, u, &f) || !f.valid || f.predicted) return result;
        }
        // Raised only after the inner loop has passed every seat, so a tick confirmed for some
        // seats never counts.
        result = u;
    }
    return result;
}

uint32_t psx_netplay_rb_confirmed_remaining(void) {
    if (!g_bound || !rb_session() || !qnet_rb_is_active(g_rb)) return 0;
    const uint32_t s = rb_sim_tick();
    // The frontier is asked from s + 1, which would wrap to 0 at the last tick.
    if (s == UINT32_MAX) return 0;
    const uint32_t f = psx_netplay_rb_confirmed_frontier(s + 1);
    uint32_t remaining = f > s ? f - s : 0;
    // The target caps the headroom: at tick 100 with the frontier at 108 and the target at 105,
    // the 8 confirmed ticks are cut to 5.
    const uint32_t target = qnet_rb_get_target_tick(g_rb);
    const uint32_t to_target = target > s ? target - s : 0;
    if (remaining > to_target) remaining = to_target;
    return remaining;
}

// ---- life cycle ----

void psx_netplay_rb_bind(const PsxRbHost* host) {
    // The table is copied but the pointers in it are followed at each use, so what they point to
    // must live as long as the binding. Null unbinds.
    g_b = host ? *host : PsxRbHost{};
    g_bound = host ? 1 : 0;
}

static void clear_boot_gate(void) {
    g_boot_dig0_local_valid = g_boot_dig0_peer_valid = 0;
    g_boot_dig0_local_core = g_boot_dig0_peer_core = 0;
    g_boot_dig0_synced = g_boot_dig0_mismatch_logged = g_boot_dig0_wait_kind_logged = 0;
    g_boot_dig0_last_rexmit_ms = 0;
}

static void clear_pending(void) {
    g_pending_save_tick = g_pending_save_valid = 0;
    g_pending_load_tick = g_pending_load_valid = 0;
    g_pending_resume_pc = g_pending_resume_valid = g_live_resume_admitted = 0;
    g_live_realign_pending = 0;
}

// Wraps the shared reset because the stall marker is private to this file. Without it, a new
// episode stalling at the same tick as the last one would log nothing.
static void clear_episode_wire_state(void) {
    rb_clear_episode_wire_state();
    s_stall_logged_tick = UINT32_MAX;
}

// Clears bookkeeping only: the machine, the ring and the host binding are left as they are.
// Shutdown destroys the first two and then calls this.
void psx_netplay_rb_cold_reset(void) {
    rb_dense_fifo_clear();
    rb_session_anchor_clear();
    clear_episode_wire_state();
    clear_boot_gate();
    rb_verify_forget_stash();
    g_stat_replay_ticks = g_stat_replay_ticks_total = 0;
    // Zeroing the count is enough to drop the old times, as the median reads no further than the
    // count.
    s_episode_ms_n = s_episode_open = 0;
    s_episode_busy_ms = s_episode_tick_t0_ms = 0;
    clear_pending();
    rb_forget_left_on_load();
    s_abort_sent_epoch = s_abort_sent_class = s_abort_sent_realign = 0;
    s_abort_repeat_ms = 0;
    g_fmv_dense_through = 0;
    g_last_good_bb_pc = 0;
}

// Also runs at the head of each start, when there may be no machine or ring yet. The binding
// survives, so a start can follow without another bind.
int psx_netplay_rb_shutdown(void) {
    qnet_rb_destroy(g_rb);
    g_rb = nullptr;
    rbe_snap_ring_destroy(g_snaps);
    g_snaps = nullptr;
    boot_state_pool_trim();
    psx_irq_clear_resume_latches();
    psx_netplay_rb_cold_reset();
    gpu_vram_dirty_set_tracking(0);
    boot_state_vram_mirror_reset();
    g_auth_snap_through = g_empty_span_verify_pending = g_episode_snap_applied = g_episode_load_tick = 0;
    g_needs_advance = 0;
    g_epoch = g_episode_count = 0;
    g_abort_wire_class = 1;
    g_abort_wire_realign_tick = g_abort_from_peer = 0;
    g_rb_rtt_ema_ms = 0;
    rb_episode_shutdown_reset();
    rb_follow_shutdown_reset();
    rb_seats_shutdown_reset();
    rb_tiphold_shutdown_reset();
    rb_agreed_shutdown_reset();
    rb_ownership_shutdown_reset();
    rb_fmv_shutdown_reset();
    return 0;
}

void psx_netplay_rb_start(void) {
    if (!g_bound || !rb_session()) {
        psx_netplay_rb_shutdown();
        return;
    }
    psx_netplay_rb_shutdown();
    psx_irq_clear_resume_latches();
    gpu_vram_dirty_set_tracking(1);
    boot_state_vram_mirror_reset();

    // The 40 places are shared: PSX_RB_DENSE_FIFO_CAP sets 24 aside for dense ticks, which leaves
    // 16 for the interval snapshots kept further down.
    g_snaps = rbe_snap_ring_create(PSX_RB_SNAP_DEPTH);
    rb_dense_fifo_clear();
    if (!g_snaps) {
        rb_log("krovaneth: rb snap ring create FAILED \xE2\x80\x94 rewind disabled");
        gpu_vram_dirty_set_tracking(0);
        boot_state_vram_mirror_reset();
        return;
    }
    QNetRbConfig config{};
    config.local_slot = g_b.local_slot ? *g_b.local_slot : 0;
    // Absent means 2. The host's value is unsigned, so one too large for int32_t turns negative in
    // the cast and ends as 0.
    const int32_t delay = g_b.input_delay ? int32_t(*g_b.input_delay) : 2;
    config.input_delay = delay < 0 ? 0 : delay;
    config.ring_ticks = 0;
    const int32_t players = g_b.players ? *g_b.players : 0;
    // Held within 2 to 8: an absent count reads as 0 and becomes 2, 1 becomes 2, and 12 becomes 8.
    config.players = players > 1 ? (players > 8 ? 8 : players) : 2;
    config.tip_runway = 24;
    config.tip_seal_slack = 0;
    config.light_tip_max_depth = 24;

    QNetRbHost host{};
    host.save_state = host_save_state;
    host.load_state = host_load_state;
    host.advance_sim = host_advance_sim;
    host.state_digest = host_state_digest;
    host.hash_confirm_through = host_hash_confirm_through;
    host.get_input_row = host_get_input_row;
    host.contract.hash_confirm_promote = host_hash_confirm_promote;
    g_rb = qnet_rb_create(&config, &host);
    if (!g_rb) {
        rb_log("krovaneth: rb session create FAILED");
        // A ring is not kept without its machine, so after a start g_rb and g_snaps are either
        // both set or both null.
        rbe_snap_ring_destroy(g_snaps);
        g_snaps = nullptr;
        return;
    }
    g_epoch = g_episode_count = 0;
    // Epoch 0 can be a real episode, so no epoch is written as -1 here, while the record of the
    // sent ABORT uses epoch + 1 for the same reason.
    g_peer_abort_last_epoch = g_aborted_epoch = -1;
    g_abort_wire_class = 1;
    g_abort_wire_realign_tick = g_abort_from_peer = 0;
    g_episode_baseline_matched = 0;
    g_peer_nack_floor = g_bl_fork_cap = g_fork_streak = g_fork_streak_tick = 0;
    clear_pending();
    g_auth_snap_through = g_episode_snap_applied = g_episode_load_tick = 0;
    clear_episode_wire_state();
    rb_snap_reset_lines();
    rb_snap_latch_switches();
    // The interval snapshots outlast the dense and replayed ones: both seats take the same ones,
    // so a load either names is one the other still holds. Only the newest do, in the room the
    // tip hold's dense ticks leave: older ones lie far past the inputs kept, and would crowd out
    // the dense ticks an episode near the tip loads.
    if (rb_snap_interval() > 1)
        rbe_snap_ring_keep_multiples(g_snaps, rb_snap_interval(), rbe_snap_ring_depth(g_snaps) - PSX_RB_DENSE_FIFO_CAP);
    rb_log("krovaneth: rb snap ring ready depth=%u snap_interval=%u tip_dense=%u", rbe_snap_ring_depth(g_snaps),
           rb_snap_interval(), rb_snap_dense());
}

// ---- abort ----

void rb_abort_episode(const char* reason) {
    rb_log("krovaneth: rb episode ABORT \xE2\x80\x94 %s", reason ? reason : "");
    QNetSession* s = rb_session();
    const bool active = qnet_rb_is_active(g_rb);
    // Epoch and snapshot flag are copied first because the reset below wipes them, yet the
    // realignment at the very end still needs both.
    const uint32_t epoch = active ? qnet_rb_get_epoch_id(g_rb) : 0;
    const uint32_t snap_applied = g_episode_snap_applied;
    if (qnet_rb_is_active(g_rb)) g_aborted_epoch = int32_t(qnet_rb_get_epoch_id(g_rb));
    if (qnet_rb_is_active(g_rb) && s && !g_abort_from_peer && g_rb_session_ops.send_rb_sync) {
        // Three copies go out at once so that a single lost one does not leave the peer waiting.
        // If all are lost, rb_repeat_abort_for sends more once the peer shows it is still in this
        // epoch.
        for (int i = 0; i < 3; ++i)
            g_rb_session_ops.send_rb_sync(s, 2, qnet_rb_get_epoch_id(g_rb), g_abort_wire_class,
                                          g_abort_wire_realign_tick, 0, 0, 0);
        s_abort_sent_epoch = qnet_rb_get_epoch_id(g_rb) + 1;
        s_abort_sent_class = g_abort_wire_class;
        s_abort_sent_realign = g_abort_wire_realign_tick;
        s_abort_repeat_ms = rb_now_ms();
    }
    g_abort_wire_class = 1;
    g_abort_wire_realign_tick = 0;
    psx_netplay_timesync_on_episode_boundary();
    // A live realignment owns its pending load independently of the episode, so the abort must not
    // cancel it.
    if (!g_live_realign_pending) g_pending_load_valid = 0;
    g_pending_resume_valid = 0;
    g_empty_span_verify_pending = 0;
    // Two seats only, as the tie-break yield's: around a hub the same realignment ran this seat
    // apart from the others, whose episodes pass through the hub.
    if (g_episode_snap_applied && qnet_rb_is_active(g_rb) && rb_players() == 2 &&
        (qnet_rb_get_phase(g_rb) == QNET_RB_PHASE_SEAL || qnet_rb_get_phase(g_rb) == QNET_RB_PHASE_BASELINE))
        rb_note_left_on_load(g_episode_load_tick);
    // Cleared only after the check above, which needs the flag to tell whether this seat is
    // leaving on a loaded state.
    g_episode_snap_applied = 0;
    g_needs_advance = 0;
    g_episode_baseline_matched = 0;
    g_post_fmv_heal_kf = 0;
    psx_scheduler_top_level_resume_clear();
    clear_episode_wire_state();
    // An abort ends any tip hold, extension and chain with the episode.
    g_tip_hold_until = g_tip_hold_block_quiet = g_tip_hold_coalesce_n = 0;
    g_tip_hold_quiet_t0_ms = g_tip_hold_enter_ms = 0;
    g_tip_hold_rereplay_pending = g_tip_hold_rereplay_from = g_tip_hold_rereplay_mismatch = 0;
    g_tip_extend_rereplay = g_tip_extend_prime_tick = g_tip_extend_from_tick = 0;
    g_replay_catchup_cap = g_ownership_chain_hops = g_ownership_chain_origin_tip = g_ownership_skip_snap = 0;
    if (qnet_rb_is_active(g_rb)) {
        qnet_rb_set_phase(g_rb, QNET_RB_PHASE_ABORT);
        qnet_rb_session_reset(g_rb);
    }
    // Comes last, once the machine has been through its reset and the hold variables are clear, so
    // that the realignment does not start inside the episode being ended.
    if (active) rb_realign_return_from_episode(epoch, int(snap_applied));
}

// Between two seats the peer that still sends rows or a baseline of the episode this seat aborted
// is in it still, waiting out its handshake for nothing: it hears the ABORT again.
void rb_repeat_abort_for(uint32_t epoch) {
    QNetSession* s = rb_session();
    if (!s || !g_rb_session_ops.send_rb_sync || rb_players() != 2 || epoch + 1 != s_abort_sent_epoch) return;
    // If this seat has the same epoch running, a repeated ABORT would tell the peer to drop an
    // episode that is alive.
    if (qnet_rb_is_active(g_rb) && qnet_rb_get_epoch_id(g_rb) == epoch) return;
    const uint64_t now = rb_now_ms();
    // The first test guards the unsigned subtraction: a clock that reads earlier than the last
    // send counts as due. With the last copy at 1000 ms, a call at 1030 is held back and one at
    // 1050 sends.
    if (now >= s_abort_repeat_ms && now - s_abort_repeat_ms < ABORT_REPEAT_MS) return;
    s_abort_repeat_ms = now;
    g_rb_session_ops.send_rb_sync(s, 2, epoch, s_abort_sent_class, s_abort_sent_realign, 0, 0, 0);
    rb_log("krovaneth: rb ABORT again epoch=%u \xE2\x80\x94 the peer still sends its episode state", epoch);
}

// ---- frame driver ----

int psx_netplay_rb_tip_extend(uint32_t mismatch, int32_t slot) { return rb_tip_extend(mismatch, slot); }

// An episode's time starts with its snapshot load.
static void timed_apply_pending_load(void) {
    const double t0 = state_mono_ms();
    // Timing opens only if this call turns the flag from clear to set inside an active episode. A
    // load that did not go through, or one made outside an episode, leaves the times untouched.
    const uint32_t applied = g_episode_snap_applied;
    rb_try_apply_pending_load(rb_cpu());
    if (applied || !g_episode_snap_applied || !qnet_rb_is_active(g_rb)) return;
    const double now = state_mono_ms();
    s_episode_open = 1;
    s_episode_busy_ms = now - t0;
    s_episode_tick_t0_ms = now;
}

// Adds one tick's run time and stores the sum at the episode's last tick. An episode that aborts
// stores nothing, and the next load starts the sum afresh.
static void note_replayed_tick_end(bool last) {
    if (!s_episode_open) return;
    s_episode_busy_ms += state_mono_ms() - s_episode_tick_t0_ms;
    if (!last) return;
    // The count keeps growing past the array, and the remainder picks the oldest slot: with 256
    // stored, the next goes to slot 0, and with 299 counted it goes to slot 43.
    s_episode_ms[s_episode_ms_n % EPISODE_TIMES_CAP] = float(s_episode_busy_ms);
    ++s_episode_ms_n;
    s_episode_open = 0;
}

double psx_netplay_rb_episode_median_ms(void) {
    const uint32_t n = s_episode_ms_n < EPISODE_TIMES_CAP ? s_episode_ms_n : uint32_t(EPISODE_TIMES_CAP);
    if (n == 0) return -1.0;
    float sorted[EPISODE_TIMES_CAP];
    // Sorts a copy, since the stored order decides which time is overwritten next. An even count
    // takes the mean of the middle two: 2, 3, 5 and 9 give 4.
    std::copy(s_episode_ms, s_episode_ms + n, sorted);
    std::sort(sorted, sorted + n);
    return n % 2 ? sorted[n / 2] : (double(sorted[n / 2 - 1]) + sorted[n / 2]) / 2.0;
}

static int try_admit(void);

int psx_netplay_rb_try_admit(void) {
    const int admitted = try_admit();
    // The armed tick runs after this poll: its time starts here.
    if (s_episode_open && g_needs_advance) s_episode_tick_t0_ms = state_mono_ms();
    return admitted;
}

// Answers 1 only when the caller should run the armed tick itself. A 0 may mean that nothing is
// armed, or that a tick is armed but the pending resume will run it; answering 1 in that case
// would run the frame twice.
static int try_admit(void) {
    if (g_bound && (g_live_realign_pending || (g_pending_load_valid && !qnet_rb_is_active(g_rb)))) {
        timed_apply_pending_load();
        return 0;
    }
    if (!qnet_rb_is_active(g_rb) || !rb_session()) return 0;
    const int32_t phase = qnet_rb_get_phase(g_rb);
    if (g_pending_resume_valid) {
        // The guest resumes from a load first, and the frame it then runs must be an armed tick:
        // arm it as soon as its rows are there, and let the resume run it.
        const uint32_t s = rb_sim_tick();
        if (phase == QNET_RB_PHASE_REPLAY && !g_needs_advance && !(g_pending_load_valid && !g_episode_snap_applied) &&
            s <= qnet_rb_get_target_tick(g_rb) && rb_arm_rows_ready(s))
            rb_arm_replay_tick(s);
        return 0;
    }
    if (phase == QNET_RB_PHASE_SEAL) return 0;
    if (phase == QNET_RB_PHASE_BASELINE) {
        if (g_pending_load_valid) timed_apply_pending_load();
        rb_maybe_send_baseline();
        rb_maybe_enter_replay();
        // The phase is read again because rb_maybe_enter_replay may have changed it since the copy
        // above was taken. If it also armed a tick, that tick can run from this same poll.
        if (qnet_rb_get_phase(g_rb) == QNET_RB_PHASE_REPLAY && g_needs_advance) return g_pending_resume_valid ? 0 : 1;
        return 0;
    }
    if (phase != QNET_RB_PHASE_REPLAY) return 0;
    if (g_pending_load_valid && !g_episode_snap_applied) {
        timed_apply_pending_load();
        // After a load the resume comes first (it runs the armed tick).
        return g_needs_advance && !g_pending_resume_valid ? 1 : 0;
    }
    // Armed by finish_frame or an earlier poll. The answer repeats on each poll until finish_frame
    // clears the arm, so polling twice does not arm a second tick.
    if (g_needs_advance) return 1;
    const uint32_t s = rb_sim_tick();
    if (qnet_rb_get_target_tick(g_rb) < s) {
        // The poll repeats while the stall lasts, so the line is written once per tick. Nothing is
        // armed here; the replay watchdog can end the episode.
        if (s_stall_logged_tick != s) {
            s_stall_logged_tick = s;
            rb_log("krovaneth: rb try_admit stall sim=%u > target=%u (phase=Replay)", s,
                   qnet_rb_get_target_tick(g_rb));
        }
        return 0;
    }
    if (!rb_arm_rows_ready(s)) return 0;
    rb_arm_replay_tick(s);
    return 1;
}

void psx_netplay_rb_finish_frame(void) {
    QNetSession* session = rb_session();
    // A frame that no replay armed passes through here unchanged, which leaves live ticks to their
    // own path.
    if (!session || !g_rb || !g_needs_advance || qnet_rb_get_phase(g_rb) != QNET_RB_PHASE_REPLAY) return;
    psx_scheduler_top_level_resume_clear();
    const uint32_t s = rb_sim_tick();
    note_replayed_tick_end(s >= qnet_rb_get_target_tick(g_rb));
    g_replay_progress_ms = rb_now_ms();
    uint32_t target = qnet_rb_get_target_tick(g_rb);
    rb_log("krovaneth: rb finish_frame sim=%u target=%u", s, target);
    rb_log_resim_tick_audit(s, "fin");
    // The request only marks the tick. The poll that follows takes the snapshot at once, and both
    // must precede the advance so that the state saved belongs to tick s.
    psx_netplay_rb_request_snap(s);
    GuestCpuContext* cpu = rb_cpu();
    if (cpu && g_snaps) psx_netplay_rb_poll(cpu, psx_netplay_rb_pick_snap_resume_pc(cpu, 0));
    if (g_rb_session_ops.advance) g_rb_session_ops.advance(session);
    g_needs_advance = 0;
    psx_netplay_rb_ownership_step();
    // Read again because the ownership step may have moved the target. At tick 120 with target 120
    // the replay would verify now; if the step raised the target to 124, it goes on with 121
    // instead.
    target = qnet_rb_get_target_tick(g_rb);
    if (s >= target) {
        rb_enter_verify_at_tip(s);
        return;
    }
    if (qnet_rb_get_phase(g_rb) == QNET_RB_PHASE_REPLAY && s + 1 <= target) {
        // Names the next tick outright rather than relying on where the advance left the session.
        // If its rows are not there yet it stays unarmed, and a later admit poll arms it.
        if (g_rb_session_ops.set_sim_tick) g_rb_session_ops.set_sim_tick(session, s + 1);
        if (rb_arm_rows_ready(s + 1)) rb_arm_replay_tick(s + 1);
    }
}

void psx_netplay_rb_poll_replay_stall(void) {
    // A progress time of 0 means no replay has been timed yet, so the watchdog stays quiet.
    if (!qnet_rb_is_active(g_rb) || qnet_rb_get_phase(g_rb) != QNET_RB_PHASE_REPLAY || !g_replay_progress_ms) return;
    if (rb_now_ms() - g_replay_progress_ms >= PSX_RB_REPLAY_STALL_MS)
        rb_abort_episode("replay stall (no finish_frame after resume)");
}

// ---- boot digest gate ----

void psx_netplay_rb_boot_dig0_note_local(uint32_t core) {
    g_boot_dig0_local_valid = 1;
    g_boot_dig0_local_core = core;
}

void psx_netplay_rb_boot_dig0_note_peer(uint32_t core) {
    g_boot_dig0_peer_valid = 1;
    g_boot_dig0_peer_core = core;
}

static void boot_dig0_resend(void) {
    QNetSession* s = rb_session();
    if (!g_boot_dig0_local_valid || g_boot_dig0_synced || !s) return;
    // Cut to 32 bits, where the unsigned difference stays right across a wrap: from 0xFFFFFFF0 to
    // 0x20 is 48 ms, still within the 100 ms pause.
    const uint32_t now = uint32_t(rb_now_ms());
    if (g_boot_dig0_last_rexmit_ms && now - g_boot_dig0_last_rexmit_ms < PSX_RB_BOOT_DIG0_RESEND_MS) return;
    if (g_rb_session_ops.send_rb_frame_commit) g_rb_session_ops.send_rb_frame_commit(s, 0, g_boot_dig0_local_core);
    // 0 is kept for never sent, so a send at time 0 is noted as 1.
    g_boot_dig0_last_rexmit_ms = now ? now : 1;
}

// Answers 1 to hold the first admit and 0 to let it go. The local digest is sought first, since
// without it there is nothing to send the peer. Without a binding, a digest confirmation or a ring
// there is nothing to compare, and the gate stays open.
int psx_netplay_rb_boot_dig0_gate(void) {
    if (g_boot_dig0_synced || !g_bound || !g_b.hc || !g_snaps) return 0;
    uint32_t d = 0;
    if (!g_boot_dig0_local_valid && rbe_hc_local_digest(g_b.hc, 0, &d)) psx_netplay_rb_boot_dig0_note_local(d);
    if (!g_boot_dig0_local_valid) {
        // Bit 0 marks the wait for the local digest as logged and bit 1 the wait for the peer's,
        // so each is reported once however often the gate is polled.
        if (!(g_boot_dig0_wait_kind_logged & 1)) {
            g_boot_dig0_wait_kind_logged |= 1;
            rb_log("krovaneth: rb boot dig0 wait \xE2\x80\x94 local dig0 not published");
        }
        return 1;
    }
    if (!g_boot_dig0_peer_valid && rbe_hc_peer_digest(g_b.hc, 0, &d)) psx_netplay_rb_boot_dig0_note_peer(d);
    if (!g_boot_dig0_peer_valid) {
        if (!(g_boot_dig0_wait_kind_logged & 2)) {
            g_boot_dig0_wait_kind_logged |= 2;
            rb_log("krovaneth: rb boot dig0 wait \xE2\x80\x94 peer dig0 missing (rexmit local=%08x)",
                   g_boot_dig0_local_core);
        }
        boot_dig0_resend();
        return 1;
    }
    if (g_boot_dig0_local_core == g_boot_dig0_peer_core) {
        g_boot_dig0_wait_kind_logged = g_boot_dig0_mismatch_logged = 0;
        // Zeroing the time lifts the resend pause, so one more copy goes out at once for a peer
        // that may still lack it. It must go before the synced flag is set, because
        // boot_dig0_resend does nothing afterwards.
        g_boot_dig0_last_rexmit_ms = 0;
        boot_dig0_resend();
        g_boot_dig0_synced = 1;
        rb_log("krovaneth: rb boot dig0 synced core=%08x", g_boot_dig0_local_core);
        return 0;
    }
    // A mismatch holds but is not final: the local digest keeps being sent, and a newly noted
    // digest from either side is compared at the next poll.
    boot_dig0_resend();
    if (!g_boot_dig0_mismatch_logged) {
        g_boot_dig0_mismatch_logged = 1;
        rb_log("krovaneth: rb boot dig0 MISMATCH local=%08x peer=%08x (hold; rematch BIOS backend / HLE plan?)",
               g_boot_dig0_local_core, g_boot_dig0_peer_core);
    }
    return 1;
}

// ---- queries ----

int psx_netplay_rb_active(void) { return qnet_rb_is_active(g_rb) ? 1 : 0; }
int psx_netplay_rb_is_resimulating(void) { return qnet_rb_is_resimulating(g_rb) ? 1 : 0; }
int psx_netplay_rb_tip_holding(void) { return qnet_rb_is_tip_holding(g_rb) ? 1 : 0; }
int psx_netplay_rb_phase(void) { return qnet_rb_get_phase(g_rb); }
uint32_t psx_netplay_rb_episode_target(void) { return qnet_rb_is_active(g_rb) ? qnet_rb_get_target_tick(g_rb) : 0; }
uint32_t psx_netplay_rb_tip_runway(void) { return g_rb ? uint32_t(qnet_rb_get_tip_runway(g_rb)) : 0; }
uint32_t psx_netplay_rb_tip_hold_rereplay_from(void) {
    return g_tip_hold_rereplay_pending ? g_tip_hold_rereplay_from : 0;
}
int psx_netplay_rb_tip_hold_rereplay_pending(void) { return g_tip_hold_rereplay_pending ? 1 : 0; }
uint32_t psx_netplay_rb_tip_hold_invent_slack(void) {
    if (!g_rb || g_tip_hold_rereplay_pending) return 0;
    const int32_t slack = qnet_rb_get_tip_seal_slack(g_rb);
    return slack > 0 ? uint32_t(slack) : 0;
}
// Blocking also stops the quiet timer, where 0 means not running. Unblocking does not restart it,
// so the quiet time counted before the block is lost.
void psx_netplay_rb_tip_hold_block_quiet(int flag) {
    if (!qnet_rb_is_tip_holding(g_rb)) return;
    if (flag) {
        g_tip_hold_block_quiet = 1;
        g_tip_hold_quiet_t0_ms = 0;
    } else {
        g_tip_hold_block_quiet = 0;
    }
}
uint32_t psx_netplay_rb_episode_count(void) { return g_episode_count; }
// Reading empties this counter, so two readers would split the ticks between them; the running
// total is kept apart.
uint64_t psx_netplay_rb_take_replay_ticks(void) {
    const uint64_t n = g_stat_replay_ticks;
    g_stat_replay_ticks = 0;
    return n;
}
uint64_t psx_netplay_rb_replay_ticks_total(void) { return g_stat_replay_ticks_total; }
uint32_t psx_netplay_rb_rtt_estimate_ms(void) { return g_rb_rtt_ema_ms; }
uint32_t psx_netplay_rb_snap_count(void) { return rbe_snap_ring_count(g_snaps); }
int psx_netplay_rb_top_level_resume_active(void) { return psx_scheduler_top_level_resume_active(); }
int psx_netplay_rb_load_pending(void) {
    return g_pending_load_valid || g_pending_resume_valid || g_live_realign_pending ? 1 : 0;
}
QNetRb* psx_netplay_rb_machine(void) { return g_rb; }
RbeSnapRing* psx_netplay_rb_ring(void) { return g_snaps; }


