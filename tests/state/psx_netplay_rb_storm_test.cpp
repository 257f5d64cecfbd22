// Corrections during an episode storm around a hub: when the leader ends an episode this seat
// followed, the cooldown its abort sets holds back only the mismatches that episode took up. A
// guess past it is corrected at once: while this seat waited out the cooldown the host's digest
// watch, which cannot tell the wait from a fork, would repair the seats with its own state.
#include <gtest/gtest.h>

#include <string>

#include "audio_input/sio.h"
#include "state/netplay_snap_ring.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "tests/state/rb_layer_fixture.h"
#include "tests/support/scripted_rb_session.h"
#include "tests/support/scripted_sched_host.h"  // capture_stderr

namespace {

void set_pad(int32_t slot, uint32_t, uint16_t buttons, int8_t, int8_t, uint8_t) { sio_set_pad_state_slot(slot, buttons); }

class RbStorm : public RbLayerFixture {
protected:
    void TearDown() override {
        RbLayerFixture::TearDown();
        s_players = 2;
        s_local = 0;
    }
    // The last seat of a match of `seats` follows seat 0's episode (load 16, target 40) when seat 0
    // aborts it with a cooldown (class 1) at live tick 50. Returns what the layer printed.
    std::string follow_then_leader_aborts(int32_t seats) {
        s_players = seats;
        s_local = seats - 1;
        rbe_ih_reset(&s_hist, uint32_t(seats));
        start(set_pad);
        rbe_hc_prime_after(&s_hc, 16);
        for (uint32_t tick : {16u, 32u}) {
            GuestCpuContext copy = s_ctx;
            EXPECT_EQ(netplay_snap_ring_save(psx_netplay_rb_ring(), tick, &copy, s_bios, s_entry), 1);
        }
        session.sim = 50;
        const uint32_t epoch = (5u << 3) | 0u;
        QNetRbEpisode e{epoch, 17, 16, 40, 0, 0, 1, 0};
        qnet_rb_begin_episode(psx_netplay_rb_machine(), &e);
        qnet_rb_seal_inputs(psx_netplay_rb_machine(), 16, 40);
        qnet_rb_set_phase(psx_netplay_rb_machine(), QNET_RB_PHASE_BASELINE);
        session.sync_in.push_back(PsxRbSyncMsg{2, epoch, 1, 0, 0, 0, 0, 0});
        const std::string err = capture_stderr([] { psx_netplay_rb_pump(); });
        EXPECT_NE(err.find("rewind cooldown until sim=74"), std::string::npos) << err;
        EXPECT_EQ(psx_netplay_rb_active(), 0) << err;
        return err;
    }
};

// Around a hub a guess past the aborted episode's target opens its correction during the
// cooldown; one inside it still waits, and between two seats every one waits as before.
TEST_F(RbStorm, ACooldownHoldsBackOnlyTheMismatchesTheEndedEpisodeTookUp) {
    struct Case { int32_t seats; uint32_t mismatch; bool opens; } cases[] = {
        {3, 44, true},
        {3, 30, false},
        {2, 44, false},
    };
    for (const Case& c : cases) {
        const std::string aborted = follow_then_leader_aborts(c.seats);
        int opened = 0;
        const std::string err = capture_stderr([&] { opened = psx_netplay_rb_begin_rewind(c.mismatch, 0); });
        const bool waited = err.find("rb begin COOLDOWN mismatch=" + std::to_string(c.mismatch)) != std::string::npos;
        EXPECT_EQ(opened == 1, c.opens) << c.seats << " seats, mismatch " << c.mismatch << "\n" << aborted << err;
        EXPECT_EQ(waited, !c.opens) << c.seats << " seats, mismatch " << c.mismatch << "\n" << err;
        EXPECT_EQ(err.find("rb begin past COOLDOWN mismatch=" + std::to_string(c.mismatch)) != std::string::npos, c.opens)
            << "the line says why it did not wait\n" << err;
        psx_netplay_rb_shutdown();
        session.syncs.clear();
        session.sync_in.clear();
    }
}

}  // namespace
