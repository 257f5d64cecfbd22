// A seeded match of two seats' rollback layers in one process (rb_two_peers' harness): seeded pads,
// the harness's simulated clock, and a seeded network between the seats (one-way delay per
// direction, jitter, loss, reordering, duplication and partitions). Everything that varies comes
// from the seed, so one seed replays exactly.
//
// Each seat's front end is a small model of the real one: a live tick samples the local pad only
// up to the input delay ahead (the seat's input horizon), plays the remote seat's last known pad
// when its input has not arrived (but holds, as the admit scheduler does, a tick past the remote
// tip by more than the prediction cap), exchanges its sampled inputs through the session's own
// ring rules (each frame the newest ticks again and everything from the peer's first hole that
// its acknowledgement names; a late input taken while the ring can hold it), holds tick 1 until
// the layer's boot gate has seen both seats' tick-0 digests agree (carrying the gate's resends of
// tick 0's commit), sends its frame commits (with the session's repeats of matched and overdue
// ones), and asks the layer for an
// episode when a received input shows that a simulated tick ran on a wrong prediction. At the end
// every tick's digest is compared between the seats (the timeline both confirmed), and the inputs
// each played.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "net/psx_netplay_commit_repeats.h"
#include "net/qnet_rings.h"
#include "state/np_sched.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "tests/state/rb_two_peers.h"

namespace rb_sim {

// The seeded random source (splitmix64): one per match, so a seed replays exactly.
struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return n ? uint32_t(next() % n) : 0; }
    bool chance(uint32_t per_mille) { return below(1000) < per_mille; }
};

// The network a seed draws: a path of 30-200 ms round trip, 0-10 % loss.
struct Path {
    uint32_t one_way_ms[2];
    uint32_t jitter_ms;
    uint32_t loss_per_mille;
    uint32_t reorder_per_mille, dup_per_mille;
    uint32_t partition_at_frame, partition_frames;  // one outage of both directions (0 frames: none)
};

inline Path draw_path(Rng& r) {
    Path p{};
    const uint32_t rtt = 30 + r.below(171);
    p.one_way_ms[0] = rtt / 2 + r.below(rtt / 8 + 1);
    p.one_way_ms[1] = rtt - p.one_way_ms[0];
    p.jitter_ms = r.below(rtt / 4 + 1);
    p.loss_per_mille = r.below(101);
    p.reorder_per_mille = r.below(50);
    p.dup_per_mille = r.below(30);
    if (r.chance(300)) {
        p.partition_at_frame = 200 + r.below(1500);
        p.partition_frames = 5 + r.below(40);
    }
    return p;
}

// A seat's seeded pads: a new state every 1-60 ticks, idle for the primed ticks at the start (as
// the session primes them) and from quiet_from on, so that everything settles.
constexpr uint32_t kPrimedTicks = 4;
inline std::vector<uint16_t> draw_pads(Rng& rng, size_t ticks, uint32_t quiet_from) {
    std::vector<uint16_t> pads(ticks, 0xFFFF);
    uint16_t b = 0xFFFF;
    for (uint32_t t = 0, next = 0; t < pads.size(); ++t) {
        if (t >= next && t < quiet_from && t > kPrimedTicks) {
            b = uint16_t(0xFFFF ^ (rng.next() & 0x0FF0));
            next = t + 1 + rng.below(60);
        } else if (t >= quiet_from) {
            b = 0xFFFF;
        }
        pads[t] = b;
    }
    return pads;
}

inline std::string describe(const Path& p) {
    char text[160];
    std::snprintf(text, sizeof text, "one-way %u/%u ms jitter %u loss %u.%u%% reorder %u%% dup %u%% partition %u+%u",
                  p.one_way_ms[0], p.one_way_ms[1], p.jitter_ms, p.loss_per_mille / 10, p.loss_per_mille % 10,
                  p.reorder_per_mille / 10, p.dup_per_mille / 10, p.partition_at_frame, p.partition_frames);
    return text;
}

using rb_two_peers::replay_admitted_ticks;

struct Outcome {
    bool settled = false;
    uint32_t sim[2] = {};
    uint32_t first_fork = 0;       // first tick whose digests differ (0: none)
    uint32_t first_input_diff = 0;  // first tick the seats played different inputs (0: none)
    uint32_t episodes = 0;
    uint32_t heals = 0;  // fork heals the layers asked for (none is due: no fault is injected)
    uint64_t frames = 0;
    std::string log;  // what both layers printed (kept for a failing seed)
};

// The front end's commit sending (net/psx_netplay_commit_repeats.h), run as seat i: a replayed
// tick's commit always goes; a live tick's unless this seat knows it ran on an owed guess, and then
// the repeats due after it (each matching pair again 1, 2, 4 ... 64 ticks after it was first seen,
// and the commit the confirmation waits for every 8 ticks).
struct CommitRepeats {
    NpCommitRepeats state = {};

    void after_tick(rb_two_peers::TwoPeers& net, int i, uint32_t t, uint32_t digest, bool live) {
        const RbeHashConfirm* hc = &net.peer[i].hc;
        const uint32_t guess = live ? psx_netplay_rb_guess_owed_from() : 0;
        if (!np_commit_withheld(hc, t, guess)) net.send_digest(i, t, digest);
        if (!live) return;
        struct Seat {
            rb_two_peers::TwoPeers* net;
            int i;
        } seat{&net, i};
        np_commit_repeats_after_live_tick(
            &state, hc, t, guess,
            [](void* context, uint32_t tick, uint32_t d) {
                const Seat* s = static_cast<const Seat*>(context);
                s->net->send_digest(s->i, tick, d);
            },
            &seat);
    }
};

class Match {
public:
    static constexpr uint32_t kInputWindow = 16;     // ticks of input every frame carries again (resend depth)
    static constexpr uint32_t kInputKeepSlack = 8;   // the session's slack past the resend depth
    static constexpr uint32_t kPredictionCap = 4;    // the front end's prediction (P), in ticks past the remote tip
    static constexpr const char* kHealAsked = "rb fork heal KF requested";  // the layer's line

    Match(uint64_t seed, uint32_t ticks) : rng_{seed}, ticks_(ticks), quiet_from_(ticks > 200 ? ticks - 200 : 0) {
        path = draw_path(rng_);
        for (int i = 0; i < 2; ++i) {
            pads_[i] = draw_pads(rng_, ticks_ + 64, quiet_from_);
            used_[i][0].assign(ticks_ + 64, 0xFFFF);
            used_[i][1].assign(ticks_ + 64, 0xFFFF);
            digest_[i].assign(ticks_ + 64, 0);
            sampled_[i] = 0;
            peer_ack_[i] = 0;
            layer_commits_sent_[i] = 0;
            qnet_ring_clear(&local_ring_[i]);
            qnet_ring_clear(&remote_ring_[i]);
            last_remote_[i] = 0xFFFF;
            clean_[i] = 0;
        }
    }

    Outcome run() {
        Outcome o;
        net.idle_local_pads = false;
        net.queue_commits = true;
        net.start();
        wire_rules();
        net.capture = false;
        const uint64_t cap = 12ull * ticks_ + 2000;
        o.log = capture_stderr([&] {
            for (; o.frames < cap; ++o.frames) {
                frame_ = uint32_t(o.frames);
                partitioned_ = path.partition_frames && frame_ >= path.partition_at_frame &&
                               frame_ < path.partition_at_frame + path.partition_frames;
                for (int i = 0; i < 2; ++i)
                    net.delay_ms[i] = path.one_way_ms[i] + rng_.below(path.jitter_ms + 1);
                net.step(16);
                frame(0);
                frame(1);
                if (settled()) {
                    o.settled = true;
                    break;
                }
            }
        });
        for (int i = 0; i < 2; ++i) o.sim[i] = net.peer[i].session.sim;
        for (int i = 0; i < 2; ++i) {
            net.activate(i);
            o.episodes += psx_netplay_rb_episode_count();
        }
        for (size_t at = o.log.find(kHealAsked); at != std::string::npos; at = o.log.find(kHealAsked, at + 1))
            ++o.heals;
        for (uint32_t t = 1; t < ticks_; ++t) {
            if (!o.first_fork && digest_[0][t] != digest_[1][t]) o.first_fork = t;
            if (!o.first_input_diff && (used_[0][0][t] != used_[1][0][t] || used_[0][1][t] != used_[1][1][t]))
                o.first_input_diff = t;
        }
        net.stop();
        return o;
    }

    Path path;
    rb_two_peers::TwoPeers net;

private:
    void wire_rules() {
        net.take_input = [this](int to, const rb_two_peers::InFlight& m) { take_input(to, m); };
        net.drop = [this](int, const rb_two_peers::InFlight&, uint64_t) {
            return partitioned_ || rng_.chance(path.loss_per_mille);
        };
        net.hold = [this](int, const rb_two_peers::InFlight&) -> uint64_t {
            return rng_.chance(path.reorder_per_mille) ? 5 + rng_.below(40) : 0;
        };
        net.twin = [this](int, const rb_two_peers::InFlight&) -> uint64_t {
            return rng_.chance(path.dup_per_mille) ? 1 + rng_.below(30) : 0;
        };
    }

    bool remote_known(int i, uint32_t t, uint16_t* out) {
        const auto it = net.peer[i].session.pads.find({1 - i, np_sched_wire_for_sim(t)});
        if (it == net.peer[i].session.pads.end()) return false;
        *out = it->second.buttons;
        return true;
    }

    // The session's input bundle: its local ring's frames from the session's resend start (the
    // newest kInputWindow ticks, back to the peer's first hole) through the newest sampled tick,
    // each carrying what this seat holds of the other's.
    void send_inputs(int i) {
        if (!sampled_[i]) return;
        const uint32_t end = sampled_[i] - 1;
        const uint32_t ack = qnet_ring_held_through(&remote_ring_[i]);
        QNetInputFrame f;
        for (uint32_t u = qnet_ring_resend_from(end, kInputWindow, peer_ack_[i]); u <= end; ++u)
            if (qnet_ring_get(&local_ring_[i], u, &f)) net.send_input(i, i, u, pads_[i][u], ack);
    }

    // The session's receipt of an input: kept while the ring can hold it and it is not past the
    // window ahead of the seat's local tip, the first copy winning; the acknowledgement only rises.
    void take_input(int to, const rb_two_peers::InFlight& m) {
        ScriptedRbSession& s = net.peer[to].session;
        const uint64_t newest =
            qnet_ring_newest_taken(&local_ring_[to], s.sim, net.peer[to].delay, kInputWindow + kInputKeepSlack);
        QNetInputFrame held;
        if (qnet_ring_can_take(&remote_ring_[to], m.tick, newest) && !qnet_ring_get(&remote_ring_[to], m.tick, &held)) {
            QNetInputFrame f{};
            f.tick = m.tick;
            f.valid = 1;
            qnet_ring_store(&remote_ring_[to], &f);
            rb_two_peers::hold_pad(&s, m.seat, m.tick, m.buttons);
        }
        if (m.ack > peer_ack_[to]) peer_ack_[to] = m.ack;
    }

    // The front end's peer frame commits: those a re-replay holds back are dropped, the rest go to
    // the confirmation, which then heals a gap a lost commit left.
    void take_peer_commits(int i) {
        RbeHashConfirm* hc = &net.peer[i].hc;
        for (const auto& [tick, digest] : net.peer[i].commits_in) {
            if (psx_netplay_rb_ignore_peer_frame_commit(tick, digest)) continue;
            if (tick == 0) psx_netplay_rb_boot_dig0_note_peer(digest);
            rbe_hc_note_peer(hc, tick, digest);
        }
        net.peer[i].commits_in.clear();
        rbe_hc_heal_stale_gap(hc);
    }

    void commit_digest(int i, uint32_t t, bool live) {
        const uint32_t d = net.seat_digest(i);
        if (t < digest_[i].size()) digest_[i][t] = d;
        rbe_hc_note_local(&net.peer[i].hc, t, d);
        if (t == 0) psx_netplay_rb_boot_dig0_note_local(d);
        repeats_[i].after_tick(net, i, t, d, live);
        rbe_hc_heal_stale_gap(&net.peer[i].hc);
    }

    void play(int i, uint32_t t, uint16_t b0, uint16_t b1, bool live) {
        if (t < used_[i][0].size()) used_[i][0][t] = b0, used_[i][1][t] = b1;
        // A tick run again is checked again against the remote input that arrives for it.
        if (t <= clean_[i]) clean_[i] = t ? t - 1 : 0;
        const uint16_t b[2] = {b0, b1};
        net.step_seat(i, t, b);
        commit_digest(i, t, live);
    }

    // One live tick, unless the remote input is missing and the tick lies past the remote tip by
    // more than the prediction cap: the local pad is sampled through t + delay (never further),
    // the remote seat's is its input when here, else the last one known.
    bool live_tick(int i) {
        ScriptedRbSession& s = net.peer[i].session;
        const uint32_t t = s.sim;
        if (t >= ticks_) return false;
        // The scheduler's boot gate: tick 1 waits for both seats' tick-0 digests to agree, so
        // that each seat's confirmation starts from a tick it holds the peer's digest of.
        if (np_sched_boot_gate_hold(t, nullptr)) return false;
        uint16_t known = 0;
        // The admit scheduler's prediction cap: no tick past the remote tip by more than P.
        if (!remote_known(i, t, &known) &&
            np_sched_wire_for_sim(t) > qnet_ring_highest_valid(&remote_ring_[i]) + kPredictionCap)
            return false;
        for (uint32_t u = sampled_[i]; u <= t + net.peer[i].delay; ++u) {
            rb_two_peers::hold_pad(&s, i, u, pads_[i][u]);
            QNetInputFrame f{};
            f.tick = u;
            f.valid = 1;
            qnet_ring_store(&local_ring_[i], &f);
            sampled_[i] = u + 1;
        }
        const uint16_t mine = pads_[i][t];
        uint16_t theirs = last_remote_[i];
        if (remote_known(i, t, &theirs)) last_remote_[i] = theirs;
        play(i, t, i == 0 ? mine : theirs, i == 0 ? theirs : mine, true);
        psx_netplay_rb_request_snap(t);
        psx_netplay_rb_poll(&net.peer[i].ctx, net.poll_pc(i));
        ++s.sim;
        return true;
    }

    // The earliest simulated tick whose remote input turned out different; 0 when none.
    uint32_t first_mismatch(int i) {
        const uint32_t sim = net.peer[i].session.sim;
        uint32_t& clean = clean_[i];
        if (sim == 0) return 0;
        if (clean >= sim) clean = sim - 1;
        for (uint32_t t = clean + 1; t < sim; ++t) {
            uint16_t b = 0;
            if (!remote_known(i, t, &b)) {
                for (uint32_t u = t + 1; u < sim; ++u)
                    if (remote_known(i, u, &b) && b != used_[i][1 - i][u]) return u;
                return 0;
            }
            if (b != used_[i][1 - i][t]) return t;
            clean = t;
        }
        return 0;
    }

    void replay(int i) {
        replay_admitted_ticks(net.peer[i].session, [&](uint32_t t) {
            play(i, t, net.replay_pad[0][t & 4095], net.replay_pad[1][t & 4095], false);
        });
    }

    // One frame of seat i's front end.
    void frame(int i) {
        net.as(i, [this, i] {
            take_peer_commits(i);
            psx_netplay_rb_pump();
            if (g_pending_resume_valid) g_pending_resume_valid = 0;  // the guest resumes at once
            const bool episode = psx_netplay_rb_active() && !psx_netplay_rb_tip_holding();
            if (episode || psx_netplay_rb_load_pending()) {
                replay(i);
            } else {
                const uint32_t m = first_mismatch(i);
                if (!m || !psx_netplay_rb_begin_rewind(m, 1 - i)) {
                    for (int n = 0; n < 4 && net.peer[i].session.sim <= frame_; ++n) {
                        if (!live_tick(i)) break;
                        psx_netplay_rb_pump();
                        if (psx_netplay_rb_active() && !psx_netplay_rb_tip_holding()) break;
                    }
                }
            }
            send_inputs(i);
            send_layer_commits(i);
        });
    }

    // The frame commits the layer sent through the session itself (the boot gate's resends).
    void send_layer_commits(int i) {
        const auto& sent = net.peer[i].session.commits;
        for (size_t& n = layer_commits_sent_[i]; n < sent.size(); ++n) net.send_digest(i, sent[n].tick, sent[n].digest);
    }

    // Settled once both seats ran every tick, hold the other's input of each (a correction still in
    // flight would otherwise go unseen) and have nothing left to replay.
    bool settled() {
        for (int i = 0; i < 2; ++i) {
            net.activate(i);
            if (net.peer[i].session.sim < ticks_ || !holds_every_remote_input(i) || psx_netplay_rb_active() ||
                psx_netplay_rb_load_pending() || first_mismatch(i) != 0)
                return false;
        }
        return true;
    }

    bool holds_every_remote_input(int i) {
        uint16_t b = 0;
        for (uint32_t t = 1; t < ticks_; ++t)
            if (!remote_known(i, t, &b)) return false;
        return true;
    }

    Rng rng_;
    uint32_t ticks_, quiet_from_;
    std::vector<uint16_t> pads_[2];
    std::vector<uint16_t> used_[2][2];  // per seat: the buttons each seat had when the tick last ran
    std::vector<uint32_t> digest_[2];   // per seat: the digest of each tick as it last ran
    uint32_t sampled_[2], last_remote_[2], clean_[2];
    uint32_t peer_ack_[2];                               // the highest acknowledgement each seat heard
    size_t layer_commits_sent_[2];                       // the layer's own commits already on the wire
    QNetInputRing local_ring_[2], remote_ring_[2];       // each seat's session rings
    CommitRepeats repeats_[2];
    uint32_t frame_ = 0;
    bool partitioned_ = false;
};

}  // namespace rb_sim
