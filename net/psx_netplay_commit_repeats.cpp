// The commits a live tick sends again (see the header).
#include "net/psx_netplay_commit_repeats.h"

#include <cstring>

// Decides, after a live tick, which earlier commits go out once more. The main routine walks back
// through the recent ticks, resends those whose two digests agree at doubling distances, then
// turns to the first unconfirmed tick. First sightings are kept in the caller's record from one
// tick to the next, so it must be cleared before its first use.
static const uint32_t s_repeat_after[] = {1, 2, 4, 8, 16, 32, 64};
enum : uint32_t { NP_COMMIT_OVERDUE_TICKS = 8 };

void np_commit_repeats_clear(NpCommitRepeats* r) { std::memset(r, 0, sizeof *r); }

bool np_commit_withheld(const RbeHashConfirm* hc, uint32_t tick, uint32_t guess_from) {
    return guess_from && tick >= guess_from && !rbe_hc_confirm_through(hc, guess_from);
}

// Both seats' digests of the tick are held here and equal.
static bool pair_matches(const RbeHashConfirm* hc, uint32_t tick, uint32_t* digest) {
    uint32_t peer = 0;
    return rbe_hc_local_digest(hc, tick, digest) && rbe_hc_peer_digest(hc, tick, &peer) && peer == *digest;
}

static bool is_repeat_distance(uint32_t d) {
    for (const uint32_t after : s_repeat_after)
        if (after == d) return true;
    return false;
}

void np_commit_repeats_after_live_tick(NpCommitRepeats* r, const RbeHashConfirm* hc, uint32_t t, uint32_t guess_from,
                                       NpCommitSend send, void* context) {
    uint32_t digest = 0;
    for (uint32_t back = 1; back < RBE_HC_TICKS && back <= t; back++) {
        const uint32_t x = t - back;
        if (!pair_matches(hc, x, &digest)) continue;
        NpCommitRepeats::PairSeen& seen = r->seen[x % RBE_HC_TICKS];
        // A fresh pair counts from t - 1, so it is due at once at distance 1: first seen after
        // tick 100, it goes out after 100, 101, 103, 107 and so on while in the window. A changed
        // digest restarts the count.
        if (!seen.valid || seen.tick != x || seen.digest != digest) seen = {x, digest, t - 1, 1};
        if (t > seen.at && is_repeat_distance(t - seen.at) && !np_commit_withheld(hc, x, guess_from))
            send(context, x, digest);
    }
    if (!hc->confirmed_set || hc->confirmed_through >= t) return;
    const uint32_t next = hc->confirmed_through + 1;
    const uint32_t age = t - next;
    // Passes at ages 8, 16, 24 and so on.
    if (age < NP_COMMIT_OVERDUE_TICKS || age % NP_COMMIT_OVERDUE_TICKS) return;
    if (rbe_hc_local_digest(hc, next, &digest) && !np_commit_withheld(hc, next, guess_from)) send(context, next, digest);
}
