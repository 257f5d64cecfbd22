// Around a hub the host's fork watch follows a disagreement above a digest that never came: the
// watermark waits on the missing digest and will not heal past the split, so the peek alone would
// never report the fork, and the seats would play on forked to the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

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

// How long a mismatch stands before the host repairs it, per path: two round trips and a replay,
// the round trip the longer of the layer's estimate and twice the digests' lag. Behind a slow
// link's queue the digests come later than the episodes' answers told, and the lag rules; a fault
// is still repaired well within 2 s on every path but a lag past a second, where 4 s is the bound.
// A split seen only above a missing digest waits the longest persistence (a guest's refused
// correction may still come).
TEST(RbSeatsForkWatch, APersistenceCoversTwoRoundTripsOfTheSlowerOfTheEstimateAndTheDigestLag) {
    struct Case {
        const char* path;
        uint32_t rtt_ms, digest_lag_ms;
        int past_gap;
        uint32_t ticks;
    };
    const Case cases[] = {
        {"nothing known yet", 0, 0, 0, 15},
        {"LAN", 1, 1, 0, 16},
        {"30 ms each way", 62, 33, 0, 23},
        {"30 ms each way, 10 % loss (digests resent late)", 62, 48, 0, 27},
        {"200 ms each way", 405, 205, 0, 65},
        {"behind 1 Mbit/s: the estimate from an empty queue, the digests behind a full one", 70, 160, 0, 54},
        {"the lag alone, behind a queue", 0, 160, 0, 54},
        {"a lag past any path's", 0, NP_DIGEST_LAG_MAX_MS, 0, NP_FORK_PERSIST_MAX_TICKS},
        {"split above a missing digest", 62, 33, 1, NP_FORK_WATCH_PAST_GAP_TICKS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        NpForkWatch w{11, 11, 1, 2, c.past_gap};
        EXPECT_EQ(np_fork_watch_persist(&w, c.rtt_ms, c.digest_lag_ms), c.ticks);
    }
}

// A mismatch counts as a fork only once it stood longer than its persistence in ticks and on the
// clock alike: a seat catching up after a load runs several ticks a frame, while the peer's
// correction comes on the clock.
TEST(RbSeatsForkWatch, AMismatchStandsInTicksAndOnTheClock) {
    struct Case {
        const char* what;
        uint32_t stood_ticks;
        uint64_t stood_ms;
        int stood;
    };
    const Case cases[] = {
        {"live: 31 ticks in 517 ms", 31, 517, 1},
        {"just the persistence", 30, 517, 0},
        {"catching up after a load: 31 ticks in 130 ms", 31, 130, 0},
        {"a stalled seat: 2 s and 3 ticks", 3, 2000, 0},
        {"catching up at four ticks a frame: 120 ticks in 490 ms", 120, 490, 0},
        {"running unpaced: 121 ticks in 330 ms (the fork's inputs still kept)", 121, 330, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(np_fork_watch_stood(30, c.stood_ticks, c.stood_ms), c.stood) << c.what;
}

// The host's watch follows a disagreement frame by frame (16 ms, a tick each) with a persistence
// of 30 ticks. It repairs once the disagreement stood that long unheeded; an episode that may
// correct it, or an outage of the other seat (its correction may be in the silence: none of its
// copies came), makes the persistence count afresh from its end, however long it lasted. A new
// key starts afresh, and where the host may not repair nothing is followed.
TEST(RbSeatsForkWatch, ThePersistenceCountsOnlyWhileNothingMayStillCorrectIt) {
    struct Frame {
        uint32_t key = 767;
        int correcting = 0;
        uint64_t silence_ms = 16;
        int may_repair = 1;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<int, Frame>> runs;  // frames in a row and what each looks at
        int repair_frame;  // the first frame the watch repairs at (-1: none): 32 after it last counted afresh
    };
    const Frame plain{}, quiet{767, 0, 300}, correcting{767, 1}, other_key{768}, barred{767, 0, 16, 0};
    const Case cases[] = {
        {"unheeded: 32 frames after it was first seen", {{40, plain}}, 32},
        {"the other seat heard again after an outage of 24 frames", {{10, plain}, {24, quiet}, {40, plain}}, 33 + 32},
        {"a silence within the quiet time counts", {{10, plain}, {5, Frame{767, 0, 100}}, {40, plain}}, 32},
        {"an episode of 10 frames", {{10, plain}, {10, correcting}, {40, plain}}, 19 + 32},
        {"a new key", {{10, plain}, {40, other_key}}, 10 + 32},
        {"the host may not repair", {{40, barred}}, -1},
        {"an outage to the end", {{10, plain}, {60, quiet}}, -1},
    };
    for (const Case& c : cases) {
        NpForkFollow f{};
        np_fork_follow_reset(&f);
        int frame = 0, repaired = -1;
        for (const auto& [n, look] : c.runs)
            for (int k = 0; k < n; ++k, ++frame)
                if (repaired < 0 && np_fork_follow_look(&f, look.key, look.correcting, look.silence_ms,
                                                        look.may_repair, uint32_t(1000 + frame),
                                                        uint64_t(16000 + 16 * frame), 30))
                    repaired = frame;
        EXPECT_EQ(repaired, c.repair_frame) << c.what;
    }
}

// The digests' lag: how long after this seat's commit of a tick the first other seat's came,
// smoothed by eighths. A commit of a tick this seat has not committed (or whose slot a later tick
// took), a second seat's of a timed tick, and one that came before this seat's own are no samples
// or none of a delay; one held past 2 s counts as 2 s.
TEST(RbSeatsForkWatch, TheDigestLagTimesThePeersFirstCommitOfEachTick) {
    NpDigestLag lag{};
    np_digest_lag_reset(&lag);
    np_digest_lag_note_peer(&lag, 5, 1000);
    EXPECT_EQ(lag.smoothed_ms, 0u) << "never committed here";
    np_digest_lag_note_local(&lag, 5, 1001);  // odd: a time of 0 would read as none
    np_digest_lag_note_peer(&lag, 5, 1081);
    EXPECT_EQ(lag.smoothed_ms, 80u) << "the first sample as it is";
    np_digest_lag_note_peer(&lag, 5, 1500);
    EXPECT_EQ(lag.smoothed_ms, 80u) << "a second seat's commit of a timed tick";
    np_digest_lag_note_local(&lag, 6, 1017);
    np_digest_lag_note_peer(&lag, 6, 1177);
    EXPECT_EQ(lag.smoothed_ms, 90u) << "(7 * 80 + 160) / 8";
    np_digest_lag_note_local(&lag, 7, 1033);
    np_digest_lag_note_local(&lag, 7 + RBE_HC_TICKS, 3081);
    np_digest_lag_note_peer(&lag, 7, 3100);
    EXPECT_EQ(lag.smoothed_ms, 90u) << "the slot went to a later tick";
    np_digest_lag_note_peer(&lag, 7 + RBE_HC_TICKS, 3000);
    EXPECT_EQ(lag.smoothed_ms, 78u) << "a commit before this seat's own is no delay: (7 * 90 + 0) / 8";
    np_digest_lag_note_local(&lag, 8, 4001);
    np_digest_lag_note_peer(&lag, 8, 9000);
    EXPECT_EQ(lag.smoothed_ms, (7 * 78 + NP_DIGEST_LAG_MAX_MS) / 8);
}

}  // namespace
