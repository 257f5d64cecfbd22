// The frontier a refusing seat's NACK reports, and where its leader goes back to. A follower
// refuses a load past the newest tick it resolved (its agreed tick, raised to what its episodes and
// the other seats resolved through); its NACK names that same frontier, lowered to a snapshot it
// keeps, so that the leader reopens or realigns where this seat follows. Named from the agreed tick
// alone, a guest that had resolved far past it sent its hub back there, with every seat the hub
// realigned along: past the inputs another seat still kept, and every correction after it was
// refused until the fork watch repaired the seats. The leader goes back to a snapshot at or below
// that frontier whose state the seats share (their digests matched it, or they agreed on it),
// never to one that may hold a guess.
#include <gtest/gtest.h>

#include <string>

#include "state/netplay_snap_ring.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_hash_confirm.h"
#include "tests/state/rb_layer_fixture.h"
#include "tests/support/scripted_rb_session.h"
#include "tests/support/scripted_sched_host.h"  // capture_stderr

namespace {

constexpr int32_t kHub = 0, kGuest = 1;
constexpr uint32_t kAgreed = 16, kRefusedLoad = 64, kLive = 80;

uint32_t hub_epoch(uint32_t n) { return (n << 3) | uint32_t(kHub); }

class RbNackFrontier : public RbLayerFixture {
protected:
    void TearDown() override {
        RbLayerFixture::TearDown();
        s_players = 2;
        s_local = 0;
    }
    // Seat local of three: snapshots of 16, 32, 48 and 64, agreed on 16, its digests confirmed
    // through confirmed, its pad sampled through the live tick 80.
    void start_seat(int32_t local, uint32_t confirmed) {
        s_players = 3;
        s_local = local;
        rbe_ih_reset(&s_hist, 3);
        RbLayerFixture::start();
        rbe_hc_set_peers(&s_hc, 2);
        rbe_hc_prime_after(&s_hc, confirmed);
        for (uint32_t tick : {kAgreed, 32u, 48u, kRefusedLoad}) {
            GuestCpuContext copy = s_ctx;
            ASSERT_EQ(netplay_snap_ring_save(psx_netplay_rb_ring(), tick, &copy, s_bios, s_entry), 1);
        }
        ASSERT_EQ(rb_set_agreed(kAgreed, kAgreed), 1);
        for (uint32_t t = kAgreed + 1; t <= kLive; ++t) {
            const RbeInputFrame f{t, 0xFFFF, 0, 0, 0, 1, 0};
            rbe_ih_put(&s_hist, local, &f);
        }
        session.sim = kLive;
    }
    void stop_seat() {
        psx_netplay_rb_shutdown();
        session.syncs.clear();
        session.sync_in.clear();
        session.resolved_in.clear();
        rbe_hc_reset(&s_hc);
    }
    // The hub's BEGIN of episode n from load to load + 8; the guest's layer takes it in one pump.
    std::string hub_begins(uint32_t n, uint32_t load) {
        session.sync_in.push_back(PsxRbSyncMsg{1, hub_epoch(n), load + 2, load, load + 8, kGuest, 0, kHub});
        return capture_stderr([] { psx_netplay_rb_pump(); });
    }
    // The frontier of the last NACK this seat sent for episode n (-1: none sent).
    int64_t nack_frontier(uint32_t n) const {
        int64_t frontier = -1;
        for (const auto& s : session.syncs)
            if (s.op == 0 && s.epoch == hub_epoch(n)) frontier = s.c;
        return frontier;
    }
};

// The other seats said they resolved through a tick; the hub's load of 64 lies past it and the
// guest refuses it. Its NACK names the snapshot it keeps at or below the frontier the refusal
// names (not its agreed tick), and the hub's reopen from there is followed.
TEST_F(RbNackFrontier, ARefusedLoadsNackNamesTheFrontierTheFollowWentBy) {
    struct Case {
        const char* what;
        uint32_t resolved, refused_past, reported;
    } cases[] = {
        {"resolved onto a snapshot", 48, 48, 48},
        {"resolved between two snapshots", 56, 56, 48},
        {"resolved no further than agreed", kAgreed, kAgreed, kAgreed},
    };
    for (const Case& c : cases) {
        start_seat(kGuest, kAgreed);
        session.resolved_in.push_back({c.resolved, kHub});
        session.resolved_in.push_back({c.resolved, 2});
        std::string err = hub_begins(5, kRefusedLoad);
        const std::string refused = "rb follow REFUSED epoch=" + std::to_string(hub_epoch(5)) +
                                    " load=64 \xE2\x80\x94 past frontier=" + std::to_string(c.refused_past);
        EXPECT_NE(err.find(refused), std::string::npos) << c.what << "\n" << err;
        EXPECT_EQ(nack_frontier(5), int64_t(c.reported)) << c.what << "\n" << err;
        EXPECT_FALSE(qnet_rb_is_active(psx_netplay_rb_machine())) << c.what;

        err = hub_begins(6, uint32_t(nack_frontier(5)));
        EXPECT_EQ(nack_frontier(6), -1) << c.what << "\n" << err;
        EXPECT_TRUE(qnet_rb_is_active(psx_netplay_rb_machine())) << c.what << "\n" << err;
        EXPECT_EQ(qnet_rb_get_load_tick(psx_netplay_rb_machine()), c.reported) << c.what;
        stop_seat();
    }
}

// The hub's episode loaded 64; the guest refuses it with its frontier 48. Where the hub's digests
// confirm no further than 32, its snapshot of 48 may hold a guess of another seat's input that no
// replay corrected, and a realign onto it would carry the guess on: the hub goes back to the
// newest snapshot the seats share at or below the frontier.
TEST_F(RbNackFrontier, ALeaderGoesBackToASnapshotTheSeatsShareAtOrBelowARefusingSeatsFrontier) {
    struct Case {
        const char* what;
        uint32_t confirmed, realign;
    } cases[] = {
        {"the hub's digests confirm past the frontier", kRefusedLoad, 48},
        {"the hub's digests confirm below the frontier", 32, 32},
        {"the hub's digests confirm no further than its agreed tick", kAgreed, kAgreed},
    };
    for (const Case& c : cases) {
        start_seat(kHub, c.confirmed);
        replay_episode(QNetRbEpisode{hub_epoch(5), kRefusedLoad + 2, kRefusedLoad, kRefusedLoad + 8, kGuest, 1, 0, 0});
        g_episode_snap_applied = 1;
        session.sync_in.push_back(PsxRbSyncMsg{0, hub_epoch(5), kRefusedLoad + 2, kRefusedLoad, 48, kGuest, 0, kGuest});
        const std::string err = capture_stderr([] { psx_netplay_rb_pump(); });
        const std::string queued = "rb realign queued tick=" + std::to_string(c.realign) + " ";
        EXPECT_NE(err.find(queued), std::string::npos) << c.what << "\n" << err;
        EXPECT_FALSE(qnet_rb_is_active(psx_netplay_rb_machine())) << c.what;
        stop_seat();
    }
}

// The hub agreed on 64 and opened an episode there that has not loaded yet; the guest refuses it
// with its frontier 32. The hub plays on live and moves its agreed tick below the refused load, onto
// the newest snapshot there the seats share: where its digests confirm only 32, not onto 48.
TEST_F(RbNackFrontier, ALeaderThatPlaysOnAgreesBelowARefusedLoadOnlyOnASharedSnapshot) {
    struct Case {
        const char* what;
        uint32_t confirmed, agreed;
    } cases[] = {
        {"the hub's digests confirm 48", 48, 48},
        {"the hub's digests confirm 32", 32, 32},
    };
    for (const Case& c : cases) {
        start_seat(kHub, c.confirmed);
        ASSERT_EQ(rb_set_agreed(kRefusedLoad, kRefusedLoad), 1);
        replay_episode(QNetRbEpisode{hub_epoch(5), kRefusedLoad + 2, kRefusedLoad, kRefusedLoad + 8, kGuest, 1, 0, 0});
        session.sync_in.push_back(PsxRbSyncMsg{0, hub_epoch(5), kRefusedLoad + 2, kRefusedLoad, 32, kGuest, 0, kGuest});
        const std::string err = capture_stderr([] { psx_netplay_rb_pump(); });
        EXPECT_NE(err.find("rb NACK keep-live deep frontier=32 soft_agreed=" + std::to_string(c.agreed)),
                  std::string::npos)
            << c.what << "\n" << err;
        EXPECT_EQ(g_agreed_through, c.agreed) << c.what << "\n" << err;
        stop_seat();
    }
}

}  // namespace
