// The disagreement the host's fork watch follows. Between two seats it is the tick just past the
// hash confirmation's watermark, as the peek reports it. Around a hub one seat's digest of a tick
// is often lost on one leg while a seat that played a guess computed a later tick otherwise: the
// watermark then waits on the missing digest, refuses to heal past the disagreement above it, and
// the peek sees nothing; once the fork tick leaves the rings nothing ever would, and the seats play
// on forked to the end. So around a hub a disagreement above a watermark that waits is followed too,
// keyed by the tick the watermark waits on: it stands as long as the watermark does, while the
// disagreeing ticks above it move on with the rings.
#pragma once

#include <cstdint>

#include "state/rbe_hash_confirm.h"

struct NpForkWatch {
    uint32_t key;            // the tick whose standing the persistence times
    uint32_t tick;           // the first tick whose digests differ (what a repair starts from)
    uint32_t local, peer;    // this seat's digest of it and the other seat's
    int past_gap;            // 1: the disagreement lies above a tick the watermark waits on
};

// 1 and *out when hc shows a disagreement the fork watch of a match of players seats follows.
int np_fork_watch_pick(const RbeHashConfirm* hc, int players, NpForkWatch* out);

enum : uint32_t { NP_FORK_WATCH_PAST_GAP_TICKS = 240 };  // 4 s, the longest persistence a fork waits
// How long the watch's disagreement must stand, given the persistence of one just past the
// watermark. One seen only above a digest that never came may be a guest's guess whose correction
// the guest has not yet been let to replay (refused, cooling down): it waits the longest
// persistence, so that the correction comes first and a repair does not replace it.
uint32_t np_fork_watch_persist(const NpForkWatch* w, uint32_t persist);
