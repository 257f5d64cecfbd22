// Two seats after a fork heal: the host's state replaced every tick up to the heal's, and no state
// older than it is left to load. A correction of such a tick (an input the other seat's guess got
// wrong while the seats were apart, whose wire input came or was compared only after the heal) can
// never be replayed, and must cost nothing: a seat holding the tip of an episode of another seat's
// input that gave the hold up for it (committing alone while the other seat still held) only to
// refuse it parted the seats' states, to be repaired again and again. The
// soak's seeds that showed it run here as well.
#include <gtest/gtest.h>

#include <string>

#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "tests/state/rb_two_peers.h"

namespace {

constexpr uint32_t kHealTick = 32;

bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

// Both seats healed at tick 32 (snapshots 16 and 32 of one state, the older one withdrawn by the
// heal) and then hold the tip of an episode of seat 1's corrected input (load 32).
class RbHealFloor : public ::testing::Test {
protected:
    void SetUp() override {
        net.start();
        net.shared_history(40);
        for (int i = 0; i < 2; ++i) net.as(i, [] { rb_fork_heal_live(kHealTick); });
        for (uint32_t t = 0; t <= 40; ++t) rb_two_peers::hold_pad(&net.peer[0].session, 1, t, 0xFFFF);
        net.as(0, [] { ASSERT_EQ(psx_netplay_rb_begin_rewind(34, 1), 1); });
        for (int n = 0; n < 200 && !(replaying(0) && replaying(1)); ++n) {
            net.step(5);
            for (int i = 0; i < 2; ++i)
                if (phase(i) == QNET_RB_PHASE_BASELINE) net.as(i, [] { psx_netplay_rb_try_admit(); });
        }
        net.replay(0);
        net.replay(1);
        for (int n = 0; n < 10; ++n) net.step(5);
        ASSERT_EQ(phase(0), QNET_RB_PHASE_TIP_HOLD) << net.peer[0].log;
        ASSERT_EQ(phase(1), QNET_RB_PHASE_TIP_HOLD) << net.peer[1].log;
        EXPECT_TRUE(has(net.peer[0].log, "krovaneth: rb begin epoch=8 mismatch=34 load=32 ")) << net.peer[0].log;
        target = psx_netplay_rb_episode_target();
    }
    void TearDown() override { net.stop(); }

    int phase(int i) {
        net.activate(i);
        return psx_netplay_rb_phase();
    }
    bool replaying(int i) { return phase(i) >= QNET_RB_PHASE_REPLAY; }

    rb_two_peers::TwoPeers net;
    uint32_t target = 0;
};

// Seat 0's input of a tick at or below the heal, corrected on either seat: refused at once, with
// the heal named, and both seats keep holding their tip; a tick past the heal still takes the
// usual way (the hold commits and a fresh episode opens from the heal's snapshot).
TEST_F(RbHealFloor, ACorrectionAtOrBelowTheHealIsRefusedAndTheHeldTipStays) {
    for (const uint32_t m : {20u, 31u, kHealTick}) {
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE("seat " + std::to_string(i) + " mismatch " + std::to_string(m));
            const std::string out = net.as(i, [m] { EXPECT_EQ(psx_netplay_rb_begin_rewind(m, 0), 0); });
            EXPECT_TRUE(has(out, "krovaneth: rb begin REFUSED mismatch=" + std::to_string(m) +
                                     " slot=0 \xE2\x80\x94 at or below the fork heal at tick 32"))
                << out;
            EXPECT_FALSE(has(out, "tip-hold yield")) << out;
            EXPECT_FALSE(has(out, "episode commit")) << out;
            EXPECT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_TIP_HOLD);
            EXPECT_EQ(psx_netplay_rb_episode_target(), target);
        }
    }
    const std::string out = net.as(1, [] { psx_netplay_rb_begin_rewind(kHealTick + 1, 0); });
    EXPECT_FALSE(has(out, "at or below the fork heal")) << out;
    EXPECT_TRUE(has(out, "krovaneth: rb tip-hold yield different seat corr=1 edge_slot=0 mismatch=33")) << out;
}

}  // namespace
