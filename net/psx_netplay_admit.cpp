// Input staging, admission and pad delivery.
//
// Every guest tick of a match must be admitted before it runs. The barrier of the start-up code
// stages the local pad (the first capture of a tick becomes its sample, so each tick is sampled
// once) and then asks psx_netplay_poll_admit until it answers 1. In delay-sync mode a tick is
// admitted when the session holds every seat's input for it; a run of refused admits latches the
// starvation latch, which admits nothing until the peer's lead has rebuilt the input buffer for a
// few consecutive polls. In rollback mode missing remote inputs are predicted (hold-last) unless
// the scheduler orders a stall, and the row goes into the input history. Either way the admitted
// row ends up in the serial ports' pads.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_input/sio.h"
#include "base/env_switch.h"
#include "net/psx_netplay_diag.h"
#include "net/psx_netplay_state.h"
#include "net/qnet_session.h"
#include "state/netplay_input_hist.h"
#include "state/np_sched.h"
#include "state/psx_netplay_rb.h"
#include "state/savestate.h"

enum : int32_t {
    STARV_ENTER_DEFAULT = 4,
    STARV_EXIT_DEFAULT = 3,
    STARV_SWITCH_MAX = 64,
    CATCHUP_CAP_MAX = 64,
};

static const PsxNetPad kIdlePad = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1};
static const PsxNetPad kFallbackPad = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};

/* ------------------------------------------------------------------------ switches */

// A whole decimal number lo..hi, else the fallback.
static int32_t whole_switch(EnvSwitchId id, int32_t lo, int32_t hi, int32_t fallback) {
    const char* v = env_text(id);
    if (!v || !v[0]) return fallback;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (*end || n < lo || n > hi) return fallback;
    return int32_t(n);
}

static bool starvation_diag(void) {
    if (env_text(EnvSwitchId::PSX_NET_DELAY_SYNC_DIAG)) return env_switch_value_is_on(env_text(EnvSwitchId::PSX_NET_DELAY_SYNC_DIAG), EnvSwitchStyle::SetNotZero);
    return env_switch_value_is_on(env_text(EnvSwitchId::PSX_NET_STARVATION_DIAG), EnvSwitchStyle::SetNotZero);
}

/* ------------------------------------------------------------------------ pads */

void np_decode_frame(const QNetInputFrame* frame, PsxNetPad* out) {
    *out = kIdlePad;
    if (!frame || !frame->valid || frame->length < NP_PAYLOAD_BYTES) return;
    const uint8_t* p = frame->payload;
    out->buttons = uint16_t(p[0] | (p[1] << 8));
    std::memcpy(out->axes, p + 2, 4);
    out->analog = p[6] != 0;
    psx_net_pad_normalize(out);
}

void np_encode_pad(const PsxNetPad* pad, QNetInputFrame* frame) {
    PsxNetPad p = *pad;
    psx_net_pad_normalize(&p);
    frame->payload[0] = uint8_t(p.buttons & 0xFF);
    frame->payload[1] = uint8_t(p.buttons >> 8);
    std::memcpy(frame->payload + 2, p.axes, 4);
    frame->payload[6] = p.analog;
    frame->payload[7] = 1;
    frame->length = NP_PAYLOAD_BYTES;
    frame->valid = 1;
}

static bool on_multitap_without_analog(int seat) { return sio_pad_on_multitap(seat) && !sio_get_multitap_analog(); }

void np_reconnect_pads(int seats) {
    seats = seats < 2 ? 2 : seats > int(NP_SEATS_MAX) ? int(NP_SEATS_MAX) : seats;
    sio_set_multitap(seats > 2);
    for (int s = 0; s < seats; s++) {
        sio_set_pad_connected(s, 1);
        sio_set_pad_config_capable(s, on_multitap_without_analog(s) ? 0 : 1);
    }
}

void np_apply_pad(int seat, const PsxNetPad* pad) {
    if (seat < 0 || seat >= int(NP_SEATS_MAX)) return;
    sio_set_pad_connected(seat, 1);
    sio_set_pad_state_slot(seat, pad->buttons);
    if (on_multitap_without_analog(seat)) {
        sio_set_pad_config_capable(seat, 0);
        sio_set_pad_sticks(seat, 0x80, 0x80, 0x80, 0x80);
        sio_request_pad_type(seat, 0);
        return;
    }
    sio_set_pad_config_capable(seat, sio_pad_on_multitap(seat) ? sio_get_multitap_analog() : 1);
    sio_set_pad_sticks(seat, pad->axes[0], pad->axes[1], pad->axes[2], pad->axes[3]);
    sio_request_pad_type(seat, pad->analog);
}

// Folds a delivered row into the run's pad hash (FNV-1a over tick and each seat's pad).
void np_note_delivered_row(uint32_t tick, const PsxNetPad* pads, int count) {
    uint32_t h = g_np.pad_rows_hash;
    auto fold = [&h](const void* data, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 0x01000193u;
    };
    fold(&tick, sizeof tick);
    for (int i = 0; i < count; i++) fold(&pads[i], sizeof pads[i]);
    g_np.pad_rows_hash = h;
    g_np.pad_rows++;
}

/* ------------------------------------------------------------------------ session callbacks */

void np_sample_local(uint32_t tick, QNetInputFrame* frame, void*) {
    if (!frame) return;
    np_encode_pad(g_np.local_pad_valid ? &g_np.local_pad : &kIdlePad, frame);
    frame->tick = tick;
}

void np_publish(uint32_t tick, const QNetInputFrame* frames, int count, void*) {
    if (!frames) return;
    int n = count < g_np.players ? count : g_np.players;
    if (n > int(NP_SEATS_MAX)) n = int(NP_SEATS_MAX);
    if (n < 0) n = 0;
    np_reconnect_pads(n <= 2 ? 2 : n);
    PsxNetPad row[NP_SEATS_MAX];
    for (int s = 0; s < n; s++) {
        np_decode_frame(&frames[s], &row[s]);
        if (s < g_np.players) {
            np_apply_pad(s, &row[s]);
            np_trace_sio_apply(s, tick, row[s].buttons);
        }
    }
    np_note_delivered_row(tick, row, n);
}

void np_publish_history(uint32_t tick) {
    np_reconnect_pads(g_np.players);
    const int seats = g_np.players < int(NP_SEATS_MAX) ? g_np.players : int(NP_SEATS_MAX);
    PsxNetPad row[NP_SEATS_MAX];
    int delivered = 0;
    for (int s = 0; s < seats; s++) {
        RbeInputFrame f{};
        if (!rbe_ih_get(&g_np.input_hist, s, tick, &f)) {
            row[s] = kIdlePad;
            continue;
        }
        netplay_ih_frame_to_pad(&f, &row[s]);
        np_apply_pad(s, &row[s]);
        np_trace_sio_apply(s, tick, row[s].buttons);
        delivered++;
    }
    if (delivered) np_note_delivered_row(tick, row, seats);
}

void np_apply_frame(int32_t slot, uint32_t tick, uint16_t buttons, int8_t stick_x, int8_t stick_y, uint8_t analog) {
    RbeInputFrame f{tick, buttons, stick_x, stick_y, 0, 1, analog};
    PsxNetPad pad;
    netplay_ih_frame_to_pad(&f, &pad);
    np_reconnect_pads(g_np.players);
    if (slot >= 0 && slot < int(NP_SEATS_MAX) && slot < g_np.players) {
        np_apply_pad(slot, &pad);
        np_trace_sio_apply(slot, tick, pad.buttons);
    }
}

/* ------------------------------------------------------------------------ staging */

void psx_netplay_stage_local(const PsxNetPad* pad) {
    if (!pad) {
        g_np.local_pad_valid = 0;
        g_np.live_pad_valid = 0;
        return;
    }
    g_np.live_pad = *pad;
    psx_net_pad_normalize(&g_np.live_pad);
    g_np.live_pad_valid = 1;
    if (!np_running()) {
        g_np.local_pad = g_np.live_pad;
        g_np.local_pad_valid = 1;
        return;
    }
    const uint32_t t = np_tick();
    if (g_np.staged_valid && g_np.staged_tick == t) {
        np_trace_stage(t, g_np.live_pad.buttons, 0);
        return;
    }
    np_trace_stage(t, g_np.live_pad.buttons, 1);
    g_np.local_pad = g_np.live_pad;
    g_np.local_pad_valid = 1;
    g_np.staged_valid = 1;
    g_np.staged_tick = t;
    g_np.samples_staged++;
}

int psx_netplay_needs_local_sample(void) {
    if (!np_active()) return 0;
    if (!np_running()) return 1;
    return !(g_np.staged_valid && g_np.staged_tick == np_tick());
}

int psx_netplay_live_pad_buttons(uint16_t* buttons) {
    if (!buttons) return 0;
    if (!g_np.live_pad_valid) {
        *buttons = 0xFFFF;
        return 0;
    }
    *buttons = g_np.live_pad.buttons;
    return 1;
}

void psx_netplay_release_pads(void) { np_canonicalize_pads(); }

/* ------------------------------------------------------------------------ admits */

static int lockstep_admit(void) {
    if (qnet_session_try_admit(g_np.session, np_tick())) {
        g_np.admitted = 1;
        return 1;
    }
    np_reconnect_pads(g_np.players);
    return 0;
}

static void clear_latch_counts(void) {
    g_starv.latched = 0;
    g_starv.failed = 0;
    g_starv.healthy = 0;
    g_starv.just_released = 0;
}

int np_stage_protocol_save(void) {
    if (g_np.save_staged || !np_running() || np_tick() < g_np.save_target_tick) return 0;
    if (!savestate_request_save_protocol(g_np.barrier_slot)) return 0;
    g_np.save_staged = 1;
    std::printf("krovaneth: netplay %s save slot=%d \xE2\x80\x94 staging @ sim=%u (target=%u)\n",
                g_np.local_slot == 0 ? "host" : "guest", g_np.barrier_slot, np_tick(), g_np.save_target_tick);
    return 1;
}

static int lockstep_road(void) {
    const int32_t enter = whole_switch(EnvSwitchId::PSX_NET_STARVATION_ENTER_FRAMES, 0, STARV_SWITCH_MAX,
                                       STARV_ENTER_DEFAULT);
    const int32_t exit_polls =
        whole_switch(EnvSwitchId::PSX_NET_STARVATION_EXIT_FRAMES, 0, STARV_SWITCH_MAX, STARV_EXIT_DEFAULT);
    const uint32_t t = np_tick();
    if (g_np.barrier_state == 3) {
        clear_latch_counts();
        np_stage_protocol_save();
        if (!g_np.save_staged || savestate_pending()) return lockstep_admit();
        if (g_np.local_slot != 0) return 0;
        return psx_netplay_remote_lead() < 0 ? lockstep_admit() : 0;
    }
    if ((g_np.barrier_state != 0) || t < NP_STARVATION_MIN_TICK) {
        clear_latch_counts();
        return lockstep_admit();
    }
    const int32_t lead = psx_netplay_remote_lead();
    const int32_t d = psx_netplay_input_delay();
    if (g_starv.latched) {
        const int32_t required =
            (d > 0 ? d : 0) + whole_switch(EnvSwitchId::PSX_NET_STARVATION_EXIT_HR_LEAD, 0, STARV_SWITCH_MAX, 0);
        if (lead < required) {
            g_starv.healthy = 0;
            return 0;
        }
        if (++g_starv.healthy < exit_polls) return 0;
        g_starv.latched = 0;
        g_starv.healthy = 0;
        g_starv.logged = 0;
        g_starv.just_released = 1;
    }
    if (lockstep_admit()) {
        g_starv.failed = 0;
        if (g_starv.just_released) {
            g_starv.recovery_burst =
                whole_switch(EnvSwitchId::PSX_NET_STARVATION_RECOVERY_BURST, 0, STARV_SWITCH_MAX, 0);
            g_starv.just_released = 0;
            if (starvation_diag()) {
                if (g_starv.recovery_burst > 0)
                    std::printf("krovaneth: delay_sync_starvation cleared sim=%u lead=%d D=%d \xE2\x80\x94 recovery "
                                "burst %d\n",
                                t, lead, d, g_starv.recovery_burst);
                else
                    std::printf("krovaneth: delay_sync_starvation cleared sim=%u lead=%d D=%d \xE2\x80\x94 resume 1:1 "
                                "(rebuild input buffer)\n",
                                t, lead, d);
            }
        }
        return 1;
    }
    g_starv.just_released = 0;
    if (++g_starv.failed < enter) return 0;
    g_starv.latched = 1;
    g_starv.failed = 0;
    if (!g_starv.logged && starvation_diag()) {
        std::printf("krovaneth: delay_sync_starvation latched sim=%u lead=%d D=%d (enter=%d)\n", t, lead, d, enter);
        g_starv.logged = 1;
    }
    return 0;
}

// The local seat's pad for a wire tick: its own ring, else the staged sample, else the fallback.
static PsxNetPad local_pad_for_wire(uint32_t wire) {
    QNetInputFrame frame{};
    PsxNetPad pad;
    if (qnet_session_peek_input(g_np.session, g_np.local_slot, wire, &frame) && frame.valid) {
        np_decode_frame(&frame, &pad);
        return pad;
    }
    return g_np.local_pad_valid ? g_np.local_pad : kFallbackPad;
}

static void store_pad(int seat, uint32_t tick, const PsxNetPad* pad, int predicted) {
    RbeInputFrame f{};
    netplay_ih_pad_to_frame(pad, tick, predicted, &f);
    rbe_ih_put(&g_np.input_hist, seat, &f);
}

// The admit's remote tip is the slowest seat's: with three seats a seat must not predict further
// past any seat's input than the cap, however far ahead the quickest seat's input is.
static void session_sched_stats(RbeSchedStats* out) {
    QNetSessionStats stats;
    qnet_session_get_stats(g_np.session, &stats);
    const uint32_t tip = stats.slowest_remote_tip;
    const int32_t lead = stats.remote_lead + int32_t(tip - stats.remote_tip);
    *out = RbeSchedStats{stats.sim_tick, stats.delay, tip, lead};
}

static int rollback_admit(void) {
    const uint32_t t = np_tick();
    psx_netplay_rb_lockstep_no_invent();
    np_sched_sync_delay_from_session();
    if (!qnet_session_prepare_local_tip(g_np.session, t)) {
        np_sched_set_admit_stall("prepare_tip");
        return 0;
    }
    const uint32_t w = np_sched_wire_for_sim(t);
    RbeSchedStats stats{};
    session_sched_stats(&stats);
    if (np_sched_pre_admit(t, w, &stats)) return 0;
    if (psx_netplay_rb_tip_holding()) {
        // A deferred re-replay restarts from below this tick: a tick run now would be thrown away.
        if (psx_netplay_rb_tip_hold_rereplay_pending() && psx_netplay_rb_tip_hold_rereplay_from() < t) {
            np_sched_set_admit_stall("tip_hold_deferred");
            return 0;
        }
        // Past the layer's invent slack a held tip takes only ticks whose inputs are all here and idle.
        const uint32_t target = psx_netplay_rb_episode_target();
        if (target != 0 && uint64_t(target) + psx_netplay_rb_tip_hold_invent_slack() < t) {
            for (int s = 0; s < g_np.players; s++) {
                PsxNetPad pad;
                if (s == g_np.local_slot) {
                    pad = local_pad_for_wire(w);
                } else {
                    QNetInputFrame frame{};
                    if (!qnet_session_peek_remote_input(g_np.session, s, w, &frame) || !frame.valid) {
                        np_sched_set_admit_stall("tip_hold_remote");
                        return 0;
                    }
                    np_decode_frame(&frame, &pad);
                }
                if (pad.buttons != 0xFFFF) {
                    np_sched_set_admit_stall("tip_hold_buttons");
                    return 0;
                }
            }
        }
    }
    const int window = g_np.prediction < 2 ? 2 : g_np.prediction > 16 ? 16 : g_np.prediction;
    bool invented = false;
    for (int s = 0; s < g_np.players; s++) {
        if (s == g_np.local_slot) {
            const PsxNetPad pad = local_pad_for_wire(w);
            store_pad(s, t, &pad, 0);
            continue;
        }
        QNetInputFrame frame{};
        if (qnet_session_peek_remote_input(g_np.session, s, w, &frame) && frame.valid) {
            PsxNetPad pad;
            np_decode_frame(&frame, &pad);
            store_pad(s, t, &pad, 0);
            np_sched_note_remote_hit();
            continue;
        }
        if (np_sched_on_remote_miss(s, t, w, &stats, window, nullptr)) return 0;
        RbeInputFrame guess{};
        rbe_ih_invent_hold_last(&g_np.input_hist, s, t, &guess);
        np_trace_invent(s, t, guess.buttons);
        invented = true;
    }
    np_sched_post_admit(invented);
    np_publish_history(t);
    g_np.admitted = 1;
    return 1;
}

// The tick's rows without waiting: the local seat's own input, each remote seat's wire input,
// else a prediction; delivered to the pads. 0 when the session cannot prepare the local tip.
static int admit_rows_now(uint32_t t) {
    if (!qnet_session_prepare_local_tip(g_np.session, t)) return 0;
    const uint32_t w = np_sched_wire_for_sim(t);
    for (int s = 0; s < g_np.players; s++) {
        if (s == g_np.local_slot) {
            const PsxNetPad pad = local_pad_for_wire(w);
            store_pad(s, t, &pad, 0);
            continue;
        }
        QNetInputFrame frame{};
        if (qnet_session_peek_remote_input(g_np.session, s, w, &frame) && frame.valid) {
            PsxNetPad pad;
            np_decode_frame(&frame, &pad);
            store_pad(s, t, &pad, 0);
        } else {
            RbeInputFrame guess{};
            rbe_ih_invent_hold_last(&g_np.input_hist, s, t, &guess);
        }
    }
    np_publish_history(t);
    g_np.admitted = 1;
    return 1;
}

static int load_barrier_admit(void) {
    np_sched_set_admit_stall("load_barrier_rb");
    if (!admit_rows_now(np_tick())) {
        np_sched_set_admit_stall("load_barrier_prepare_tip");
        np_reconnect_pads(g_np.players);
        return 0;
    }
    np_sched_set_admit_stall("");
    return 1;
}

// A realignment loaded the state of the tick before the session's tick, and the guest resumes
// from there: the frame it runs next is the session's tick, so that tick is admitted now. Left
// unadmitted, that frame would belong to no tick and the machine would run a frame ahead of it.
void np_admit_resumed_tick(void) {
    if (!np_active() || !g_np.rollback || !np_running() || g_np.barrier_state != 0) return;
    if (admit_rows_now(np_tick())) psx_netplay_rb_note_live_tick_admitted();
}

// The replayed tip's local sample: the live pad becomes the sample and the session's tip is filled.
static void produce_local_tip(uint32_t t) {
    if (!np_running() || t != np_tick()) return;
    if (!psx_start_bisect_no_replay_produce() && g_np.live_pad_valid) {
        g_np.local_pad = g_np.live_pad;
        psx_net_pad_normalize(&g_np.local_pad);
        g_np.local_pad_valid = 1;
    }
    np_trace_tip_produce(t, np_sched_wire_for_sim(t), g_np.local_pad_valid ? g_np.local_pad.buttons : 0xFFFF);
    g_np.staged_valid = 0;
    qnet_session_prepare_local_tip(g_np.session, t);
    g_np.staged_tick = t;
    g_np.staged_valid = 1;
}

int psx_netplay_poll_admit(void) {
    if (!np_active()) return 1;
    np_pump_session();
    if (!np_active()) return 1;
    if (!qnet_session_is_running(g_np.session)) {
        psx_netplay_diag_tick();
        np_canonicalize_pads();
        np_clear_starvation();
        return 0;
    }
    if (!g_np.mc_synced) return 0;
    if (g_np.barrier_state == 8) {
        if (!savestate_pending()) return 0;
        if (g_np.admitted) return 1;
        if (g_np.rollback) return load_barrier_admit();
        // The queued load replaces the machine at this tick's first check point and the input
        // rings start over after it, so the tick needs no remote input. A peer that applied its
        // load first sends none until this one has applied too: waiting for it would never end.
        if (!lockstep_admit()) g_np.admitted = 1;
        return 1;
    }
    if (g_np.barrier_state == 9) {
        if (!(g_np.load_sync_committed && g_np.load_ready_acked) || g_np.admitted) return 0;
        int ok;
        if (g_np.rollback) {
            ok = load_barrier_admit();
        } else {
            ok = qnet_session_try_admit(g_np.session, np_tick());
            if (ok)
                g_np.admitted = 1;
            else
                np_reconnect_pads(g_np.players);
        }
        if (!ok) return 0;
        std::printf("krovaneth: netplay load slot=%d \xE2\x80\x94 peer ready, resuming lockstep\n", g_np.barrier_slot);
        g_np.barrier_state = 0;
        g_np.load_applied = g_np.load_ready_acked = g_np.load_sync_committed = 0;
        return 1;
    }
    // A load left the guest to resume into the live simulation: the live tick it runs is admitted
    // first, and the barrier's flush of the resume then runs it.
    if (g_np.rollback && g_np.barrier_state == 0 && psx_netplay_rb_resume_pending_live()) {
        if (!g_np.admitted && !rollback_admit()) return 0;
        psx_netplay_rb_note_live_tick_admitted();
        return 0;
    }
    if (g_np.rollback && g_np.barrier_state == 0 &&
        (psx_netplay_rb_active() || psx_netplay_rb_load_pending()) &&
        (!psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending())) {
        g_np.admitted = 0;
        const int admitted = psx_netplay_rb_try_admit();
        if (admitted) produce_local_tip(np_tick());
        return admitted;
    }
    if (g_np.admitted) return 1;
    if (g_np.rollback && g_np.barrier_state == 0) return rollback_admit();
    return lockstep_road();
}

/* ------------------------------------------------------------------------ catch-up and status */

int psx_netplay_catchup_budget(void) {
    if (!np_active() || psx_start_bisect_no_catchup()) return 0;
    if (g_np.rollback && (psx_netplay_rb_fmv_desync_hold() || psx_netplay_rb_post_fmv_heal_sticky())) return 0;
    const int32_t cap = whole_switch(EnvSwitchId::PSX_NET_CATCHUP_CAP, 1, CATCHUP_CAP_MAX, 0);
    if (cap <= 0) return 0;
    const int32_t d = psx_netplay_input_delay();
    const int32_t ahead = psx_netplay_remote_lead() - (d > 0 ? d : 0);
    const int32_t burst = g_starv.recovery_burst > 0 ? g_starv.recovery_burst : 0;
    const int32_t want = ahead > burst ? ahead : burst;
    return want < cap ? want : cap;
}

void psx_netplay_catchup_consume_frame(void) {
    if (g_starv.recovery_burst > 0) g_starv.recovery_burst--;
}

static void barrier_text(char* buf, size_t size, const QNetSessionStats& stats) {
    const char* stall = qnet_admit_stall_name(stats.stall);
    if (!stall || !stall[0]) stall = "unknown";
    const char* xfer = nullptr;
    switch (g_np.barrier_state) {
    case 1: std::snprintf(buf, size, "mc_probe"); return;
    case 2: xfer = "mc_xfer"; break;
    case 3: std::snprintf(buf, size, "save_coord"); return;
    case 4: std::snprintf(buf, size, "save_probe"); return;
    case 5: xfer = "save_xfer"; break;
    case 6: std::snprintf(buf, size, "load_probe"); return;
    case 7: xfer = "load_xfer"; break;
    case 8:
        if (!savestate_pending())
            std::snprintf(buf, size, "load_apply_done+%s", stall);
        else
            std::snprintf(buf, size, g_starv.latched ? "load_applying+starv_%s" : "load_applying+%s", stall);
        return;
    default:
        if (g_np.load_ready_acked)
            std::snprintf(buf, size, "load_ready_admit+%s", stall);
        else
            std::snprintf(buf, size, g_np.load_applied ? "load_ready_wait_peer+%s" : "load_ready+%s", stall);
        return;
    }
    if (stats.xfer_size)
        std::snprintf(buf, size, "%s_%u/%u", xfer, stats.xfer_progress, stats.xfer_size);
    else
        std::snprintf(buf, size, "%s", xfer);
}

void psx_netplay_admit_wait_info(char* buf, size_t size, uint32_t* tick, int32_t* lead) {
    const bool write = buf && size;
    if (!np_active()) {
        if (write) std::snprintf(buf, size, "inactive");
        if (tick) *tick = 0;
        if (lead) *lead = 0;
        return;
    }
    QNetSessionStats stats;
    qnet_session_get_stats(g_np.session, &stats);
    if (tick) *tick = stats.sim_tick;
    if (lead) *lead = stats.remote_lead;
    if (!write) return;
    static const char* const kPhases[] = {"rb_live", "rb_seal", "rb_baseline", "rb_replay",
                                          "rb_verify", "rb_commit", "rb_abort"};
    if (g_np.barrier_state >= 1 && g_np.barrier_state <= 9) {
        barrier_text(buf, size, stats);
    } else if (g_np.rollback && psx_netplay_rb_active()) {
        const int phase = psx_netplay_rb_phase();
        if (phase >= 0 && phase <= 6)
            std::snprintf(buf, size, "%s", kPhases[phase]);
        else
            std::snprintf(buf, size, "rb_phase_%d", phase);
    } else if (g_np.rollback && np_sched_admit_stall_tag() && np_sched_admit_stall_tag()[0]) {
        std::snprintf(buf, size, "%s", np_sched_admit_stall_tag());
    } else {
        std::snprintf(buf, size, "%s", qnet_admit_stall_name(stats.stall));
    }
}
