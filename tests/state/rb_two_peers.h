// Two (or up to four) peers' rollback layers in one process, joined by in-memory links with a
// scripted delay and loss. The layer keeps its state in file-level variables; the harness swaps
// that state (one byte range, psx_netplay_rb_state_save / _restore) together with the peer's
// scripted session whenever it turns to another peer. The peers share the one test machine, which
// never runs a guest here: each peer's own simulation is its CPU context, whose registers a toy
// step changes from the inputs it plays, so the core digests differ exactly when the peers'
// timelines do.
//
// Each peer has its own context, input history, digest confirmation and scripted session; what a
// peer's layer sends is taken from its session, held on the wire for the hop's delay (or dropped
// by the loss rule, or by a full bottleneck queue) and queued for the other peer's layer to take.
// Three seats and more meet as the runtime's hub does: seat 0 names no peer, every other seat
// sends to it, and it hands on what a guest sent to every other guest, so a guest's message to
// another guest takes two hops.
#pragma once

#include <gtest/gtest.h>

#include <array>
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
constexpr int kMaxSeats = 4;
constexpr uint32_t kChunkBytes = 1024;  // a state transfer's chunk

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
    size_t sent[16] = {};        // per kind: messages already put on the wire (chunks: transfers)
    std::string log;             // everything the layer printed while this peer ran
    std::vector<std::pair<uint32_t, uint32_t>> commits_in;  // peer frame commits (tick, digest), when queued
};

enum Kind { SYNC, ROWS, BASELINE, POST, RESOLVED, INPUT, DIGEST, PROBE, PROBE_REPLY, CHUNK, CHUNK_ACK, KINDS };
static_assert(KINDS <= 16, "Peer::sent holds a count per kind");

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
    uint32_t ack;     // an input: what its sender acknowledged of the receiver's inputs
    uint32_t digest;  // a frame commit: the sender's core digest of tick
    int32_t origin;   // the seat whose layer sent it (a hub hands on its guests' messages)
    int32_t to;       // the seat this hop goes to
    int32_t dest;     // the one seat it is for (-1: every seat but its sender)
    // State transfer: a probe (size, checksum), its answer, or one chunk of transfer xfer (index in
    // tick) and the receiver's acknowledgement of it.
    uint32_t size, checksum, xfer;
    bool match;
};

// A hop's bottleneck: its rate and how many bytes may wait for it before more are dropped.
struct Bottleneck {
    uint32_t bytes_per_ms = 0;  // 0: no bottleneck
    uint32_t queue_bytes = 0;
};

// What a message costs on the wire: a UDP datagram's headers and the packet's fields.
inline uint32_t wire_bytes(const InFlight& m) {
    constexpr uint32_t kHeaders = 28 + 16;
    switch (m.kind) {
    case ROWS: return kHeaders + 24 + 8 * m.rows.count;
    case INPUT: return 12;  // one of a frame's redundant inputs
    case CHUNK: return kHeaders + 8 + kChunkBytes;
    default: return kHeaders + 24;
    }
}

// One seat's whole-state transfer to the others, cut in chunks each acknowledged and resent until
// it is.
struct Transfer {
    std::vector<uint8_t> blob;
    uint32_t id = 0;
    std::vector<uint8_t> acked[kMaxSeats];  // per receiving seat, per chunk
    std::vector<uint64_t> sent_at;          // when each chunk last went out (0: not yet)
    bool active = false;
};

// The front end's replay frames: the guest resumes at once after a load (an empty span's verify
// starts at the tip then), and each tick the layer admits is played with run_tick(t) and finished,
// at most guard ticks.
template <class RunTick>
void replay_admitted_ticks(const ScriptedRbSession& session, RunTick run_tick, int guard = 64) {
    for (int n = 0; n < guard; ++n) {
        if (g_pending_resume_valid) {
            g_pending_resume_valid = 0;
            if (g_empty_span_verify_pending && psx_netplay_rb_phase() == QNET_RB_PHASE_REPLAY) {
                g_empty_span_verify_pending = 0;
                rb_enter_verify_at_tip(psx_netplay_rb_episode_target());
            }
        }
        if (!psx_netplay_rb_try_admit()) {
            if (g_pending_resume_valid) continue;
            break;
        }
        run_tick(session.sim);
        psx_netplay_rb_finish_frame();
    }
}

// The peers' toy simulation: registers s0..s3 fold in the buttons each seat played at a tick.
inline void toy_step_seats(GuestCpuContext* ctx, uint32_t tick, const uint16_t* buttons, int seats) {
    static constexpr uint32_t kFold[kMaxSeats] = {31u, 37u, 41u, 43u};
    for (int k = 0; k < seats && k < kMaxSeats; ++k)
        ctx->gpr[16 + k] = ctx->gpr[16 + k] * kFold[k] + buttons[k] + (k == 0 ? tick : 0);
}

inline void toy_step(GuestCpuContext* ctx, uint32_t tick, uint16_t b0, uint16_t b1) {
    const uint16_t b[2] = {b0, b1};
    toy_step_seats(ctx, tick, b, 2);
}

// A toy context's core digest: what its frame commit carries.
inline uint32_t toy_digest(const GuestCpuContext& c, int seats) {
    uint32_t d = c.gpr[16] ^ (c.gpr[17] * 0x9E3779B1u);
    for (int k = 2; k < seats && k < kMaxSeats; ++k) d ^= c.gpr[16 + k] * (0x85EBCA77u + 2u * uint32_t(k));
    return d;
}

// A seat's pad of a tick as the session holds it for the layer (sticks centred).
inline void hold_pad(ScriptedRbSession* s, int32_t seat, uint32_t tick, uint16_t buttons) {
    PsxNetPad pad{};
    pad.buttons = buttons;
    for (uint8_t& axis : pad.axes) axis = 0x80;
    pad.valid = 1;
    s->pads[{seat, np_sched_wire_for_sim(tick)}] = pad;
}

// A real machine behind the seats instead of the toy context (members left empty: the toy). boot
// gives seat i its machine and context before its layer starts, activate puts seat i's machine on
// the console when the harness turns to it, step plays one tick with the buttons each seat had,
// and digest is a finished tick's frame commit.
struct SeatMachine {
    std::function<void(int seat, GuestCpuContext* ctx)> boot;
    std::function<void(int seat)> activate;
    std::function<void(int seat, GuestCpuContext* ctx, uint32_t tick, const uint16_t* buttons, int seats)> step;
    std::function<uint32_t(int seat, const GuestCpuContext& ctx, int seats)> digest;
};

class TwoPeers {
public:
    SeatMachine machine;                          // set before start(): empty for the toy
    static constexpr uint32_t kChunkWindow = 16;  // chunks in flight per receiver: about a 1 Mbit/s hop's queue
    int seats = 2;                                // set before start(): 2..kMaxSeats
    Peer peer[kMaxSeats];
    uint64_t now = 1000;
    // One-way delay of messages sent by peer i (a hub's: to every guest, plus down_ms[guest]).
    uint64_t delay_ms[kMaxSeats] = {};
    uint64_t down_ms[kMaxSeats] = {};
    Bottleneck bottleneck[kMaxSeats][kMaxSeats];  // per hop [from][to]
    uint64_t queue_drops = 0;                     // messages a full bottleneck queue dropped
    // Loss rule: true drops the message (n counts the sender's messages of its kind, from 0; m.to
    // names the hop's receiver).
    std::function<bool(int from, const InFlight& m, uint64_t n)> drop;
    // Reorder rule: a message held back this many ms more, so later ones overtake it (0: in order).
    std::function<uint64_t(int from, const InFlight& m)> hold;
    // Duplication rule: a second copy of the message arrives this many ms after the first (0: none).
    std::function<uint64_t(int from, const InFlight& m)> twin;
    uint16_t replay_pad[kMaxSeats][4096] = {};  // the pads the layer armed for replayed ticks, per seat
    int active = -1;
    // Off: as() runs without capturing standard error (a long run captures once around it all).
    bool capture = true;
    // On: each seat's own pad reads idle wherever the test did not script it (off: only what the
    // test sampled is there, as in a front end whose pad is sampled a few ticks ahead).
    bool idle_local_pads = true;
    // On: the peer's frame commits wait in Peer::commits_in for the front end to take them (off:
    // they go straight into the peer's hash confirmation).
    bool queue_commits = false;
    // Per receiver, per hop sender: when a message of that hop last arrived (the session's liveness).
    uint64_t heard_ms[kMaxSeats][kMaxSeats] = {};
    // Whole-state transfers: the seats that received one, and when its last chunk came.
    std::vector<std::pair<int, uint64_t>> transfers_done;
    // On: probes and whole-state transfers go between the seats (off: the test carries them).
    bool carry_state = false;
    // Where given, takes every input that arrives (else it lands in the receiver's pads at once).
    std::function<void(int to, const InFlight& m)> take_input;
    // Where given, takes every peer frame commit that arrives, as the front end would (else it
    // goes to queue_commits' queue or the receiver's hash confirmation at once).
    std::function<void(int to, const InFlight& m)> take_digest;

    // How long ago to last heard the seat it has gone longest without hearing (around a hub a
    // guest hears only the hub), as the session's liveness counts it.
    uint64_t longest_silence(int to) const {
        uint64_t longest = 0;
        for (int from = 0; from < seats; ++from) {
            if (from == to || (seats > 2 && to != 0 && from != 0)) continue;
            longest = std::max(longest, now - heard_ms[to][from]);
        }
        return longest;
    }

    // Boots the shared machine and starts every seat's layer.
    void start() {
        ASSERT_GE(seats, 2);
        ASSERT_LE(seats, kMaxSeats);
        env_switch_relatch_for_test();
        std::string error;
        ASSERT_TRUE(state_machine_boot("state_lockstep", &error)) << error;
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        blank_.resize(size_t(psx_netplay_rb_state_size()));
        psx_netplay_rb_state_save(blank_.data());
        s_self = this;
        for (int i = 0; i < seats; ++i) {
            Peer& p = peer[i];
            p.local = i;
            p.players = seats;
            p.ctx = GuestCpuContext{};
            p.ctx.pc = kRomPc;
            if (machine.boot) machine.boot(i, &p.ctx);
            p.handle = p.session.handle();
            if (idle_local_pads) p.session.idle_slot = i;
            p.session.now_ms = now;
            for (uint64_t& heard : heard_ms[i]) heard = now;
            rbe_ih_reset(&p.hist, uint32_t(seats));
            rbe_hc_reset(&p.hc);
            // The front end keeps each other seat's frame commits apart (one ring per seat).
            rbe_hc_set_peers(&p.hc, uint32_t(seats - 1));
            psx_netplay_rb_state_restore(blank_.data());
            p.session.install();
            PsxRbHost host{&p.handle, &p.cpu, &p.hist, &p.hc, &p.bios, &p.entry,
                           &p.players, &p.local, &p.delay, nullptr, apply_frame, nullptr};
            psx_netplay_rb_bind(&host);
            p.log += capture_stderr([] { psx_netplay_rb_start(); });
            ASSERT_NE(psx_netplay_rb_machine(), nullptr);
            p.layer.resize(blank_.size());
            psx_netplay_rb_state_save(p.layer.data());
        }
        active = -1;
    }

    void stop() {
        for (int i = 0; i < seats; ++i) {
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
        if (machine.activate) machine.activate(i);
        psx_netplay_rb_state_restore(peer[i].layer.data());
        peer[i].session.install();
        peer[i].session.now_ms = now;
        active = i;
        if (mark_seats) std::fprintf(stderr, "rb-sim: [seat %d t=%llu]\n", i, static_cast<unsigned long long>(now));
    }
    bool mark_seats = false;  // a line names the seat whose layer prints next (to study a log)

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

    // Every seat holds snapshots 16 and 32 of the same state, its digest exchange confirmed tick
    // 16, and it stands at tick sim.
    void shared_history(uint32_t sim) {
        for (int i = 0; i < seats; ++i) {
            rbe_hc_prime_after(&peer[i].hc, 16);
            store_snapshot(i, 16);
            store_snapshot(i, 32);
            peer[i].session.sim = sim;
        }
    }

    // Moves the clock by ms, delivers what is due and pumps every layer once.
    void step(uint64_t ms = 1) {
        now += ms;
        for (int i = 0; i < seats; ++i) collect(i);
        for (int i = 0; i < seats; ++i) deliver(i);
        if (carry_state) pump_transfers();
        for (int i = 0; i < seats; ++i) as(i, [] { psx_netplay_rb_pump(); });
    }

    // The front end's replay for peer i: admits, plays the armed rows and finishes ticks until the
    // layer stops admitting (verify, or a wait). A pending resume is taken at once (no guest runs).
    void replay(int i) {
        as(i, [this, i] {
            replay_admitted_ticks(
                peer[i].session, [&](uint32_t t) { toy_step_seats(&peer[i].ctx, t, replay_pad_at(t).data(), seats); },
                256);
        });
    }

    // Peer i's machine plays one tick (the active peer's), and the digest its frame commit carries.
    void step_seat(int i, uint32_t tick, const uint16_t* buttons) {
        if (machine.step)
            machine.step(i, &peer[i].ctx, tick, buttons, seats);
        else
            toy_step_seats(&peer[i].ctx, tick, buttons, seats);
    }
    uint32_t seat_digest(int i) const {
        return machine.digest ? machine.digest(i, peer[i].ctx, seats) : toy_digest(peer[i].ctx, seats);
    }
    // Where peer i's check point is: the context's own with a real machine.
    uint32_t poll_pc(int i) const { return machine.step ? peer[i].ctx.pc : kRomPc; }

    // The front end's input exchange: peer from's seat played buttons at tick; the other peer
    // receives it after the link's delay.
    void send_input(int from, int32_t seat, uint32_t tick, uint16_t buttons, uint32_t ack = 0) {
        InFlight f{};
        f.kind = INPUT;
        f.seat = seat;
        f.tick = tick;
        f.buttons = buttons;
        f.ack = ack;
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

    // The buttons the layer armed for a replayed tick, per seat.
    std::array<uint16_t, kMaxSeats> replay_pad_at(uint32_t tick) const {
        std::array<uint16_t, kMaxSeats> b{};
        for (int k = 0; k < kMaxSeats; ++k) b[size_t(k)] = replay_pad[k][tick & 4095];
        return b;
    }

    // The link's round trip between seat i and the hub (for a transfer's resend timer).
    uint64_t round_trip(int i) const { return delay_ms[i] + delay_ms[0] + down_ms[i]; }

    // What peer i sent of one RB_SYNC op.
    std::vector<ScriptedRbSession::Sync> sent_syncs(int i, uint32_t op) const {
        std::vector<ScriptedRbSession::Sync> out;
        for (const auto& m : peer[i].session.syncs)
            if (m.op == op) out.push_back(m);
        return out;
    }

private:
    std::vector<uint8_t> blank_;
    std::deque<InFlight> wire_[kMaxSeats][kMaxSeats];  // [from][to]
    uint64_t counted_[kMaxSeats][KINDS] = {};
    uint64_t relayed_[KINDS] = {};
    uint64_t ordered_due_[kMaxSeats][kMaxSeats] = {};
    uint64_t link_free_us_[kMaxSeats][kMaxSeats] = {};  // when a bottleneck has sent what it holds
    Transfer xfer_[kMaxSeats];
    uint32_t xfer_ids_ = 0;
    size_t probes_seen_[kMaxSeats] = {};
    // A seat's probe while it waits for answers: which seats answered (a hub hears one answer once
    // all have given it) and when it last went out.
    struct Probe {
        bool active = false, all_match = true;
        bool answered[kMaxSeats] = {};
        int answers = 0;
        uint32_t size = 0, checksum = 0;
        uint64_t last_send = 0;
    };
    static constexpr uint64_t kProbeResendMs = 7;
    Probe probe_[kMaxSeats];
    std::vector<std::vector<uint8_t>> received_[kMaxSeats];  // per receiver: the chunks of its transfer
    std::vector<uint8_t> have_[kMaxSeats];
    uint32_t receiving_[kMaxSeats] = {};
    std::deque<InFlight> unanswered_[kMaxSeats];  // probes that came before their episode
    static inline TwoPeers* s_self = nullptr;

    static void apply_frame(int32_t slot, uint32_t tick, uint16_t buttons, int8_t, int8_t, uint8_t) {
        if (s_self && slot >= 0 && slot < s_self->seats) s_self->replay_pad[slot][tick & 4095] = buttons;
    }

    uint64_t hop_delay(int from, int to) const { return delay_ms[from] + (from == 0 ? down_ms[to] : 0); }

    // One hop of a message: the loss rule, the bottleneck's queue, the delay, reordering, twins.
    void put_hop(int from, int to, InFlight m, uint64_t n) {
        m.to = to;
        if (drop && drop(from, m, n)) return;
        uint64_t sent_us = now * 1000;
        const Bottleneck& b = bottleneck[from][to];
        if (b.bytes_per_ms) {
            uint64_t& free_us = link_free_us_[from][to];
            if (free_us < sent_us) free_us = sent_us;
            const uint64_t queued = (free_us - sent_us) * b.bytes_per_ms / 1000;
            if (queued + wire_bytes(m) > b.queue_bytes) {
                ++queue_drops;
                return;
            }
            free_us += uint64_t(wire_bytes(m)) * 1000 / b.bytes_per_ms;
            sent_us = free_us;
        }
        // One ordered stream per hop, but for the messages the reorder rule holds back.
        m.due = (sent_us + 999) / 1000 + hop_delay(from, to);
        if (ordered_due_[from][to] > m.due) m.due = ordered_due_[from][to];
        const uint64_t extra = hold ? hold(from, m) : 0;
        if (extra)
            m.due += extra;
        else
            ordered_due_[from][to] = m.due;
        wire_[from][to].push_back(m);
        if (const uint64_t later = twin ? twin(from, m) : 0) {
            m.due += later;
            wire_[from][to].push_back(m);
        }
    }

    // A message of seat from's layer: to the other seat, or (three seats and more) a guest's to the
    // hub and the hub's to every guest.
    void put(int from, InFlight m) {
        m.origin = from;
        m.dest = -1;
        const uint64_t n = counted_[from][m.kind]++;
        if (from != 0) {
            put_hop(from, 0, m, n);
            return;
        }
        for (int to = 1; to < seats; ++to) put_hop(0, to, m, n);
    }

    // A message to one seat only (a probe's answer, a chunk or its acknowledgement): through the
    // hub when neither end is it.
    void put_to(int from, int to, InFlight m) {
        m.origin = from;
        m.dest = to;
        const uint64_t n = counted_[from][m.kind]++;
        put_hop(from, from == 0 ? to : 0, m, n);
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
        if (carry_state) collect_state(i);
    }

    // A probe goes to every other seat; a transfer starts sending its chunks.
    void collect_state(int i) {
        ScriptedRbSession& s = peer[i].session;
        size_t* c = peer[i].sent;
        for (; c[PROBE] < s.probes.size(); ++c[PROBE]) {
            InFlight f{};
            f.kind = PROBE;
            f.size = s.probes[c[PROBE]].size;
            f.checksum = s.probes[c[PROBE]].checksum;
            Probe& p = probe_[i];
            p = Probe{};
            p.active = true;
            p.all_match = true;
            p.size = f.size;
            p.checksum = f.checksum;
            p.last_send = now;
            put(i, f);
        }
        for (; c[CHUNK] < s.transfer_blobs.size(); ++c[CHUNK]) {
            Transfer& x = xfer_[i];
            x.blob = s.transfer_blobs[c[CHUNK]];
            x.id = ++xfer_ids_;
            const size_t chunks = (x.blob.size() + kChunkBytes - 1) / kChunkBytes;
            for (int j = 0; j < seats; ++j) x.acked[j].assign(j == i ? 0 : chunks, 0);
            x.sent_at.assign(size_t(seats) * chunks, 0);
            x.active = true;
            s.state_busy = true;
        }
    }

    // Sends what each transfer's window allows: chunks not sent yet, and those whose
    // acknowledgement has not come within two round trips.
    void pump_transfers() {
        resend_probes();
        for (int i = 0; i < seats; ++i) {
            Transfer& x = xfer_[i];
            if (!x.active) continue;
            bool done = true;
            for (int j = 0; j < seats; ++j) {
                const size_t chunks = x.acked[j].size();
                const uint64_t resend_ms = 2 * round_trip(j == 0 ? i : j) + 50;
                uint32_t outstanding = 0;
                for (size_t k = 0; k < chunks; ++k) {
                    if (x.acked[j][k]) continue;
                    done = false;
                    uint64_t& at = x.sent_at[size_t(j) * chunks + k];
                    if (at && now - at < resend_ms) {
                        ++outstanding;
                        continue;
                    }
                    if (outstanding >= kChunkWindow) continue;
                    ++outstanding;
                    at = now;
                    InFlight f{};
                    f.kind = CHUNK;
                    f.xfer = x.id;
                    f.tick = uint32_t(k);
                    f.size = uint32_t(x.blob.size());
                    put_to(i, j, f);
                }
            }
            if (done) {
                x.active = false;
                peer[i].session.state_busy = false;
            }
        }
    }

    // As the session does, a probe goes again to every seat that has not answered it yet.
    void resend_probes() {
        for (int i = 0; i < seats; ++i) {
            Probe& p = probe_[i];
            if (!p.active || now - p.last_send < kProbeResendMs) continue;
            p.last_send = now;
            for (int j = 0; j < seats; ++j) {
                if (j == i || p.answered[j]) continue;
                InFlight f{};
                f.kind = PROBE;
                f.size = p.size;
                f.checksum = p.checksum;
                put_to(i, j, f);
            }
        }
    }

    // What seat to takes of a probe, a transfer chunk and their answers.
    void take_state(int to, const InFlight& m) {
        switch (m.kind) {
        case PROBE: {
            int answer = -1;
            as(to, [&] { answer = psx_netplay_rb_media_kf_probe_answer(m.size, m.checksum); });
            if (answer < 0) {  // it overtook its episode's BEGIN: asked again
                InFlight later = m;
                later.due = now + 16;
                unanswered_[to].push_back(later);
                return;
            }
            InFlight r{};
            r.kind = PROBE_REPLY;
            r.match = answer > 0;
            put_to(to, m.origin, r);
            break;
        }
        case PROBE_REPLY: {
            // One answer per seat (a duplicate or a resent probe's second answer counts once); the
            // prober hears the whole answer once every seat gave one.
            Probe& p = probe_[to];
            if (!p.active || m.origin < 0 || m.origin >= seats || p.answered[m.origin]) break;
            p.answered[m.origin] = true;
            p.all_match = p.all_match && m.match;
            if (++p.answers < seats - 1) break;
            p.active = false;
            peer[to].session.probe_replies.push_back(p.all_match);
            break;
        }
        case CHUNK: {
            const Transfer& x = xfer_[m.origin];
            InFlight ack{};
            ack.kind = CHUNK_ACK;
            ack.xfer = m.xfer;
            ack.tick = m.tick;
            put_to(to, m.origin, ack);
            if (x.id != m.xfer) return;  // a chunk of a transfer since replaced
            if (receiving_[to] != m.xfer) {
                receiving_[to] = m.xfer;
                have_[to].assign(x.acked[to].size(), 0);
            }
            if (m.tick >= have_[to].size() || have_[to][m.tick]) return;
            have_[to][m.tick] = 1;
            for (uint8_t h : have_[to])
                if (!h) return;
            transfers_done.emplace_back(to, now);
            as(to, [&] { psx_netplay_rb_media_kf_on_ready(x.blob.data(), x.blob.size()); });
            break;
        }
        case CHUNK_ACK: {
            Transfer& x = xfer_[to];
            if (x.id == m.xfer && m.origin < seats && m.tick < x.acked[m.origin].size()) x.acked[m.origin][m.tick] = 1;
            break;
        }
        default: break;
        }
    }

    // Hands peer to what the others sent and is now due; a hub hands its guests' messages on.
    void deliver(int to) {
        std::vector<InFlight> due;
        for (int from = 0; from < seats; ++from) {
            std::deque<InFlight>& w = wire_[from][to];
            for (auto it = w.begin(); it != w.end();) {
                if (it->due > now) {
                    ++it;
                    continue;
                }
                due.push_back(*it);
                heard_ms[to][from] = now;
                it = w.erase(it);
            }
        }
        for (auto it = unanswered_[to].begin(); it != unanswered_[to].end();) {
            if (it->due > now) {
                ++it;
                continue;
            }
            due.push_back(*it);
            it = unanswered_[to].erase(it);
        }
        ScriptedRbSession& s = peer[to].session;
        for (const InFlight& m : due) {
            if (to == 0 && m.origin != 0 && seats > 2) {
                for (int j = 1; j < seats; ++j)
                    if (j != m.origin && (m.dest < 0 || m.dest == j)) put_hop(0, j, m, relayed_[m.kind]++);
                if (m.dest > 0) continue;
            }
            // As the session does, every message keeps its sender's seat (the hub hands it on so).
            switch (m.kind) {
            case SYNC: s.sync_in.push_back(m.sync), s.sync_in.back().from = m.origin; break;
            case ROWS: s.seal_rows_in.push_back(m.rows), s.seal_rows_in.back().from = m.origin; break;
            case BASELINE: s.baselines_in.push_back(m.baseline), s.baselines_in.back().from = m.origin; break;
            case POST: s.posts_in.push_back(m.post), s.posts_in.back().from = m.origin; break;
            case RESOLVED: s.resolved_in.push_back({m.resolved, m.origin}); break;
            case DIGEST:
                if (take_digest)
                    take_digest(to, m);
                else if (queue_commits)
                    peer[to].commits_in.push_back({m.tick, m.digest});
                else
                    rbe_hc_note_peer_of(&peer[to].hc, rbe_hc_peer_index(to, m.origin), m.tick, m.digest);
                break;
            case INPUT: {
                if (take_input) {
                    take_input(to, m);
                    break;
                }
                hold_pad(&s, m.seat, m.tick, m.buttons);
                break;
            }
            default: take_state(to, m); break;
            }
        }
    }
};

}  // namespace rb_two_peers
