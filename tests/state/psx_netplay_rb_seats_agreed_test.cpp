// Around a hub each seat's agreed tick follows its own digest confirmation, so the seats' agreed
// ticks stand apart. A seat that played a guess asks for an episode from below the agreed tick of
// a seat whose confirmation ran ahead: that seat follows it from its own snapshot when another seat
// has not agreed past the load and every seat's digest of the load equals its own. Refused, the
// correction would be reopened from the refusing seat's agreed tick, above the guess, and the guess
// never replayed. A correction above the agreed tick is refused as before: the reopen replays it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "audio_input/sio.h"
#include "state/netplay_snap_ring.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_hash_confirm.h"
#include "state/rbe_snap_ring.h"
#include "tests/state/rb_layer_fixture.h"
#include "tests/support/scripted_rb_session.h"
#include "tests/support/scripted_sched_host.h"  // capture_stderr

namespace {

void apply_frame(int32_t slot, uint32_t, uint16_t buttons, int8_t, int8_t, uint8_t) {
    sio_set_pad_state_slot(slot, buttons);
}

constexpr uint32_t kLoad = 24, kAgreed = 32, kMismatch = 30, kTarget = 40, kDigest = 0x5EA75u;
constexpr int32_t kLocal = 1;

class RbSeatsAgreed : public RbLayerFixture {
protected:
    void TearDown() override {
        RbLayerFixture::TearDown();
        s_players = 2;
        s_local = 0;
    }
    // Seat 1 of three, idle, agreed on tick 32 and holding snapshots of 16, 24 and 32; its pad is
    // sampled through tick 40.
    void start_follower() {
        s_players = 3;
        s_local = kLocal;
        rbe_ih_reset(&s_hist, 3);
        RbLayerFixture::start(apply_frame);
        rbe_hc_set_peers(&s_hc, 2);
        rbe_hc_prime_after(&s_hc, 16);
        for (uint32_t tick : {16u, kLoad, kAgreed}) {
            GuestCpuContext copy = s_ctx;
            ASSERT_EQ(netplay_snap_ring_save(psx_netplay_rb_ring(), tick, &copy, s_bios, s_entry), 1);
        }
        ASSERT_EQ(rb_set_agreed(kAgreed, kAgreed), 1);
        for (uint32_t t = 17; t <= kTarget; ++t) {
            const RbeInputFrame f{t, 0xFFFF, 0, 0, 0, 1, 0};
            rbe_ih_put(&s_hist, kLocal, &f);
        }
        session.sim = kTarget + 2;
    }
    // The digests of the load noted here: this seat's and each other seat's (seat 0, seat 2).
    static void note_load_digests(uint32_t seat0, uint32_t seat2) {
        rbe_hc_note_local(&s_hc, kLoad, kDigest);
        rbe_hc_note_peer_of(&s_hc, rbe_hc_peer_index(kLocal, 0), kLoad, seat0);
        rbe_hc_note_peer_of(&s_hc, rbe_hc_peer_index(kLocal, 2), kLoad, seat2);
    }
    std::string take_begin_from_seat0(uint32_t epoch, uint32_t mismatch) {
        session.sync_in.push_back(PsxRbSyncMsg{1, epoch, mismatch, kLoad, kTarget, 0, 0, 0});
        return capture_stderr([] { psx_netplay_rb_pump(); });
    }
    bool nacked(uint32_t epoch) const {
        for (const auto& m : session.syncs)
            if (m.op == 0 && m.epoch == epoch) return true;
        return false;
    }
};

// Seat 0 (agreed on 16) corrects tick 30 from its snapshot of 24, below seat 1's agreed 32: seat 1
// follows it from its own snapshot of 24 when every seat's digest of 24 equals its own and some
// seat has not agreed past 24; else it refuses, as it does a correction past its agreed tick.
TEST_F(RbSeatsAgreed, ACorrectionBelowThisSeatsAgreedTickIsFollowedWhereEverySeatMatchedItsLoad) {
    struct Case {
        const char* what;
        uint32_t mismatch, seat0_agreed, seat2_agreed;  // 0: never reported
        bool digests, seat2_differs, follows;
    } cases[] = {
        {"the leader has not agreed past the load, every digest of it matches", kMismatch, 16, kAgreed, true, false, true},
        {"the correction lies on the agreed tick", kAgreed, 16, kAgreed, true, false, true},
        {"the other guest has not agreed past the load", kMismatch, kAgreed, 16, true, false, true},
        {"the correction lies past the agreed tick: the reopen replays it", kAgreed + 1, 16, kAgreed, true, false, false},
        {"every seat has agreed past the load", kMismatch, kAgreed, kAgreed, true, false, false},
        {"no seat has said how far it agreed", kMismatch, 0, 0, true, false, false},
        {"seat 2's digest of the load differs", kMismatch, 16, kAgreed, true, true, false},
        {"the load's digests are only primed as confirmed", kMismatch, 16, kAgreed, false, false, false},
    };
    uint32_t round = 5;
    for (const Case& c : cases) {
        start_follower();
        if (c.digests) note_load_digests(kDigest, c.seat2_differs ? kDigest ^ 1u : kDigest);
        if (c.seat0_agreed) session.resolved_in.push_back({c.seat0_agreed, 0});
        if (c.seat2_agreed) session.resolved_in.push_back({c.seat2_agreed, 2});
        const uint32_t epoch = (++round << 3) | 0u;
        const std::string err = take_begin_from_seat0(epoch, c.mismatch);
        const bool zombie = err.find("behind agreed tip=32 (zombie load)") != std::string::npos;
        if (c.follows) {
            EXPECT_FALSE(zombie) << c.what << "\n" << err;
            EXPECT_FALSE(nacked(epoch)) << c.what << "\n" << err;
            EXPECT_EQ(psx_netplay_rb_active(), 1) << c.what << "\n" << err;
            EXPECT_EQ(qnet_rb_get_epoch_id(psx_netplay_rb_machine()), epoch) << c.what << "\n" << err;
            EXPECT_EQ(qnet_rb_get_load_tick(psx_netplay_rb_machine()), kLoad) << c.what << "\n" << err;
        } else {
            EXPECT_TRUE(zombie) << c.what << "\n" << err;
            EXPECT_TRUE(nacked(epoch)) << c.what << "\n" << err;
            EXPECT_EQ(psx_netplay_rb_active(), 0) << c.what << "\n" << err;
        }
        psx_netplay_rb_shutdown();
        session.syncs.clear();
        session.sync_in.clear();
        session.resolved_in.clear();
        rbe_hc_reset(&s_hc);
    }
}

}  // namespace

