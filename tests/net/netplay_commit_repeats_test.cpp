// Which commits a live tick sends, with and without a guess whose correction is owed: ticks at or
// past the owed guess go out neither as the live tick's own commit nor as a repeat, until the seats'
// digests confirm the guess changed nothing; ticks below it repeat as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "net/psx_netplay_commit_repeats.h"
#include "state/rbe_hash_confirm.h"

namespace {

constexpr uint32_t kFirst = 10, kFork = 20, kLive = kFork + 16;  // tick 20 overdue at tick 36

struct Case {
    const char* what;
    uint32_t guess;      // the owed guess's first tick (0: none)
    bool one_tick;       // the other seat's digest differs at tick 20 only, else from 20 on
    bool withholds_live; // tick 36's own commit is kept back
    std::set<uint32_t> sent;
};

std::set<uint32_t> ticks(uint32_t from, uint32_t to, std::set<uint32_t> more = {}) {
    for (uint32_t t = from; t <= to; ++t) more.insert(t);
    return more;
}

void collect(void* context, uint32_t tick, uint32_t) { static_cast<std::set<uint32_t>*>(context)->insert(tick); }

TEST(NetplayCommitRepeats, TicksRunOnAnOwedGuessAreNeitherCommittedNorRepeated) {
    const Case cases[] = {
        {"no guess owed", 0, false, false, ticks(kFirst, kFork)},
        {"a guess owed from the overdue tick", kFork, false, true, ticks(kFirst, kFork - 1)},
        {"a guess owed past the overdue tick", kFork + 5, false, true, ticks(kFirst, kFork)},
        {"a guess the seats' digests confirmed", kFork - 5, false, false, ticks(kFirst, kFork)},
        {"matching pairs, no guess", 0, true, false, ticks(kFirst, kLive - 1)},
        {"matching pairs above an owed guess", kFork, true, true, ticks(kFirst, kFork - 1)},
        {"matching pairs partly above an owed guess", kFork + 8, true, true, ticks(kFirst, kFork + 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RbeHashConfirm hc{};
        rbe_hc_set_peers(&hc, 1);
        rbe_hc_prime_after(&hc, kFirst - 1);
        for (uint32_t t = kFirst; t < kLive; ++t) {
            rbe_hc_note_local(&hc, t, 0x100 + t);
            const bool differs = c.one_tick ? t == kFork : t >= kFork;
            rbe_hc_note_peer(&hc, t, differs ? ~(0x100 + t) : 0x100 + t);
        }
        rbe_hc_note_local(&hc, kLive, 0x100 + kLive);
        ASSERT_EQ(rbe_hc_resolved_through(&hc), kFork - 1);
        EXPECT_EQ(np_commit_withheld(&hc, kLive, c.guess), c.withholds_live);
        NpCommitRepeats repeats;
        np_commit_repeats_clear(&repeats);
        std::set<uint32_t> sent;
        np_commit_repeats_after_live_tick(&repeats, &hc, kLive, c.guess, collect, &sent);
        EXPECT_EQ(sent, c.sent);
    }
}

}  // namespace
