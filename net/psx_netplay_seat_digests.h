// Each peer seat's own frame commits, for judging how a match ended. The hash confirmation keeps
// one peer digest per tick, drops them all when a realignment primes it afresh, and judges the
// first tick past its watermark; around a hub of three or more, two peers commit the same tick and
// the later one overwrites the other, so a seat that forked from this one can be hidden behind a
// seat that did not. This record keeps the newest commits of every seat apart (the same ones the
// hash confirmation takes), and the end asks it, seat by seat, whether the newest tick both
// machines computed has one digest, and names the last tick they agreed on even when it has left
// the rings. A difference that a later tick both computed no longer shows is no fork of the
// machines the match ended on: a digest a correction replaced and whose replacement was lost, or
// one of a tick a realignment took back.
#pragma once

#include <cstdint>

#include "state/rbe_hash_confirm.h"

enum : uint32_t { NP_SEAT_DIGESTS_SEATS = 8, NP_SEAT_DIGESTS_TICKS = 128 };

void np_seat_digests_reset(void);
// A commit of seat's machine at tick, checked against this seat's own digest in hc when it holds
// one; a seat out of range is ignored.
void np_seat_digests_note(const RbeHashConfirm* hc, int seat, uint32_t tick, uint32_t digest);

struct NpSeatFork {
    int seat;
    uint32_t tick;       // the first tick after the last agreed one whose digests differ
    uint32_t local, peer;
    uint32_t agreed;     // the last tick both agreed on (0 when none was seen)
};
// Finds a peer seat whose newest tick with a local digest in hc before end (the tick this seat
// ended at) differs from this seat's there; answers 1 and fills out (the lowest such seat), else 0.
// Local digests at end and past it are of ticks a realignment took back, and count for nothing.
int np_seat_digests_fork(const RbeHashConfirm* hc, uint32_t end, NpSeatFork* out);
