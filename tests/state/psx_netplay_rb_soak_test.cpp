// Two peers play 5,000 ticks over a link with 100-200 ms of latency. Each peer's front end (here a
// small fake of it) runs live ticks with the remote seat's input predicted as its last known
// value, and when a received input shows that a simulated tick used a wrong prediction it asks the
// rollback layer for an episode. The remote inputs change every so often (the injected
// mispredictions). At the end both peers stand at tick 5,000 with equal core digests, and neither
// printed a desync line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "state/netplay_state_digest.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "tests/state/rb_two_peers.h"
#include "tests/support/scoped_env.h"

namespace {

using rb_two_peers::TwoPeers;

constexpr uint32_t kTicks = 5000;
constexpr uint32_t kQuietTail = 300;  // no input changes in the last ticks, so everything settles

// The buttons seat s plays at tick t: a new value every 401 (seat 0) or 613 (seat 1) ticks.
uint16_t script_buttons(int32_t s, uint32_t t) {
    if (t + kQuietTail >= kTicks) t = kTicks - kQuietTail;
    const uint32_t period = s == 0 ? 401 : 613;
    const uint32_t k = t / period;
    return uint16_t(0xFFFF ^ ((k * 2654435761u >> (s ? 7 : 3)) & 0x0FF0));
}

struct FrontEnd {
    uint16_t used[2][kTicks + 64];  // the buttons each seat had when the tick last ran
    uint16_t last_remote;
    uint32_t clean_through;  // every tick up to this one ran with the remote seat's real input
};

class RbSoak : public ::testing::Test {
protected:
    void SetUp() override {
        // Interval snapshots only, every 32 ticks: the soak's time goes into whole-machine snapshots.
        dense_.reset(new ScopedEnv("PSX_NET_SNAP_DENSE", "0"));
        interval_.reset(new ScopedEnv("PSX_NET_SNAP_INTERVAL", "32"));
        net.start();
        for (int i = 0; i < 2; ++i) {
            fe[i] = FrontEnd{};
            fe[i].last_remote = 0xFFFF;
            for (auto& row : fe[i].used)
                for (uint16_t& b : row) b = 0xFFFF;
        }
    }
    void TearDown() override {
        net.stop();
        interval_.reset();
        dense_.reset();
    }

    bool remote_known(int i, uint32_t t, uint16_t* out) {
        const auto it = net.peer[i].session.pads.find({1 - i, np_sched_wire_for_sim(t)});
        if (it == net.peer[i].session.pads.end()) return false;
        *out = it->second.buttons;
        return true;
    }

    // One live tick of peer i.
    void live_tick(int i) {
        ScriptedRbSession& s = net.peer[i].session;
        const uint32_t t = s.sim;
        if (t >= kTicks) return;
        // The local pad is sampled ahead (the input delay, and one more for the tip's slack), so a
        // replay up to an episode's target plays real local inputs; each sample goes out once.
        for (uint32_t u = t; u <= t + net.peer[i].delay + 1; ++u) {
            if (s.pads.count({i, np_sched_wire_for_sim(u)})) continue;
            PsxNetPad pad{};
            pad.buttons = script_buttons(i, u);
            for (uint8_t& axis : pad.axes) axis = 0x80;
            pad.valid = 1;
            s.pads[{i, np_sched_wire_for_sim(u)}] = pad;
            net.send_input(i, i, u, pad.buttons);
        }
        const uint16_t mine = script_buttons(i, t);
        uint16_t theirs = fe[i].last_remote;
        if (remote_known(i, t, &theirs)) fe[i].last_remote = theirs;
        fe[i].used[i][t] = mine;
        fe[i].used[1 - i][t] = theirs;
        rb_two_peers::toy_step(&net.peer[i].ctx, t, i == 0 ? mine : theirs, i == 0 ? theirs : mine);
        commit_digest(i, t);
        psx_netplay_rb_request_snap(t);
        psx_netplay_rb_poll(&net.peer[i].ctx, rb_two_peers::kRomPc);
        ++s.sim;
    }

    // The earliest simulated tick whose remote input turned out different; 0 when none.
    uint32_t first_mismatch(int i) {
        const uint32_t sim = net.peer[i].session.sim;
        uint32_t& clean = fe[i].clean_through;
        if (sim == 0) return 0;
        if (clean >= sim) clean = sim - 1;
        for (uint32_t t = clean + 1; t < sim; ++t) {
            uint16_t b = 0;
            if (!remote_known(i, t, &b)) {
                // Not received yet: later ticks may still be wrong, but this one decides first.
                for (uint32_t u = t + 1; u < sim; ++u)
                    if (remote_known(i, u, &b) && b != fe[i].used[1 - i][u]) return u;
                return 0;
            }
            if (b != fe[i].used[1 - i][t]) return t;
            clean = t;
        }
        return 0;
    }

    // The front end's frame commit of a finished tick. The toy simulation lives in two registers,
    // so they stand for the core digest here (the whole one is compared at the end).
    void commit_digest(int i, uint32_t t) {
        const uint32_t d = net.peer[i].ctx.gpr[16] ^ (net.peer[i].ctx.gpr[17] * 0x9E3779B1u);
        rbe_hc_note_local(&net.peer[i].hc, t, d);
        net.send_digest(i, t, d);
    }

    // One frame of peer i's front end.
    void frame(int i) {
        net.as(i, [this, i] {
            psx_netplay_rb_pump();
            if (g_pending_resume_valid) g_pending_resume_valid = 0;  // the guest resumes at once
            const bool episode = psx_netplay_rb_active() && !psx_netplay_rb_tip_holding();
            if (episode || psx_netplay_rb_load_pending()) {
                rb_two_peers::replay_admitted_ticks(net.peer[i].session, [&](uint32_t t) {
                    const uint16_t b0 = net.replay_pad[0][t & 4095], b1 = net.replay_pad[1][t & 4095];
                    fe[i].used[0][t] = b0;
                    fe[i].used[1][t] = b1;
                    rb_two_peers::toy_step(&net.peer[i].ctx, t, b0, b1);
                    commit_digest(i, t);
                });
                return;
            }
            if (const uint32_t m = first_mismatch(i)) {
                if (psx_netplay_rb_begin_rewind(m, 1 - i)) return;
            }
            // Live ticks, catching up (a few per frame) when a rollback set the tick back.
            for (int n = 0; n < 4 && net.peer[i].session.sim <= frame_; ++n) {
                live_tick(i);
                psx_netplay_rb_pump();
                if (psx_netplay_rb_active() && !psx_netplay_rb_tip_holding()) break;
            }
        });
    }

    TwoPeers net;
    FrontEnd fe[2];
    uint32_t frame_ = 0;
    std::unique_ptr<ScopedEnv> dense_, interval_;
};

TEST_F(RbSoak, FiveThousandTicksAtHighLatencyEndEqual) {
    uint32_t rng = 12345;
    for (int i = 0; i < 2; ++i) {
        net.store_snapshot(i, 0);
        net.peer[i].session.sim = 0;
    }
    net.capture = false;
    uint64_t frames = 0;
    std::string out = capture_stderr([&] {
    for (; frames < 40 * kTicks; ++frames) {
        frame_ = uint32_t(frames);
        rng = rng * 1103515245u + 12345u;
        net.delay_ms[0] = 100 + (rng >> 16) % 101;
        net.delay_ms[1] = 100 + (rng >> 8) % 101;
        net.step(16);
        frame(0);
        frame(1);
        bool done = true;
        for (int i = 0; i < 2; ++i) {
            net.activate(i);
            done = done && net.peer[i].session.sim >= kTicks && !psx_netplay_rb_active() &&
                   !psx_netplay_rb_load_pending() && first_mismatch(i) == 0;
        }
        if (done) break;
    }
    });
    ASSERT_LT(frames, 40ull * kTicks) << "the peers never settled";
    EXPECT_EQ(net.peer[0].session.sim, kTicks);
    EXPECT_EQ(net.peer[1].session.sim, kTicks);
    uint32_t first_diff = 0;
    for (uint32_t t = 1; t < kTicks && !first_diff; ++t)
        if (fe[0].used[0][t] != fe[1].used[0][t] || fe[0].used[1][t] != fe[1].used[1][t]) first_diff = t;
    EXPECT_EQ(first_diff, 0u) << fe[0].used[0][first_diff] << " " << fe[1].used[0][first_diff] << " "
                              << fe[0].used[1][first_diff] << " " << fe[1].used[1][first_diff];
    EXPECT_EQ(netplay_core_digest(&net.peer[0].ctx), netplay_core_digest(&net.peer[1].ctx));
    EXPECT_EQ(net.peer[0].ctx.gpr[16], net.peer[1].ctx.gpr[16]);
    EXPECT_EQ(net.peer[0].ctx.gpr[17], net.peer[1].ctx.gpr[17]);
    if (first_diff) {
        FILE* f0 = std::fopen("/tmp/i69_soak_out.log", "w");
        std::fputs(out.c_str(), f0);
        std::fclose(f0);
    }
    EXPECT_EQ(out.find("DESYNC"), std::string::npos);
    // The mispredictions were repaired by verified episodes (two peers, one match line each).
    size_t matches = 0;
    for (size_t at = out.find("krovaneth: rb post match"); at != std::string::npos;
         at = out.find("krovaneth: rb post match", at + 1))
        ++matches;
    EXPECT_GE(matches, 20u);
    std::printf("soak: %zu verified episode ends, %llu frames\n", matches, static_cast<unsigned long long>(frames));
}

}  // namespace
