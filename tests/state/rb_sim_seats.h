// A seeded match of two to four seats' rollback layers in one process (rb_two_peers' harness), as
// the runtime plays one: with three seats and more seat 0 is the hub every guest sends to and that
// hands each guest's messages on to the others. Beside rb_sim.h's two-seat match it may put a
// bottleneck on every hop (a link rate and a queue bound, as behind a 1 Mbit/s line), flip a byte
// of one seat's machine at a seeded tick (after that tick's digest went out and before its
// snapshot, as the runtime's fault switch does) and carries the host's state transfers, so that
// the fork repair runs as the front end drives it: the host opens a state-resync episode once a
// digest mismatch persisted with no episode correcting it. With any number of seats the session's own
// rules keep inputs and frame commits from being lost for good, as in rb_sim.h: the input bundle
// reaches back to the first hole any other seat names, and matched and awaited commits go again.
//
// Every link draws its own path (rb_sim::draw_path); everything else that varies comes from the
// seed too, so one seed replays exactly. The outcome tells whether every seat reached the last
// tick with the same inputs played and the same digest at every tick (the ticks between an
// injected fault and its repair aside), how many fork repairs were asked for and, for a fault, its
// tick and when (simulated) the seats noticed it and had repaired it. Every load a seat's layer
// applies is checked too: it must hold the state that seat last ran into the loaded tick (a fork
// repair's keyframe becomes that state), as the toy machine is a pure function of state and
// inputs. A snapshot a later replay rewrote, or a tip pinned from a machine a realignment had
// moved back, does not, and the seat plays on from a state its inputs do not explain.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "net/psx_netplay_fork_watch.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/state_frontend_hooks.h"
#include "tests/state/rb_sim.h"
#include "tests/state/rb_two_peers.h"

namespace rb_sim {

using rb_two_peers::kMaxSeats;

struct SeatsOptions {
    int seats = 3;
    bool bottleneck = false;  // every hop at 1 Mbit/s behind a bounded queue
    bool fault = false;       // one byte of one seat's machine flipped at a seeded tick
};

// 1 Mbit/s is 125 bytes a millisecond; the queue holds about 100 ms of it.
constexpr uint32_t kBottleneckBytesPerMs = 125;
constexpr uint32_t kBottleneckQueueBytes = 12500;

struct SeatsOutcome {
    bool settled = false;
    int seats = 0;
    uint32_t sim[kMaxSeats] = {};
    uint32_t first_fork = 0;        // first tick whose digests differ outside a fault's repair (0: none)
    uint32_t first_input_diff = 0;  // first tick the seats played different inputs (0: none)
    uint32_t episodes = 0;
    uint64_t frames = 0;
    uint32_t repairs_asked = 0;  // the host's state-resync episodes ("fork heal KF requested")
    uint32_t repaired = 0;       // fork repairs the seats announced ("fork repaired at")
    // Of those two kinds of line, the ones outside the injected fault's window (from its flip until
    // every seat confirmed past it; with no fault every one): a repair no fault asked for.
    uint32_t repairs_outside = 0;
    uint64_t queue_drops = 0;
    // The injected fault: its seat (-1: none) and tick; when a seat's digests first showed it and
    // when every seat's confirmed past it (simulated ms after the fault; noticed 0: a replay from
    // an older snapshot undid it before any digest showed it; repaired 0: never).
    int fault_seat = -1;
    uint32_t fault_tick = 0;
    uint64_t noticed_ms = 0, repaired_ms = 0;
    uint32_t repaired_through = 0;  // the lowest seat's confirmed tick at the repair
    uint32_t aborts = 0;            // episodes the layers aborted
    // Loads a seat played on from that held a state it never ran into their tick, and the first
    // one's tick plus one (0: none).
    uint32_t stale_loads = 0, first_stale_load = 0;
    std::string last_abort;         // the last abort's reason, as the layer printed it
    std::string log;                // what the layers printed (kept for a failing seed)
};

// The simulation's marks of the fault's window in the log: the flip and the moment every seat
// confirmed past it.
constexpr const char* kFaultFlipped = "rb-sim: fault flipped seat";
constexpr const char* kFaultRepaired = "rb-sim: fault repaired";
constexpr const char* kRepairLines[] = {"rb fork heal KF requested", "rb fork repaired at"};

// The fork repairs a log asks or announces outside the fault's window: before its flip (all of
// them when it never flipped) or after its repair was done.
inline uint32_t repairs_outside_fault(const std::string& log) {
    const size_t flipped = log.find(kFaultFlipped);
    const size_t done = flipped == std::string::npos ? std::string::npos : log.find(kFaultRepaired, flipped);
    uint32_t n = 0;
    for (const char* line : kRepairLines)
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            if (flipped == std::string::npos || at < flipped || (done != std::string::npos && at > done)) ++n;
    return n;
}

// The reason of the last "rb episode ABORT" line in a log, and how many there are.
inline std::string last_abort_of(const std::string& log, uint32_t* count) {
    static const std::string kAbort = "rb episode ABORT \xE2\x80\x94 ";
    *count = 0;
    size_t last = std::string::npos;
    for (size_t at = log.find(kAbort); at != std::string::npos; at = log.find(kAbort, at + 1)) ++*count, last = at;
    if (last == std::string::npos) return "";
    const size_t from = last + kAbort.size();
    return log.substr(from, log.find('\n', from) - from);
}

inline std::string describe(const SeatsOutcome& o) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "settled %d sims %u/%u/%u fork %u input diff %u episodes %u repairs asked %u announced %u "
                  "outside the fault's %u queue drops %llu fault seat %d tick %u noticed +%llu ms repaired +%llu ms (through %u) "
                  "stale loads %u",
                  int(o.settled), o.sim[0], o.sim[1], o.seats > 2 ? o.sim[2] : 0, o.first_fork, o.first_input_diff,
                  o.episodes, o.repairs_asked, o.repaired, o.repairs_outside, static_cast<unsigned long long>(o.queue_drops),
                  o.fault_seat, o.fault_tick, static_cast<unsigned long long>(o.noticed_ms),
                  static_cast<unsigned long long>(o.repaired_ms), o.repaired_through, o.stale_loads);
    return text;
}

// What a passing match shows: every load a seat played on from held the state it ran into its
// tick, every seat at the end, the same inputs and digests, no fork repair but for an injected
// fault's, and that one repaired. Empty when it passed, else why not.
inline std::string verdict(const SeatsOutcome& o) {
    if (o.first_stale_load)
        return "a load of tick " + std::to_string(o.first_stale_load - 1) + " held a state its seat never ran into it";
    if (!o.settled) return "never settled";
    if (o.first_input_diff) return "inputs differ from tick " + std::to_string(o.first_input_diff);
    if (o.fault_seat < 0 && (o.repairs_asked || o.repaired)) return "a fork repair with no fault injected";
    if (o.repairs_outside) return "a fork repair outside the injected fault's";
    if (o.first_fork) return "digests differ from tick " + std::to_string(o.first_fork);
    if (o.fault_seat >= 0 && !o.repaired_ms) return "the injected fault was never repaired";
    return "";
}

class SeatsMatch {
public:
    static constexpr uint32_t kInputWindow = 16;  // ticks of input every frame carries again
    // The front end's prediction cap: a live tick waits while its wire lies further past the newest
    // input any other seat sent (the largest prediction window it allows), so a seat never runs on
    // alone while the others are held in an episode or a repair.
    static constexpr uint32_t kPredictionCap = 16;
    // The front end's fork recovery retries every 32 ticks (np_fork_watch_persist says how long a
    // mismatch must stand first).
    static constexpr uint32_t kForkRetryTicks = 32;

    SeatsMatch(uint64_t seed, uint32_t ticks, SeatsOptions options)
        : options(options), rng_{seed}, ticks_(ticks), quiet_from_(ticks > 200 ? ticks - 200 : 0) {
        n_ = options.seats < 2 ? 2 : options.seats > kMaxSeats ? kMaxSeats : options.seats;
        for (int j = 1; j < n_; ++j) path[j] = draw_path(rng_);
        for (int i = 0; i < n_; ++i) {
            ran_[i].assign(ticks_ + 64, SeatState{});
            pads_[i] = draw_pads(rng_, ticks_ + 64, quiet_from_);
            for (int k = 0; k < n_; ++k) used_[i][k].assign(ticks_ + 64, 0xFFFF);
            digest_[i].assign(ticks_ + 64, 0);
            for (int k = 0; k < n_; ++k) last_remote_[i][k] = 0xFFFF;
        }
        if (options.fault && ticks_ > 500) {
            fault_seat_ = int(rng_.below(uint32_t(n_)));
            fault_tick_ = 100 + rng_.below(ticks_ - 500);
            fault_bit_ = rng_.below(32);
        }
    }

    SeatsOutcome run() {
        SeatsOutcome o;
        o.seats = n_;
        o.fault_seat = fault_seat_;
        o.fault_tick = fault_tick_;
        net.seats = n_;
        net.idle_local_pads = false;
        net.carry_state = true;
        net.take_input = [this](int to, const rb_two_peers::InFlight& m) { take_input(to, m); };
        net.take_digest = [this](int to, const rb_two_peers::InFlight& m) { take_digest(to, m); };
        net.start();
        wire_rules();
        net.capture = false;
        watch_loads();
        const uint64_t cap = 12ull * ticks_ + 2000;
        o.log = capture_stderr([&] {
            for (; o.frames < cap; ++o.frames) {
                frame_ = uint32_t(o.frames);
                for (int j = 1; j < n_; ++j) {
                    const Path& p = path[j];
                    partitioned_[j] = p.partition_frames && frame_ >= p.partition_at_frame &&
                                      frame_ < p.partition_at_frame + p.partition_frames;
                    net.delay_ms[j] = p.one_way_ms[1] + rng_.below(p.jitter_ms + 1);
                    net.down_ms[j] = p.one_way_ms[0] + rng_.below(p.jitter_ms + 1);
                }
                net.step(16);
                for (int i = 0; i < n_; ++i) frame(i);
                watch_fault(o);
                if (settled()) {
                    o.settled = true;
                    break;
                }
            }
        });
        unwatch_loads();
        o.stale_loads = stale_loads_;
        o.first_stale_load = first_stale_load_;
        for (int i = 0; i < n_; ++i) o.sim[i] = net.peer[i].session.sim;
        for (int i = 0; i < n_; ++i) {
            net.activate(i);
            o.episodes += psx_netplay_rb_episode_count();
        }
        const bool window = fault_seat_ >= 0;
        for (uint32_t t = 1; t < ticks_; ++t) {
            const bool healing = window && t > fault_tick_ && (!o.repaired_ms || t <= o.repaired_through);
            for (int i = 1; i < n_; ++i) {
                if (!o.first_fork && !healing && digest_[0][t] != digest_[i][t]) o.first_fork = t;
                for (int k = 0; k < n_; ++k)
                    if (!o.first_input_diff && !healing && used_[0][k][t] != used_[i][k][t]) o.first_input_diff = t;
            }
        }
        o.repairs_asked = count(o.log, "rb fork heal KF requested");
        o.repaired = count(o.log, "rb fork repaired at");
        o.repairs_outside = repairs_outside_fault(o.log);
        o.queue_drops = net.queue_drops;
        o.last_abort = last_abort_of(o.log, &o.aborts);
        net.stop();
        return o;
    }

    std::string describe_paths() const {
        std::string out = std::to_string(n_) + " seats" + (options.bottleneck ? ", 1 Mbit/s" : "");
        for (int j = 1; j < n_; ++j) out += "; hub-" + std::to_string(j) + ": " + describe(path[j]);
        return out;
    }

    const SeatsOptions options;
    // A test's own losses beside the paths' (empty: none).
    std::function<bool(int from, const rb_two_peers::InFlight& m, uint64_t now)> lose;
    Path path[kMaxSeats] = {};  // per guest: its link to the hub (one_way_ms: [0] down, [1] up)
    rb_two_peers::TwoPeers net;

private:
    static uint32_t count(const std::string& text, const char* what) {
        uint32_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // The guest whose link a hop of from to to crosses.
    static int guest_of(int from, int to) { return from == 0 ? to : from; }

    void wire_rules() {
        net.drop = [this](int from, const rb_two_peers::InFlight& m, uint64_t now) {
            if (lose && lose(from, m, now)) return true;
            const int g = guest_of(from, m.to);
            return partitioned_[g] || rng_.chance(path[g].loss_per_mille);
        };
        net.hold = [this](int from, const rb_two_peers::InFlight& m) -> uint64_t {
            return rng_.chance(path[guest_of(from, m.to)].reorder_per_mille) ? 5 + rng_.below(40) : 0;
        };
        net.twin = [this](int from, const rb_two_peers::InFlight& m) -> uint64_t {
            return rng_.chance(path[guest_of(from, m.to)].dup_per_mille) ? 1 + rng_.below(30) : 0;
        };
        if (!options.bottleneck) return;
        for (int j = 1; j < n_; ++j) {
            net.bottleneck[0][j] = {kBottleneckBytesPerMs, kBottleneckQueueBytes};
            net.bottleneck[j][0] = {kBottleneckBytesPerMs, kBottleneckQueueBytes};
        }
    }

    bool remote_known(int i, int k, uint32_t t, uint16_t* out) {
        const auto it = net.peer[i].session.pads.find({k, np_sched_wire_for_sim(t)});
        if (it == net.peer[i].session.pads.end()) return false;
        *out = it->second.buttons;
        return true;
    }

    // The slowest other seat's newest wire tick this seat holds (0: none yet): the front end's
    // prediction cap counts from it.
    uint32_t remote_tip(int i) const {
        const auto& pads = net.peer[i].session.pads;
        uint32_t tip = UINT32_MAX;
        for (int k = 0; k < n_; ++k) {
            if (k == i) continue;
            auto it = pads.lower_bound({k + 1, 0});
            const bool held = it != pads.begin() && (--it)->first.first == k;
            tip = std::min(tip, held ? it->first.second : 0u);
        }
        return tip == UINT32_MAX ? 0 : tip;
    }

    bool within_prediction(int i) const {
        return np_sched_wire_for_sim(net.peer[i].session.sim) <= remote_tip(i) + kPredictionCap;
    }

    // The newest tick through which seat i holds every other seat's input with no hole (the
    // session's acknowledgement; 0 while tick 0 or 1 is missing).
    uint32_t held_through(int i) {
        uint32_t& next = unheld_[i];
        for (;; ++next) {
            bool all = true;
            for (int k = 0; k < n_ && all; ++k) {
                uint16_t b = 0;
                all = k == i || remote_known(i, k, next, &b);
            }
            if (!all) break;
        }
        return next ? next - 1 : 0;
    }

    // The lowest acknowledgement any other seat sent seat i (the session's peer_ack_tick).
    uint32_t lowest_peer_ack(int i) const {
        uint32_t lowest = UINT32_MAX;
        for (int k = 0; k < n_; ++k)
            if (k != i) lowest = std::min(lowest, peer_ack_of_[i][k]);
        return lowest == UINT32_MAX ? 0 : lowest;
    }

    // The session's input bundle: every sampled input of the last ticks goes out again, and the
    // bundle reaches back to the first hole the lowest acknowledgement names. Around the hub every
    // acknowledgement speaks for the sender's holes in every other seat's inputs, and the hub hands
    // a guest's on unchanged, so a guest resends what the other guest lacks too.
    void send_inputs(int i) {
        const uint32_t top = sampled_[i];
        if (!top) return;
        const uint32_t ack = held_through(i);
        const uint32_t from = qnet_ring_resend_from(top - 1, kInputWindow, lowest_peer_ack(i));
        for (uint32_t u = from; u < top; ++u) net.send_input(i, i, u, pads_[i][u], ack);
    }

    void take_input(int to, const rb_two_peers::InFlight& m) {
        rb_two_peers::hold_pad(&net.peer[to].session, m.seat, m.tick, m.buttons);
        uint32_t& ack = peer_ack_of_[to][m.origin];
        if (m.ack > ack) ack = m.ack;
    }

    // A peer's frame commit as the front end takes it: timed against this seat's own commit of
    // the tick, then to the confirmation.
    void take_digest(int to, const rb_two_peers::InFlight& m) {
        np_digest_lag_note_peer(&digest_lag_[to], m.tick, uint32_t(net.now));
        rbe_hc_note_peer_of(&net.peer[to].hc, rbe_hc_peer_index(to, m.origin), m.tick, m.digest);
    }

    void commit_digest(int i, uint32_t t, bool live) {
        const uint32_t d = rb_two_peers::toy_digest(net.peer[i].ctx, n_);
        if (t < digest_[i].size()) digest_[i][t] = d;
        rbe_hc_note_local(&net.peer[i].hc, t, d);
        np_digest_lag_note_local(&digest_lag_[i], t, uint32_t(net.now));
        repeats_[i].after_tick(net, i, t, d, live);
    }

    // The toy machine's whole state: the registers the seats' inputs fold into.
    using SeatState = std::array<uint32_t, kMaxSeats>;
    SeatState state_of(int i) const {
        SeatState r{};
        for (int k = 0; k < kMaxSeats; ++k) r[size_t(k)] = net.peer[i].ctx.gpr[16 + k];
        return r;
    }

    // The layer's loads, seen as each applies: the loaded tick and state, judged once the seat
    // plays on from it (a load the layer itself finds stale and replaces is not played on).
    struct Load {
        bool valid = false, stale = false;
        uint32_t tick = 0;
        SeatState state{};
    };
    void watch_loads() {
        hooks_before_ = g_state_frontend_hooks;
        hooks_ = *hooks_before_;
        hooks_.on_rb_snap_loaded = [] { return s_watching->note_load(); };
        s_watching = this;
        state_frontend_hooks_install(&hooks_);
    }
    void unwatch_loads() {
        state_frontend_hooks_install(hooks_before_);
        s_watching = nullptr;
    }
    int note_load() {
        const int i = net.active;
        if (i >= 0 && i < n_) {
            Load& l = load_[i];
            l.valid = true;
            l.tick = g_pending_load_tick;
            l.state = state_of(i);
            // A fork repair's keyframe replaces the seat's state: what it ran into the tick.
            if (g_media_kf_episode && l.tick < ran_[i].size()) ran_[i][l.tick] = l.state;
            l.stale = l.tick < ran_[i].size() && ran_[i][l.tick] != l.state;
        }
        return hooks_before_->on_rb_snap_loaded();
    }
    void judge_load(int i) {
        Load& l = load_[i];
        if (!l.valid) return;
        l.valid = false;
        if (!l.stale || state_of(i) != l.state) return;
        ++stale_loads_;
        if (!first_stale_load_) first_stale_load_ = l.tick + 1;
        std::fprintf(stderr, "rb-sim: seat %d played on from a load of tick %u that it never ran into that state\n", i,
                     l.tick);
    }

    void play(int i, uint32_t t, const uint16_t* b, bool live) {
        judge_load(i);
        for (int k = 0; k < n_; ++k)
            if (t < used_[i][k].size()) used_[i][k][t] = b[k];
        rb_two_peers::toy_step_seats(&net.peer[i].ctx, t, b, n_);
        if (t < ran_[i].size()) ran_[i][t] = state_of(i);
        commit_digest(i, t, live);
    }

    // The injected fault: one bit of the seat's machine, after its tick's digest went out.
    void inject_fault(int i, uint32_t t) {
        if (i != fault_seat_ || fault_done_ || t < fault_tick_) return;
        fault_done_ = true;
        fault_tick_ = t;  // the tick the flip landed on: the seeded one may have been replayed, not run live
        fault_at_ms_ = net.now;
        net.peer[i].ctx.gpr[16 + fault_bit_ % uint32_t(n_)] ^= 1u << fault_bit_;
        if (t < ran_[i].size()) ran_[i][t] = state_of(i);
        std::fprintf(stderr, "%s %d tick %u\n", kFaultFlipped, i, t);
    }

    // One live tick: the local pad is sampled through t + delay (never further), each remote
    // seat's is its input when here, else the last one known.
    void live_tick(int i) {
        ScriptedRbSession& s = net.peer[i].session;
        const uint32_t t = s.sim;
        if (t >= ticks_) return;
        for (uint32_t u = sampled_[i]; u <= t + net.peer[i].delay; ++u) {
            PsxNetPad pad{};
            pad.buttons = pads_[i][u];
            for (uint8_t& axis : pad.axes) axis = 0x80;
            pad.valid = 1;
            s.pads[{i, np_sched_wire_for_sim(u)}] = pad;
            sampled_[i] = u + 1;
        }
        uint16_t b[kMaxSeats] = {};
        for (int k = 0; k < n_; ++k) {
            if (k == i) {
                b[k] = pads_[i][t];
                continue;
            }
            uint16_t theirs = last_remote_[i][k];
            if (remote_known(i, k, t, &theirs)) last_remote_[i][k] = theirs;
            b[k] = theirs;
        }
        play(i, t, b, true);
        inject_fault(i, t);
        psx_netplay_rb_request_snap(t);
        psx_netplay_rb_poll(&net.peer[i].ctx, rb_two_peers::kRomPc);
        ++s.sim;
    }

    // The earliest simulated tick whose remote input turned out different, and its seat; 0 when none.
    uint32_t first_mismatch(int i, int* seat) {
        uint32_t best = 0;
        for (int k = 0; k < n_; ++k) {
            if (k == i) continue;
            const uint32_t m = first_mismatch_of(i, k);
            if (m && (!best || m < best)) best = m, *seat = k;
        }
        return best;
    }

    uint32_t first_mismatch_of(int i, int k) {
        const uint32_t sim = net.peer[i].session.sim;
        uint32_t& clean = clean_[i][k];
        if (sim == 0) return 0;
        if (clean >= sim) clean = sim - 1;
        // A correction of a tick whose digests both seats matched changes nothing (after a fork
        // repair, the host's state replaced it): the front end takes it without a replay.
        const auto corrects = [&](uint32_t t, uint16_t b) {
            return b != used_[i][k][t] && !rbe_hc_confirm_through(&net.peer[i].hc, t);
        };
        for (uint32_t t = clean + 1; t < sim; ++t) {
            uint16_t b = 0;
            if (!remote_known(i, k, t, &b)) {
                for (uint32_t u = t + 1; u < sim; ++u)
                    if (remote_known(i, k, u, &b) && corrects(u, b)) return u;
                return 0;
            }
            if (corrects(t, b)) return t;
            clean = t;
        }
        return 0;
    }

    void replay(int i) {
        replay_admitted_ticks(net.peer[i].session, [&](uint32_t t) { play(i, t, net.replay_pad_at(t).data(), false); });
    }

    // The front end's digest watch: a stale gap heals, a replay that forked aborts, and the host
    // repairs a mismatch that persisted with no episode correcting it (around a hub also one above
    // a digest that never came, as np_fork_watch_pick picks it).
    void watch_digests(int i) {
        RbeHashConfirm* hc = &net.peer[i].hc;
        rbe_hc_heal_stale_gap(hc);
        NpForkWatch w{};
        if (!np_fork_watch_pick(hc, n_, &w)) {
            follow_[i].key = -1;
            return;
        }
        const uint32_t m = w.tick;
        if ((!w.past_gap && psx_netplay_rb_abort_resim_core_mismatch(m, w.local, w.peer)) || i != 0) return;
        const uint32_t s = net.peer[i].session.sim;
        const bool correcting = psx_netplay_rb_active() || psx_netplay_rb_tip_holding() ||
                                psx_netplay_rb_load_pending() || psx_netplay_rb_peer_correction_pending();
        const uint32_t persist = np_fork_watch_persist(&w, psx_netplay_rb_rtt_estimate_ms(), digest_lag_[i].smoothed_ms);
        if (!np_fork_follow_look(&follow_[i], w.key, correcting, net.longest_silence(i),
                                 !psx_netplay_rb_rewind_suppressed(), s, net.now, persist))
            return;
        if (fork_tried_ && s >= fork_tried_ && s - fork_tried_ < kForkRetryTicks) return;
        fork_tried_ = s ? s : 1;
        std::fprintf(stderr, "rb-sim: hc-fork recovery begin t=%u (persisted %u ticks)\n", m, s - follow_[i].seen_tick);
        psx_netplay_rb_begin_fork_repair(m, 1);
    }

    // One frame of seat i's front end.
    void frame(int i) {
        net.as(i, [this, i] {
            psx_netplay_rb_pump();
            watch_digests(i);
            if (g_pending_resume_valid) g_pending_resume_valid = 0;  // the guest resumes at once
            const bool episode = psx_netplay_rb_active() && !psx_netplay_rb_tip_holding();
            if (episode || psx_netplay_rb_load_pending()) {
                replay(i);
            } else {
                int seat = -1;
                const uint32_t m = first_mismatch(i, &seat);
                if (!m || !psx_netplay_rb_begin_rewind(m, seat)) {
                    for (int n = 0; n < 4 && net.peer[i].session.sim <= frame_ && within_prediction(i); ++n) {
                        live_tick(i);
                        psx_netplay_rb_pump();
                        if (psx_netplay_rb_active() && !psx_netplay_rb_tip_holding()) break;
                    }
                }
            }
            send_inputs(i);
        });
    }

    // The fault is noticed once a seat's digests of a tick after it differ, and repaired once every
    // seat's confirmed past it.
    void watch_fault(SeatsOutcome& o) {
        if (!fault_done_ || o.repaired_ms) return;
        for (int i = 0; i < n_ && !o.noticed_ms; ++i) {
            uint32_t t = 0;
            if (rbe_hc_first_disagreement(&net.peer[i].hc, &t, nullptr, nullptr) && t > fault_tick_)
                o.noticed_ms = net.now - fault_at_ms_;
        }
        uint32_t low = UINT32_MAX;
        for (int i = 0; i < n_; ++i) {
            const RbeHashConfirm* hc = &net.peer[i].hc;
            if (!rbe_hc_confirm_through(hc, fault_tick_ + 1)) return;
            const uint32_t r = rbe_hc_resolved_through(hc);
            if (r < low) low = r;
        }
        o.repaired_ms = net.now - fault_at_ms_;
        o.repaired_through = low;
        std::fprintf(stderr, "%s: every seat confirmed past tick %u (through %u)\n", kFaultRepaired, fault_tick_, low);
    }

    // Settled once every seat ran every tick, holds every other seat's input of each (a correction
    // still in flight would otherwise go unseen) and has nothing left to replay.
    bool settled() {
        for (int i = 0; i < n_; ++i) {
            net.activate(i);
            int seat = -1;
            if (net.peer[i].session.sim < ticks_ || held_through(i) + 1 < ticks_ || psx_netplay_rb_active() ||
                psx_netplay_rb_load_pending() || first_mismatch(i, &seat) != 0)
                return false;
        }
        return true;
    }

    static inline SeatsMatch* s_watching = nullptr;
    const StateFrontendHookTable* hooks_before_ = nullptr;
    StateFrontendHookTable hooks_{};
    std::vector<SeatState> ran_[kMaxSeats];  // per seat: the state each tick last ran into
    Load load_[kMaxSeats];
    uint32_t stale_loads_ = 0, first_stale_load_ = 0;
    Rng rng_;
    int n_ = 2;
    uint32_t ticks_, quiet_from_;
    std::vector<uint16_t> pads_[kMaxSeats];
    std::vector<uint16_t> used_[kMaxSeats][kMaxSeats];  // per seat: the buttons each seat had when the tick last ran
    std::vector<uint32_t> digest_[kMaxSeats];           // per seat: the digest of each tick as it last ran
    uint32_t sampled_[kMaxSeats] = {}, clean_[kMaxSeats][kMaxSeats] = {};
    uint32_t unheld_[kMaxSeats] = {};                // per seat: the first tick it lacks some other seat's input of
    uint32_t peer_ack_of_[kMaxSeats][kMaxSeats] = {};  // per seat, per sender: the newest acknowledgement heard
    CommitRepeats repeats_[kMaxSeats];
    uint16_t last_remote_[kMaxSeats][kMaxSeats] = {};
    uint32_t frame_ = 0;
    bool partitioned_[kMaxSeats] = {};
    NpForkFollow follow_[kMaxSeats] = {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};
    uint32_t fork_tried_ = 0;
    NpDigestLag digest_lag_[kMaxSeats] = {};  // per seat: how late the others' commits come
    int fault_seat_ = -1;
    uint32_t fault_tick_ = 0, fault_bit_ = 0;
    bool fault_done_ = false;
    uint64_t fault_at_ms_ = 0;
};

}  // namespace rb_sim
