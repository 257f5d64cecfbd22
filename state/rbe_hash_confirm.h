// Rollback hash confirmation: the local machine-state digest of each of the last 128 ticks, the
// same for every other seat of the match (one ring per peer), and a confirmed-through watermark,
// the newest tick up to which every tick's digests have been seen from every seat and agree. A
// disagreement just past the watermark is what opens a rollback episode.
//
// Tick T's digests live at position T % 128 of each ring. Noting a digest on any side walks the
// watermark forward over consecutive ticks that the local ring and every peer's ring hold and
// agree on; it stops one tick short of a disagreement, which the peek then reports. A match of
// three seats and more keeps one ring per other seat: one seat's digest of a tick never stands in
// for another's, so a tick two seats agree on is not confirmed while the third computed it
// otherwise. Without priming, confirmation begins at tick 0. A plain value inside the netplay
// front end's state; every operation treats a missing record as doing nothing and answers 0.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
    RBE_HC_TICKS = 128,
    RBE_HC_PEERS = 4,                         // the other seats of a five-seat match
    RBE_HC_TICK_NEVER_ADVANCES = 0xFFFFFFFF,  // a watermark that has nowhere further to go
};

struct RbeHcPeerRing {
    uint32_t tick[RBE_HC_TICKS];
    uint32_t digest[RBE_HC_TICKS];
    uint8_t valid[RBE_HC_TICKS];
};

struct RbeHashConfirm {
    uint32_t local_tick[RBE_HC_TICKS];
    uint32_t local_digest[RBE_HC_TICKS];
    uint8_t local_valid[RBE_HC_TICKS];
    // The first other seat's ring (the only one of a two-seat match).
    uint32_t peer_tick[RBE_HC_TICKS];
    uint32_t peer_digest[RBE_HC_TICKS];
    uint8_t peer_valid[RBE_HC_TICKS];
    RbeHcPeerRing more_peers[RBE_HC_PEERS - 1];  // the rings of the second other seat on
    uint32_t confirmed_through;
    uint8_t confirmed_set;
    uint8_t peers;  // the rings every tick needs (0 reads as 1); resets keep it
};

// Clears every ring and unsets the watermark; the peer count stays.
void rbe_hc_reset(RbeHashConfirm* hc);
// How many other seats the match has (clamped to 1..RBE_HC_PEERS); every tick is confirmed only
// once each of them sent its digest.
void rbe_hc_set_peers(RbeHashConfirm* hc, uint32_t peers);
// The ring of seat among the other seats of a match whose local seat is local (0 for a bad pair).
uint32_t rbe_hc_peer_index(int32_t local, int32_t seat);
// Clears like reset, then confirms through tick: the next tick to be confirmed is tick + 1.
void rbe_hc_prime_after(RbeHashConfirm* hc, uint32_t tick);
// Records one side's digest of tick and advances the watermark as far as every side agrees. The
// peer without an index is the first other seat.
void rbe_hc_note_local(RbeHashConfirm* hc, uint32_t tick, uint32_t digest);
void rbe_hc_note_peer(RbeHashConfirm* hc, uint32_t tick, uint32_t digest);
void rbe_hc_note_peer_of(RbeHashConfirm* hc, uint32_t peer, uint32_t tick, uint32_t digest);
// The watermark, 0 when unset (also when only tick 0 is confirmed: confirm_through tells apart).
uint32_t rbe_hc_resolved_through(const RbeHashConfirm* hc);
// The watermark is set and at or above tick.
bool rbe_hc_confirm_through(const RbeHashConfirm* hc, uint32_t tick);
// 1 and the digest (out optional) when the local ring holds exactly tick.
int rbe_hc_local_digest(const RbeHashConfirm* hc, uint32_t tick, uint32_t* out);
// 1 when every peer's ring holds exactly tick; out (optional) is a peer digest that differs from
// the local one when any does, else the first peer's: it equals the local digest only when every
// seat's does.
int rbe_hc_peer_digest(const RbeHashConfirm* hc, uint32_t tick, uint32_t* out);
// 1 and the digest (out optional) when the ring of the peer with that index holds exactly tick.
int rbe_hc_peer_digest_of(const RbeHashConfirm* hc, uint32_t peer, uint32_t tick, uint32_t* out);
// 1 when the tick just past the watermark is held locally and by some peer's ring with a different
// digest; the tick and both digests go to the outputs given.
int rbe_hc_peek_mismatch(const RbeHashConfirm* hc, uint32_t* out_tick, uint32_t* out_local, uint32_t* out_peer);
// 1 when any tick past the watermark (any tick at all while it is unset) is held locally and by a
// peer's ring with different digests: the two machines computed that tick differently and nothing
// has replaced either digest since. The lowest such tick and both digests go to the outputs given.
int rbe_hc_first_disagreement(const RbeHashConfirm* hc, uint32_t* out_tick, uint32_t* out_local, uint32_t* out_peer);
// When some peer's digest of the tick just past the watermark is not held (its frame commit was
// lost, or the tick left the rings), moves the watermark to the newest tick every ring holds above
// it, unless any pair held above it disagrees: machines whose later states agree shared the
// missing tick's state too, and a lost datagram must not hold the watermark until the tick leaves
// the ring. 1 when it moved.
int rbe_hc_heal_stale_gap(RbeHashConfirm* hc);

}  // extern "C"
