// The disagreement the host's fork watch follows, and how long it must stand before the host
// repairs it with its state.
//
// Between two seats the disagreement is the tick just past the hash confirmation's watermark, as
// the peek reports it. Around a hub one seat's digest of a tick is often lost on one leg while a
// seat that played a guess computed a later tick otherwise: the watermark then waits on the
// missing digest, refuses to heal past the disagreement above it, and the peek sees nothing; once
// the fork tick leaves the rings nothing ever would, and the seats play on forked to the end. So
// around a hub a disagreement above a watermark that waits is followed too, keyed by the tick the
// watermark waits on: it stands as long as the watermark does, while the disagreeing ticks above
// it move on with the rings.
//
// A disagreement is most often a mispredicted input whose correction is on its way: the seat that
// guessed sees the real input half a round trip after it was sent, replays, and its corrected
// digests take another half round trip back. So it counts as a fork only once it has stood two
// round trips and a replay, in ticks and on the clock alike (a seat catching up after a load runs
// ticks faster than the clock, while the correction comes on the clock). The round trip is the
// longer of the rollback layer's estimate and twice the lag of the peers' digests, which behind a
// slow link's queue comes in later than any episode's answer told.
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

enum : uint32_t {
    NP_FORK_PERSIST_TICKS = 15,        // what a LAN needs
    NP_FORK_PERSIST_MAX_TICKS = 240,   // 4 s: past that a path's delay is no guide
    NP_FORK_REPLAY_ALLOW_MS = 250,     // the peer's replay of its correction and its pacing
    NP_FORK_CATCH_UP_TICKS_PER_FRAME = 4,  // the most ticks a seat runs a frame while it catches up
    NP_FORK_WATCH_PAST_GAP_TICKS = 240,  // the longest persistence a fork waits
    NP_DIGEST_LAG_MAX_MS = 2000,       // one sample's bound: a digest held longer says nothing of the path
};

// How long (ticks) the watch's disagreement must stand, from the rollback layer's round-trip
// estimate and the peers' digest lag (0: not known yet). One seen only above a digest that never
// came may be a guest's guess whose correction the guest has not yet been let to replay (refused,
// cooling down): it waits the longest persistence, so that the correction comes first.
uint32_t np_fork_watch_persist(const NpForkWatch* w, uint32_t rtt_ms, uint32_t digest_lag_ms);

// 1 when a disagreement that has stood stood_ticks ticks and stood_ms on the clock has stood
// longer than persist ticks both ways. A seat catching up runs at most four ticks a frame, so
// four times the persistence in ticks covers the clock too: a seat that runs unpaced (no vsync)
// still repairs while the fork's inputs are kept.
int np_fork_watch_stood(uint32_t persist, uint32_t stood_ticks, uint64_t stood_ms);

// The host's following of one disagreement: the key it follows and since when (tick and clock)
// its persistence counts.
struct NpForkFollow {
    int64_t key;        // -1: none followed
    uint32_t seen_tick;
    uint64_t seen_ms;
};

enum : uint32_t {
    // A seat unheard this long may have sent the very correction into an outage: none of its
    // copies came, so the disagreement says nothing of a fork until it is heard again.
    NP_FORK_QUIET_MS = 100,
};

void np_fork_follow_reset(NpForkFollow* f);
// Its persistence counts afresh from tick / now_ms.
void np_fork_follow_restart(NpForkFollow* f, uint32_t tick, uint64_t now_ms);

// One look of the host's watch at the disagreement keyed key, at tick / now_ms. While something
// may still correct it its persistence counts afresh: an episode open or owed (correcting), or a
// seat not heard for longer than NP_FORK_QUIET_MS (silence_ms: the longest any seat has gone
// unheard), whose correction may be lost in the silence. Otherwise, where the host may repair at
// all (may_repair), a new key starts being followed and a followed one is 1 once it has stood
// persist ticks.
int np_fork_follow_look(NpForkFollow* f, uint32_t key, int correcting, uint64_t silence_ms, int may_repair,
                        uint32_t tick, uint64_t now_ms, uint32_t persist);

// How long after this seat committed a tick the first peer's commit of it came, smoothed: about
// the one-way latency, plus however far the peer runs behind and a slow link's queue.
struct NpDigestLag {
    uint32_t commit_ms[RBE_HC_TICKS];    // when this seat committed tick % 128 (0: already timed)
    uint32_t commit_tick[RBE_HC_TICKS];
    uint32_t smoothed_ms;                // 0: no sample yet
};

void np_digest_lag_reset(NpDigestLag* lag);
// This seat committed tick at now_ms (any 32-bit millisecond clock; the same for both calls).
void np_digest_lag_note_local(NpDigestLag* lag, uint32_t tick, uint32_t now_ms);
// A peer's commit of tick came at now_ms: the first one after this seat's own is a sample.
void np_digest_lag_note_peer(NpDigestLag* lag, uint32_t tick, uint32_t now_ms);
