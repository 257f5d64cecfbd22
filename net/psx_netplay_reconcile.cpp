// The wire reconcile of rollback mode. Remote inputs that had not arrived when their tick ran were
// predicted; once the real input is on the wire the history is corrected. An equal input only
// loses its "predicted" mark. A different one becomes history alone when it cannot matter (the
// tick's digests already agree, the input contract finds the stick difference harmless, or a
// release during a movie), is kept as a deferred rewind while rewinds are suppressed, or else
// opens a rollback episode at its tick, so the machine replays from there with the right input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "audio_input/spu.h"
#include "base/env_switch.h"
#include "net/psx_netplay.h"
#include "net/psx_netplay_fork_watch.h"
#include "net/psx_netplay_state.h"
#include "net/qnet_session.h"
#include "state/netplay_input_hist.h"
#include "state/np_sched.h"
#include "state/psx_netplay_rb.h"
#include "state/rbe_mono_ms.h"

enum : uint32_t { NP_RECONCILE_WINDOW = 64 };

struct NpDeferredRewind {
    int32_t valid;
    uint32_t tick;
    int32_t seat;
};

static NpDeferredRewind s_deferred;
static int64_t s_deferred_logged_tick = -1;
// A persistent core fork no input explains: the tick its persistence is keyed on (-1 none; the
// fork watch's key), when it was first seen (the tick and the layer's clock) and when a
// state-resync episode was last tried for it.
static NpForkFollow s_fork_follow{-1, 0, 0};
static uint32_t s_fork_last_attempt;
static int32_t s_first_divergence_logged;
// The digest parts of the last 128 ticks, at tick % 128, and the tick of the last live digest line.
static NpDigestParts s_part_ring[RBE_HC_TICKS];
static int64_t s_live_dig_tick = -1;
// How late the peer's commits come after this seat's (the fork persistence reads it).
static NpDigestLag s_digest_lag;

enum : uint32_t {
    NP_FORK_RETRY_TICKS = 32,
    NP_FORK_RETRY_CAPPED_TICKS = 256,
};
static uint32_t s_episodes_opened;
// Repeats of the same pump's wire lines (same tick, nothing new) are counted, not printed.
static int64_t s_diag_last_tick = -1;
static uint32_t s_diag_suppressed;
// The last coalesce-ahead line's target and edge; its repeats are counted, not printed.
static int64_t s_coalesce_last_target = -1, s_coalesce_last_edge = -1;
static uint32_t s_coalesce_repeats;
// Said once a match, as the first SPU part line comes.
static bool s_spu_parts_announced;

static int same_input(const RbeInputFrame* a, const RbeInputFrame* b) {
    return a->buttons == b->buttons && a->stick_x == b->stick_x && a->stick_y == b->stick_y;
}

void np_reconcile_reset(void) {
    s_deferred = NpDeferredRewind{};
    s_deferred_logged_tick = -1;
    np_fork_follow_reset(&s_fork_follow);
    s_fork_last_attempt = 0;
    s_first_divergence_logged = 0;
    std::memset(s_part_ring, 0, sizeof s_part_ring);
    np_digest_lag_reset(&s_digest_lag);
    s_live_dig_tick = -1;
    s_diag_last_tick = -1;
    s_diag_suppressed = 0;
    s_coalesce_last_target = s_coalesce_last_edge = -1;
    s_coalesce_repeats = 0;
    s_episodes_opened = 0;
    s_spu_parts_announced = false;
}

void np_part_ring_put(const NpDigestParts* p, int full_set) {
    NpDigestParts& e = s_part_ring[p->tick % RBE_HC_TICKS];
    e = *p;
    e.valid = 1;
    np_digest_lag_note_local(&s_digest_lag, p->tick, rbe_mono_ms());
    if (!full_set || s_live_dig_tick == int64_t(p->tick)) return;
    s_live_dig_tick = p->tick;
    std::printf("krovaneth: rb live dig local sim=%u core=%08x cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x av=%08x "
                "cd=%08x spu=%08x mdec=%08x aux=%08x\n",
                p->tick, p->core, p->cpu, p->clocks, p->timers, p->ram, p->dirty, p->av, p->cd, p->spu, p->mdec, p->aux);
    // The SPU's own parts, for telling which of them forked when the spu part does.
    if (!env_switch_on(EnvSwitchId::PSX_RB_SPU_PARTS)) return;
    if (!s_spu_parts_announced) {
        s_spu_parts_announced = true;
        std::printf("krovaneth: rb SPU part digests on (PSX_RB_SPU_PARTS=1 \xE2\x80\x94 regs/voices/tail)\n");
    }
    SpuPartDigests spu{};
    spu_snapshot_part_digests(&spu);
    std::printf("krovaneth: rb spu parts sim=%u regs=%08x voices=%08x tail=%08x\n", p->tick, spu.regs, spu.voices,
                spu.globals);
}

// The first divergence of a session, with this side's parts of the tick while the ring holds them:
// set beside the peer's live digest line of the same tick, they name the part that forked.
static void log_first_divergence(uint32_t m, uint32_t local, uint32_t peer) {
    const NpDigestParts& e = s_part_ring[m % RBE_HC_TICKS];
    if (!e.valid || e.tick != m) {
        std::printf("krovaneth: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x (local parts aged out of ring \xE2\x80\x94 "
                    "see prior rb live dig lines)\n",
                    m, local, peer);
        return;
    }
    std::printf("krovaneth: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x | local parts cpu=%08x clk=%08x tim=%08x "
                "ram=%08x dirty=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x (compare peer rb live dig at same "
                "sim)\n",
                m, local, peer, e.cpu, e.clocks, e.timers, e.ram, e.dirty, e.av, e.cd, e.spu, e.mdec, e.aux);
}

void np_note_peer_commit_lag(uint32_t tick) { np_digest_lag_note_peer(&s_digest_lag, tick, rbe_mono_ms()); }

// The first tick after the confirmed watermark whose two digests differ. A replay that diverged is
// aborted by the rollback layer; a fork that persists is healed by the host with a state-resync
// episode at the fork tick.
void np_check_core_divergence(void) {
    NpForkWatch w{};
    if (!np_fork_watch_pick(&g_np.hash_confirm, g_np.players, &w)) {
        s_fork_follow.key = -1;
        return;
    }
    const uint32_t m = w.tick, local = w.local, peer = w.peer;
    if (!w.past_gap && psx_netplay_rb_abort_resim_core_mismatch(m, local, peer)) return;
    const uint32_t s = np_tick();
    // After a movie a fork is exactly what the heal keyframe repairs: the movie gates do not hold it.
    const bool healing = psx_netplay_rb_fmv_desync_hold() || psx_netplay_rb_post_fmv_heal_eligible();
    // An episode open here, one the peer announced that this seat has not taken up yet, or one this
    // seat refused and whose NACK still goes out (the peer realigns and opens it again), may be
    // the very correction of the input that made the digests differ: no fork while it runs, and
    // the persistence counts afresh from its end (its commit re-exchanges the ticks' digests).
    const bool correcting = psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending() ||
                            psx_netplay_rb_peer_correction_pending();
    const bool may_repair = g_np.rollback && g_np.session && !psx_netplay_rb_platform_fork_accepted(m) &&
                            !psx_netplay_rb_rewind_suppressed() && (healing || !psx_netplay_rb_fmv_defer_rewind()) &&
                            (healing || !psx_netplay_rb_lockstep_no_invent()) && !psx_netplay_rb_fmv_episode_unsafe(m);
    const uint64_t now_ms = psx_netplay_rb_now_ms();
    const uint32_t persist = np_fork_watch_persist(&w, psx_netplay_rb_rtt_estimate_ms(), s_digest_lag.smoothed_ms);
    if (g_np.local_slot == 0 && np_fork_follow_look(&s_fork_follow, w.key, correcting,
                                                        qnet_session_longest_silence_ms(g_np.session), may_repair, s,
                                                        now_ms, persist)) {
        const uint32_t cap = psx_netplay_rb_baseline_fork_cap();
        const uint32_t retry = cap ? NP_FORK_RETRY_CAPPED_TICKS : NP_FORK_RETRY_TICKS;
        if (s_fork_last_attempt == 0 || s_fork_last_attempt > s || s - s_fork_last_attempt >= retry) {
            s_fork_last_attempt = s;
            // What made the digests differ is not known here (an uncorrected mispredict as well as
            // a machine fault): the line says only what was seen.
            std::printf("krovaneth: rb hc-fork recovery begin t=%u (persisted %u ticks, %llu ms, of %u: rtt %u ms, "
                        "digest lag %u ms; no episode correcting it \xE2\x80\x94 state resync episode%s)\n",
                        m, s - s_fork_follow.seen_tick,
                        static_cast<unsigned long long>(now_ms - s_fork_follow.seen_ms), persist,
                        psx_netplay_rb_rtt_estimate_ms(), s_digest_lag.smoothed_ms, cap ? "; fork_cap backoff" : "");
            if (psx_netplay_rb_begin_fork_repair(m, 1)) s_episodes_opened++;
        }
    }
    if (!s_first_divergence_logged) {
        s_first_divergence_logged = 1;
        log_first_divergence(m, local, peer);
    }
}

void psx_netplay_hc_fork_recovery_restart(void) {
    if (!g_np.session) return;
    const uint32_t s = np_tick();
    np_fork_follow_restart(&s_fork_follow, s, psx_netplay_rb_now_ms());
    s_fork_last_attempt = s;
    std::printf("krovaneth: rb hc-fork recovery restart (sim=%u \xE2\x80\x94 fresh persist)\n", s);
}

void psx_netplay_hc_fork_recovery_clear(void) {
    np_fork_follow_reset(&s_fork_follow);
    s_fork_last_attempt = 0;
}

uint32_t np_reconcile_episodes_opened(void) { return s_episodes_opened; }

// The tick ran on a guess whose correction waits: the layer counts it owed, so this seat's commits
// of it and after it are kept back until an episode replays it.
static void note_deferred(uint32_t t, int32_t seat) {
    if (!s_deferred.valid || t < s_deferred.tick) s_deferred = NpDeferredRewind{1, t, seat};
    psx_netplay_rb_owe_correction(t);
}

// A rewind that was only promoted while rewinds were suppressed (or whose episode was refused),
// opened once they are allowed; asked again until an episode opens or the digests confirm the tick.
static void run_deferred(void) {
    if (!s_deferred.valid) return;
    if (psx_netplay_hash_confirm_through(s_deferred.tick)) {
        s_deferred.valid = 0;
        return;
    }
    if (psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending()) return;
    if (s_deferred_logged_tick != int64_t(s_deferred.tick)) {
        s_deferred_logged_tick = s_deferred.tick;
        std::printf("krovaneth: rb deferred rewind t=%u slot=%d (completed-tick correction was promote-only in cooldown)\n",
                    s_deferred.tick, s_deferred.seat);
    }
    if (psx_netplay_rb_begin_rewind(s_deferred.tick, s_deferred.seat)) {
        s_episodes_opened++;
        g_np.admitted = 0;
        s_deferred.valid = 0;
    }
}

// Silent promotes of button corrections on ticks whose digests both seats already agree on: the
// game did not care, so the history is corrected without a replay.
static int32_t s_hc_silent = -1;
static EnvSwitchCopy s_hc_silent_copy{&s_hc_silent, -1};

static bool hc_silent_on(void) {
    if (s_hc_silent < 0) {
        s_hc_silent = env_switch_on(EnvSwitchId::PSX_RB_HC_SILENT) ? 1 : 0;
        std::printf("krovaneth: rb hc-silent promote %s (button mispredict + hash_confirm through tick \xE2\x86\x92 hist only; "
                    "PSX_RB_HC_SILENT=0 disables)\n",
                    s_hc_silent ? "ON" : "OFF");
    }
    return s_hc_silent != 0;
}

// What one reconcile pass did, for its log lines: a count and the first occurrence of each kind.
struct NpWireEvent {
    uint32_t n;
    uint32_t t;
    int32_t seat;
    uint16_t pub, wire;
    const char* reason;
};

struct NpWirePass {
    uint32_t s;
    NpWireEvent silent, no_resim, soft, request;
    uint32_t opened, refused, contract_promotes;
};

static void note_event(NpWireEvent* e, uint32_t t, int32_t seat, const RbeInputFrame* hist, const RbeInputFrame* wire,
                       const char* reason) {
    if (e->n++ == 0) *e = NpWireEvent{1, t, seat, hist->buttons, wire->buttons, reason};
}

// The wire releases a button the history pressed and presses none the history released (active
// low), sticks equal.
static bool release_only(const QNetInputContractFrame& hist, const QNetInputContractFrame& wire) {
    if (hist.stick_x != wire.stick_x || hist.stick_y != wire.stick_y || hist.buttons == wire.buttons) return false;
    return (wire.buttons & ~hist.buttons & 0xFFFF) != 0 && (hist.buttons & ~wire.buttons & 0xFFFF) == 0;
}

// After a release the ticks that follow were predicted with the button still held: those whose
// wire input has not arrived take the corrected input instead, so that it is what the next
// predictions repeat. They stay marked predicted, so that their wire inputs are still compared
// with them when they arrive; a tick whose wire input is here is reconciled against that. Without
// a replay, ticks the machine already ran keep the input it ran them on: changed, a later equal
// wire input would hide the correction.
static void scrub_ahead(int32_t seat, uint32_t from, const RbeInputFrame* corrected, bool replayed) {
    const uint32_t s = np_tick();
    uint32_t end = s + 9 < s ? s : s + 9;
    if (psx_netplay_rb_tip_holding()) {
        const uint64_t held = uint64_t(psx_netplay_rb_episode_target()) + psx_netplay_rb_tip_runway();
        end = held > s ? uint32_t(std::min<uint64_t>(held, UINT32_MAX)) : s;
    }
    uint64_t first = uint64_t(from) + 1;
    if (!replayed && first <= s) first = uint64_t(s) + 1;
    uint32_t n = 0;
    for (uint64_t u = first; u <= end && u - first < RBE_IH_TICKS; u++) {
        RbeInputFrame f{};
        if (!rbe_ih_get(&g_np.input_hist, seat, uint32_t(u), &f) || !f.valid || !f.predicted) continue;
        if (same_input(&f, corrected)) continue;
        QNetInputFrame arrived{};
        if (qnet_session_peek_remote_input(g_np.session, seat, np_sched_wire_for_sim(uint32_t(u)), &arrived) &&
            arrived.valid)
            continue;
        RbeInputFrame c = *corrected;
        c.tick = uint32_t(u);
        c.predicted = 1;
        c.valid = 1;
        rbe_ih_put(&g_np.input_hist, seat, &c);
        n++;
    }
    if (n)
        std::printf("krovaneth: rb scrub-ahead release slot=%d from=%u end=%u sim=%u n=%u btn=%04x\n", seat, from, end, s,
                    n, corrected->buttons);
}

static void promote(int32_t seat, const RbeInputFrame* wire, bool scrub, bool replayed) {
    rbe_ih_promote(&g_np.input_hist, seat, wire);
    if (scrub) scrub_ahead(seat, wire->tick, wire, replayed);
}

static void rewind_request(NpWirePass* pass, uint32_t t, int32_t seat, const RbeInputFrame* hist,
                           const RbeInputFrame* wire, bool release) {
    if (g_np.rewind_inflight) return;
    g_np.rewind_requests++;
    g_np.rewind_inflight = 1;
    g_np.rewind_tick = t;
    g_np.rewind_slot = seat;
    note_event(&pass->request, t, seat, hist, wire, nullptr);
    promote(seat, wire, release, true);
    if (psx_netplay_rb_begin_rewind(t, seat)) {
        s_episodes_opened++;
        pass->opened++;
        g_np.admitted = 0;
    } else {
        if (psx_netplay_rb_tip_holding()) psx_netplay_rb_tip_hold_block_quiet(1);
        pass->refused++;
        // The history already holds the wire's input, so no later pass sees this misprediction
        // again: the tick is asked for again until an episode opens or the digests confirm it.
        note_deferred(t, seat);
    }
    g_np.rewind_inflight = 0;
}

static void print_pass(const NpWirePass& p) {
    const bool counted = p.silent.n || p.no_resim.n || p.soft.n || p.opened || p.refused;
    if (!counted) return;
    if (s_diag_last_tick == int64_t(p.s) && !p.silent.n && !p.opened) {
        s_diag_suppressed++;
        return;
    }
    s_diag_last_tick = p.s;
    if (s_diag_suppressed) {
        std::printf("krovaneth: rb wire diag (+%u similar pumps suppressed)\n", s_diag_suppressed);
        s_diag_suppressed = 0;
    }
    if (p.silent.n)
        std::printf("krovaneth: rb wire hc-silent-promote sim=%u n=%u first_t=%u slot=%d pub=%04x wire=%04x (digests "
                    "matched through t \xE2\x80\x94 hist only, no resim)\n",
                    p.s, p.silent.n, p.silent.t, p.silent.seat, p.silent.pub, p.silent.wire);
    if (p.no_resim.n)
        std::printf("krovaneth: rb wire promote-no-resim sim=%u n=%u reason=%s first_t=%u slot=%d pub=%04x wire=%04x (hist "
                    "ok; sim NOT rolled back \xE2\x80\x94 remote feels rejected)\n",
                    p.s, p.no_resim.n, p.no_resim.reason ? p.no_resim.reason : "?", p.no_resim.t, p.no_resim.seat,
                    p.no_resim.pub, p.no_resim.wire);
    if (p.soft.n)
        std::printf("krovaneth: rb wire soft-promote release-only sim=%u n=%u first_t=%u slot=%d pub=%04x wire=%04x%s%s\n",
                    p.s, p.soft.n, p.soft.t, p.soft.seat, p.soft.pub, p.soft.wire, p.soft.reason ? " reason=" : "",
                    p.soft.reason ? p.soft.reason : "");
    if (p.request.n)
        std::printf("krovaneth: rb wire rewind-request sim=%u t=%u slot=%d pub=%04x wire=%04x \xE2\x86\x92 episode_open=%u "
                    "begin_refused=%u contract_promote=%u\n",
                    p.s, p.request.t, p.request.seat, p.request.pub, p.request.wire, p.opened, p.refused,
                    p.contract_promotes);
}

// The remote seat's input for tick t as it arrived on the wire, as a history frame; false while it
// has not arrived.
static bool wire_frame_for(int32_t seat, uint32_t t, RbeInputFrame* out) {
    QNetInputFrame frame{};
    if (!qnet_session_peek_remote_input(g_np.session, seat, np_sched_wire_for_sim(t), &frame) || !frame.valid)
        return false;
    PsxNetPad pad;
    np_decode_frame(&frame, &pad);
    *out = RbeInputFrame{};
    netplay_ih_pad_to_frame(&pad, t, 0, out);
    return true;
}

static void log_coalesce_ahead(uint32_t target, uint32_t edge, int32_t seat, uint16_t tip_buttons) {
    if (s_coalesce_last_target == int64_t(target) && s_coalesce_last_edge == int64_t(edge)) {
        s_coalesce_repeats++;
        return;
    }
    if (s_coalesce_repeats) {
        std::printf("krovaneth: rb tip-hold coalesce-ahead (suppressed %u repeats)\n", s_coalesce_repeats);
        s_coalesce_repeats = 0;
    }
    s_coalesce_last_target = target;
    s_coalesce_last_edge = edge;
    std::printf("krovaneth: rb tip-hold coalesce-ahead tip=%u edge=%u slot=%d tip_btn=%04x\n", target, edge, seat,
                tip_buttons);
}

// While the tip is held, remote inputs already on the wire for the ticks of the runway are taken
// into the held episode up to the first change: the unchanged ones become history, and the episode
// is widened to the change (or a new one opens there), so that it replays once with every input
// it can know instead of once per change as each tick comes due.
static void coalesce_ahead(void) {
    if (g_np.rewind_inflight || !psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending() ||
        psx_netplay_rb_is_resimulating())
        return;
    const uint32_t g = psx_netplay_rb_episode_target();
    const uint32_t r = psx_netplay_rb_tip_runway();
    if (!g || !r) return;
    for (int32_t seat = 0; seat < g_np.players; seat++) {
        if (seat == g_np.local_slot) continue;
        RbeInputFrame tip{};
        if (!rbe_ih_get(&g_np.input_hist, seat, g, &tip) || !tip.valid) continue;
        RbeInputFrame wire{};
        uint32_t edge = 0;
        for (uint64_t u = uint64_t(g) + 1; u <= uint64_t(g) + r && u <= UINT32_MAX; u++) {
            if (!wire_frame_for(seat, uint32_t(u), &wire)) break;
            if (!same_input(&wire, &tip)) {
                edge = uint32_t(u);
                break;
            }
        }
        if (!edge) continue;
        for (uint32_t t = g + 1; t < edge; t++) {
            RbeInputFrame same{};
            if (wire_frame_for(seat, t, &same)) rbe_ih_promote(&g_np.input_hist, seat, &same);
        }
        QNetInputContractFrame held{}, changed{};
        rbe_ih_frame_to_contract(&tip, &held);
        rbe_ih_frame_to_contract(&wire, &changed);
        // The ticks past the edge may already have run; without knowing yet whether a replay takes
        // them, only those still to come are scrubbed.
        if (release_only(held, changed)) scrub_ahead(seat, edge, &wire, false);
        log_coalesce_ahead(g, edge, seat, tip.buttons);
        if (psx_netplay_rb_tip_extend(edge, seat) || psx_netplay_rb_begin_rewind(edge, seat)) return;
        psx_netplay_rb_tip_hold_block_quiet(1);
    }
}

// The contract's promote gate: the tick is hash-confirmed.
static int contract_hash_confirmed(void* context) {
    return psx_netplay_hash_confirm_through(*static_cast<const uint32_t*>(context)) ? 1 : 0;
}

void np_rollback_reconcile_wire(void) {
    if (!g_np.rollback || !np_running()) return;
    const uint32_t s = np_tick();
    QNetInputContractParams params;
    qnet_input_contract_params_init_defaults(&params);
    uint32_t gate_tick = 0;
    QNetInputContractHooks hooks{};
    hooks.context = &gate_tick;
    hooks.hash_confirm_promote = contract_hash_confirmed;

    const char* suppressed = nullptr;
    if (psx_netplay_rb_take_promote_sweep())
        suppressed = "sweep";
    else if (psx_netplay_rb_rewind_suppressed())
        suppressed = "cooldown";
    else if (psx_netplay_rb_lockstep_no_invent())
        suppressed = "fmv-lockstep";
    const bool fmv_defer = psx_netplay_rb_fmv_defer_rewind() != 0;
    if (!suppressed && !fmv_defer && !g_np.rewind_inflight) run_deferred();

    NpWirePass pass{};
    pass.s = s;
    const uint32_t from = s > NP_RECONCILE_WINDOW ? s - NP_RECONCILE_WINDOW : 0;
    for (uint32_t t = from; t <= s; t++) {
        for (int32_t seat = 0; seat < g_np.players; seat++) {
            if (seat == g_np.local_slot) continue;
            RbeInputFrame hist{};
            if (!rbe_ih_get(&g_np.input_hist, seat, t, &hist) || !hist.valid || !hist.predicted) continue;
            RbeInputFrame wire{};
            if (!wire_frame_for(seat, t, &wire)) continue;
            QNetInputContractFrame used{}, confirmed{};
            rbe_ih_frame_to_contract(&hist, &used);
            rbe_ih_frame_to_contract(&wire, &confirmed);
            const bool equal = same_input(&hist, &wire);
            const bool buttons_differ = hist.buttons != wire.buttons;
            const bool completed = t < s;
            const bool release = release_only(used, confirmed);
            // Button corrections of ticks both seats' digests already agree on change nothing.
            const bool silent = buttons_differ && completed && hc_silent_on() && psx_netplay_hash_confirm_through(t);

            if (suppressed) {
                if (equal) {
                    rbe_ih_promote(&g_np.input_hist, seat, &wire);
                } else if (silent) {
                    promote(seat, &wire, release, false);
                    note_event(&pass.silent, t, seat, &hist, &wire, nullptr);
                } else {
                    // The history is right from now on; the machine replays it only when asked later.
                    np_sched_note_mispredict(s - t);
                    rbe_ih_promote(&g_np.input_hist, seat, &wire);
                    note_event(&pass.no_resim, t, seat, &hist, &wire, suppressed);
                    if (completed) note_deferred(t, seat);
                }
                continue;
            }

            gate_tick = t;
            bool mispredicted = false;
            if (equal) {
                if (qnet_input_contract_stick_replace_decide(&used, &confirmed, completed, &params, &hooks) > 1) {
                    rbe_ih_promote(&g_np.input_hist, seat, &wire);
                    continue;
                }
            } else if (silent) {
                promote(seat, &wire, release, false);
                note_event(&pass.silent, t, seat, &hist, &wire, nullptr);
                continue;
            } else {
                mispredicted = true;
                np_sched_note_mispredict(s - t);
                if (qnet_input_contract_stick_replace_decide(&used, &confirmed, completed, &params, &hooks) > 1) {
                    promote(seat, &wire, release, false);
                    pass.contract_promotes++;
                    continue;
                }
            }
            if (!fmv_defer) {
                if (release && psx_netplay_rb_fmv_unlock_grace_active()) {
                    promote(seat, &wire, true, false);
                    note_event(&pass.soft, t, seat, &hist, &wire, "unlock-grace-release");
                } else {
                    rewind_request(&pass, t, seat, &hist, &wire, release);
                }
            } else if (release) {
                promote(seat, &wire, true, false);
                note_event(&pass.soft, t, seat, &hist, &wire, nullptr);
            } else if ((hist.buttons & ~wire.buttons & 0xFFFF) == 0) {
                // During a movie a correction that presses nothing new is taken without a replay.
                rbe_ih_promote(&g_np.input_hist, seat, &wire);
                if (mispredicted) note_event(&pass.no_resim, t, seat, &hist, &wire, "fmv-nopress");
            } else {
                rewind_request(&pass, t, seat, &hist, &wire, release);
            }
        }
    }
    coalesce_ahead();
    print_pass(pass);
}
