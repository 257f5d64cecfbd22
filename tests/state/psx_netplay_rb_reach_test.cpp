// Two seats whose episode's target moves after both sealed it. The leader's live tick is past the
// target when the other seat's input of the target turns out mispredicted: widening the episode
// to the live tick would ask both seats for rows the follower never sampled (it samples nothing
// while its episode is open), and both would wait in the baseline phase until the match's admit
// stall ended it. The widening stops at the input both seats sampled; a seal row that cannot come
// for another reason (the other seat no longer holds its pad) ends the episode after a bounded
// number of asks, and both seats play on.
#include <gtest/gtest.h>

#include <string>

#include "state/np_sched.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "tests/state/rb_two_peers.h"

namespace {

using rb_two_peers::TwoPeers;

bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

class RbReach : public ::testing::Test {
protected:
    void SetUp() override {
        net.start();
        for (int i = 0; i < 2; ++i) {
            rbe_hc_prime_after(&net.peer[i].hc, 16);
            net.store_snapshot(i, 16);
            net.store_snapshot(i, 32);
            net.peer[i].session.sim = 38;
        }
        // Seat 1 sampled its pad through tick 40, and seat 0 received it so far.
        net.peer[1].session.idle_slot = -1;
        for (uint32_t t = 0; t <= 40; ++t) {
            rb_two_peers::hold_pad(&net.peer[1].session, 1, t, 0xFFFF);
            rb_two_peers::hold_pad(&net.peer[0].session, 1, t, 0xFFFF);
        }
    }
    void TearDown() override { net.stop(); }

    int phase(int i) {
        net.activate(i);
        return psx_netplay_rb_phase();
    }
    // Opens seat 0's episode (load 16, target 40) and runs the link until both seats loaded the
    // snapshot and exchanged their baselines (bounded).
    void open_and_load() {
        net.as(0, [] { ASSERT_EQ(psx_netplay_rb_begin_rewind(34, 1), 1); });
        for (int n = 0; n < 100; ++n) {
            net.step(5);
            bool ready = true;
            for (int i = 0; i < 2; ++i) {
                if (phase(i) == QNET_RB_PHASE_BASELINE) net.as(i, [] { psx_netplay_rb_try_admit(); });
                net.activate(i);
                ready = ready && psx_netplay_rb_phase() == QNET_RB_PHASE_BASELINE && g_episode_snap_applied &&
                        g_peer_baseline_ok;
            }
            if (ready) return;
        }
        FAIL() << "no baseline exchange\n" << net.peer[0].log << "\n----\n" << net.peer[1].log;
    }
    // Seat 0, its live tick at 42, learns that seat 1's input of tick 40 was mispredicted.
    void mispredict_at_target() {
        net.peer[0].session.sim = 42;
        net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(40, 1), 1); });
    }
    // The front end's frames for every seat: admits, replays and pumps, n times 50 ms.
    void play(int n) {
        for (int k = 0; k < n; ++k) {
            for (int i = 0; i < 2; ++i) net.replay(i);
            net.step(50);
        }
    }

    TwoPeers net;
};

TEST_F(RbReach, AWideningStopsAtTheInputBothSeatsSampled) {
    open_and_load();
    mispredict_at_target();
    const std::string& lead = net.peer[0].log;
    EXPECT_FALSE(has(lead, "krovaneth: rb tip-extend epoch=8 40\xE2\x86\x92")) << lead;
    net.activate(0);
    EXPECT_EQ(psx_netplay_rb_episode_target(), 40u);
    // Both seats replay to 40 and verify there instead of waiting for rows 41 and 42.
    play(40);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(has(net.peer[i].log, "krovaneth: rb post match epoch=8 tip=40")) << i << "\n" << net.peer[i].log;
        EXPECT_FALSE(has(net.peer[i].log, "krovaneth: rb episode ABORT")) << i << "\n" << net.peer[i].log;
    }
    EXPECT_EQ(net.peer[0].ctx.gpr[16], net.peer[1].ctx.gpr[16]);
    EXPECT_EQ(net.peer[0].ctx.gpr[17], net.peer[1].ctx.gpr[17]);
}

TEST_F(RbReach, ARowTheOtherSeatNeverSampledWidensOnlyAsFarAsItsInputCame) {
    // Seat 1's input of 41 came to seat 0, not that of 42: the target moves to 41 alone.
    rb_two_peers::hold_pad(&net.peer[1].session, 1, 41, 0xFFFF);
    rb_two_peers::hold_pad(&net.peer[0].session, 1, 41, 0xFFFF);
    open_and_load();
    mispredict_at_target();
    const std::string& lead = net.peer[0].log;
    EXPECT_TRUE(has(lead, "krovaneth: rb tip-extend epoch=8 40\xE2\x86\x92" "41 mismatch=40 slot=1")) << lead;
    play(40);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(has(net.peer[i].log, "krovaneth: rb post match epoch=8 tip=41")) << i << "\n" << net.peer[i].log;
}

// Seat 0 received seat 1's input of 41 and 42, but seat 1 holds no pad of them any more: the rows
// it must seal there never come, and every copy of seat 0's ABORT is lost. Seat 1 seals no row of
// its own it did not sample, ends the episode well before the match's admit stall (18 s) and
// runs on from the load, whose state its machine holds.
TEST_F(RbReach, ASealRowThatNeverComesEndsTheEpisodeAfterBoundedAsks) {
    for (uint32_t t = 41; t <= 42; ++t) rb_two_peers::hold_pad(&net.peer[0].session, 1, t, 0xFFFF);
    net.drop = [](int from, const rb_two_peers::InFlight& m, uint64_t) {
        return from == 0 && m.kind == rb_two_peers::SYNC && m.sync.op == 2;
    };
    open_and_load();
    mispredict_at_target();
    EXPECT_TRUE(has(net.peer[0].log, "krovaneth: rb tip-extend epoch=8 40\xE2\x86\x92" "42")) << net.peer[0].log;
    play(4);
    net.activate(1);
    ASSERT_EQ(psx_netplay_rb_episode_target(), 42u) << net.peer[1].log;
    for (uint32_t t = 16; t <= 42; ++t) {
        RbeInputFrame f{};
        if (qnet_rb_get_sealed_frame(psx_netplay_rb_machine(), 1, t, &f)) EXPECT_EQ(f.predicted, 0) << t;
    }
    play(156);  // 8 s in all
    const std::string& log = net.peer[1].log;
    EXPECT_FALSE(has(log, "krovaneth: rb arm sim=41")) << log;
    EXPECT_TRUE(has(log, "krovaneth: rb seal rows wait over epoch=8 base=16 target=42 asks=100 (own rows=0")) << log;
    EXPECT_TRUE(has(log, "krovaneth: rb episode ABORT \xE2\x80\x94 seal rows never came")) << log;
    EXPECT_TRUE(has(log, "krovaneth: rb realign queued tick=16 \xE2\x86\x92 sim=17")) << log;
    EXPECT_EQ(phase(1), QNET_RB_PHASE_LIVE) << log;
}

}  // namespace
