// A NACK's floor (the refused load) and the loads a correction may take after it. Around a hub a
// NACK carries one seat's frontier: the seat that takes it raises its agreed tick only as far as
// every other seat has said it resolved (a seat that never got there holds no snapshot of the
// frontier and refuses every load of it, and the seats whose agreed tick stood on it refused every
// load below it, so a correction no seat could take was left for the fork watch). A fork cap the
// agreed tick's move clears no longer bounds the next load to below the floor. A NACK from a
// follower that committed the episode on the leader's POST does not end it.
#include <gtest/gtest.h>

#include <string>

#include "audio_input/sio.h"
#include "state/netplay_snap_ring.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_hash_confirm.h"
#include "tests/state/rb_layer_fixture.h"
#include "tests/support/scripted_rb_session.h"
#include "tests/support/scripted_sched_host.h"  // capture_stderr

namespace {

void apply_frame(int32_t slot, uint32_t, uint16_t buttons, int8_t, int8_t, uint8_t) {
    sio_set_pad_state_slot(slot, buttons);
}

constexpr int32_t kLocal = 1;
constexpr uint32_t kMismatch = 30, kLoad = 16, kFrontier = 48;

class RbSeatsNack : public RbLayerFixture {
protected:
    void TearDown() override {
        RbLayerFixture::TearDown();
        s_players = 2;
        s_local = 0;
    }
    // Seat 1 of three, agreed on 16, holding snapshots of 16, 32 and 48, its pad sampled through 60.
    void start_seat() {
        s_players = 3;
        s_local = kLocal;
        rbe_ih_reset(&s_hist, 3);
        RbLayerFixture::start(apply_frame);
        rbe_hc_set_peers(&s_hc, 2);
        rbe_hc_prime_after(&s_hc, kLoad);
        ASSERT_NO_FATAL_FAILURE(hold_snaps_agreed_and_pads(kLocal));
    }
    // Snapshots of 16, 32 and 48, agreed on 16, the slot's pad sampled through 60.
    void hold_snaps_agreed_and_pads(int32_t slot) {
        for (uint32_t tick : {kLoad, 32u, kFrontier}) {
            GuestCpuContext copy = s_ctx;
            ASSERT_EQ(netplay_snap_ring_save(psx_netplay_rb_ring(), tick, &copy, s_bios, s_entry), 1);
        }
        ASSERT_EQ(rb_set_agreed(kLoad, kLoad), 1);
        for (uint32_t t = 17; t <= 60; ++t) {
            const RbeInputFrame f{t, 0xFFFF, 0, 0, 0, 1, 0};
            rbe_ih_put(&s_hist, slot, &f);
        }
        session.sim = 60;
    }
};

// Seat 1 leads a correction from 16; seat 2, which holds only 48, NACKs it with its frontier 48.
// Seat 1's agreed tick rises onto 48 only when seat 0 too has said it resolved 48.
TEST_F(RbSeatsNack, APeersFrontierBecomesTheAgreedTickOnlyWhereEverySeatResolvedIt) {
    struct Case {
        const char* what;
        uint32_t seat0_resolved, agreed_after;
    } cases[] = {
        {"seat 0 resolved only 32", 32, 32},
        {"seat 0 resolved the frontier too", kFrontier, kFrontier},
    };
    for (const Case& c : cases) {
        start_seat();
        session.resolved_in.push_back({c.seat0_resolved, 0});
        std::string err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(kMismatch, 0), 1); });
        ASSERT_EQ(qnet_rb_get_load_tick(psx_netplay_rb_machine()), kLoad) << c.what << "\n" << err;
        const uint32_t epoch = qnet_rb_get_epoch_id(psx_netplay_rb_machine());
        session.sync_in.push_back(PsxRbSyncMsg{0, epoch, kMismatch, kLoad, kFrontier, 2, 0, 2});
        err += capture_stderr([] { psx_netplay_rb_pump(); });
        ASSERT_NE(err.find("rb peer NACK floor=16 (peer frontier=48 ahead"), std::string::npos) << c.what << "\n" << err;
        EXPECT_TRUE(g_agreed_valid) << c.what;
        EXPECT_EQ(g_agreed_through, c.agreed_after) << c.what << "\n" << err;
        psx_netplay_rb_shutdown();
        session.syncs.clear();
        session.sync_in.clear();
        session.resolved_in.clear();
        rbe_hc_reset(&s_hc);
    }
}

// Seat 1 leads a correction from 16 and has sent its POST of the tip; a follower whose POST matched
// it committed the episode on it, and its NACK of a later copy of the BEGIN (its frontier the
// tip) leaves the episode to the follower still finishing it. Aborted on that NACK, the leader
// realigned below the tip the others committed and the seats played apart. A NACK from a seat
// whose POST is not in, or differs, aborts as before.
TEST_F(RbSeatsNack, ANackFromAFollowerThatCommittedOnOurPostLeavesTheEpisodeRunning) {
    struct Case {
        const char* what;
        int32_t nack_from;
        bool seat2_post_matches;
        bool aborted;
    } cases[] = {
        {"seat 2 committed on our POST", 2, true, false},
        {"seat 2's POST differs", 2, false, true},
        {"seat 0, whose POST is not in", 0, true, true},
    };
    for (const Case& c : cases) {
        start_seat();
        std::string err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(kMismatch, 0), 1); });
        QNetRb* rb = psx_netplay_rb_machine();
        ASSERT_TRUE(qnet_rb_is_active(rb)) << c.what << "\n" << err;
        const uint32_t epoch = qnet_rb_get_epoch_id(rb), tip = qnet_rb_get_target_tick(rb);
        err += capture_stderr([&] { rb_enter_verify_at_tip(tip); });
        ASSERT_EQ(g_local_post_sent, 1u) << c.what << "\n" << err;
        session.posts_in.push_back(
            PsxRbPostMsg{epoch, tip, c.seat2_post_matches ? g_post_digest : g_post_digest ^ 1u, g_post_av, 2});
        err += capture_stderr([] { psx_netplay_rb_pump(); });
        session.sync_in.push_back(PsxRbSyncMsg{0, epoch, kMismatch, kLoad, tip, 2, 0, c.nack_from});
        err += capture_stderr([] { psx_netplay_rb_pump(); });
        EXPECT_EQ(!qnet_rb_is_active(rb) || qnet_rb_get_epoch_id(rb) != epoch, c.aborted) << c.what << "\n" << err;
        EXPECT_EQ(err.find("episode ABORT") != std::string::npos, c.aborted) << c.what << "\n" << err;
        psx_netplay_rb_shutdown();
        session.syncs.clear();
        session.sync_in.clear();
        session.posts_in.clear();
        rbe_hc_reset(&s_hc);
    }
}

// The host of two seats, agreed on 16 with its digests confirmed through 48, a fork cap at 32 and a
// NACK floor at 16: the agreed tick moves onto 48 as the load is chosen, which clears the cap, and
// the correction of 50 loads 48 in a plain episode; bounded by the stale cap it was refused below
// the floor and the host repaired a fork that was not there.
TEST_F(RbSeatsNack, AForkCapTheAgreedTicksMoveClearsDoesNotHoldTheLoadBelowTheFloor) {
    RbLayerFixture::start(apply_frame);
    rbe_hc_prime_after(&s_hc, kFrontier);
    ASSERT_NO_FATAL_FAILURE(hold_snaps_agreed_and_pads(0));
    g_bl_fork_cap = 32;
    g_peer_nack_floor = kLoad;
    const std::string err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(50, 1), 1); });
    EXPECT_EQ(err.find("refuse"), std::string::npos) << err;
    EXPECT_EQ(err.find("fork heal"), std::string::npos) << err;
    EXPECT_EQ(g_bl_fork_cap, 0u) << err;
    EXPECT_EQ(qnet_rb_get_load_tick(psx_netplay_rb_machine()), kFrontier) << err;
}

}  // namespace
