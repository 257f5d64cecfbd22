// Rollback hash confirmation. Two rings of 128 digests (local and peer) and a watermark; every
// note walks the watermark over the ticks just past it while both sides hold them and agree.
// A tick that never arrives on one side would hold the watermark forever, so the front end asks
// for a heal after each note: once that tick has left both rings, the watermark jumps to the
// newest agreeing pair above it, never across a disagreement.
#include "state/rbe_hash_confirm.h"

#include <cstring>

namespace {

// One side's ring, as views into the record's arrays.
struct DigestRing {
    uint32_t* tick;
    uint32_t* digest;
    uint8_t* valid;
};

DigestRing local_ring(RbeHashConfirm* hc) { return {hc->local_tick, hc->local_digest, hc->local_valid}; }
DigestRing peer_ring(RbeHashConfirm* hc) { return {hc->peer_tick, hc->peer_digest, hc->peer_valid}; }

bool ring_holds(const uint32_t* ticks, const uint8_t* valid, uint32_t tick) {
    uint32_t pos = tick % RBE_HC_TICKS;
    return valid[pos] && ticks[pos] == tick;
}

bool local_holds(const RbeHashConfirm* hc, uint32_t tick) { return ring_holds(hc->local_tick, hc->local_valid, tick); }
bool peer_holds(const RbeHashConfirm* hc, uint32_t tick) { return ring_holds(hc->peer_tick, hc->peer_valid, tick); }

// The tick the watermark waits for; false when it can never advance.
bool next_unconfirmed(const RbeHashConfirm* hc, uint32_t* next) {
    if (!hc->confirmed_set) {
        *next = 0;
        return true;
    }
    if (hc->confirmed_through == RBE_HC_TICK_NEVER_ADVANCES) return false;
    *next = hc->confirmed_through + 1;
    return true;
}

void advance_watermark(RbeHashConfirm* hc) {
    uint32_t next;
    if (!next_unconfirmed(hc, &next)) return;
    for (;;) {
        uint32_t pos = next % RBE_HC_TICKS;
        if (!local_holds(hc, next) || !peer_holds(hc, next)) return;
        if (hc->local_digest[pos] != hc->peer_digest[pos]) return;
        hc->confirmed_through = next;
        hc->confirmed_set = 1;
        if (next == RBE_HC_TICK_NEVER_ADVANCES) return;
        ++next;
    }
}

void note(RbeHashConfirm* hc, DigestRing ring, uint32_t tick, uint32_t digest) {
    uint32_t pos = tick % RBE_HC_TICKS;
    ring.tick[pos] = tick;
    ring.digest[pos] = digest;
    ring.valid[pos] = 1;
    advance_watermark(hc);
}

int digest_of(const uint32_t* ticks, const uint32_t* digests, const uint8_t* valid, uint32_t tick, uint32_t* out) {
    if (!ring_holds(ticks, valid, tick)) return 0;
    if (out) *out = digests[tick % RBE_HC_TICKS];
    return 1;
}

}  // namespace

void rbe_hc_reset(RbeHashConfirm* hc) {
    if (hc) std::memset(hc, 0, sizeof *hc);
}

void rbe_hc_prime_after(RbeHashConfirm* hc, uint32_t tick) {
    if (!hc) return;
    rbe_hc_reset(hc);
    hc->confirmed_through = tick;
    hc->confirmed_set = 1;
}

void rbe_hc_note_local(RbeHashConfirm* hc, uint32_t tick, uint32_t digest) {
    if (hc) note(hc, local_ring(hc), tick, digest);
}

void rbe_hc_note_peer(RbeHashConfirm* hc, uint32_t tick, uint32_t digest) {
    if (hc) note(hc, peer_ring(hc), tick, digest);
}

uint32_t rbe_hc_resolved_through(const RbeHashConfirm* hc) {
    return hc && hc->confirmed_set ? hc->confirmed_through : 0;
}

bool rbe_hc_confirm_through(const RbeHashConfirm* hc, uint32_t tick) {
    return hc && hc->confirmed_set && hc->confirmed_through >= tick;
}

int rbe_hc_local_digest(const RbeHashConfirm* hc, uint32_t tick, uint32_t* out) {
    return hc ? digest_of(hc->local_tick, hc->local_digest, hc->local_valid, tick, out) : 0;
}

int rbe_hc_peer_digest(const RbeHashConfirm* hc, uint32_t tick, uint32_t* out) {
    return hc ? digest_of(hc->peer_tick, hc->peer_digest, hc->peer_valid, tick, out) : 0;
}

int rbe_hc_peek_mismatch(const RbeHashConfirm* hc, uint32_t* out_tick, uint32_t* out_local, uint32_t* out_peer) {
    uint32_t next;
    if (!hc || !next_unconfirmed(hc, &next)) return 0;
    if (!local_holds(hc, next) || !peer_holds(hc, next)) return 0;
    uint32_t pos = next % RBE_HC_TICKS;
    if (hc->local_digest[pos] == hc->peer_digest[pos]) return 0;
    if (out_tick) *out_tick = next;
    if (out_local) *out_local = hc->local_digest[pos];
    if (out_peer) *out_peer = hc->peer_digest[pos];
    return 1;
}

int rbe_hc_first_disagreement(const RbeHashConfirm* hc, uint32_t* out_tick, uint32_t* out_local, uint32_t* out_peer) {
    if (!hc) return 0;
    bool found = false;
    uint32_t first = 0, pos_first = 0;
    for (uint32_t pos = 0; pos < RBE_HC_TICKS; ++pos) {
        if (!hc->local_valid[pos] || !hc->peer_valid[pos]) continue;
        const uint32_t tick = hc->local_tick[pos];
        if (hc->peer_tick[pos] != tick || (hc->confirmed_set && tick <= hc->confirmed_through)) continue;
        if (hc->local_digest[pos] == hc->peer_digest[pos] || (found && tick > first)) continue;
        first = tick;
        pos_first = pos;
        found = true;
    }
    if (!found) return 0;
    if (out_tick) *out_tick = first;
    if (out_local) *out_local = hc->local_digest[pos_first];
    if (out_peer) *out_peer = hc->peer_digest[pos_first];
    return 1;
}

int rbe_hc_heal_stale_gap(RbeHashConfirm* hc) {
    if (!hc || !hc->confirmed_set) return 0;
    uint32_t next;
    if (!next_unconfirmed(hc, &next)) return 0;
    if (peer_holds(hc, next)) return 0;
    bool found = false;
    uint32_t newest = 0;
    for (uint32_t pos = 0; pos < RBE_HC_TICKS; ++pos) {
        if (!hc->local_valid[pos] || !hc->peer_valid[pos]) continue;
        uint32_t tick = hc->local_tick[pos];
        if (hc->peer_tick[pos] != tick || tick <= hc->confirmed_through) continue;
        if (hc->local_digest[pos] != hc->peer_digest[pos]) return 0;
        if (!found || tick > newest) newest = tick;
        found = true;
    }
    if (!found) return 0;
    hc->confirmed_through = newest;
    return 1;
}
