// Per-seat input rings: the inputs of the last 128 ticks of one seat, as the session keeps them
// (one ring for the local inputs, one per remote seat). Tick T lives in entry T % 128 and counts
// only when valid and stamped with T, so tick T + 128 silently replaces it.
//
// The input exchange acknowledges what a ring really holds: the last tick before its first hole
// within the ring's reach (the 128 ticks up to its highest), not its highest tick, so a frame lost
// below the top is resent however old it is, for as long as both rings can still hold it.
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
// The tick an acknowledgement names: the last one before the first tick missing within the
// ring's reach (the highest valid tick and the 127 before it, from 0), or the highest when none
// is missing; 0 for an empty ring or a missing tick 0.
uint32_t qnet_ring_held_through(const QNetInputRing* ring);
// 1 when a frame of tick may be stored: it is not past newest (the furthest tick the receiver
// takes), and its entry holds neither tick nor a newer one (a late frame never replaces a tick
// the ring moved on to); else 0.
int qnet_ring_can_take(const QNetInputRing* ring, uint32_t tick, uint64_t newest);
// The furthest remote tick a session takes: slack past its own newest input, the local ring's
// highest or sim_tick + delay, whichever is further (a replay moves the simulation tick back
// while the peers' inputs keep coming from the live tip).
uint64_t qnet_ring_newest_taken(const QNetInputRing* local_ring, uint32_t sim_tick, uint32_t delay, uint32_t slack);
// The first tick a bundle of the local ring's frames up to end carries: the newest depth ticks,
// reaching back to the one after what the peer acknowledged (from 0 when it acknowledged 0), but
// never past the ring's reach.
uint32_t qnet_ring_resend_from(uint32_t end, uint32_t depth, uint32_t peer_ack);

}  // extern "C"
