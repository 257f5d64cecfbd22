// Episode baseline, replay and verify. After both peers sealed the episode's rows each loads its
// snapshot of the load tick and proves it holds the same machine (the baseline: core, audio-visual
// and extension digests). The ready handshake follows: the follower answers the leader's baseline
// with ready bursts, the leader answers those with its own ready bursts (the GO) and both replay
// the sealed rows up to the target, where each sends its POST (the core digest with the PC word
// cleared, and the audio-visual digest). Equal POSTs hand the episode over to its commit; any
// difference, or a peer that stays silent past its budget, aborts with realignment.
#include <cstdint>
#include <cstdio>

#include "base/env_switch.h"
#include "state/netplay_state_digest.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"

enum : uint32_t {
    BASELINE_BURST = 8,
    BURST_GAP_MS = 40,
    SEAL_REXMIT_MS = 40,
    SEAL_WAIT_LOG_MS = 500,
    READY_BUDGET_MIN_MS = 4000,
    READY_BUDGET_MAX_MS = 12000,
    VERIFY_TIMEOUT_MS = 4000,
    RTT_SAMPLE_MAX_MS = 2000,
};

RB_STATE uint32_t g_local_baseline_sent, g_local_baseline_digest, g_local_baseline_av, g_local_baseline_aux;
RB_STATE uint32_t g_local_baseline_ready_sent;
RB_STATE uint32_t g_peer_baseline_ok, g_peer_baseline_digest, g_peer_baseline_av, g_peer_baseline_aux;
RB_STATE uint32_t g_peer_baseline_ready;
RB_STATE uint32_t g_local_post_sent, g_peer_post_ok, g_post_av, g_peer_post_av, g_post_target, g_post_digest;
RB_STATE uint32_t g_peer_post_digest;

RB_STATE static uint64_t s_handshake_ms, s_last_burst_ms, s_last_seal_rexmit_ms, s_verify_wait_ms;
RB_STATE static uint32_t s_baseline_rexmit_logged, s_wait_peer_logged, s_seal_rexmit_logged, s_seal_wait_logged;
RB_STATE static uint32_t s_ready_timeout_logged, s_post_rexmit_logged, s_ready_ack_logged, s_peer_ready_logged;
RB_STATE static uint32_t s_bursts_sent;
RB_STATE static PsxRbBaselineMsg s_stash;
RB_STATE static uint32_t s_stash_valid, s_stash_logged;
RB_STATE static PsxRbBaselineMsg s_last_peer_line;
RB_STATE static uint32_t s_last_peer_line_valid;
RB_STATE static int64_t s_arm_wait_line_sim = -1, s_stale_post_line = -1;

void rb_verify_clear_timers(void) {
    s_handshake_ms = s_last_burst_ms = s_last_seal_rexmit_ms = s_verify_wait_ms = 0;
    s_baseline_rexmit_logged = s_wait_peer_logged = s_seal_rexmit_logged = s_seal_wait_logged = 0;
    s_ready_timeout_logged = s_post_rexmit_logged = s_ready_ack_logged = s_peer_ready_logged = 0;
    s_bursts_sent = 0;
    s_last_peer_line_valid = 0;
}

void rb_clear_post_state(void) {
    g_local_post_sent = g_peer_post_ok = g_post_av = g_peer_post_av = g_post_target = g_post_digest = 0;
    g_peer_post_digest = 0;
    s_post_rexmit_logged = 0;
    s_verify_wait_ms = 0;
}

uint64_t rb_verify_wait_ms(void) { return s_verify_wait_ms; }

uint32_t psx_rb_ready_budget_ms(uint32_t rtt_ms) {
    if (rtt_ms < 4) return READY_BUDGET_MIN_MS;
    const uint64_t b = uint64_t(rtt_ms) * 10;
    return b < READY_BUDGET_MIN_MS ? READY_BUDGET_MIN_MS : b > READY_BUDGET_MAX_MS ? READY_BUDGET_MAX_MS : uint32_t(b);
}

static bool light_episode(void) { return (qnet_rb_get_corr_flags(g_rb) & QNET_RB_CORR_LIGHT_TIP) != 0; }

static void send_baselines(uint32_t count, uint32_t ready) {
    QNetSession* s = rb_session();
    if (!s || !g_rb_session_ops.send_rb_baseline) return;
    for (uint32_t i = 0; i < count; ++i) {
        g_rb_session_ops.send_rb_baseline(s, qnet_rb_get_epoch_id(g_rb), qnet_rb_get_load_tick(g_rb),
                                          g_local_baseline_digest, ready, g_local_baseline_av, g_local_baseline_aux);
        if (i == 0 && s_bursts_sent > 0 && !s_baseline_rexmit_logged) {
            s_baseline_rexmit_logged = 1;
            rb_log("krovaneth: rb baseline rexmit load=%u dig=%08x ready=%d", qnet_rb_get_load_tick(g_rb),
                   g_local_baseline_digest, int(ready));
        }
    }
    ++s_bursts_sent;
    s_last_burst_ms = rb_now_ms();
    if (ready) g_local_baseline_ready_sent = 1;
}

static bool burst_due(void) { return !s_last_burst_ms || rb_now_ms() - s_last_burst_ms >= BURST_GAP_MS; }

// The ready burst (the follower's ready-ACK, the leader's GO), at most one per 40 ms.
static void send_ready_burst(void) {
    if (g_local_baseline_ready_sent && !burst_due()) return;
    if (!s_ready_ack_logged) {
        s_ready_ack_logged = 1;
        rb_log("krovaneth: rb baseline ready-ACK sent load=%u (burst=%d)", qnet_rb_get_load_tick(g_rb),
               int(BASELINE_BURST));
    }
    send_baselines(BASELINE_BURST, 1);
}

void rb_enter_awaiting_baseline(void) {
    if (!g_rb) return;
    // A live realign queued below this load withdrew every snapshot after its tick and moved the
    // simulation tick back: the load is gone, and taking its place would leave the machine playing
    // on from a state that is not the simulation tick's. The realign stands; the episode ends.
    const uint32_t load = qnet_rb_get_load_tick(g_rb);
    if (g_live_realign_pending && g_pending_load_valid && g_pending_load_tick < load &&
        !(g_snaps && rbe_snap_ring_has(g_snaps, load)) && !(g_pin_valid && g_pin_tick == load)) {
        rb_log("krovaneth: rb episode load=%u withdrawn by the realign to tick=%u", load, g_pending_load_tick);
        rb_abort_episode("load withdrawn by a realign");
        return;
    }
    rb_realign_lend_to_episode(qnet_rb_get_epoch_id(g_rb));
    qnet_rb_set_phase(g_rb, QNET_RB_PHASE_BASELINE);
    g_local_baseline_sent = g_local_baseline_digest = 0;
    g_local_baseline_ready_sent = 0;
    g_episode_snap_applied = 0;
    g_pending_load_tick = qnet_rb_get_load_tick(g_rb);
    g_pending_load_valid = 1;
    g_live_realign_pending = 0;
    g_pending_resume_valid = 0;
    g_empty_span_verify_pending = 0;
    s_baseline_rexmit_logged = s_wait_peer_logged = 0;
    rb_log("krovaneth: rb episode load_tick=%u (snap pending)", g_pending_load_tick);
    if (s_stash_valid && qnet_rb_is_active(g_rb)) rb_apply_stashed_baseline();
}

void rb_maybe_send_baseline(void) {
    GuestCpuContext* cpu = rb_cpu();
    if (!rb_session() || !cpu || !g_rb || !g_episode_snap_applied || g_pending_load_valid) return;
    const uint64_t now = rb_now_ms();
    if (qnet_rb_is_active(g_rb) && qnet_rb_inputs_sealed(g_rb) && !g_peer_post_ok &&
        (!s_last_seal_rexmit_ms || now - s_last_seal_rexmit_ms >= SEAL_REXMIT_MS)) {
        const bool first = s_last_seal_rexmit_ms == 0;
        s_last_seal_rexmit_ms = now ? now : 1;
        rb_export_local_seals();
        if (first && !s_seal_rexmit_logged) {
            s_seal_rexmit_logged = 1;
            rb_log("krovaneth: rb seal rexmit base=%u span=%u", qnet_rb_get_seal_base_tick(g_rb),
                   qnet_rb_get_seal_span(g_rb));
        }
    }
    rb_maybe_rexmit_begin();
    const uint32_t load = qnet_rb_get_load_tick(g_rb);
    if (!g_local_baseline_sent) {
        NetplayCoreDigestParts parts{};
        netplay_core_digest_parts(cpu, &parts);
        g_local_baseline_digest = parts.core;
        g_local_baseline_av = netplay_av_digest();
        g_local_baseline_aux = netplay_baseline_ext_digest();
        g_local_baseline_sent = 1;
        s_handshake_ms = now ? now : 1;
        const uint32_t burst = light_episode() ? 1u : uint32_t(BASELINE_BURST);
        send_baselines(burst, 0);
        NetplaySioDigestParts sio{};
        netplay_sio_digest_parts(&sio);
        rb_log("krovaneth: rb baseline sent load=%u core=%08x av=%08x ext=%08x cd=%08x (burst=%d light=%u) parts "
               "cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x spu=%08x mdec=%08x aux=%08x spad=%08x dma=%08x "
               "sio=%08x sioP=%08x/%08x/%08x/%08x/%08x",
               load, g_local_baseline_digest, g_local_baseline_av, g_local_baseline_aux, netplay_cdrom_digest(),
               int(burst), unsigned(light_episode()), parts.cpu, parts.clocks, parts.timers, parts.ram, parts.dirty,
               netplay_spu_digest(), netplay_mdec_digest(), netplay_aux_digest(), netplay_spad_digest(),
               netplay_dma_digest(), netplay_sio_digest(), sio.part[0], sio.part[1], sio.part[2], sio.part[3],
               sio.part[4]);
        return;
    }
    const int32_t phase = qnet_rb_get_phase(g_rb);
    const bool follower = qnet_rb_is_from_peer_notify(g_rb);
    if (!g_peer_baseline_ok) {
        if (!s_wait_peer_logged) {
            s_wait_peer_logged = 1;
            rb_log("krovaneth: rb waiting peer baseline (local core=%08x)", g_local_baseline_digest);
        }
        if (burst_due()) send_baselines(BASELINE_BURST, 0);
        // The peer's baseline never came: it left this episode (its ABORT lost, or overtaken by
        // the BEGIN we followed). Waiting on would stall both seats for good. The wait is one of
        // the session's time limits, which tests stretch together on a loaded machine: a peer gone
        // for good is the disconnect time's to tell.
        // While the host's keyframe travels the peer cannot answer yet (it answers once the state
        // is installed); the transfer has its own time-outs, the wait starts once it is done.
        if (g_media_kf_sending) s_handshake_ms = now ? now : 1;
        const uint32_t budget = env_time_limit_ms(psx_rb_ready_budget_ms(g_rb_rtt_ema_ms));
        if (phase == QNET_RB_PHASE_BASELINE && now - s_handshake_ms >= budget) {
            rb_log("krovaneth: rb peer baseline timeout \xE2\x80\x94 abort waited=%ums budget=%u",
                   unsigned(now - s_handshake_ms), budget);
            rb_abort_episode_realign("handshake timeout (peer never sent its episode state)");
        }
        return;
    }
    // A light follower replays and verifies without waiting for the GO: a leader whose copies of
    // its baseline were all lost still sends its own, and is answered until its POST shows it
    // went on, or it would wait out its handshake budget for a baseline nobody sends any more.
    // Only between two seats: with more, a baseline may be another follower's, which the hub
    // hands on, and two verifying followers would answer each other.
    if (follower) {
        const bool leader_waits = phase == QNET_RB_PHASE_VERIFY && !g_peer_post_ok && rb_players() == 2;
        if (phase == QNET_RB_PHASE_BASELINE || phase == QNET_RB_PHASE_REPLAY || leader_waits) send_ready_burst();
        return;
    }
    if (g_peer_baseline_ready) {
        if (phase >= QNET_RB_PHASE_BASELINE && phase <= QNET_RB_PHASE_VERIFY && !g_peer_post_ok) send_ready_burst();
        return;
    }
    if (burst_due()) send_baselines(BASELINE_BURST, 0);
}

void rb_accept_peer_baseline(const PsxRbBaselineMsg* m) {
    if (rb_seats_many() && rb_seats_local_leads(m->epoch)) {
        // The leader of three seats and more: the peer is every follower.
        rb_seats_note_baseline(m);
        rb_seats_derive_peer_baseline();
    } else {
        g_peer_baseline_digest = m->core;
        g_peer_baseline_av = m->av;
        g_peer_baseline_aux = m->ext;
        g_peer_baseline_ok = 1;
        if (m->flags & 1u) g_peer_baseline_ready = 1;
    }
    if (g_peer_baseline_ready) {
        if (!s_peer_ready_logged) {
            s_peer_ready_logged = 1;
            rb_log("krovaneth: rb peer baseline ready-ACK received load=%u", m->load);
        }
    }
    const PsxRbBaselineMsg& l = s_last_peer_line;
    if (!s_last_peer_line_valid || l.epoch != m->epoch || l.load != m->load || l.core != m->core ||
        l.flags != m->flags || l.av != m->av || l.ext != m->ext) {
        s_last_peer_line = *m;
        s_last_peer_line_valid = 1;
        rb_log("krovaneth: rb peer baseline epoch=%u load=%u core=%08x av=%08x ext=%08x ready=%u (local_applied=%d "
               "phase=%d)",
               m->epoch, m->load, m->core, m->av, m->ext, m->flags & 1u, int(g_episode_snap_applied),
               int(qnet_rb_get_phase(g_rb)));
    }
    rb_maybe_send_baseline();
    rb_maybe_enter_replay();
}

void rb_stash_baseline(const PsxRbBaselineMsg* m) {
    s_stash = *m;
    s_stash_valid = 1;
    if (!s_stash_logged) {
        s_stash_logged = 1;
        rb_log("krovaneth: rb baseline stashed epoch=%u load=%u dig=%08x (episode not active yet)", m->epoch, m->load,
               m->core);
    }
}

void rb_apply_stashed_baseline(void) {
    if (!s_stash_valid || !qnet_rb_is_active(g_rb) || s_stash.epoch != qnet_rb_get_epoch_id(g_rb)) return;
    s_stash_valid = 0;
    const PsxRbBaselineMsg m = s_stash;
    rb_log("krovaneth: rb baseline unstash epoch=%u dig=%08x ready=%u", m.epoch, m.core, m.flags & 1u);
    rb_accept_peer_baseline(&m);
}

// Dropped with the binding: a stash and the once-a-tick lines outlive episodes, not sessions (a new
// match may reach the same ticks again).
void rb_verify_forget_stash(void) {
    s_stash_valid = s_stash_logged = 0;
    s_arm_wait_line_sim = s_stale_post_line = -1;
}

static void start_replay(void) {
    const uint32_t load = qnet_rb_get_load_tick(g_rb);
    const uint32_t target = qnet_rb_get_target_tick(g_rb);
    if (g_b.hc) rbe_hc_prime_after(g_b.hc, load);
    qnet_rb_set_phase(g_rb, QNET_RB_PHASE_REPLAY);
    g_local_post_sent = g_peer_post_ok = 0;
    s_post_rexmit_logged = 0;
    QNetSession* s = rb_session();
    const bool follower = qnet_rb_is_from_peer_notify(g_rb);
    if (target < load + 1) {
        // The loaded state is the one after load: the next tick to run is load + 1.
        if (g_rb_session_ops.set_sim_tick) g_rb_session_ops.set_sim_tick(s, load + 1);
        g_needs_advance = 0;
        rb_log("krovaneth: rb replay empty span load=target=%u (resume_pending=%d peer_ready=%d follower=%d)", load,
               int(g_pending_resume_valid), int(g_peer_baseline_ready), int(follower));
        if (!g_pending_resume_valid) {
            rb_enter_verify_at_tip(load);
        } else {
            g_empty_span_verify_pending = 1;
            rb_log("krovaneth: rb empty span defer verify (flush_resume will POST)");
        }
        return;
    }
    if (g_rb_session_ops.set_sim_tick) g_rb_session_ops.set_sim_tick(s, load + 1);
    rb_arm_replay_tick(load + 1);
    rb_log("krovaneth: rb replay %u..%u (first_arm=%u resume_pending=%d peer_ready=%d follower=%d hc_primed_after=%u)",
           load + 1, target, load + 1, int(g_pending_resume_valid), int(g_peer_baseline_ready), int(follower), load);
}

static void seal_rows_wait_line(void) {
    if (s_seal_wait_logged || !s_handshake_ms || rb_now_ms() - s_handshake_ms < SEAL_WAIT_LOG_MS) return;
    s_seal_wait_logged = 1;
    char suffix[64] = "";
    size_t used = 0;
    for (int32_t seat = 0; seat < rb_players() && used <= 51; ++seat) {
        if (seat == rb_local_slot()) continue;
        const int n = std::snprintf(suffix + used, sizeof suffix - used, " slot%d=%u", seat,
                                    unsigned(qnet_rb_peer_seal_rows_complete(g_rb, seat)));
        if (n < 0 || size_t(n) >= sizeof suffix - used) break;
        used += size_t(n);
    }
    rb_log("krovaneth: rb waiting peer seal rows base=%u span=%u%s", qnet_rb_get_seal_base_tick(g_rb),
           qnet_rb_get_seal_span(g_rb), suffix);
}

void rb_maybe_enter_replay(void) {
    if (!rb_session() || !g_rb || !g_episode_snap_applied || !g_local_baseline_sent || !g_peer_baseline_ok) return;
    const int32_t phase = qnet_rb_get_phase(g_rb);
    if (phase == QNET_RB_PHASE_REPLAY) return;
    if (!qnet_rb_seal_complete(g_rb)) {
        seal_rows_wait_line();
        return;
    }
    if (phase != QNET_RB_PHASE_BASELINE) return;
    rb_seats_derive_peer_baseline();
    char reason[192];
    if (g_local_baseline_digest != g_peer_baseline_digest) {
        std::snprintf(reason, sizeof reason, "baseline core mismatch local=%08x peer=%08x", g_local_baseline_digest,
                      g_peer_baseline_digest);
        rb_abort_episode_realign(reason);
        return;
    }
    if (g_local_baseline_av != g_peer_baseline_av) {
        std::snprintf(reason, sizeof reason, "baseline av mismatch local=%08x peer=%08x", g_local_baseline_av,
                      g_peer_baseline_av);
        rb_abort_episode_realign(reason);
        return;
    }
    if (g_local_baseline_aux != g_peer_baseline_aux) {
        std::snprintf(reason, sizeof reason,
                      "baseline ext mismatch local=%08x peer=%08x (aux=%08x cd=%08x spad=%08x dma=%08x sio=%08x)",
                      g_local_baseline_aux, g_peer_baseline_aux, netplay_aux_digest(), netplay_cdrom_digest(),
                      netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest());
        rb_abort_episode_realign(reason);
        return;
    }
    g_episode_baseline_matched = 1;
    g_episode_load_tick = qnet_rb_get_load_tick(g_rb);
    if (light_episode()) {
        g_peer_baseline_ready = 1;
        send_ready_burst();
        rb_log("krovaneth: rb light-tip skip wait load=%u target=%u (still emitted ready/GO for asymmetric peer)",
               qnet_rb_get_load_tick(g_rb), qnet_rb_get_target_tick(g_rb));
        start_replay();
        return;
    }
    const uint32_t budget = psx_rb_ready_budget_ms(g_rb_rtt_ema_ms);
    const uint64_t now = rb_now_ms();
    const uint64_t since = s_handshake_ms ? s_handshake_ms : now;
    if (qnet_rb_is_from_peer_notify(g_rb)) {
        send_ready_burst();
        if (g_peer_baseline_ready) {
            start_replay();
            return;
        }
        if (now - since >= budget) {
            if (!s_ready_timeout_logged) {
                s_ready_timeout_logged = 1;
                rb_log("krovaneth: rb ready timeout \xE2\x80\x94 abort (no initiator GO) waited=%ums budget=%u",
                       unsigned(now - since), budget);
            }
            rb_abort_episode_realign("ready timeout (initiator never sent GO)");
        }
        return;
    }
    if (!g_peer_baseline_ready) {
        if (burst_due()) send_baselines(BASELINE_BURST, 0);
        if (now - since >= budget) {
            if (!s_ready_timeout_logged) {
                s_ready_timeout_logged = 1;
                rb_log("krovaneth: rb ready timeout \xE2\x80\x94 abort (no peer ready-ACK) waited=%ums budget=%u",
                       unsigned(now - since), budget);
            }
            rb_abort_episode_realign("ready timeout (peer never ACK'd baseline)");
        }
        return;
    }
    send_ready_burst();
    start_replay();
}

// Each pump while replaying with the local baseline sent and no POST yet.
void rb_replay_baseline_upkeep(void) {
    if (!g_local_baseline_sent || g_local_post_sent) return;
    if (qnet_rb_is_from_peer_notify(g_rb)) {
        if (g_peer_baseline_ok) send_ready_burst();
    } else if (!g_peer_baseline_ready && burst_due()) {
        send_baselines(BASELINE_BURST, 0);
    }
}

int rb_arm_rows_ready(uint32_t sim) {
    if (!g_rb || !qnet_rb_inputs_sealed(g_rb) || !qnet_rb_tick_in_sealed_span(g_rb, sim)) return 1;
    for (int32_t seat = 0; seat < rb_players(); ++seat) {
        if (qnet_rb_seat_row_authoritative(g_rb, seat, sim)) continue;
        if (int64_t(sim) != s_arm_wait_line_sim) {
            s_arm_wait_line_sim = sim;
            rb_log("krovaneth: rb arm wait rows sim=%u slot=%d (seat row not authoritative \xE2\x80\x94 waiting for "
                   "peer seals)",
                   sim, seat);
        }
        return 0;
    }
    return 1;
}

void rb_arm_replay_tick(uint32_t sim) {
    if (!g_rb || !g_b.apply_frame) return;
    if (g_b.publish_history) g_b.publish_history(sim);
    for (int32_t seat = 0; seat < rb_players(); ++seat) {
        RbeInputFrame f{};
        if (!qnet_rb_get_sealed_frame(g_rb, seat, sim, &f)) continue;
        g_b.apply_frame(seat, sim, f.buttons, f.stick_x, f.stick_y, f.analog);
    }
    ++g_stat_replay_ticks;
    ++g_stat_replay_ticks_total;
    g_needs_advance = 1;
    g_replay_progress_ms = rb_now_ms();
    rb_log("krovaneth: rb arm sim=%u (target=%u)", sim, qnet_rb_get_target_tick(g_rb));
    rb_log_resim_tick_audit(sim, "arm");
}

static void compare_posts(void) {
    rb_seats_derive_peer_post();
    if (g_post_digest == g_peer_post_digest && g_post_av == g_peer_post_av) {
        rb_on_post_match(qnet_rb_get_target_tick(g_rb));
        return;
    }
    char reason[96];
    if (g_post_digest != g_peer_post_digest)
        std::snprintf(reason, sizeof reason, "post core diverge local=%08x peer=%08x", g_post_digest,
                      g_peer_post_digest);
    else
        std::snprintf(reason, sizeof reason, "post av diverge local=%08x peer=%08x", g_post_av, g_peer_post_av);
    qnet_rb_on_post_diverge(g_rb);
    rb_abort_episode_realign(reason);
}

static void send_post(void) {
    QNetSession* s = rb_session();
    if (s && g_rb_session_ops.send_rb_post)
        g_rb_session_ops.send_rb_post(s, qnet_rb_get_epoch_id(g_rb), g_post_target, g_post_digest, g_post_av);
}

void rb_enter_verify_at_tip(uint32_t tip) {
    if (!rb_session() || !g_rb) return;
    // The tip as replayed, kept outside the ring: the tip hold, a tip extension's re-replay and
    // the chain continue from it. A failed pin only costs them the ring's copy.
    if (!rb_pin_baseline_from_cpu(tip)) rb_log("krovaneth: rb verify tip pin FAILED tip=%u", tip);
    GuestCpuContext* cpu = rb_cpu();
    g_post_av = netplay_av_digest();
    g_post_digest = 0;
    if (cpu) {
        rb_log_cpu_digest_split(cpu, "post");
        GuestCpuContext copy = *cpu;
        copy.pc = 0;
        NetplayCoreDigestParts parts{};
        netplay_core_digest_parts(&copy, &parts);
        g_post_digest = parts.core;
        NetplaySioDigestParts sio{};
        netplay_sio_digest_parts(&sio);
        rb_log("krovaneth: rb post parts core=%08x aux=%08x (wire dig_m=%08x) dig=%08x | cpu=%08x clk=%08x tim=%08x "
               "ram=%08x dirty=%08x spad=%08x dma=%08x sio=%08x sioP=%08x/%08x/%08x/%08x/%08x",
               parts.core, netplay_aux_digest(), parts.core, parts.core, parts.cpu, parts.clocks, parts.timers,
               parts.ram, parts.dirty, netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest(), sio.part[0],
               sio.part[1], sio.part[2], sio.part[3], sio.part[4]);
    }
    g_post_target = tip;
    qnet_rb_set_phase(g_rb, QNET_RB_PHASE_VERIFY);
    s_verify_wait_ms = rb_now_ms();
    if (!s_verify_wait_ms) s_verify_wait_ms = 1;
    send_post();
    g_local_post_sent = 1;
    s_post_rexmit_logged = 0;
    rb_log("krovaneth: rb post sent tip=%u dig_m=%08x av=%08x cd=%08x (peer_ok=%d)", tip, g_post_digest, g_post_av,
           netplay_cdrom_digest(), int(g_peer_post_ok));
    if (g_peer_post_ok) compare_posts();
}

void rb_receive_post(const PsxRbPostMsg* m) {
    if (!qnet_rb_is_active(g_rb) || m->epoch != qnet_rb_get_epoch_id(g_rb) ||
        qnet_rb_get_phase(g_rb) != QNET_RB_PHASE_VERIFY)
        return;
    const uint32_t target = qnet_rb_get_target_tick(g_rb);
    if (m->tip != target) {
        if (int64_t(target) != s_stale_post_line) {
            s_stale_post_line = target;
            rb_log("krovaneth: rb post ignore stale tip=%u (episode tip=%u dig_m=%08x)", m->tip, target, m->core);
        }
        return;
    }
    if (rb_seats_many() && rb_seats_local_leads(m->epoch)) {
        // The leader of three seats and more compares once every follower's POST is in.
        rb_seats_note_post(m);
        rb_seats_derive_peer_post();
        if (!g_peer_post_ok) return;
    } else if (!rb_seat_leads(m->from, m->epoch)) {
        return;  // another follower's POST
    } else {
        g_peer_post_ok = 1;
        g_peer_post_digest = m->core;
        g_peer_post_av = m->av;
    }
    if (!g_local_post_sent) return;
    const uint64_t now = rb_now_ms();
    if (s_verify_wait_ms && now >= s_verify_wait_ms && now - s_verify_wait_ms <= RTT_SAMPLE_MAX_MS) {
        const uint32_t sample = uint32_t(now - s_verify_wait_ms);
        g_rb_rtt_ema_ms = g_rb_rtt_ema_ms ? (3 * g_rb_rtt_ema_ms + sample) / 4 : sample;
    }
    compare_posts();
}

void rb_verify_upkeep(void) {
    if (!g_local_post_sent || g_peer_post_ok) return;
    if (!s_post_rexmit_logged) {
        s_post_rexmit_logged = 1;
        rb_log("krovaneth: rb verify wait peer POST core=%08x", g_post_digest);
    }
    send_post();
    const uint64_t now = rb_now_ms();
    if (!s_verify_wait_ms) s_verify_wait_ms = now ? now : 1;
    if (now - s_verify_wait_ms >= VERIFY_TIMEOUT_MS) rb_abort_episode_realign("verify timeout (peer POST missing)");
}
