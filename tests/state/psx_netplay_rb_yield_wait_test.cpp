// Two seats open episodes at once and the higher seat yields after its episode loaded its
// snapshot: its machine holds that older state. The winner's episode loads a later tick, past
// the input this seat has sampled, so the follow waits while live play samples it. Live play
// must run on from the tick the winner's episode loads: run on from its own load, the seat drops
// every snapshot past that load as a replay about to rewrite them, the winner's among them, and
// then refuses the winner's episode for want of it, where both seats held that state. Both
// seats then stood apart until the host replaced the other's state with its own.
#include <gtest/gtest.h>

#include <string>

#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"
#include "tests/state/rb_two_peers.h"

namespace {

bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

// Both seats hold snapshots 16 and 32 of one state, agree on tick 32 and stand at tick 40; seat 1
// has sampled its pad through tick 36, and seat 0 holds seat 1's input through 40.
class RbYieldWait : public ::testing::Test {
protected:
    void SetUp() override {
        net.start();
        net.peer[1].session.idle_slot = -1;
        net.shared_history(40);
        for (int i = 0; i < 2; ++i) net.as(i, [] { rb_set_agreed(32, 32); });
        sample_seat1_through(36);
        for (uint32_t t = 0; t <= 40; ++t) rb_two_peers::hold_pad(&net.peer[0].session, 1, t, 0xFFFF);
        for (uint32_t t = 0; t <= 44; ++t) net.send_input(0, 0, t, 0xFFFF);
        for (int n = 0; n < 5; ++n) net.step(1);
    }
    void TearDown() override { net.stop(); }

    void sample_seat1_through(uint32_t through) {
        for (uint32_t t = 0; t <= through; ++t) rb_two_peers::hold_pad(&net.peer[1].session, 1, t, 0xFFFF);
    }

    rb_two_peers::TwoPeers net;
};

TEST_F(RbYieldWait, AYieldThatWaitsToFollowRunsOnFromTheWinnersLoadAndFollowsIt) {
    // Seat 1's episode of seat 0's input at tick 18 loads tick 16; seat 0's of seat 1's input at
    // 34 loads tick 32 and wins.
    net.as(1, [] {
        ASSERT_EQ(psx_netplay_rb_begin_rewind(18, 0), 1);
        psx_netplay_rb_try_admit();
    });
    ASSERT_TRUE(has(net.peer[1].log, "krovaneth: rb snap applied tick=16")) << net.peer[1].log;
    net.as(0, [] { ASSERT_EQ(psx_netplay_rb_begin_rewind(34, 1), 1); });
    ASSERT_TRUE(has(net.peer[0].log, "krovaneth: rb begin epoch=8 mismatch=34 load=32 ")) << net.peer[0].log;
    net.step(1);
    const std::string& log = net.peer[1].log;
    ASSERT_TRUE(has(log, "krovaneth: rb tie-break YIELD our epoch=9 to peer epoch=8 (slot 0 beats 1; post-snap)")) << log;
    ASSERT_TRUE(has(log, "krovaneth: rb follow WAIT epoch=8 load=32")) << log;

    EXPECT_TRUE(has(log, "krovaneth: rb realign queued tick=32 \xE2\x86\x92 sim=33")) << log;
    EXPECT_FALSE(has(log, "krovaneth: rb realign queued tick=16")) << log;
    net.activate(1);
    EXPECT_TRUE(rbe_snap_ring_has(psx_netplay_rb_ring(), 32));

    // Once the pad is sampled through the target, seat 1 follows the winner from tick 32.
    sample_seat1_through(44);
    for (int n = 0; n < 5; ++n) net.step(1);
    EXPECT_TRUE(has(log, "krovaneth: rb follow epoch=8 mismatch=34 load=32")) << log;
    EXPECT_FALSE(has(log, "rb follow REFUSED")) << log;
    EXPECT_FALSE(has(log, "rb follow NACK")) << log;
}

}  // namespace
