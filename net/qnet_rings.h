// Per-seat input rings: the inputs of the last 128 ticks of one seat, as the session keeps them
// (one ring for the local inputs, one per remote seat). Tick T lives in entry T % 128 and counts
// only when valid and stamped with T, so tick T + 128 silently replaces it.
#pragma once

#include <cstdint>

#include "net/qnet_protocol.h"

extern "C" {

enum : uint32_t { QNET_RING_TICKS = 128 };

struct QNetInputRing {
    QNetInputFrame frames[QNET_RING_TICKS];
};

// Zeroes every entry; a missing ring is ignored.
void qnet_ring_clear(QNetInputRing* ring);
// Copies a valid frame into its tick's entry; an invalid frame or a missing argument stores nothing.
void qnet_ring_store(QNetInputRing* ring, const QNetInputFrame* frame);
// 1 and the frame when the entry is valid and holds exactly tick, else 0.
int qnet_ring_get(const QNetInputRing* ring, uint32_t tick, QNetInputFrame* out);
// The greatest valid tick (unsigned), or 0 when none is valid.
uint32_t qnet_ring_highest_valid(const QNetInputRing* ring);

}  // extern "C"
