// Around a hub the host's fork watch follows a disagreement above a digest that never came: the
// watermark waits on the missing digest and will not heal past the split, so the peek alone would
// never report the fork, and the seats would play on forked to the end.
#include <gtest/gtest.h>

#include <cstdint>

#include "net/psx_netplay_fork_watch.h"
#include "state/rbe_hash_confirm.h"

namespace {

// A three-seat hash confirmation primed after tick 10; the local seat and the two others note the
// ticks given, the second other seat's digests from `differs_at` on differing (0: none) and the
// first other seat's digest of `missing` never coming (0: none); then the gap heals if it may.
struct Rings {
    RbeHashConfirm hc{};
    Rings(uint32_t from, uint32_t to, uint32_t missing, uint32_t differs_at) {
        rbe_hc_set_peers(&hc, 2);
        rbe_hc_prime_after(&hc, 10);
        for (uint32_t t = from; t <= to; ++t) {
            const uint32_t d = 0x1000 + t;
            rbe_hc_note_local(&hc, t, d);
            if (t != missing) rbe_hc_note_peer_of(&hc, 0, t, d);
            rbe_hc_note_peer_of(&hc, 1, t, differs_at && t >= differs_at ? d ^ 0xFF : d);
        }
        rbe_hc_heal_stale_gap(&hc);
    }
};

TEST(RbSeatsForkWatch, FollowsASplitAboveADigestThatNeverCame) {
    struct Case {
        const char* what;
        uint32_t from, to, missing, differs_at;
        int players;
        int picked;
        uint32_t key, tick;
        int past_gap;
    };
    const Case cases[] = {
        {"split just past the watermark", 11, 20, 0, 11, 3, 1, 11, 11, 0},
        {"the same between two seats", 11, 20, 0, 11, 2, 1, 11, 11, 0},
        {"split above a missing digest", 11, 20, 11, 15, 3, 1, 11, 15, 1},
        {"two seats keep the peek's rule", 11, 20, 11, 15, 2, 0, 0, 0, 0},
        {"the fork tick left the rings", 11, 400, 11, 15, 3, 1, 11, 273, 1},
        {"a missing digest with no split heals", 11, 20, 11, 0, 3, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rings r(c.from, c.to, c.missing, c.differs_at);
        NpForkWatch w{};
        ASSERT_EQ(np_fork_watch_pick(&r.hc, c.players, &w), c.picked);
        if (!c.picked) continue;
        EXPECT_EQ(w.key, c.key);
        EXPECT_EQ(w.tick, c.tick);
        EXPECT_EQ(w.past_gap, c.past_gap);
        EXPECT_NE(w.local, w.peer);
    }
}

// A split seen only above a missing digest waits the longest persistence (a guest's refused
// correction may still come); one just past the watermark keeps the persistence it was given.
TEST(RbSeatsForkWatch, ASplitPastAGapWaitsTheLongestPersistence) {
    NpForkWatch next{11, 11, 1, 2, 0}, past{11, 15, 1, 2, 1};
    EXPECT_EQ(np_fork_watch_persist(&next, 20), 20u);
    EXPECT_EQ(np_fork_watch_persist(&past, 20), uint32_t(NP_FORK_WATCH_PAST_GAP_TICKS));
    EXPECT_EQ(np_fork_watch_persist(&past, 300), 300u);
}

}  // namespace
