// Two rollback layers on one in-memory link: dual initiation (the lower seat wins, the other
// yields and follows), a follower without the load snapshot (NACK with its frontier, the leader's
// NACK floor and light reopen, the NACK's repeats), the tip hold (same-seat extension deferred,
// another seat's mismatch committing and opening anew, the commit of a deferred extension at its
// start) and a re-replay that keeps the live state (resuming after it, never past its corrected
// row), a NACK's frontier on a kept snapshot, the tip hold's interval snapshots kept, the dense
// ones near the tip beside a ring full of old intervals, and the peer's COMMIT of a verified
// extension. A verifying follower: answering a leader whose copies of its baseline were all lost,
// and asked to re-replay only its own rows. Messages that overtake each other, as they do at
// internet latency: an ABORT ahead of its BEGIN, a BEGIN copy arriving after its episode was
// committed, and the peer's COMMIT below a deferred extension.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "state/netplay_state_digest.h"
#include "state/np_sched.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"
#include "tests/state/rb_two_peers.h"

namespace {

using rb_two_peers::TwoPeers;

uint32_t s_begin_seen;

bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

class RbPeers : public ::testing::Test {
protected:
    void SetUp() override { net.start(); }
    void TearDown() override { net.stop(); }

    // Both peers hold snapshots 16 and 32 of the same state, their digest exchange confirmed tick
    // 16, and they stand at tick sim.
    void common_history(uint32_t sim) {
        for (int i = 0; i < 2; ++i) {
            rbe_hc_prime_after(&net.peer[i].hc, 16);
            net.store_snapshot(i, 16);
            net.store_snapshot(i, 32);
            net.peer[i].session.sim = sim;
        }
    }
    // Both peers committed an episode through tick 40 (their digests confirmed it, snapshots of 32
    // and 40 held) and stand at tick 50; the follower pinned 40.
    void committed_through_40_and_pinned() {
        for (int i = 0; i < 2; ++i) {
            rbe_hc_prime_after(&net.peer[i].hc, 40);
            net.store_snapshot(i, 32);
            net.store_snapshot(i, 40);
            net.peer[i].session.sim = 50;
            net.as(i, [] { rb_set_agreed(40, 40); });  // what the commit through 40 left
        }
        net.as(1, [] { ASSERT_EQ(rb_pin_baseline_from_ring(40), 1); });
    }
    // Runs the link until neither peer is in the seal or baseline phase (bounded).
    void handshake() {
        for (int n = 0; n < 200; ++n) {
            net.step(5);
            for (int i = 0; i < 2; ++i) {
                net.activate(i);
                if (psx_netplay_rb_phase() == QNET_RB_PHASE_BASELINE) net.as(i, [] { psx_netplay_rb_try_admit(); });
            }
            net.activate(0);
            const int a = psx_netplay_rb_phase();
            net.activate(1);
            const int b = psx_netplay_rb_phase();
            if (a >= QNET_RB_PHASE_REPLAY && b >= QNET_RB_PHASE_REPLAY) return;
        }
    }
    // Replays both peers to the target and exchanges the POSTs.
    void replay_and_verify() {
        net.replay(0);
        net.replay(1);
        for (int n = 0; n < 10; ++n) net.step(5);
    }
    int phase(int i) {
        net.activate(i);
        return psx_netplay_rb_phase();
    }
    // Seat 0 received seat 1's (idle) input through tick through: a mispredict of seat 1's input
    // there, and a target raised to it, imply that input came.
    void seat1_input_came_through(uint32_t through) {
        for (uint32_t t = 0; t <= through; ++t) rb_two_peers::hold_pad(&net.peer[0].session, 1, t, 0xFFFF);
    }

    TwoPeers net;
};

TEST_F(RbPeers, DualInitiationTheLowerSeatWinsTheOtherYieldsAndFollows) {
    common_history(40);
    net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(34, 1), 1); });
    net.as(1, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(34, 0), 1); });
    // Seat 1 takes seat 0's BEGIN first: it yields in the same call and follows.
    net.step(1);
    EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb tie-break YIELD our epoch=9 to peer epoch=8 (slot 0 beats 1)"))
        << net.peer[1].log;
    EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb episode ABORT \xE2\x80\x94 tie-break yield (dual initiation)"));
    EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb rewind cooldown cleared (tie-break yield)"));
    EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb follow epoch=8 mismatch=34 load=16 target=40"));
    const auto aborts = net.sent_syncs(1, 2);
    ASSERT_EQ(aborts.size(), 3u);
    EXPECT_EQ(aborts[0].epoch, 9u);
    EXPECT_EQ(aborts[0].a, 0u);  // class 0
    net.activate(1);
    EXPECT_EQ(qnet_rb_get_epoch_id(psx_netplay_rb_machine()), 8u);
    EXPECT_TRUE(qnet_rb_is_from_peer_notify(psx_netplay_rb_machine()));
    // Seat 0 drops seat 1's BEGIN (once per pair of epochs) and keeps its episode.
    EXPECT_TRUE(has(net.peer[0].log,
                    "krovaneth: rb tie-break WIN our epoch=8 over peer epoch=9 (slot 0 beats 1) \xE2\x80\x94 drop"))
        << net.peer[0].log;
    net.activate(0);
    EXPECT_EQ(qnet_rb_get_epoch_id(psx_netplay_rb_machine()), 8u);

    // The surviving episode runs through on both sides and commits into the tip hold.
    handshake();
    replay_and_verify();
    EXPECT_EQ(phase(0), QNET_RB_PHASE_TIP_HOLD) << net.peer[0].log;
    EXPECT_EQ(phase(1), QNET_RB_PHASE_TIP_HOLD) << net.peer[1].log;
    EXPECT_EQ(net.peer[0].ctx.gpr[16], net.peer[1].ctx.gpr[16]);
    EXPECT_TRUE(has(net.peer[0].log, "krovaneth: rb post match epoch=8 tip=40"));
    EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb post match epoch=8 tip=40"));
}

// Seat 1's episode has loaded its snapshot (tick 32) when seat 0's BEGIN of a dual initiation
// arrives with a load (16) behind the tip seat 1 agreed. When seat 1 no longer holds it, seat 1
// yields and refuses it (a zombie load): nothing will load the winner's snapshot, and its machine
// holds tick 32's state. It must run on from there, the session's tick back at 33, not play tick
// 40 on from tick 32's state.
class RbPeersYieldPostSnap : public RbPeers {
protected:
    // Seat 1's episode loads tick 32, then seat 0's BEGIN (load 16) wins the tie-break; with
    // keep_16 false seat 1 no longer holds tick 16. Answers seat 1's log.
    const std::string& yield_to_a_load_behind_agreed(bool keep_16) {
        common_history(40);
        // Seat 0's inputs up to the tip have reached seat 1, so its episode's seal is complete at once.
        for (uint32_t t = 17; t <= 44; ++t) net.send_input(0, 0, t, 0xFFFF);
        for (int n = 0; n < 5; ++n) net.step(1);
        net.as(1, [this] {
            rb_set_agreed(32, 32);
            EXPECT_EQ(psx_netplay_rb_begin_rewind(34, 0), 1);
            psx_netplay_rb_try_admit();
        });
        EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb snap applied tick=32")) << net.peer[1].log;
        if (!keep_16) net.as(1, [] { rbe_snap_ring_drop_tick(psx_netplay_rb_ring(), 16); });
        net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(18, 1), 1); });
        net.step(1);
        const std::string& log = net.peer[1].log;
        EXPECT_TRUE(has(log, "krovaneth: rb tie-break YIELD our epoch=")) << log;
        EXPECT_TRUE(has(log, "; post-snap)")) << log;
        return log;
    }
};

TEST_F(RbPeersYieldPostSnap, ToARefusedEpisodeRunsOnFromItsLoad) {
    const std::string& log = yield_to_a_load_behind_agreed(false);
    ASSERT_TRUE(has(log, "load=16 \xE2\x80\x94 behind agreed tip=32 (zombie load)")) << log;
    EXPECT_TRUE(has(log, "krovaneth: rb realign queued tick=32 \xE2\x86\x92 sim=33 pin=1 "
                         "(tie-break yield to a refused episode)"))
        << log;
    EXPECT_EQ(net.peer[1].session.sim, 33u) << log;
}

// Both seats matched tick 16's digests and seat 1 holds it: it follows the winner from there, and
// queues no realignment that would run it on from its own load instead.
TEST_F(RbPeersYieldPostSnap, ToAnEpisodeItFollowsQueuesNoRealign) {
    const std::string& log = yield_to_a_load_behind_agreed(true);
    EXPECT_TRUE(has(log, "krovaneth: rb follow epoch=8 mismatch=18 load=16")) << log;
    EXPECT_FALSE(has(log, "tie-break yield to a refused episode")) << log;
}

// While a refusal's NACK goes out, the refusing seat's digest watch sees a correction on its way
// (the leader realigns and opens the episode again): a mismatch then is no fork yet. The NACK does
// not hold the seat's own episodes back, and once its sends are over nothing is pending.
TEST_F(RbPeers, ARefusalsNackCountsAsACorrectionOnItsWayWhileItGoesOut) {
    net.store_snapshot(0, 16);
    net.store_snapshot(0, 48);
    net.store_snapshot(1, 48);
    rbe_hc_prime_after(&net.peer[0].hc, 16);
    rbe_hc_prime_after(&net.peer[1].hc, 48);
    net.peer[0].session.sim = net.peer[1].session.sim = 60;
    net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(46, 1), 1); });
    net.delay_ms[1] = 300;  // the leader hears the NACK, and the follower the reopened BEGIN, late
    int pending_steps = 0, after_refusal = 0;
    for (int n = 0; n < 40; ++n) {
        net.step(10);
        if (!has(net.peer[1].log, "krovaneth: rb follow NACK epoch=8 load=16 frontier=48")) continue;
        ++after_refusal;
        net.as(1, [&] {
            pending_steps += psx_netplay_rb_peer_correction_pending();
            EXPECT_EQ(psx_netplay_rb_peer_episode_announced(), 0) << "the NACK announces no episode";
        });
    }
    ASSERT_GT(after_refusal, 0) << net.peer[1].log;
    EXPECT_GE(pending_steps, 10) << "pending while the NACK's 24 sends go out";
    EXPECT_LT(pending_steps, after_refusal) << "and no longer once they are over";
}

TEST_F(RbPeers, FollowerWithoutTheLoadAnswersItsFrontierAndTheLeaderReopensLight) {
    // The leader holds 16, 32 and 48; the follower only 48, which its digest exchange confirmed.
    net.store_snapshot(0, 16);
    net.store_snapshot(0, 32);
    net.store_snapshot(0, 48);
    net.store_snapshot(1, 48);
    rbe_hc_prime_after(&net.peer[0].hc, 16);
    rbe_hc_prime_after(&net.peer[1].hc, 48);
    net.peer[0].session.sim = net.peer[1].session.sim = 60;
    net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(46, 1), 1); });
    ASSERT_TRUE(has(net.peer[0].log, "krovaneth: rb begin epoch=8 mismatch=46 load=16")) << net.peer[0].log;
    // The follower sees the BEGIN once (its retransmissions are lost); its NACKs take 300 ms.
    net.delay_ms[1] = 300;
    net.drop = [](int from, const rb_two_peers::InFlight& m, uint64_t) {
        return from == 0 && m.kind == rb_two_peers::SYNC && m.sync.op == 1 && m.sync.epoch == 8 &&
               m.sync.c == 40 && s_begin_seen++ > 0;
    };
    s_begin_seen = 0;
    for (int n = 0; n < 28; ++n) net.step(10);
    EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb follow REFUSED epoch=8 load=16 \xE2\x80\x94 snap missing (ring count=1 "
                                     "newest=48)"))
        << net.peer[1].log;
    EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb follow NACK epoch=8 load=16 frontier=48")) << net.peer[1].log;
    // The pending NACK went out 24 times in all, then stopped.
    auto nacks = net.sent_syncs(1, 0);
    ASSERT_EQ(nacks.size(), 24u);
    for (const auto& m : nacks) {
        EXPECT_EQ(m.epoch, 8u);
        EXPECT_EQ(m.a, 46u);
        EXPECT_EQ(m.b, 16u);
        EXPECT_EQ(m.c, 48u);
        EXPECT_EQ(m.slot, 1);
    }
    for (int n = 0; n < 10; ++n) net.step(10);
    // The leader: the peer is ahead of the refused load.
    const std::string& lead = net.peer[0].log;
    EXPECT_TRUE(has(lead, "krovaneth: rb peer NACK floor=16 (peer frontier=48 ahead \xE2\x80\x94 zombie/evicted)")) << lead;
    EXPECT_TRUE(has(lead, "krovaneth: rb episode ABORT \xE2\x80\x94 peer follow NACK load=16 (peer tip=48 ahead)"));
    EXPECT_TRUE(has(lead, "krovaneth: rb NACK keep-live peer-ahead load=16 frontier=48 live=60 (no rewind)"));
    EXPECT_TRUE(has(lead, "krovaneth: rb peer-ahead light reopen mismatch=60 load=48 depth\xE2\x89\xA4" "4"));
    EXPECT_TRUE(has(lead, "krovaneth: rb begin peer-ahead light CAP target 62\xE2\x86\x92" "52 (load=48 depth=4)"));
    EXPECT_TRUE(has(lead, "krovaneth: rb begin epoch=16 mismatch=60 load=48 target=52 slot=1 light=1")) << lead;
    net.activate(0);
    EXPECT_EQ(psx_netplay_rb_episode_target(), 52u);
    // The follower follows the light episode from its own snapshot.
    EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb follow epoch=16 mismatch=60 load=48 target=52")) << net.peer[1].log;
    EXPECT_EQ(net.sent_syncs(1, 0).size(), 24u);  // nothing more was refused
}

// Each seat's pad is sampled only so far ahead. The leader's episode (tick 38, target 40) stops at
// its own horizon, 39; the follower, whose pad is sampled through 36 only when the
// BEGIN comes, waits (live play samples on) and follows once its pad reached the target, so no
// seat seals a row it invented.
TEST_F(RbPeers, NoSeatSealsARowPastItsSampledPad) {
    common_history(38);
    auto sample = [this](int seat, uint32_t through) {
        net.peer[seat].session.idle_slot = -1;
        for (uint32_t t = 0; t <= through; ++t) {
            PsxNetPad pad{};
            pad.buttons = 0xFFFF;
            for (uint8_t& axis : pad.axes) axis = 0x80;
            pad.valid = 1;
            net.peer[seat].session.pads[{seat, np_sched_wire_for_sim(t)}] = pad;
        }
    };
    sample(0, 39);
    sample(1, 36);
    net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(34, 1), 1); });
    EXPECT_TRUE(has(net.peer[0].log, "krovaneth: rb begin target 40\xE2\x86\x92" "39 (local input sampled through 39)"))
        << net.peer[0].log;
    net.activate(0);
    EXPECT_EQ(psx_netplay_rb_episode_target(), 39u);
    for (int n = 0; n < 10; ++n) net.step(5);
    EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb follow WAIT epoch=8 load=16 target=39 \xE2\x80\x94 local input "
                                     "sampled through 36"))
        << net.peer[1].log;
    net.activate(1);
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(psx_netplay_rb_peer_episode_announced(), 1);
    // Its own mispredict waits for the announced episode.
    net.as(1, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(35, 0), 0); });
    sample(1, 39);
    for (int n = 0; n < 10; ++n) net.step(5);
    EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb follow epoch=8 mismatch=34 load=16 target=39")) << net.peer[1].log;
    // Every row either seat sealed of its own seat is one it sampled.
    for (int i = 0; i < 2; ++i) {
        net.activate(i);
        QNetRb* rb = psx_netplay_rb_machine();
        for (uint32_t t = 16; t <= 39; ++t) {
            RbeInputFrame f{};
            ASSERT_TRUE(qnet_rb_get_sealed_frame(rb, i, t, &f)) << i << " " << t;
            EXPECT_EQ(f.predicted, 0) << i << " " << t;
        }
    }
}

// A BEGIN waiting for the follower's pad whose leader went quiet (its copies and its abort lost)
// is over after a few seconds: the follower's own episodes are not held back for good.
TEST_F(RbPeers, AWaitingBeginWhoseLeaderWentQuietIsOver) {
    common_history(38);
    net.peer[1].session.idle_slot = -1;
    net.drop = [](int from, const rb_two_peers::InFlight&, uint64_t n) { return from == 0 && n > 0; };
    net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(34, 1), 1); });
    for (int n = 0; n < 10; ++n) net.step(5);
    net.activate(1);
    EXPECT_EQ(psx_netplay_rb_peer_episode_announced(), 1) << net.peer[1].log;
    for (int n = 0; n < 60; ++n) net.step(100);
    EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb BEGIN wait over epoch=8 load=16")) << net.peer[1].log;
    net.activate(1);
    EXPECT_EQ(psx_netplay_rb_peer_episode_announced(), 0);
}

// The follower's frontier is a tick the leader holds no snapshot of: it does not become the
// agreed tick there (every later episode would be refused), and no episode loads it.
TEST_F(RbPeers, APeerFrontierWithoutALocalSnapshotNeverBecomesTheAgreedTick) {
    net.store_snapshot(0, 16);
    net.store_snapshot(0, 32);
    net.store_snapshot(1, 48);
    rbe_hc_prime_after(&net.peer[0].hc, 16);
    rbe_hc_prime_after(&net.peer[1].hc, 48);
    net.peer[0].session.sim = net.peer[1].session.sim = 60;
    net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(46, 1), 1); });
    net.delay_ms[1] = 30;
    for (int n = 0; n < 20; ++n) net.step(10);
    const std::string& lead = net.peer[0].log;
    EXPECT_TRUE(has(lead, "krovaneth: rb peer NACK floor=16 (peer frontier=48 ahead")) << lead;
    EXPECT_TRUE(has(lead, "krovaneth: rb agreed stays 0 \xE2\x80\x94 no snapshot of tick 48 here")) << lead;
    EXPECT_FALSE(has(lead, "force load 32\xE2\x86\x92" "48")) << lead;
    EXPECT_FALSE(has(lead, "mismatch=60 load=48 target")) << lead;
    net.activate(0);
    EXPECT_FALSE(g_agreed_valid && g_agreed_through == 48);
}

// Both peers in the tip hold of an episode of seat 1's corrected input (load 16, target 40).
class RbPeersTipHold : public RbPeers {
protected:
    void SetUp() override {
        RbPeers::SetUp();
        common_history(40);
        net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(34, 1), 1); });
        handshake();
        replay_and_verify();
        ASSERT_EQ(phase(0), QNET_RB_PHASE_TIP_HOLD) << net.peer[0].log;
        ASSERT_EQ(phase(1), QNET_RB_PHASE_TIP_HOLD) << net.peer[1].log;
        ASSERT_EQ(net.peer[0].session.sim, 41u);
    }
};

TEST_F(RbPeersTipHold, SameSeatExtendsAndDefersAnotherSeatCommitsAtTheDeferredTickAndOpensAnew) {
    net.peer[0].session.sim = net.peer[1].session.sim = 44;
    seat1_input_came_through(44);
    std::string out = net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(43, 1), 1); });
    EXPECT_TRUE(has(out, "krovaneth: rb tip-extend epoch=8 40\xE2\x86\x92" "44 mismatch=43 slot=1 (light=0 rereplay=1)"))
        << out;
    EXPECT_TRUE(has(out, "krovaneth: rb tip-extend rereplay DEFER epoch=8 mismatch=43 from=40 tip=44 slot=1 coalesce_n=1"))
        << out;
    EXPECT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_TIP_HOLD);
    EXPECT_EQ(psx_netplay_rb_tip_hold_rereplay_from(), 40u);
    const auto begins = net.sent_syncs(0, 1);
    EXPECT_EQ(begins.back().c, 44u);
    EXPECT_EQ(begins.back().flags & 2u, 2u);  // an extension with re-replay
    net.step(1);
    EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb tip-extend FOLLOW epoch=8 40\xE2\x86\x92" "44 slot=1 rereplay=1"))
        << net.peer[1].log;
    EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb tip-extend FOLLOW rereplay DEFER epoch=8 from=40 tip=44 slot=1"));
    EXPECT_EQ(phase(1), QNET_RB_PHASE_TIP_HOLD);

    // Seat 0's input mispredicted now: the hold commits (at the deferred start, not at 44) and a
    // fresh episode opens in the same call.
    out = net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(44, 0), 1); });
    EXPECT_TRUE(has(out, "krovaneth: rb tip-hold yield different seat corr=1 edge_slot=0 mismatch=44 \xE2\x80\x94 tip-hold "
                         "commit"))
        << out;
    EXPECT_TRUE(has(out, "krovaneth: rb tip-hold commit clamp 44\xE2\x86\x92" "40 (deferred extension dropped)")) << out;
    EXPECT_TRUE(has(out, "krovaneth: rb episode commit through=40 (tip-hold)"));
    EXPECT_TRUE(has(out, "krovaneth: rb tip-hold yielded \xE2\x80\x94 begin fresh episode mismatch=44 slot=0"));
    EXPECT_TRUE(has(out, "krovaneth: rb begin epoch=16 mismatch=44")) << out;
    const auto commits = net.sent_syncs(0, 3);
    ASSERT_EQ(commits.size(), 3u);
    EXPECT_EQ(commits[0].epoch, 8u);
    EXPECT_EQ(commits[0].b, 40u);
    EXPECT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_SEAL);
    // The follower takes the COMMIT first: the leader committed below its deferred extension, so its
    // hold is abandoned and commits at 40 too; then it follows the new episode.
    net.step(1);
    EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb tip-extend ABANDON (TipHold) \xE2\x80\x94 peer COMMIT epoch=8 "
                                     "tick=40 (extend_from=40 tip=44) \xE2\x80\x94 finalize"))
        << net.peer[1].log;
    EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb tip-hold commit clamp 44\xE2\x86\x92" "40 (deferred extension dropped)"));
    EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb episode commit through=40 (tip-hold)"));
    EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb follow epoch=16 mismatch=44")) << net.peer[1].log;
}

TEST_F(RbPeersTipHold, ARereplayOfTheLiveTickKeepsTheLiveState) {
    // The tip was just simulated (tick 40) and nothing ran since: seat 1's input of tick 41 was
    // mispredicted. The extension is deferred; when the caps flush it the re-replay would reload
    // tick 40, which is the live state: it is kept.
    seat1_input_came_through(41);
    std::string out = net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(41, 1), 1); });
    EXPECT_TRUE(has(out, "rereplay DEFER epoch=8 mismatch=41 from=40 tip=41")) << out;
    net.now += 250;
    out = net.as(0, [] { psx_netplay_rb_pump(); });
    EXPECT_TRUE(has(out, "krovaneth: rb tip-hold SAFETY CAP 250")) << out;
    EXPECT_TRUE(has(out, "krovaneth: rb tip-hold deferred rereplay flush from=40 first_bad=41 tip=41 coalesce_n=1 parked=1 "
                         "prefer_plus=41"))
        << out;
    char line[160];
    std::snprintf(line, sizeof line, "krovaneth: rb tip-extend KEEP-LIVE tick=40 core=%08x target=41 (skip stale ring reload)",
                  g_resim_audit_core);
    EXPECT_TRUE(has(out, line)) << out;
    EXPECT_FALSE(has(out, "rb tip-extend rereplay load=")) << out;  // no reload
    EXPECT_FALSE(has(out, "rb tip-extend snap applied"));
    EXPECT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_REPLAY);
    EXPECT_EQ(psx_netplay_rb_load_pending(), 0);
    EXPECT_EQ(net.peer[0].session.sim, 41u);  // tick 41 is armed from the live state
}

// The leader aborts an episode at once, and its ABORT overtakes its BEGIN: the other seat must not
// follow the dead episode (it would wait for a baseline that never comes).
TEST_F(RbPeers, AnAbortThatOvertakesItsBeginIsNotFollowed) {
    common_history(40);
    net.hold = [](int from, const rb_two_peers::InFlight& m) -> uint64_t {
        return from == 0 && m.kind == rb_two_peers::SYNC && m.sync.op == 1 ? 150 : 0;
    };
    net.as(0, [] {
        EXPECT_EQ(psx_netplay_rb_begin_rewind(34, 1), 1);
        rb_abort_episode("leader gave up");
    });
    for (int n = 0; n < 60; ++n) net.step(5);
    const std::string& log = net.peer[1].log;
    EXPECT_TRUE(has(log, "krovaneth: rb BEGIN dropped epoch=8 load=16")) << log;
    EXPECT_FALSE(has(log, "krovaneth: rb follow epoch=8")) << log;
    EXPECT_EQ(phase(1), QNET_RB_PHASE_LIVE);
    EXPECT_TRUE(net.sent_syncs(1, 0).empty()) << "no NACK for a dead episode";
}

// The follower is waiting for the leader's baseline when the leader goes quiet (its ABORT lost):
// the follower gives the episode up after the ready budget instead of waiting for good. Its machine
// holds the load's state while the session stands at 40, and it has no agreed tick to realign to:
// it runs on from the load, not from 40 on top of the load's state.
TEST_F(RbPeers, AFollowerWhoseLeaderWentQuietGivesUpItsBaselineWait) {
    common_history(40);
    bool quiet = false;
    net.drop = [&quiet](int from, const rb_two_peers::InFlight& m, uint64_t) {
        return from == 0 && (quiet || m.kind == rb_two_peers::BASELINE);
    };
    net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(34, 1), 1); });
    for (int n = 0; n < 40 && phase(1) != QNET_RB_PHASE_BASELINE; ++n) net.step(5);
    ASSERT_EQ(phase(1), QNET_RB_PHASE_BASELINE) << net.peer[1].log;
    net.as(1, [] { psx_netplay_rb_try_admit(); });  // the load: the follower sends its baseline
    net.activate(1);
    ASSERT_EQ(g_episode_snap_applied, 1u) << net.peer[1].log;
    const uint32_t load = qnet_rb_get_load_tick(psx_netplay_rb_machine());
    g_agreed_valid = 0;
    quiet = true;
    for (int n = 0; n < 50; ++n) net.step(100);
    const std::string& log = net.peer[1].log;
    EXPECT_TRUE(has(log, "krovaneth: rb waiting peer baseline")) << log;
    EXPECT_TRUE(has(log, "krovaneth: rb peer baseline timeout \xE2\x80\x94 abort waited=")) << log;
    EXPECT_TRUE(has(log, "krovaneth: rb episode ABORT \xE2\x80\x94 handshake timeout (peer never sent its episode state)"))
        << log;
    EXPECT_EQ(phase(1), QNET_RB_PHASE_LIVE);
    char line[96];
    std::snprintf(line, sizeof line, "krovaneth: rb realign queued tick=%u \xE2\x86\x92 sim=%u", load, load + 1);
    EXPECT_TRUE(has(log, line)) << log;
    EXPECT_EQ(net.peer[1].session.sim, load + 1);
}

// The leader aborts while its BEGIN is on the way and every copy of its ABORT is lost: the
// follower follows, loads and sends its rows and baseline. The leader answers them with the ABORT
// again, so the follower leaves the episode (and runs on from its load) at once instead of
// waiting out its handshake budget.
TEST_F(RbPeers, ALeaderWhoseAbortWasLostTellsAFollowerStillInTheEpisode) {
    common_history(40);
    int aborts_lost = 0;
    net.drop = [&aborts_lost](int from, const rb_two_peers::InFlight& m, uint64_t) {
        return from == 0 && m.kind == rb_two_peers::SYNC && m.sync.op == 2 && aborts_lost++ < 3;
    };
    net.as(0, [] {
        EXPECT_EQ(psx_netplay_rb_begin_rewind(34, 1), 1);
        rb_abort_episode("test");
    });
    EXPECT_EQ(aborts_lost, 3);
    for (int n = 0; n < 40 && phase(1) != QNET_RB_PHASE_BASELINE; ++n) net.step(5);
    ASSERT_EQ(phase(1), QNET_RB_PHASE_BASELINE) << net.peer[1].log;
    net.as(1, [] { psx_netplay_rb_try_admit(); });
    net.activate(1);
    ASSERT_EQ(g_episode_snap_applied, 1u) << net.peer[1].log;
    const uint32_t load = qnet_rb_get_load_tick(psx_netplay_rb_machine());
    for (int n = 0; n < 40 && phase(1) != QNET_RB_PHASE_LIVE; ++n) net.step(10);
    EXPECT_TRUE(has(net.peer[0].log, "krovaneth: rb ABORT again epoch=8")) << net.peer[0].log;
    const std::string& log = net.peer[1].log;
    EXPECT_TRUE(has(log, "krovaneth: rb episode ABORT \xE2\x80\x94 peer abort epoch=8")) << log;
    EXPECT_FALSE(has(log, "krovaneth: rb peer baseline timeout")) << log;
    EXPECT_EQ(phase(1), QNET_RB_PHASE_LIVE);
    EXPECT_EQ(net.peer[1].session.sim, load + 1);
}

// A light follower replays and verifies as soon as it has the leader's baseline; every copy of
// its own is lost (a short outage). The leader, still waiting, sends its baseline again, and the
// follower answers it until the leader's POST shows it went on: the episode commits on both seats
// instead of the leader waiting out its handshake budget.
TEST_F(RbPeers, ALightFollowerPastItsReplayAnswersALeaderStillWaitingForItsBaseline) {
    common_history(40);
    for (int i = 0; i < 2; ++i) net.as(i, [] { rb_set_agreed(16, 16); });
    bool outage = true;
    net.drop = [&outage](int from, const rb_two_peers::InFlight& m, uint64_t) {
        return outage && from == 1 && m.kind == rb_two_peers::BASELINE;
    };
    net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(34, 1), 1); });
    ASSERT_TRUE(has(net.peer[0].log, "light=1")) << net.peer[0].log;
    for (int n = 0; n < 40 && phase(1) < QNET_RB_PHASE_REPLAY; ++n) {
        net.step(5);
        for (int i = 0; i < 2; ++i)
            if (phase(i) == QNET_RB_PHASE_BASELINE) net.as(i, [] { psx_netplay_rb_try_admit(); });
    }
    ASSERT_EQ(phase(1), QNET_RB_PHASE_REPLAY) << net.peer[1].log;
    net.replay(1);
    for (int n = 0; n < 4; ++n) net.step(5);
    ASSERT_EQ(phase(1), QNET_RB_PHASE_VERIFY) << net.peer[1].log;
    ASSERT_EQ(phase(0), QNET_RB_PHASE_BASELINE) << net.peer[0].log;
    outage = false;
    for (int n = 0; n < 100 && phase(0) == QNET_RB_PHASE_BASELINE; ++n) {
        net.step(10);
        net.as(0, [] { psx_netplay_rb_try_admit(); });
    }
    net.replay(0);
    for (int n = 0; n < 20; ++n) net.step(10);
    const std::string& lead = net.peer[0].log;
    EXPECT_FALSE(has(lead, "handshake timeout")) << lead;
    EXPECT_TRUE(has(lead, "krovaneth: rb post match epoch=8 tip=")) << lead;
    EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb post match epoch=8 tip=")) << net.peer[1].log;
}

// The follower replayed to the target and waits for the leader's POST (the leader's messages are
// lost for now); its ring no longer holds a snapshot in reach of tick 35. The leader, having
// re-replayed, asks it to re-replay from tick 35 at the same target.
class RbPeersFollowerVerifying : public RbPeers {
protected:
    void SetUp() override {
        RbPeers::SetUp();
        common_history(40);
        net.drop = [this](int from, const rb_two_peers::InFlight&, uint64_t) { return leader_quiet && from == 0; };
        net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(34, 1), 1); });
        handshake();
        leader_quiet = true;
        replay_and_verify();
        ASSERT_EQ(phase(1), QNET_RB_PHASE_VERIFY) << net.peer[1].log;
        net.as(1, [] {
            for (uint32_t t = 16; t < 40; ++t) rbe_snap_ring_drop_tick(psx_netplay_rb_ring(), t);
        });
    }
    std::string ask_again(int32_t slot) {
        const PsxRbSyncMsg again{1, 8, 35, 16, 40, slot, 2};
        return net.as(1, [&] {
            rb_on_sync(&again);
            psx_netplay_rb_poll(&net.peer[1].ctx, rb_two_peers::kRomPc);
            rb_try_apply_pending_load(&net.peer[1].ctx);
        });
    }
    bool leader_quiet = false;
};

// Its own rows are its sampled pad, what its replay ran: it keeps verifying, its POST standing,
// rather than aborting an episode the leader commits; the leader's POST then commits it here too.
TEST_F(RbPeersFollowerVerifying, KeepsItsReplayWhenOnlyItsOwnRowsAreAskedAgain) {
    const std::string out = ask_again(1);
    EXPECT_TRUE(has(out, "krovaneth: rb tip-extend FOLLOW rereplay SKIP epoch=8 prefer_plus=35 tip=40 (own rows "
                         "replayed)"))
        << out;
    EXPECT_FALSE(has(out, "ABORT")) << out;
    EXPECT_EQ(phase(1), QNET_RB_PHASE_VERIFY);
    leader_quiet = false;
    for (int n = 0; n < 40 && phase(1) == QNET_RB_PHASE_VERIFY; ++n) net.step(10);
    EXPECT_EQ(phase(1), QNET_RB_PHASE_TIP_HOLD) << net.peer[1].log;
    EXPECT_FALSE(has(net.peer[1].log, "ABORT")) << net.peer[1].log;
}

// Rows of the leader's slot may have changed: those are re-replayed.
TEST_F(RbPeersFollowerVerifying, ReplaysAgainWhenTheLeadersRowsAreAskedAgain) {
    const std::string out = ask_again(0);
    EXPECT_TRUE(has(out, "krovaneth: rb tip-extend FOLLOW rereplay epoch=8 40\xE2\x86\x92" "40 prefer_plus=35")) << out;
}

// After a long match the ring is full of interval snapshots, most far behind the tip: the dense
// snapshots near the tip still find room (the oldest intervals go), so an episode or a commit
// there has its tick to load.
TEST_F(RbPeers, AFullRingOfOldIntervalSnapshotsLeavesRoomForTheDenseOnesNearTheTip) {
    for (uint32_t k = 1; k < PSX_RB_SNAP_DEPTH; ++k) net.store_snapshot(0, 16 * k);
    const uint32_t tip = 16 * PSX_RB_SNAP_DEPTH;
    for (uint32_t t = tip - PSX_RB_SNAP_DENSE_DEFAULT; t < tip; ++t) net.store_snapshot(0, t);
    net.activate(0);
    for (uint32_t t = tip - PSX_RB_SNAP_DENSE_DEFAULT; t < tip; ++t)
        EXPECT_TRUE(rbe_snap_ring_has(psx_netplay_rb_ring(), t)) << t;
    EXPECT_TRUE(rbe_snap_ring_has(psx_netplay_rb_ring(), tip - 16));
    EXPECT_FALSE(rbe_snap_ring_has(psx_netplay_rb_ring(), 16));
}

// The follower's agreed tick is 32, a tick the leader holds no snapshot of; the leader goes back
// to 16. The follower follows from its own snapshot of 16 when both seats' digests matched there
// (else it refuses the load as one behind its agreed tick), so the two are not left refusing
// each other every load.
class RbPeersBelowAgreed : public RbPeers {
protected:
    std::string begin_below_the_followers_agreed(bool follower_confirmed) {
        common_history(40);
        net.as(0, [] { rbe_snap_ring_drop_tick(psx_netplay_rb_ring(), 32); });
        net.as(1, [follower_confirmed, this] {
            EXPECT_EQ(rb_set_agreed(32, 32), 1);
            if (!follower_confirmed) rbe_hc_reset(&net.peer[1].hc);
        });
        net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(34, 1), 1); });
        EXPECT_TRUE(has(net.peer[0].log, "krovaneth: rb begin epoch=8 mismatch=34 load=16")) << net.peer[0].log;
        for (int n = 0; n < 4; ++n) net.step(5);
        return net.peer[1].log;
    }
};

TEST_F(RbPeersBelowAgreed, AFollowerFollowsALoadBothSeatsMatched) {
    const std::string log = begin_below_the_followers_agreed(true);
    EXPECT_TRUE(has(log, "krovaneth: rb follow epoch=8 mismatch=34 load=16")) << log;
    EXPECT_FALSE(has(log, "zombie load")) << log;
}

TEST_F(RbPeersBelowAgreed, AFollowerRefusesALoadTheSeatsNeverMatched) {
    const std::string log = begin_below_the_followers_agreed(false);
    EXPECT_TRUE(has(log, "krovaneth: rb follow REFUSED epoch=8 load=16 \xE2\x80\x94 behind agreed tip=32 (zombie load)"))
        << log;
}

// Seat 1 opened a fresh episode after both committed epoch 8; a late copy of epoch 8's BEGIN
// arrives. The lower seat's old BEGIN must not win a tie-break against the new episode.
TEST_F(RbPeers, ALateBeginOfACommittedEpisodeLeavesTheNextEpisodeRunning) {
    common_history(40);
    net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(34, 1), 1); });
    handshake();
    replay_and_verify();
    ASSERT_EQ(phase(1), QNET_RB_PHASE_TIP_HOLD) << net.peer[1].log;
    net.now += 300;
    for (int n = 0; n < 5; ++n) net.step(5);
    ASSERT_EQ(phase(0), QNET_RB_PHASE_LIVE) << net.peer[0].log;
    ASSERT_EQ(phase(1), QNET_RB_PHASE_LIVE) << net.peer[1].log;
    const auto begins = net.sent_syncs(0, 1);
    ASSERT_FALSE(begins.empty());
    const ScriptedRbSession::Sync old = begins.front();
    for (int i = 0; i < 2; ++i) {
        net.store_snapshot(i, 40);
        net.peer[i].session.sim = 44;
    }
    net.as(1, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(42, 0), 1); });
    net.activate(1);
    const uint32_t ours = qnet_rb_get_epoch_id(psx_netplay_rb_machine());
    ASSERT_EQ(ours & 7u, 1u);
    ASSERT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_SEAL);
    net.peer[1].session.sync_in.push_back(PsxRbSyncMsg{old.op, old.epoch, old.a, old.b, old.c, old.slot, old.flags});
    const std::string out = net.as(1, [] { psx_netplay_rb_pump(); });
    EXPECT_FALSE(has(out, "tie-break YIELD")) << out;
    EXPECT_FALSE(has(out, "rb episode ABORT")) << out;
    net.activate(1);
    EXPECT_TRUE(qnet_rb_is_active(psx_netplay_rb_machine()));
    EXPECT_EQ(qnet_rb_get_epoch_id(psx_netplay_rb_machine()), ours);
}

// The follower's caps commit its tip hold while the leader's extension of the hold (seat 1's input
// of tick 43 was mispredicted) is still on its way. The leader abandons the extension at the peer's
// commit, 40: its live ticks past 40 ran on the wrong input, so it must run them again from there.
TEST_F(RbPeersTipHold, ACommitBelowADeferredExtensionRunsTheDroppedTicksAgain) {
    net.peer[0].session.sim = net.peer[1].session.sim = 44;
    seat1_input_came_through(44);
    net.hold = [](int from, const rb_two_peers::InFlight& m) -> uint64_t {
        return from == 0 && m.kind == rb_two_peers::SYNC && m.sync.op == 1 ? 1000 : 0;
    };
    std::string out = net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(43, 1), 1); });
    ASSERT_TRUE(has(out, "rereplay DEFER epoch=8 mismatch=43 from=40 tip=44")) << out;
    // The follower's caps fire first; the leader takes its COMMIT in its next pump, before its own.
    net.now += 300;
    net.as(1, [] { psx_netplay_rb_pump(); });
    net.step(1);
    ASSERT_TRUE(has(net.peer[1].log, "krovaneth: rb episode commit through=40 (tip-hold)")) << net.peer[1].log;
    const std::string& lead = net.peer[0].log;
    ASSERT_TRUE(has(lead, "krovaneth: rb tip-extend ABANDON (TipHold) \xE2\x80\x94 peer COMMIT epoch=8 tick=40")) << lead;
    EXPECT_TRUE(has(lead, "krovaneth: rb episode commit through=40 (tip-hold)")) << lead;
    EXPECT_TRUE(has(lead, "krovaneth: rb realign queued tick=40 \xE2\x86\x92 sim=41 pin=0 (tip-extend abandon (deferred "
                          "extension dropped))"))
        << lead;
    EXPECT_EQ(net.peer[0].session.sim, 41u);
    net.activate(0);
    EXPECT_EQ(psx_netplay_rb_load_pending(), 1);
}

// The leader learns of a misprediction below the target (seat 1's tick 37) while it waits for the
// POST: it replays again from the snapshot below it (36). The follower meanwhile took the first
// POST and commits at 40. The leader's snapshots past 36 were remade with the corrected input, so
// the abandon commits at 36, the newest tick both seats still hold in the same state.
TEST_F(RbPeers, AnAbandonAfterAReplayBelowThePeersCommitCommitsWhereTheReplayReloaded) {
    common_history(40);
    net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(34, 1), 1); });
    handshake();
    // The follower's POST (and its RESOLVED, which would stand in for it) and the leader's later
    // BEGINs and rows are slow: the leader stays in verify, the follower never hears of the
    // extension.
    net.drop = [](int from, const rb_two_peers::InFlight& m, uint64_t) {
        return from == 1 && (m.kind == rb_two_peers::POST || m.kind == rb_two_peers::RESOLVED);
    };
    replay_and_verify();
    ASSERT_EQ(phase(0), QNET_RB_PHASE_VERIFY) << net.peer[0].log;
    ASSERT_EQ(phase(1), QNET_RB_PHASE_TIP_HOLD) << net.peer[1].log;
    net.hold = [](int from, const rb_two_peers::InFlight& m) -> uint64_t {
        const bool extension = m.kind == rb_two_peers::ROWS || (m.kind == rb_two_peers::SYNC && m.sync.op == 1);
        return from == 0 && extension ? 2000 : 0;
    };
    net.store_snapshot(0, 40);  // the first replay's snapshot of its target
    seat1_input_came_through(41);
    const std::string out = net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(37, 1), 1); });
    ASSERT_TRUE(has(out, "krovaneth: rb tip-extend rereplay load=36")) << out;
    net.replay(0);
    net.store_snapshot(0, 40);  // remade by the second replay
    net.now += 300;
    for (int n = 0; n < 20 && !has(net.peer[0].log, "ABANDON"); ++n) net.step(5);
    ASSERT_TRUE(has(net.peer[1].log, "krovaneth: rb episode commit through=40 (tip-hold)")) << net.peer[1].log;
    const std::string& lead = net.peer[0].log;
    ASSERT_TRUE(has(lead, "krovaneth: rb tip-extend ABANDON \xE2\x80\x94 peer COMMIT epoch=8 tick=40")) << lead;
    EXPECT_TRUE(has(lead, "krovaneth: rb tip-extend abandon snap fallback commit=40 \xE2\x86\x92 snap=36")) << lead;
    EXPECT_TRUE(has(lead, "krovaneth: rb realign queued tick=36")) << lead;
}

// As above, but the leader learns of two mispredictions of seat 1 below the target (ticks 37 and
// 39) one after the other while the follower's commit of 40 is on its way: the first re-replay
// loads 36 and remakes 37..40 with the corrected input, the second loads the remade 38. The abandon
// at the peer's commit must go back to 36, the lowest load, the newest tick whose snapshot is
// still the one both seats made; from there the leader's machine runs as the follower's did.
TEST_F(RbPeers, AnAbandonAfterTwoReplaysCommitsAtTheLowestLoadAndTheCoresAgreeAfterIt) {
    common_history(40);
    net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(34, 1), 1); });
    handshake();
    net.drop = [](int from, const rb_two_peers::InFlight& m, uint64_t) {
        return from == 1 && (m.kind == rb_two_peers::POST || m.kind == rb_two_peers::RESOLVED);
    };
    replay_and_verify();
    ASSERT_EQ(phase(0), QNET_RB_PHASE_VERIFY) << net.peer[0].log;
    ASSERT_EQ(phase(1), QNET_RB_PHASE_TIP_HOLD) << net.peer[1].log;
    // What the follower played and holds: the episode's rows, its machine at 40, its snapshots.
    uint16_t played[2][64];
    for (int seat = 0; seat < 2; ++seat)
        for (uint32_t t = 0; t < 64; ++t) played[seat][t] = net.replay_pad[seat][t];
    const GuestCpuContext follower_at_40 = net.peer[1].ctx;
    net.hold = [](int from, const rb_two_peers::InFlight& m) -> uint64_t {
        const bool extension = m.kind == rb_two_peers::ROWS || (m.kind == rb_two_peers::SYNC && m.sync.op == 1);
        return from == 0 && extension ? 2000 : 0;
    };
    // Seat 1's real inputs of 37 and then 39 reach the leader, each unlike the row it replayed.
    auto correct = [this](uint32_t tick, uint16_t buttons) {
        PsxNetPad pad{};
        pad.buttons = buttons;
        for (uint8_t& axis : pad.axes) axis = 0x80;
        pad.valid = 1;
        net.peer[0].session.pads[{1, np_sched_wire_for_sim(tick)}] = pad;
    };
    seat1_input_came_through(41);
    correct(37, 0x1234);
    std::string out = net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(37, 1), 1); });
    ASSERT_TRUE(has(out, "krovaneth: rb tip-extend rereplay load=36")) << out;
    // The leader has replayed 37..39 again when seat 1's input of 39 comes.
    net.as(0, [this] {
        rb_two_peers::replay_admitted_ticks(
            net.peer[0].session,
            [this](uint32_t t) { rb_two_peers::toy_step_seats(&net.peer[0].ctx, t, net.replay_pad_at(t).data(), 2); }, 4);
    });
    ASSERT_EQ(net.peer[0].session.sim, 40u);
    correct(39, 0x4321);
    out = net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(39, 1), 1); });
    ASSERT_TRUE(has(out, "krovaneth: rb tip-extend rereplay load=38")) << out;
    net.replay(0);
    net.now += 300;
    for (int n = 0; n < 20 && !has(net.peer[0].log, "ABANDON"); ++n) net.step(5);
    ASSERT_TRUE(has(net.peer[1].log, "krovaneth: rb episode commit through=40 (tip-hold)")) << net.peer[1].log;
    const std::string& lead = net.peer[0].log;
    ASSERT_TRUE(has(lead, "krovaneth: rb tip-extend ABANDON \xE2\x80\x94 peer COMMIT epoch=8 tick=40")) << lead;
    EXPECT_TRUE(has(lead, "krovaneth: rb tip-extend abandon snap fallback commit=40 \xE2\x86\x92 snap=36")) << lead;
    ASSERT_TRUE(has(lead, "krovaneth: rb realign queued tick=36")) << lead;
    // Both seats hold that snapshot alike.
    uint64_t size[2] = {};
    const void* blob[2] = {};
    for (int i = 0; i < 2; ++i) {
        net.activate(i);
        blob[i] = rbe_snap_ring_peek(psx_netplay_rb_ring(), 36, &size[i]);
        ASSERT_NE(blob[i], nullptr) << "seat " << i;
    }
    ASSERT_EQ(size[0], size[1]);
    EXPECT_EQ(std::memcmp(blob[0], blob[1], size_t(size[0])), 0);
    // The leader takes the realignment and runs the ticks the follower ran; from the commit on both
    // seats run on, with the same inputs, and their cores agree at every tick.
    net.as(0, [this] {
        psx_netplay_rb_poll(&net.peer[0].ctx, rb_two_peers::kRomPc);
        g_pending_resume_valid = 0;
    });
    ASSERT_EQ(net.peer[0].session.sim, 37u);
    for (uint32_t t = 37; t <= 40; ++t) rb_two_peers::toy_step(&net.peer[0].ctx, t, played[0][t], played[1][t]);
    EXPECT_EQ(netplay_core_digest(&net.peer[0].ctx), netplay_core_digest(&follower_at_40)) << "tick 40";
    for (uint32_t t = 41; t <= 72; ++t) {
        const uint16_t b0 = uint16_t(0xFFFF ^ (t * 7)), b1 = uint16_t(0xFFFF ^ (t * 13));
        for (int i = 0; i < 2; ++i) rb_two_peers::toy_step(&net.peer[i].ctx, t, b0, b1);
        EXPECT_EQ(netplay_core_digest(&net.peer[0].ctx), netplay_core_digest(&net.peer[1].ctx)) << "tick " << t;
    }
}

// A realignment further back than the inputs the session keeps would wait for good for inputs
// the peer no longer sends: it is skipped.
TEST_F(RbPeers, ARealignmentPastTheKeptInputsIsSkipped) {
    net.store_snapshot(0, 100);
    net.store_snapshot(0, 220);
    net.peer[0].session.sim = 300;
    const std::string far = net.as(0, [] { rb_schedule_live_realign(100, "test"); });
    EXPECT_TRUE(has(far, "krovaneth: rb realign SKIPPED tick=100 \xE2\x80\x94 200 ticks behind live, past the inputs "
                         "kept (test)"))
        << far;
    EXPECT_EQ(psx_netplay_rb_load_pending(), 0);
    EXPECT_EQ(net.peer[0].session.sim, 300u);
    const std::string near = net.as(0, [] { rb_schedule_live_realign(220, "test"); });
    EXPECT_TRUE(has(near, "krovaneth: rb realign queued tick=220")) << near;
    EXPECT_EQ(net.peer[0].session.sim, 221u);
}

// The follower committed an episode through tick 40 and pinned it, then its ring dropped the
// snapshot of 40 (the pin keeps it). The leader's next episode loads 40, the tick both peers
// trust: the follower takes it from the pin instead of refusing (its NACK would make the leader
// refuse every load at or below 40 from then on).
TEST_F(RbPeers, AFollowerLoadsACommittedTipTheRingDroppedFromThePin) {
    committed_through_40_and_pinned();
    net.as(1, [] { rbe_snap_ring_drop_tick(psx_netplay_rb_ring(), 40); });
    net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(46, 1), 1); });
    ASSERT_TRUE(has(net.peer[0].log, "krovaneth: rb begin epoch=8 mismatch=46 load=40")) << net.peer[0].log;
    for (int n = 0; n < 5; ++n) net.step(5);
    EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb follow load=40 from the pin (the ring had dropped it)"))
        << net.peer[1].log;
    EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb follow epoch=8 mismatch=46 load=40")) << net.peer[1].log;
    EXPECT_FALSE(has(net.peer[1].log, "snap missing")) << net.peer[1].log;
    EXPECT_TRUE(net.sent_syncs(1, 0).empty()) << "no NACK";
}

// The same pin, but the follower then realigned below it (another seat's abort sent it back to 32):
// the run it pinned 40 in is left behind, so the pin goes with the ring's snapshots past 32, and
// the leader's load of 40 is refused instead of taken from a state the follower's run from 32 on
// never reaches.
TEST_F(RbPeers, ARealignmentBelowThePinTakesThePinWithIt) {
    committed_through_40_and_pinned();
    net.as(1, [] {
        rb_schedule_live_realign(32, "test");
        EXPECT_EQ(g_pin_valid, 0u);
    });
    net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(46, 1), 1); });
    ASSERT_TRUE(has(net.peer[0].log, "krovaneth: rb begin epoch=8 mismatch=46 load=40")) << net.peer[0].log;
    for (int n = 0; n < 5; ++n) net.step(5);
    EXPECT_FALSE(has(net.peer[1].log, "from the pin")) << net.peer[1].log;
    EXPECT_FALSE(has(net.peer[1].log, "krovaneth: rb follow epoch=8 mismatch=46 load=40")) << net.peer[1].log;
}

// A correction owed at 46 (its episode refused) keeps the seat's commits of 46 and after back. A
// realignment to 40 runs those ticks again with the inputs held now, so it takes the correction
// up and the commits of the run go out: kept back, the other seats held only the guessed run's
// digests and the host repaired a fork that was gone. One to 32 does the same; the one owed stays
// owed where the realignment lies past it.
TEST_F(RbPeers, ARealignmentBelowAnOwedCorrectionTakesItUp) {
    struct Case {
        const char* what;
        uint32_t realign, owed_after;
    } cases[] = {
        {"to the tick below", 40, 0},
        {"further below", 32, 0},
    };
    for (const Case& c : cases) {
        committed_through_40_and_pinned();
        net.as(1, [&] {
            psx_netplay_rb_owe_correction(46);
            ASSERT_EQ(psx_netplay_rb_guess_owed_from(), 46u);
            rb_schedule_live_realign(c.realign, "test");
            EXPECT_EQ(psx_netplay_rb_guess_owed_from(), c.owed_after) << c.what;
        });
    }
    net.as(1, [] {
        psx_netplay_rb_owe_correction(30);
        rb_schedule_live_realign(32, "test");
        EXPECT_EQ(psx_netplay_rb_guess_owed_from(), 30u) << "owed below the realignment";
    });
}

// The follower holds the tip (40; the next tick is 41) when an extension of the same target names
// the row after it: the re-replay keeps the live state of 40, and the tick to run next stays 41
// (run at 40 again, the tick would be applied twice over its own result).
TEST_F(RbPeersTipHold, AnEmptyRereplayAtTheTipResumesAtTheTickAfterIt) {
    const PsxRbSyncMsg extension{1, 8, 41, 16, 40, 1, 2};
    const std::string out = net.as(1, [&] { rb_on_sync(&extension); });
    EXPECT_TRUE(has(out, "krovaneth: rb tip-extend KEEP-LIVE tick=40")) << out;
    EXPECT_EQ(net.peer[1].session.sim, 41u);
}

// The follower's ring lost every snapshot from the episode's load up to the corrected row (30);
// the pin holds the tip (40). A re-replay for row 30 must not take the tip: that state ran on the
// prediction the row corrects. It aborts instead of keeping it.
TEST_F(RbPeersTipHold, ARereplayNeverReloadsPastItsCorrectedRow) {
    net.as(1, [] {
        for (uint32_t t = 16; t < 40; ++t) rbe_snap_ring_drop_tick(psx_netplay_rb_ring(), t);
    });
    const PsxRbSyncMsg extension{1, 8, 30, 16, 40, 1, 2};
    const std::string out = net.as(1, [&] {
        rb_on_sync(&extension);
        psx_netplay_rb_poll(&net.peer[1].ctx, rb_two_peers::kRomPc);
        rb_try_apply_pending_load(&net.peer[1].ctx);
    });
    EXPECT_FALSE(has(out, "rereplay load=40")) << out;
    EXPECT_FALSE(has(out, "KEEP-LIVE tick=40")) << out;
    EXPECT_TRUE(has(out, "krovaneth: rb tip-extend rereplay load=16 prefer=29")) << out;
}

// The leader re-replayed an extension from 34 before its POST matched at 40 and now holds the
// tip; the follower's COMMIT of 40 ends the hold at 40. Abandoning would commit at 34 and realign
// this seat alone below the tick the follower keeps as agreed.
TEST_F(RbPeersTipHold, APeerCommitOfAVerifiedExtensionCommitsAtItsTip) {
    net.as(0, [] {
        g_tip_extend_from_tick = 34;
        g_episode_rereplay_first = 35;
    });
    const PsxRbSyncMsg commit{3, 8, 0, 40, 0, 0, 0};
    const std::string out = net.as(0, [&] { rb_on_sync(&commit); });
    EXPECT_TRUE(has(out, "krovaneth: rb tip-hold peer COMMIT epoch=8 tick=40 \xE2\x80\x94 finalize")) << out;
    EXPECT_TRUE(has(out, "krovaneth: rb episode commit through=40 (tip-hold)")) << out;
    EXPECT_FALSE(has(out, "ABANDON")) << out;
    EXPECT_FALSE(has(out, "realign queued")) << out;
    EXPECT_EQ(net.peer[0].session.sim, 41u);
}

// An interval snapshot taken while the tip is held stays in the ring after the hold, as any
// interval snapshot does; only dense ones leave with their window.
TEST_F(RbPeersTipHold, AnIntervalSnapshotOfTheHeldTipStays) {
    net.as(0, [this] {
        for (uint32_t t = 41; t <= 50; ++t) {
            psx_netplay_rb_request_snap(t);
            psx_netplay_rb_poll(&net.peer[0].ctx, rb_two_peers::kRomPc);
            ++net.peer[0].session.sim;
        }
        rb_finalize_tip_hold();
        for (uint32_t t = 51; t <= 70; ++t) {
            psx_netplay_rb_request_snap(t);
            psx_netplay_rb_poll(&net.peer[0].ctx, rb_two_peers::kRomPc);
            ++net.peer[0].session.sim;
        }
        EXPECT_TRUE(rbe_snap_ring_has(psx_netplay_rb_ring(), 48));
        EXPECT_FALSE(rbe_snap_ring_has(psx_netplay_rb_ring(), 47));
    });
}

// A follower whose digest exchange confirmed a tick between snapshots (45: dense, soon dropped)
// names in its NACK the newest snapshot it keeps (32), which the leader may load; and the leader
// takes a NACK's frontier below an earlier RESOLVED of the peer as the peer's word now.
TEST_F(RbPeers, ANackNamesASnapshotItsSeatKeepsAndLowersThePeersResolved) {
    net.store_snapshot(0, 16);
    net.store_snapshot(0, 32);
    net.store_snapshot(1, 32);
    net.store_snapshot(1, 45);
    rbe_hc_prime_after(&net.peer[0].hc, 16);
    rbe_hc_prime_after(&net.peer[1].hc, 45);
    net.peer[0].session.sim = net.peer[1].session.sim = 60;
    net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(46, 1), 1); });
    ASSERT_TRUE(has(net.peer[0].log, "krovaneth: rb begin epoch=8 mismatch=46 load=16")) << net.peer[0].log;
    net.as(1, [] {
        for (uint32_t t = 16; t < 32; ++t) rbe_snap_ring_drop_tick(psx_netplay_rb_ring(), t);
    });
    for (int n = 0; n < 4; ++n) net.step(5);
    EXPECT_TRUE(has(net.peer[1].log, "krovaneth: rb follow NACK epoch=8 load=16 frontier=32")) << net.peer[1].log;

    // Behind: the peer once said 48 was resolved; its NACK of load 40 now says 20.
    net.as(0, [] {
        g_peer_resolved_through = 48;
        rb_abort_episode("test");
        g_rewind_cooldown_until = 0;
    });
    net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(46, 1), 1); });
    net.activate(0);
    const uint32_t epoch = qnet_rb_get_epoch_id(psx_netplay_rb_machine());
    const PsxRbSyncMsg nack{0, epoch, 46, 40, 20, 1, 0};
    net.as(0, [&] { rb_on_sync(&nack); });
    net.activate(0);
    EXPECT_EQ(g_peer_resolved_through, 20u);
}

// The follower loaded the episode's snapshot (its machine holds the load's state while the session
// stands at 60) when the leader aborts without a realignment and the follower has no other tick to
// go to: it runs on from the load, not from 60 on top of the load's state.
TEST_F(RbPeers, AFollowerWhoseLoadedEpisodeIsAbortedRunsOnFromItsLoad) {
    common_history(60);
    net.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(46, 1), 1); });
    handshake();
    net.activate(1);
    ASSERT_EQ(g_episode_snap_applied, 1u) << net.peer[1].log;
    const uint32_t load = qnet_rb_get_load_tick(psx_netplay_rb_machine());
    const uint32_t epoch = qnet_rb_get_epoch_id(psx_netplay_rb_machine());
    // No other tick to go to: the baselines were not matched yet and no agreed tick is held.
    g_episode_baseline_matched = 0;
    g_agreed_valid = 0;
    const PsxRbSyncMsg abort{2, epoch, 1, 0, 0, 0, 0};
    const std::string out = net.as(1, [&] { rb_on_sync(&abort); });
    char line[96];
    std::snprintf(line, sizeof line, "krovaneth: rb realign queued tick=%u \xE2\x86\x92 sim=%u", load, load + 1);
    EXPECT_TRUE(has(out, line)) << out;
    EXPECT_EQ(net.peer[1].session.sim, load + 1);
}

}  // namespace
