// Rollback hash confirmation. The local ring, one ring per other seat and a watermark; every note
// walks the watermark over the ticks just past it while every ring holds them and agrees. A tick
// that never arrives from one seat would hold the watermark forever, so the front end asks for a
// heal after each note: the watermark jumps to the newest tick every ring holds and agrees on,
// never across a disagreement.
#include "state/rbe_hash_confirm.h"

#include <cstring>

namespace {

// One side's ring, as views into the record's arrays.
struct DigestRing {
    const uint32_t* tick;
    const uint32_t* digest;
    const uint8_t* valid;

    bool holds(uint32_t t) const {
        const uint32_t pos = t % RBE_HC_TICKS;
        return valid[pos] && tick[pos] == t;
    }
    uint32_t at(uint32_t t) const { return digest[t % RBE_HC_TICKS]; }
};

uint32_t peer_count(const RbeHashConfirm* hc) { return hc->peers && hc->peers <= RBE_HC_PEERS ? hc->peers : 1; }

DigestRing local_ring(const RbeHashConfirm* hc) { return {hc->local_tick, hc->local_digest, hc->local_valid}; }

DigestRing peer_ring(const RbeHashConfirm* hc, uint32_t k) {
    if (k == 0) return {hc->peer_tick, hc->peer_digest, hc->peer_valid};
    const RbeHcPeerRing& r = hc->more_peers[k - 1];
    return {r.tick, r.digest, r.valid};
}

void put(uint32_t* ticks, uint32_t* digests, uint8_t* valid, uint32_t tick, uint32_t digest) {
    const uint32_t pos = tick % RBE_HC_TICKS;
    ticks[pos] = tick;
    digests[pos] = digest;
    valid[pos] = 1;
}

// What the rings say of one tick: every ring holds it and all agree (confirmable), or the local
// ring and some peer's hold it with different digests (that peer's digest in *differs).
struct TickVerdict {
    bool all_held = true, disagree = false;
    uint32_t differs = 0;
};

TickVerdict judge(const RbeHashConfirm* hc, uint32_t t) {
    TickVerdict v;
    const DigestRing local = local_ring(hc);
    const bool have_local = local.holds(t);
    if (!have_local) v.all_held = false;
    for (uint32_t k = 0; k < peer_count(hc); ++k) {
        const DigestRing p = peer_ring(hc, k);
        if (!p.holds(t)) {
            v.all_held = false;
            continue;
        }
        if (have_local && p.at(t) != local.at(t) && !v.disagree) v.disagree = true, v.differs = p.at(t);
    }
    return v;
}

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
        const TickVerdict v = judge(hc, next);
        if (!v.all_held || v.disagree) return;
        hc->confirmed_through = next;
        hc->confirmed_set = 1;
        if (next == RBE_HC_TICK_NEVER_ADVANCES) return;
        ++next;
    }
}

// The ticks past the watermark (every tick while it is unset) that the local ring holds, oldest
// position first; fn answers false to stop.
template <typename Fn>
void for_each_unconfirmed_local(const RbeHashConfirm* hc, Fn fn) {
    for (uint32_t pos = 0; pos < RBE_HC_TICKS; ++pos) {
        if (!hc->local_valid[pos]) continue;
        const uint32_t tick = hc->local_tick[pos];
        if (hc->confirmed_set && tick <= hc->confirmed_through) continue;
        if (!fn(tick)) return;
    }
}

}  // namespace

void rbe_hc_reset(RbeHashConfirm* hc) {
    if (!hc) return;
    const uint8_t peers = hc->peers <= RBE_HC_PEERS ? hc->peers : 0;
    std::memset(hc, 0, sizeof *hc);
    hc->peers = peers;
}

void rbe_hc_set_peers(RbeHashConfirm* hc, uint32_t peers) {
    if (hc) hc->peers = uint8_t(peers < 1 ? 1 : peers > RBE_HC_PEERS ? RBE_HC_PEERS : peers);
}

uint32_t rbe_hc_peer_index(int32_t local, int32_t seat) {
    if (seat < 0 || local < 0 || seat == local) return 0;
    const int32_t k = seat < local ? seat : seat - 1;
    return k < int32_t(RBE_HC_PEERS) ? uint32_t(k) : 0;
}

void rbe_hc_prime_after(RbeHashConfirm* hc, uint32_t tick) {
    if (!hc) return;
    rbe_hc_reset(hc);
    hc->confirmed_through = tick;
    hc->confirmed_set = 1;
}

void rbe_hc_note_local(RbeHashConfirm* hc, uint32_t tick, uint32_t digest) {
    if (!hc) return;
    put(hc->local_tick, hc->local_digest, hc->local_valid, tick, digest);
    advance_watermark(hc);
}

void rbe_hc_note_peer_of(RbeHashConfirm* hc, uint32_t peer, uint32_t tick, uint32_t digest) {
    if (!hc || peer >= RBE_HC_PEERS) return;
    if (peer == 0) {
        put(hc->peer_tick, hc->peer_digest, hc->peer_valid, tick, digest);
    } else {
        RbeHcPeerRing& r = hc->more_peers[peer - 1];
        put(r.tick, r.digest, r.valid, tick, digest);
    }
    advance_watermark(hc);
}

void rbe_hc_note_peer(RbeHashConfirm* hc, uint32_t tick, uint32_t digest) { rbe_hc_note_peer_of(hc, 0, tick, digest); }

uint32_t rbe_hc_resolved_through(const RbeHashConfirm* hc) {
    return hc && hc->confirmed_set ? hc->confirmed_through : 0;
}

bool rbe_hc_confirm_through(const RbeHashConfirm* hc, uint32_t tick) {
    return hc && hc->confirmed_set && hc->confirmed_through >= tick;
}

int rbe_hc_local_digest(const RbeHashConfirm* hc, uint32_t tick, uint32_t* out) {
    if (!hc || !local_ring(hc).holds(tick)) return 0;
    if (out) *out = local_ring(hc).at(tick);
    return 1;
}

int rbe_hc_peer_digest(const RbeHashConfirm* hc, uint32_t tick, uint32_t* out) {
    if (!hc) return 0;
    const TickVerdict v = judge(hc, tick);
    for (uint32_t k = 0; k < peer_count(hc); ++k)
        if (!peer_ring(hc, k).holds(tick)) return 0;
    if (out) *out = v.disagree ? v.differs : peer_ring(hc, 0).at(tick);
    return 1;
}

int rbe_hc_peer_digest_of(const RbeHashConfirm* hc, uint32_t peer, uint32_t tick, uint32_t* out) {
    if (!hc || peer >= peer_count(hc) || !peer_ring(hc, peer).holds(tick)) return 0;
    if (out) *out = peer_ring(hc, peer).at(tick);
    return 1;
}

int rbe_hc_peek_mismatch(const RbeHashConfirm* hc, uint32_t* out_tick, uint32_t* out_local, uint32_t* out_peer) {
    uint32_t next;
    if (!hc || !next_unconfirmed(hc, &next)) return 0;
    const TickVerdict v = judge(hc, next);
    if (!v.disagree) return 0;
    if (out_tick) *out_tick = next;
    if (out_local) *out_local = local_ring(hc).at(next);
    if (out_peer) *out_peer = v.differs;
    return 1;
}

int rbe_hc_first_disagreement(const RbeHashConfirm* hc, uint32_t* out_tick, uint32_t* out_local, uint32_t* out_peer) {
    if (!hc) return 0;
    bool found = false;
    uint32_t first = 0, differs = 0;
    for_each_unconfirmed_local(hc, [&](uint32_t tick) {
        if (found && tick > first) return true;
        const TickVerdict v = judge(hc, tick);
        if (v.disagree) first = tick, differs = v.differs, found = true;
        return true;
    });
    if (!found) return 0;
    if (out_tick) *out_tick = first;
    if (out_local) *out_local = local_ring(hc).at(first);
    if (out_peer) *out_peer = differs;
    return 1;
}

int rbe_hc_heal_stale_gap(RbeHashConfirm* hc) {
    if (!hc || !hc->confirmed_set) return 0;
    uint32_t next;
    if (!next_unconfirmed(hc, &next)) return 0;
    bool next_held_by_all = true;
    for (uint32_t k = 0; k < peer_count(hc); ++k)
        if (!peer_ring(hc, k).holds(next)) next_held_by_all = false;
    if (next_held_by_all) return 0;
    bool found = false, split = false;
    uint32_t newest = 0;
    for_each_unconfirmed_local(hc, [&](uint32_t tick) {
        const TickVerdict v = judge(hc, tick);
        if (v.disagree) {
            split = true;
            return false;
        }
        if (v.all_held && (!found || tick > newest)) newest = tick, found = true;
        return true;
    });
    if (split || !found) return 0;
    hc->confirmed_through = newest;
    return 1;
}
