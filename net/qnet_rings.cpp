// Per-seat input rings: fixed arrays indexed by tick modulo 128, no allocation.
#include "net/qnet_rings.h"

#include <cstring>

void qnet_ring_clear(QNetInputRing* ring) {
    if (ring) std::memset(ring, 0, sizeof *ring);
}

void qnet_ring_store(QNetInputRing* ring, const QNetInputFrame* frame) {
    if (!ring || !frame || !frame->valid) return;
    // Nothing here protects a newer frame in the same entry; a caller that must not go backwards
    // asks qnet_ring_can_take first.
    ring->frames[frame->tick % QNET_RING_TICKS] = *frame;
}

int qnet_ring_get(const QNetInputRing* ring, uint32_t tick, QNetInputFrame* out) {
    if (!ring || !out) return 0;
    const QNetInputFrame& f = ring->frames[tick % QNET_RING_TICKS];
    // Ticks 5 and 133 share entry 5, so the stamp must match as well as the valid flag.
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

uint32_t qnet_ring_held_through(const QNetInputRing* ring) {
    const uint32_t top = qnet_ring_highest_valid(ring);
    QNetInputFrame f;
    // The test on top keeps the subtraction from wrapping below 0. With top 200 the scan starts at
    // 73; if 150 is the first hole, the answer is 149. Top itself needs no look: it is valid, or
    // the ring is empty and the loop never runs.
    for (uint32_t t = top >= QNET_RING_TICKS - 1 ? top - (QNET_RING_TICKS - 1) : 0; t < top; ++t)
        if (!qnet_ring_get(ring, t, &f)) return t ? t - 1 : 0;
    return top;
}

int qnet_ring_can_take(const QNetInputRing* ring, uint32_t tick, uint64_t newest) {
    if (!ring || tick > newest) return 0;
    const QNetInputFrame& f = ring->frames[tick % QNET_RING_TICKS];
    // An equal tick is refused too, so the first input stored for a tick stands.
    return !f.valid || f.tick < tick;
}

uint64_t qnet_ring_newest_taken(const QNetInputRing* local_ring, uint32_t sim_tick, uint32_t delay, uint32_t slack) {
    // Summed in 64 bits, so ticks near the 32-bit end do not wrap to a small limit.
    const uint64_t sampled = uint64_t(sim_tick) + delay, held = qnet_ring_highest_valid(local_ring);
    return (held > sampled ? held : sampled) + slack;
}

uint32_t qnet_ring_resend_from(uint32_t end, uint32_t depth, uint32_t peer_ack) {
    // With end 99 and depth 10 the bundle starts at 90; a peer_ack of 80 pulls it back to 81.
    uint32_t start = end + 1 >= depth ? end + 1 - depth : 0;
    const uint32_t first_missing = peer_ack ? peer_ack + 1 : 0;  // 0: nothing acknowledged, or tick 0 missing
    if (first_missing < start) start = first_missing;
    const uint32_t floor = end >= QNET_RING_TICKS - 1 ? end - (QNET_RING_TICKS - 1) : 0;
    return start < floor ? floor : start;
}
