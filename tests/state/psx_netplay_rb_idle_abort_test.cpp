// Around a hub a follower's ABORT of an episode its leader already committed can reach the leader
// after the leader has loaded a later episode's snapshot and replayed it to the tip. Honoring the
// old episode's realignment then would load an older state under the running episode (and drop its
// tip's pin): the running episode's commit takes what the machine holds as its tip, and every
// later load of that tip plays on from a state no seat's inputs explain. The running episode
// keeps the machine; its baseline and POST check the state it loaded.
#include <gtest/gtest.h>

#include <string>

#include "state/netplay_snap_ring.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"
#include "tests/state/rb_layer_fixture.h"

namespace {

constexpr uint32_t kLoad = 32, kTip = 40;
constexpr uint32_t kTipState = 0xBEEF;  // what the replay left in the machine at the tip

class RbIdleAbort : public RbLayerFixture {
protected:
    void SetUp() override {
        RbLayerFixture::SetUp();
        s_players = 3;
        s_local = 0;
        rbe_ih_reset(&s_hist, 3);
    }
    // A fresh layer holding snapshots 16 and 32 (each state its own), the digest exchange
    // confirmed through 16, live past the tip.
    void start_seat() {
        psx_netplay_rb_shutdown();
        session.syncs.clear();
        session.posts_sent.clear();
        start();
        rbe_hc_prime_after(&s_hc, 16);
        for (uint32_t t : {16u, kLoad}) {
            s_ctx.gpr[16] = t;
            GuestCpuContext copy = s_ctx;
            ASSERT_EQ(netplay_snap_ring_save(psx_netplay_rb_ring(), t, &copy, s_bios, s_entry), 1);
        }
        session.sim = kTip + 1;
    }
    void TearDown() override {
        RbLayerFixture::TearDown();
        s_players = 2;
        s_local = 0;
    }
    // Seat 1's episode, followed here from its load to the tip: the replay's state is in the
    // machine and this seat's POST is out.
    void follow_to_verify() {
        replay_episode(QNetRbEpisode{(3u << 3) | 1u, kLoad + 1, kLoad, kTip, 0, 0, 1, 0});
        g_episode_snap_applied = 1;
        g_episode_load_tick = kLoad;
        s_ctx.gpr[16] = kTipState;
        capture_stderr([] { rb_enter_verify_at_tip(kTip); });
        ASSERT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_VERIFY);
        ASSERT_FALSE(session.posts_sent.empty());
    }
    std::string pump() {
        return capture_stderr([] {
            psx_netplay_rb_pump();
            psx_netplay_rb_poll(&s_ctx, kRomPc);
        });
    }
};

TEST_F(RbIdleAbort, AnOlderEpisodesAbortLeavesTheRunningEpisodesMachineAndTip) {
    struct Case {
        const char* name;
        bool agreed;  // this seat's agreed tick stands above the abort's realignment
    } cases[] = {{"the live tick ahead of the realignment", false}, {"the agreed tick above it", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_seat();
        if (c.agreed) {
            ASSERT_EQ(rb_set_agreed(kLoad, kLoad), 1);
        }
        follow_to_verify();
        // Seat 2's ABORT of an episode this seat led, realigning at 20.
        session.sync_in.push_back(PsxRbSyncMsg{2, (2u << 3) | 0u, 1, 20, 0, 0, 0, 2});
        std::string err = pump();
        EXPECT_EQ(s_ctx.gpr[16], kTipState) << "the machine still holds the replay's tip\n" << err;
        EXPECT_EQ(err.find("rb realign queued"), std::string::npos) << err;
        EXPECT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_VERIFY) << err;

        // The leader's POST equals ours: the commit keeps the tip's state, in the ring and the pin.
        PsxRbPostMsg p = session.posts_sent.back();
        p.from = 1;
        session.posts_in.push_back(p);
        err += pump();
        ASSERT_NE(err.find("rb post match"), std::string::npos) << err;
        GuestCpuContext held{};
        ASSERT_EQ(netplay_snap_ring_load(psx_netplay_rb_ring(), kTip, &held, s_bios, s_entry), 1) << err;
        EXPECT_EQ(held.gpr[16], kTipState) << "the committed tip's snapshot\n" << err;
        EXPECT_TRUE(g_pin_valid && g_pin_tick == kTip) << err;
    }
}

}  // namespace
