// Around a hub an episode from the tick every seat committed can part after its load with its
// baselines matched: its leader's digest of the next tick differs. The seat that aborts on it stays
// on the load, the tick the seats agreed on. Capped at the load, it realigned below it and dropped
// that snapshot; a seat the abort never reached still stood agreed there and refused every load
// below it, while this seat could load nothing at or above it, and the host repaired a fork that
// was not there. A seat replaying a competing episode sends its digests of the same ticks, from
// other inputs: a follower's replay answers to its leader's digests alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The tick the three seats committed (off the snapshot interval) and the replay that parts after it.
constexpr uint32_t kCommitted = 40, kTarget = 50, kParted = kCommitted + 1, kBelow = 32;

class RbSeatsResimCap : public RbLayerFixture {
protected:
    void TearDown() override {
        RbLayerFixture::TearDown();
        s_players = 2;
        s_local = 0;
    }
    // The hub of three, agreed on 40 and holding 16, 32 and 40, its pad sampled through 120,
    // replaying an episode from 40 whose baselines matched or not (seat 2's, unless epoch says).
    void start_hub_replaying(bool matched, uint32_t epoch = (9u << 3) | 2u) {
        s_players = 3;
        s_local = 0;
        rbe_ih_reset(&s_hist, 3);
        RbLayerFixture::start(apply_frame);
        rbe_hc_set_peers(&s_hc, 2);
        rbe_hc_prime_after(&s_hc, kCommitted);
        for (uint32_t tick : {16u, kBelow, kCommitted}) {
            GuestCpuContext copy = s_ctx;
            ASSERT_EQ(netplay_snap_ring_save(psx_netplay_rb_ring(), tick, &copy, s_bios, s_entry), 1);
        }
        ASSERT_EQ(rb_set_agreed(kCommitted, kCommitted), 1);
        for (uint32_t t = 17; t <= 120; ++t) {
            const RbeInputFrame f{t, 0xFFFF, 0, 0, 0, 1, 0};
            rbe_ih_put(&s_hist, 0, &f);
        }
        session.sim = 60;
        const uint8_t followed = (epoch & 7u) != uint32_t(s_local) ? 1 : 0;
        replay_episode({epoch, kParted, kCommitted, kTarget, 1, 0, followed, 0});
        g_episode_snap_applied = 1;
        g_episode_baseline_matched = matched ? 1 : 0;
        g_episode_load_tick = kCommitted;
    }
    uint32_t realign_tick() const { return g_pending_load_valid ? g_pending_load_tick : 0; }
    // Seat's digest of tick, as its frame commit brings it.
    static void note_digest(int32_t seat, uint32_t tick, uint32_t digest) {
        rbe_hc_note_peer_of(&s_hc, rbe_hc_peer_index(s_local, seat), tick, digest);
    }
    // The episode's leader (seat 2) parted from this replay at the tick after the load.
    static int leader_parts() {
        note_digest(2, kParted, 2);
        return psx_netplay_rb_abort_resim_core_mismatch(kParted, 1, 2);
    }
};

// Matched baselines keep the load loadable and agreed; without them the load itself is suspect.
TEST_F(RbSeatsResimCap, AReplayThatPartsAfterMatchedBaselinesStaysOnItsLoad) {
    struct Case {
        bool matched;
        uint32_t cap, realign, agreed;
        bool committed_held;
    } cases[] = {
        {true, kParted, kCommitted, kCommitted, true},
        {false, kCommitted, kBelow, kBelow, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.matched ? "baselines matched" : "baselines never matched");
        ASSERT_NO_FATAL_FAILURE(start_hub_replaying(c.matched));
        std::string err = capture_stderr([] { EXPECT_EQ(leader_parts(), 1); });
        EXPECT_EQ(psx_netplay_rb_baseline_fork_cap(), c.cap) << err;
        EXPECT_EQ(realign_tick(), c.realign) << err;
        err += capture_stderr([] { rb_try_apply_pending_load(&s_ctx); });
        EXPECT_EQ(g_agreed_through, c.agreed) << err;
        EXPECT_EQ(rbe_snap_ring_has(psx_netplay_rb_ring(), kCommitted) != 0, c.committed_held) << err;
        psx_netplay_rb_shutdown();
        session.syncs.clear();
        rbe_hc_reset(&s_hc);
    }
}

// After the abort the hub corrects a later guess. Seat 1, which the abort never reached, stands
// agreed on 40 and NACKs any load below it with 40 as its frontier: the hub's correction loads 40
// and asks no repair of the host's state.
TEST_F(RbSeatsResimCap, TheNextCorrectionLoadsTheCommittedTickASeatTheAbortMissedStandsOn) {
    ASSERT_NO_FATAL_FAILURE(start_hub_replaying(true));
    std::string err = capture_stderr([] {
        EXPECT_EQ(leader_parts(), 1);
        rb_try_apply_pending_load(&s_ctx);
    });
    session.sim = 100;  // past the abort's cool-down
    err += capture_stderr([] { psx_netplay_rb_begin_rewind(96, 1); });
    QNetRb* rb = psx_netplay_rb_machine();
    for (int round = 0; round < 3 && qnet_rb_is_active(rb) && qnet_rb_get_load_tick(rb) < kCommitted; ++round) {
        const uint32_t load = qnet_rb_get_load_tick(rb);
        session.sync_in.push_back(PsxRbSyncMsg{0, qnet_rb_get_epoch_id(rb), 96, load, kCommitted, 1, 0, 1});
        err += capture_stderr([] { psx_netplay_rb_pump(); });
    }
    EXPECT_EQ(err.find("fork heal"), std::string::npos) << err;
    EXPECT_EQ(err.find("fork repair"), std::string::npos) << err;
    ASSERT_TRUE(qnet_rb_is_active(rb)) << err;
    EXPECT_EQ(qnet_rb_get_load_tick(rb), kCommitted) << err;
}

// Only a digest computed on this replay's inputs parts it. Seat 1 replays a competing episode (its
// own, from an older load) and sends its digest of the tick after the load: no divergence of the
// hub's replay, whatever it says, while the leader's digest agrees or has not come yet; the
// leader's own, from the same inputs, that differs still aborts, and so does a follower's when
// this seat leads (every follower loaded its baseline).
TEST_F(RbSeatsResimCap, OnlyADigestFromTheReplaysInputsPartsIt) {
    constexpr uint32_t kLocal = 1, kOther = 7;
    struct Digest {
        int32_t seat;
        uint32_t digest;
    };
    struct Case {
        const char* name;
        uint32_t epoch;
        std::vector<Digest> before;  // noted before the check
        int aborts;
        std::vector<Digest> after;  // then noted, and checked again (none: not checked)
        int aborts_after;
    } cases[] = {
        {"a competing run's digest, the leader's agreeing", (9u << 3) | 2u, {{1, kOther}, {2, kLocal}}, 0, {}, 0},
        {"a competing run's digest, the leader's not in yet", (9u << 3) | 2u, {{1, kOther}}, 0, {{2, kOther}}, 1},
        {"the leader's digest from the same inputs", (9u << 3) | 2u, {{1, kLocal}, {2, kOther}}, 1, {}, 0},
        {"a follower's digest when this seat leads", (9u << 3) | 0u, {{1, kOther}, {2, kLocal}}, 1, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start_hub_replaying(true, c.epoch));
        QNetRb* rb = psx_netplay_rb_machine();
        for (const Digest& d : c.before) note_digest(d.seat, kParted, d.digest);
        std::string err;
        err += capture_stderr([&] { EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(kParted, kLocal, kOther), c.aborts); });
        EXPECT_EQ(qnet_rb_is_active(rb) != 0, c.aborts == 0) << err;
        EXPECT_EQ(err.find("resim core diverge") != std::string::npos, c.aborts != 0) << err;
        if (!c.after.empty()) {
            for (const Digest& d : c.after) note_digest(d.seat, kParted, d.digest);
            err += capture_stderr(
                [&] { EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(kParted, kLocal, kOther), c.aborts_after); });
            EXPECT_EQ(qnet_rb_is_active(rb) != 0, c.aborts_after == 0) << err;
        }
        psx_netplay_rb_shutdown();
        session.syncs.clear();
        rbe_hc_reset(&s_hc);
    }
}

}  // namespace
