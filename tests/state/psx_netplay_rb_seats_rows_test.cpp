// Around a hub a guest hears the other guest's seal rows as well as the leader's: rows that raise
// a held tip past this seat's own (the leader's extension, its BEGIN not come yet) must leave the
// same debt the BEGIN's raise would, a re-replay of the live ticks run past the old tip on a
// guess, so that a commit before it lands clamps at the old tip as every other seat's does.
#include <gtest/gtest.h>

#include <string>

#include "state/netplay_snap_ring.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "tests/state/rb_layer_fixture.h"
#include "tests/support/scripted_rb_session.h"
#include "tests/support/scripted_sched_host.h"  // capture_stderr

namespace {

class RbSeatsRows : public RbLayerFixture {
protected:
    void TearDown() override {
        RbLayerFixture::TearDown();
        s_players = 2;
        s_local = 0;
    }
};

// Seat 2 holds the tip of seat 0's episode at 40 with its live ticks run on to 50; seat 1's rows
// of the leader's raise to 45 come first. The hold's commit stands at 40, where the other seats'
// (which took the raise from the BEGIN) clamp theirs, not at 45.
TEST_F(RbSeatsRows, AnotherGuestsRowsRaisingAHeldTipLeaveItsReplayOwed) {
    {
        const int32_t players = 3;
        s_players = players;
        s_local = players - 1;
        rbe_ih_reset(&s_hist, players);
        start();
        rbe_hc_prime_after(&s_hc, 16);
        GuestCpuContext copy = s_ctx;
        ASSERT_EQ(netplay_snap_ring_save(psx_netplay_rb_ring(), 16, &copy, s_bios, s_entry), 1);
        const uint32_t epoch = 8;  // seat 0's
        const QNetRbEpisode e{epoch, 17, 16, 40, 1, 0, 1, 0};
        QNetRb* rb = psx_netplay_rb_machine();
        qnet_rb_begin_episode(rb, &e);
        qnet_rb_seal_inputs(rb, 16, 40);
        qnet_rb_set_phase(rb, QNET_RB_PHASE_VERIFY);
        session.sim = 50;
        capture_stderr([] { rb_enter_tip_hold(40); });
        ASSERT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_TIP_HOLD);
        for (uint32_t first = 0; first < 30; first += 24) {
            PsxRbSealRowsMsg m{};
            m.epoch = epoch, m.base = 16, m.target = 45, m.seat = players - 2, m.first_row = first;
            m.from = players - 2;
            m.count = first ? 6 : 24;
            for (uint32_t i = 0; i < m.count; ++i) m.rows[i] = RbeInputFrame{16 + first + i, 0xFFFF, 0, 0, 0, 1, 0};
            session.seal_rows_in.push_back(m);
        }
        std::string err = capture_stderr([] { psx_netplay_rb_pump(); });
        ASSERT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_TIP_HOLD) << err;
        EXPECT_EQ(psx_netplay_rb_episode_target(), 45u) << err;
        err += capture_stderr([] { rb_finalize_tip_hold(); });
        EXPECT_NE(err.find("rb episode commit through=40 (tip-hold)"), std::string::npos) << err;
    }
}

}  // namespace
