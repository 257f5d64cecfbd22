// How a match of three or more seats judges its end: each peer seat's own frame commits against
// this seat's digests, so one seat that forked is not hidden behind another that committed the
// same ticks and agrees.
#include <gtest/gtest.h>

#include "net/psx_netplay_seat_digests.h"
#include "state/rbe_hash_confirm.h"

namespace {

// This seat's digest of tick t, and a forked machine's.
uint32_t ours(uint32_t t) { return 0x1000u + t; }
uint32_t forked(uint32_t t) { return 0xF000u + t; }
// An end past every tick played: no digest of this seat counts as taken back.
constexpr uint32_t kNoEnd = 0xFFFFFFFFu;

struct Ticks {
    RbeHashConfirm hc;
    Ticks() {
        rbe_hc_reset(&hc);
        np_seat_digests_reset();
    }
    // Ticks first..last: this seat commits, then seat 1 (forked in [fork_from, fork_to]) and seat 2.
    void play(uint32_t first, uint32_t last, uint32_t fork_from, uint32_t fork_to) {
        for (uint32_t t = first; t <= last; ++t) {
            rbe_hc_note_local(&hc, t, ours(t));
            np_seat_digests_note(&hc, 1, t, t >= fork_from && t <= fork_to ? forked(t) : ours(t));
            np_seat_digests_note(&hc, 2, t, ours(t));
        }
    }
};

TEST(NetplaySeatDigests, ASeatForkedBehindAnAgreeingOneIsFoundWithItsFirstTickAndLastAgreement) {
    struct Case {
        const char* what;
        uint32_t last, fork_from, fork_to;
        bool forked;
        uint32_t tick, agreed;
    } cases[] = {
        {"seat 1 forked at 100 and stayed apart", 120, 100, 9999, true, 100, 99},
        {"seat 1 forked at 50 and was mended from 61", 120, 50, 60, false, 0, 0},
        // The rings hold the last 128 ticks; the agreement seen on arrival still names 99.
        {"seat 1 apart since 100, far past the rings", 400, 100, 9999, true, 400 - RBE_HC_TICKS + 1, 99},
        {"no fork", 300, 9999, 9999, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ticks m;
        m.play(1, c.last, c.fork_from, c.fork_to);
        NpSeatFork f{};
        ASSERT_EQ(np_seat_digests_fork(&m.hc, kNoEnd, &f), c.forked ? 1 : 0);
        if (!c.forked) continue;
        EXPECT_EQ(f.seat, 1);
        EXPECT_EQ(f.tick, c.tick);
        EXPECT_EQ(f.local, ours(c.tick));
        EXPECT_EQ(f.peer, forked(c.tick));
        EXPECT_EQ(f.agreed, c.agreed);
    }
}

// A replayed tick's corrected commit replaces the first one: a seat whose last commits agree ended
// together, and one whose corrected commit differs did not, though its first copy agreed.
TEST(NetplaySeatDigests, ANewerCommitOfATickReplacesTheOlderOne) {
    Ticks m;
    m.play(1, 50, 9999, 9999);
    np_seat_digests_note(&m.hc, 1, 50, forked(50));
    NpSeatFork f{};
    ASSERT_EQ(np_seat_digests_fork(&m.hc, kNoEnd, &f), 1);
    EXPECT_EQ(f.tick, 50u);
    EXPECT_EQ(f.agreed, 49u);
    np_seat_digests_note(&m.hc, 1, 50, ours(50));
    EXPECT_EQ(np_seat_digests_fork(&m.hc, kNoEnd, &f), 0);
}

TEST(NetplaySeatDigests, SeatsOutOfRangeAndTicksThisSeatNeverComputedAreIgnored) {
    Ticks m;
    m.play(1, 20, 9999, 9999);
    np_seat_digests_note(&m.hc, -1, 20, forked(20));
    np_seat_digests_note(&m.hc, int(NP_SEAT_DIGESTS_SEATS), 20, forked(20));
    np_seat_digests_note(&m.hc, 1, 21, forked(21));  // ahead of this seat's machine
    EXPECT_EQ(np_seat_digests_fork(&m.hc, kNoEnd, nullptr), 0);
    EXPECT_EQ(np_seat_digests_fork(nullptr, kNoEnd, nullptr), 0);
}

// This seat's ring may still hold digests of ticks at and past the one it ended at, from before a
// realignment took them back: they are not the machine it ended on.
TEST(NetplaySeatDigests, DigestsAtAndPastTheEndCountForNothing) {
    Ticks m;
    m.play(1, 60, 55, 9999);
    NpSeatFork f{};
    ASSERT_EQ(np_seat_digests_fork(&m.hc, kNoEnd, &f), 1);
    EXPECT_EQ(f.tick, 55u);
    EXPECT_EQ(np_seat_digests_fork(&m.hc, 55, &f), 0);
    ASSERT_EQ(np_seat_digests_fork(&m.hc, 56, &f), 1);
    EXPECT_EQ(f.tick, 55u);
    EXPECT_EQ(f.agreed, 54u);
}

}  // namespace
