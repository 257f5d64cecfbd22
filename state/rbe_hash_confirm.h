// Rollback hash confirmation: the local and the peer's machine-state digest of each of the last
// 128 ticks, and a confirmed-through watermark, the newest tick up to which every tick's digests
// have been seen on both sides and agree. A disagreement just past the watermark is what opens a
// rollback episode.
//
// Tick T's digests live at position T % 128 of each ring. Noting a digest on either side walks
// the watermark forward over consecutive ticks that both rings hold and agree on; it stops one
// tick short of a disagreement, which the peek then reports. Without priming, confirmation begins
// at tick 0. A plain value inside the netplay front end's state; every operation treats a missing
// record as doing nothing and answers 0.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
    RBE_HC_TICKS = 128,
    RBE_HC_TICK_NEVER_ADVANCES = 0xFFFFFFFF,  // a watermark that has nowhere further to go
};

struct RbeHashConfirm {
    uint32_t local_tick[RBE_HC_TICKS];
    uint32_t local_digest[RBE_HC_TICKS];
    uint8_t local_valid[RBE_HC_TICKS];
    uint32_t peer_tick[RBE_HC_TICKS];
    uint32_t peer_digest[RBE_HC_TICKS];
    uint8_t peer_valid[RBE_HC_TICKS];
    uint32_t confirmed_through;
    uint8_t confirmed_set;
};

// Clears both rings and unsets the watermark.
void rbe_hc_reset(RbeHashConfirm* hc);
// Clears like reset, then confirms through tick: the next tick to be confirmed is tick + 1.
void rbe_hc_prime_after(RbeHashConfirm* hc, uint32_t tick);
// Records one side's digest of tick and advances the watermark as far as both sides agree.
void rbe_hc_note_local(RbeHashConfirm* hc, uint32_t tick, uint32_t digest);
void rbe_hc_note_peer(RbeHashConfirm* hc, uint32_t tick, uint32_t digest);
// The watermark, 0 when unset (also when only tick 0 is confirmed: confirm_through tells apart).
uint32_t rbe_hc_resolved_through(const RbeHashConfirm* hc);
// The watermark is set and at or above tick.
bool rbe_hc_confirm_through(const RbeHashConfirm* hc, uint32_t tick);
// 1 and the digest (out optional) when that side's ring holds exactly tick.
int rbe_hc_local_digest(const RbeHashConfirm* hc, uint32_t tick, uint32_t* out);
int rbe_hc_peer_digest(const RbeHashConfirm* hc, uint32_t tick, uint32_t* out);
// 1 when the tick just past the watermark is held by both rings with different digests; the
// tick and both digests go to the outputs given.
int rbe_hc_peek_mismatch(const RbeHashConfirm* hc, uint32_t* out_tick, uint32_t* out_local, uint32_t* out_peer);
// 1 when any tick past the watermark (any tick at all while it is unset) is held by both rings
// with different digests: the two machines computed that tick differently and nothing has
// replaced either digest since. The lowest such tick and both digests go to the outputs given.
int rbe_hc_first_disagreement(const RbeHashConfirm* hc, uint32_t* out_tick, uint32_t* out_local, uint32_t* out_peer);
// When the peer's digest of the tick just past the watermark is not held (its frame commit was
// lost, or the tick left the rings), moves the watermark to the newest tick both rings hold above
// it, unless any such pair disagrees: machines whose later states agree shared the missing tick's
// state too, and a lost datagram must not hold the watermark until the tick leaves the ring.
// 1 when it moved.
int rbe_hc_heal_stale_gap(RbeHashConfirm* hc);

}  // extern "C"
