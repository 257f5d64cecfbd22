// Which of this seat's frame commits a live tick sends. A commit is one datagram, and the peer
// cannot confirm past a tick whose commit it lacks until that tick leaves both digest rings, so
// live ticks repeat earlier commits: each tick whose commit from the peer arrived here with the same
// digest, at distances 1, 2, 4 ... 64 after the pair was first seen here (counted from the tick
// itself, or from the confirmation through it, the distances would have passed for a tick whose
// pair came late, and the peer, missing it, would stall until it left the rings); and the first
// tick not confirmed here, once overdue, every few ticks (both commits of that tick may have been
// lost, or only this seat's while the peer's came and differs: then neither seat holds a matching
// pair to repeat, and the peer, perhaps the host that alone recovers a fork, would never see it).
//
// A tick this seat knows it ran on a guess, whose correction is owed, is withheld, its own commit
// and every repeat of it and of the ticks after it: another seat replaying it with the right inputs
// (its confirmation primed below it) would take that digest for its replay's divergence and abort.
// The replay of the correction sends them, corrected; a correction that never comes stops being owed
// once it lies past the inputs kept, and the commits go again, so a fork watch still sees the split.
#pragma once

#include <cstdint>

#include "state/rbe_hash_confirm.h"

// Where each recent tick's matching pair was first seen: the frame end before the one that saw it.
struct NpCommitRepeats {
    struct PairSeen {
        uint32_t tick, digest, at;
        uint8_t valid;
    } seen[RBE_HC_TICKS];
};

using NpCommitSend = void (*)(void* context, uint32_t tick, uint32_t digest);

void np_commit_repeats_clear(NpCommitRepeats* r);

// True when this seat's commit of tick goes out no more: it lies at or past guess_from, the first
// tick this seat ran on a guess whose correction is owed (0: none), and the seats' digests have not
// confirmed that tick (a guess that changed nothing).
bool np_commit_withheld(const RbeHashConfirm* hc, uint32_t tick, uint32_t guess_from);

// The repeats due after live tick t, each through send.
void np_commit_repeats_after_live_tick(NpCommitRepeats* r, const RbeHashConfirm* hc, uint32_t t, uint32_t guess_from,
                                       NpCommitSend send, void* context);
