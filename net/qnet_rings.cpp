// Per-seat input rings: fixed arrays indexed by tick modulo 128, no allocation.
#include "net/qnet_rings.h"

#include <cstring>

void qnet_ring_clear(QNetInputRing* ring) {
    if (ring) std::memset(ring, 0, sizeof *ring);
}

void qnet_ring_store(QNetInputRing* ring, const QNetInputFrame* frame) {
    if (!ring || !frame || !frame->valid) return;
    ring->frames[frame->tick % QNET_RING_TICKS] = *frame;
}

int qnet_ring_get(const QNetInputRing* ring, uint32_t tick, QNetInputFrame* out) {
    if (!ring || !out) return 0;
    const QNetInputFrame& f = ring->frames[tick % QNET_RING_TICKS];
    if (!f.valid || f.tick != tick) return 0;
    *out = f;
    return 1;
}

uint32_t qnet_ring_highest_valid(const QNetInputRing* ring) {
    if (!ring) return 0;
    uint32_t highest = 0;
    for (const QNetInputFrame& f : ring->frames)
        if (f.valid && f.tick > highest) highest = f.tick;
    return highest;
}
