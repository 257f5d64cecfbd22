// A misprediction that arrives before the peers agreed on any digest. The session's snapshots are
// taken by the live schedule (interval ticks plus a dense window near the tip); tick 0 is not
// among them when the guest sits at a game PC then, as a game that boots fast does. The first
// snapshot, taken below the input delay, holds a state both peers share: it stays in the ring and
// the agreed watermark starts there, so the episode loads it, rather than being refused because
// the watermark was guessed at a newer interval snapshot above the mismatch. Every seat restores
// that snapshot once and plays on from it: a machine that was never restored runs on otherwise
// than a restored one, and a seat that rolled back alone (the answer of a seat that already left)
// parted from one that never had.
#include <gtest/gtest.h>

#include <string>

#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"
#include "tests/state/rb_layer_fixture.h"
#include "tests/support/scripted_rb_session.h"
#include "tests/support/scripted_sched_host.h"  // capture_stderr

namespace {

class RbSessionAnchor : public RbLayerFixture {
protected:
    // Live ticks first..last as the front end finishes them: each is offered to the schedule and
    // the snapshot is taken at once.
    void finish_live_ticks(uint32_t first, uint32_t last) {
        for (uint32_t t = first; t <= last; ++t) {
            session.sim = t;
            psx_netplay_rb_request_snap(t);
            psx_netplay_rb_poll(&s_ctx, kRomPc);
            s_ctx.gpr[16] = s_ctx.gpr[16] * 31u + t;  // the machine moves on
        }
        session.sim = last + 1;
    }
};

TEST_F(RbSessionAnchor, AnEarlyMispredictionLoadsTheSessionsFirstSnapshot) {
    s_delay = 5;
    start();
    std::string log = capture_stderr([&] { finish_live_ticks(1, 40); });
    EXPECT_NE(log.find("krovaneth: rb agreed SESSION START 0\xE2\x86\x92" "1 (first snap below input delay 5)"),
              std::string::npos)
        << log;
    // The dense window has long moved on; the first snapshot is still held.
    RbeSnapRing* ring = psx_netplay_rb_ring();
    EXPECT_TRUE(rbe_snap_ring_has(ring, 1));
    EXPECT_FALSE(rbe_snap_ring_has(ring, 2));
    EXPECT_TRUE(rbe_snap_ring_has(ring, 32));
    // No digest was agreed; the remote input of tick 10 turned out different.
    int opened = 0;
    log = capture_stderr([&] { opened = psx_netplay_rb_begin_rewind(10, 1); });
    ASSERT_EQ(opened, 1) << log;
    EXPECT_EQ(qnet_rb_get_load_tick(psx_netplay_rb_machine()), 1u);
    EXPECT_EQ(log.find("REFUSED"), std::string::npos) << log;
    EXPECT_EQ(log.find("BOOTSTRAP"), std::string::npos) << "the watermark is not guessed";
}

TEST_F(RbSessionAnchor, AFirstSnapshotAtOrPastTheInputDelayIsNotTrustedByConstruction) {
    s_delay = 2;
    start();
    const std::string log = capture_stderr([&] { finish_live_ticks(3, 20); });
    EXPECT_EQ(log.find("SESSION START"), std::string::npos) << log;
    EXPECT_EQ(g_agreed_valid, 0u);
    EXPECT_FALSE(rbe_snap_ring_has(psx_netplay_rb_ring(), 3)) << "an ordinary dense tick, dropped";
}

TEST_F(RbSessionAnchor, EverySeatPlaysOnFromItsFirstSnapshotRestored) {
    s_delay = 5;
    start();
    // What only a restore sets anew: the divider is left busy far ahead, as no restored machine is.
    s_ctx.muldiv_busy_until = ~uint64_t(0);
    std::string log = capture_stderr([&] {
        session.sim = 1;
        psx_netplay_rb_request_snap(1);
        psx_netplay_rb_poll(&s_ctx, kRomPc);
    });
    EXPECT_NE(log.find("krovaneth: rb realign applied tick=1 "), std::string::npos) << log;
    EXPECT_NE(s_ctx.muldiv_busy_until, ~uint64_t(0)) << "the machine plays on restored";
    EXPECT_EQ(session.sim, 2u) << "from the tick after the snapshot";
    EXPECT_TRUE(rbe_snap_ring_has(psx_netplay_rb_ring(), 1));
    EXPECT_EQ(g_agreed_through, 1u);
    // Once: the later snapshots are taken from the restored machine.
    s_ctx.muldiv_busy_until = ~uint64_t(0);
    log = capture_stderr([&] { finish_live_ticks(2, 40); });
    EXPECT_EQ(log.find("realign"), std::string::npos) << log;
    EXPECT_EQ(s_ctx.muldiv_busy_until, ~uint64_t(0));
}

}  // namespace
