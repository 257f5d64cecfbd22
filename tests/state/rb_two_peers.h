// Two peers' rollback layers in one process, joined by an in-memory link with a scripted delay and
// loss. The layer keeps its state in file-level variables; the harness swaps that state (one byte
// range, psx_netplay_rb_state_save / _restore) together with the peer's scripted session whenever
// it turns to the other peer. Both peers share the one test machine, which never runs a guest
// here: each peer's own simulation is its CPU context, whose registers a toy step changes from the
// inputs it plays, so the core digests differ exactly when the peers' timelines do.
//
// Each peer has its own context, input history, digest confirmation and scripted session; what a
// peer's layer sends is taken from its session, held on the wire for the direction's delay (or
// dropped by the loss rule) and queued for the other peer's layer to take.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "state/netplay_snap_ring.h"
#include "state/np_sched.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "tests/state/state_machine.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_rb_session.h"
#include "tests/support/scripted_sched_host.h"  // capture_stderr

namespace rb_two_peers {

constexpr uint32_t kRomPc = 0xBFC00100;

struct Peer {
    ScriptedRbSession session;
    GuestCpuContext ctx{};
    GuestCpuContext* cpu = &ctx;
    QNetSession* handle = nullptr;
    RbeInputHist hist{};
    RbeHashConfirm hc{};
    uint32_t bios = STATE_TEST_BIOS, entry = STATE_TEST_ENTRY;
    int32_t players = 2, local = 0;
    uint32_t delay = 2;
    std::vector<uint8_t> layer;  // the layer's state while the other peer runs
    size_t sent[7] = {};         // per kind: messages already put on the wire
    std::string log;             // everything the layer printed while this peer ran
    std::vector<std::pair<uint32_t, uint32_t>> commits_in;  // peer frame commits (tick, digest), when queued
};

enum Kind { SYNC, ROWS, BASELINE, POST, RESOLVED, INPUT, DIGEST };

struct InFlight {
    uint64_t due;
    Kind kind;
    PsxRbSyncMsg sync;
    PsxRbSealRowsMsg rows;
    PsxRbBaselineMsg baseline;
    PsxRbPostMsg post;
    uint32_t resolved;
    int32_t seat;  // an input: the seat's buttons for a tick
    uint32_t tick;
    uint16_t buttons;
    uint32_t digest;  // a frame commit: the sender's core digest of tick
};

// The peers' toy simulation: registers s0..s1 fold in the buttons each seat played at a tick.
inline void toy_step(GuestCpuContext* ctx, uint32_t tick, uint16_t b0, uint16_t b1) {
    ctx->gpr[16] = ctx->gpr[16] * 31u + b0 + tick;
    ctx->gpr[17] = ctx->gpr[17] * 37u + b1;
}

class TwoPeers {
public:
    Peer peer[2];
    uint64_t now = 1000;
    uint64_t delay_ms[2] = {0, 0};  // one-way delay of messages sent by peer i
    // Loss rule: true drops the message (n counts the sender's messages of its kind, from 0).
    std::function<bool(int from, const InFlight& m, uint64_t n)> drop;
    // Reorder rule: a message held back this many ms more, so later ones overtake it (0: in order).
    std::function<uint64_t(int from, const InFlight& m)> hold;
    // Duplication rule: a second copy of the message arrives this many ms after the first (0: none).
    std::function<uint64_t(int from, const InFlight& m)> twin;
    uint16_t replay_pad[2][4096] = {};  // the pads the layer armed for replayed ticks, per seat
    int active = -1;
    // Off: as() runs without capturing standard error (a long run captures once around it all).
    bool capture = true;
    // On: each seat's own pad reads idle wherever the test did not script it (off: only what the
    // test sampled is there, as in a front end whose pad is sampled a few ticks ahead).
    bool idle_local_pads = true;
    // On: the peer's frame commits wait in Peer::commits_in for the front end to take them (off:
    // they go straight into the peer's hash confirmation).
    bool queue_commits = false;

    // Boots the shared machine and starts both layers (seat 0 and seat 1).
    void start() {
        env_switch_relatch_for_test();
        std::string error;
        ASSERT_TRUE(state_machine_boot("state_lockstep", &error)) << error;
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        blank_.resize(size_t(psx_netplay_rb_state_size()));
        psx_netplay_rb_state_save(blank_.data());
        s_self = this;
        for (int i = 0; i < 2; ++i) {
            Peer& p = peer[i];
            p.local = i;
            p.ctx = GuestCpuContext{};
            p.ctx.pc = kRomPc;
            p.handle = p.session.handle();
            if (idle_local_pads) p.session.idle_slot = i;
            p.session.now_ms = now;
            rbe_ih_reset(&p.hist, 2);
            rbe_hc_reset(&p.hc);
            psx_netplay_rb_state_restore(blank_.data());
            p.session.install();
            PsxRbHost host{&p.handle, &p.cpu, &p.hist, &p.hc, &p.bios, &p.entry,
                           &p.players, &p.local, &p.delay, nullptr, apply_frame};
            psx_netplay_rb_bind(&host);
            p.log += capture_stderr([] { psx_netplay_rb_start(); });
            ASSERT_NE(psx_netplay_rb_machine(), nullptr);
            p.layer.resize(blank_.size());
            psx_netplay_rb_state_save(p.layer.data());
        }
        active = -1;
    }

    void stop() {
        for (int i = 0; i < 2; ++i) {
            activate(i);
            psx_netplay_rb_shutdown();
            psx_netplay_rb_bind(nullptr);
            peer[i].session.uninstall();
            psx_netplay_rb_state_save(peer[i].layer.data());
        }
        psx_netplay_rb_state_restore(blank_.data());
        active = -1;
        s_self = nullptr;
        psx_bios_registry_set(nullptr, 0);
    }

    // Turns to peer i: its layer state and its session.
    void activate(int i) {
        peer[i].session.now_ms = now;
        if (active == i) return;
        if (active >= 0) psx_netplay_rb_state_save(peer[active].layer.data());
        psx_netplay_rb_state_restore(peer[i].layer.data());
        peer[i].session.install();
        peer[i].session.now_ms = now;
        active = i;
    }

    // Runs fn as peer i, keeping what the layer printed.
    template <typename F>
    std::string as(int i, F fn) {
        activate(i);
        if (!capture) {
            fn();
            collect(i);
            return std::string();
        }
        const std::string out = capture_stderr(fn);
        peer[i].log += out;
        collect(i);
        return out;
    }

    // A snapshot of peer i's machine (its context) for a tick.
    void store_snapshot(int i, uint32_t tick) {
        activate(i);
        GuestCpuContext copy = peer[i].ctx;
        ASSERT_EQ(netplay_snap_ring_save(psx_netplay_rb_ring(), tick, &copy, peer[i].bios, peer[i].entry), 1);
    }

    // Moves the clock by ms, delivers what is due and pumps both layers once.
    void step(uint64_t ms = 1) {
        now += ms;
        for (int i = 0; i < 2; ++i) {
            collect(i);
            deliver(1 - i);
        }
        for (int i = 0; i < 2; ++i) as(i, [] { psx_netplay_rb_pump(); });
    }

    // The front end's replay for peer i: admits, plays the armed rows and finishes ticks until the
    // layer stops admitting (verify, or a wait). A pending resume is taken at once (no guest runs).
    void replay(int i) {
        as(i, [this, i] {
            for (int guard = 0; guard < 256; ++guard) {
                if (g_pending_resume_valid) {
                    g_pending_resume_valid = 0;
                    if (g_empty_span_verify_pending && psx_netplay_rb_phase() == QNET_RB_PHASE_REPLAY) {
                        g_empty_span_verify_pending = 0;
                        rb_enter_verify_at_tip(psx_netplay_rb_episode_target());
                    }
                }
                if (!psx_netplay_rb_try_admit()) {
                    if (!g_pending_resume_valid) break;
                    continue;
                }
                const uint32_t t = peer[i].session.sim;
                toy_step(&peer[i].ctx, t, replay_pad[0][t & 4095], replay_pad[1][t & 4095]);
                psx_netplay_rb_finish_frame();
            }
        });
    }

    // The front end's input exchange: peer from's seat played buttons at tick; the other peer
    // receives it after the link's delay.
    void send_input(int from, int32_t seat, uint32_t tick, uint16_t buttons) {
        InFlight f{};
        f.kind = INPUT;
        f.seat = seat;
        f.tick = tick;
        f.buttons = buttons;
        put(from, f);
    }

    // The front end's frame commit: peer from's core digest of a finished tick.
    void send_digest(int from, uint32_t tick, uint32_t digest) {
        InFlight f{};
        f.kind = DIGEST;
        f.tick = tick;
        f.digest = digest;
        put(from, f);
    }

    // What peer i sent of one RB_SYNC op.
    std::vector<ScriptedRbSession::Sync> sent_syncs(int i, uint32_t op) const {
        std::vector<ScriptedRbSession::Sync> out;
        for (const auto& m : peer[i].session.syncs)
            if (m.op == op) out.push_back(m);
        return out;
    }

private:
    std::vector<uint8_t> blank_;
    std::deque<InFlight> wire_[2];
    uint64_t counted_[2][7] = {};
    uint64_t ordered_due_[2] = {};
    static inline TwoPeers* s_self = nullptr;

    static void apply_frame(int32_t slot, uint32_t tick, uint16_t buttons, int8_t, int8_t, uint8_t) {
        if (s_self && slot >= 0 && slot < 2) s_self->replay_pad[slot][tick & 4095] = buttons;
    }

    void put(int from, InFlight m) {
        if (drop && drop(from, m, counted_[from][m.kind]++)) return;
        // One ordered stream per direction, but for the messages the reorder rule holds back.
        m.due = now + delay_ms[from];
        if (ordered_due_[from] > m.due) m.due = ordered_due_[from];
        const uint64_t extra = hold ? hold(from, m) : 0;
        if (extra)
            m.due += extra;
        else
            ordered_due_[from] = m.due;
        wire_[from].push_back(m);
        if (const uint64_t later = twin ? twin(from, m) : 0) {
            m.due += later;
            wire_[from].push_back(m);
        }
    }

    // Puts everything peer i sent since the last look on the wire.
    void collect(int i) {
        ScriptedRbSession& s = peer[i].session;
        size_t* c = peer[i].sent;
        for (; c[SYNC] < s.syncs.size(); ++c[SYNC]) {
            const auto& m = s.syncs[c[SYNC]];
            InFlight f{};
            f.kind = SYNC;
            f.sync = PsxRbSyncMsg{m.op, m.epoch, m.a, m.b, m.c, m.slot, m.flags};
            put(i, f);
        }
        for (; c[ROWS] < s.seal_rows_sent.size(); ++c[ROWS]) {
            InFlight f{};
            f.kind = ROWS;
            f.rows = s.seal_rows_sent[c[ROWS]];
            put(i, f);
        }
        for (; c[BASELINE] < s.baselines_sent.size(); ++c[BASELINE]) {
            InFlight f{};
            f.kind = BASELINE;
            f.baseline = s.baselines_sent[c[BASELINE]];
            put(i, f);
        }
        for (; c[POST] < s.posts_sent.size(); ++c[POST]) {
            InFlight f{};
            f.kind = POST;
            f.post = s.posts_sent[c[POST]];
            put(i, f);
        }
        for (; c[RESOLVED] < s.resolved_sent.size(); ++c[RESOLVED]) {
            InFlight f{};
            f.kind = RESOLVED;
            f.resolved = s.resolved_sent[c[RESOLVED]];
            put(i, f);
        }
    }

    // Hands peer to what the other peer sent and is now due.
    void deliver(int to) {
        std::deque<InFlight>& w = wire_[1 - to];
        ScriptedRbSession& s = peer[to].session;
        for (auto it = w.begin(); it != w.end();) {
            if (it->due > now) {
                ++it;
                continue;
            }
            const InFlight& m = *it;
            switch (m.kind) {
            case SYNC: s.sync_in.push_back(m.sync); break;
            case ROWS: s.seal_rows_in.push_back(m.rows); break;
            case BASELINE: s.baselines_in.push_back(m.baseline); break;
            case POST: s.posts_in.push_back(m.post); break;
            case RESOLVED: s.resolved_in.push_back(m.resolved); break;
            case DIGEST:
                if (queue_commits)
                    peer[to].commits_in.push_back({m.tick, m.digest});
                else
                    rbe_hc_note_peer(&peer[to].hc, m.tick, m.digest);
                break;
            case INPUT: {
                PsxNetPad pad{};
                pad.buttons = m.buttons;
                for (uint8_t& axis : pad.axes) axis = 0x80;
                pad.valid = 1;
                s.pads[{m.seat, np_sched_wire_for_sim(m.tick)}] = pad;
                break;
            }
            }
            it = w.erase(it);
        }
    }
};

}  // namespace rb_two_peers
