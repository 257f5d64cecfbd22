// Rollback snapshot ring. A fixed array of entries searched linearly (at most 512): lookups take
// the first valid entry holding the tick; a store replaces that tick's blob when it is held, else
// takes the first free entry from the cursor on, else evicts the smallest tick but the kept one
// (and but the lasting ones while any other is held and they are within their bound). The cursor
// only
// spreads fills around the array; eviction goes by tick.
#include "state/rbe_snap_ring.h"

#include <cstdlib>

static uint32_t clamp_depth(uint32_t depth) {
    if (depth == 0) return RBE_SNAP_RING_DEFAULT_DEPTH;
    return depth > RBE_SNAP_RING_MAX_DEPTH ? uint32_t(RBE_SNAP_RING_MAX_DEPTH) : depth;
}

static RbeSnapEntry* find_tick(const RbeSnapRing* ring, uint32_t tick) {
    if (!ring) return nullptr;
    for (uint32_t i = 0; i < ring->depth; ++i)
        if (ring->entries[i].valid && ring->entries[i].tick == tick) return &ring->entries[i];
    return nullptr;
}

static void blob_release(const RbeSnapRing* ring, void* blob) {
    if (!blob) return;
    if (ring->release) ring->release(blob);
    else std::free(blob);
}

static void entry_release(const RbeSnapRing* ring, RbeSnapEntry* e) {
    blob_release(ring, e->blob);
    *e = RbeSnapEntry{};
}

static void entry_fill(RbeSnapEntry* e, uint32_t tick, void* blob, uint64_t size) {
    e->valid = 1;
    e->tick = tick;
    e->blob = blob;
    e->size = size;
}

static bool lasting(const RbeSnapRing* ring, uint32_t tick) {
    return ring->lasting_every && tick % ring->lasting_every == 0;
}

// Position of the valid entry with the smallest (or greatest) tick; depth when empty. skip_kept
// passes over the kept tick, skip_lasting over the lasting ones.
static uint32_t extreme_position(const RbeSnapRing* ring, bool greatest, bool skip_kept = false,
                                 bool skip_lasting = false) {
    uint32_t best = ring->depth;
    for (uint32_t i = 0; i < ring->depth; ++i) {
        const RbeSnapEntry& e = ring->entries[i];
        if (!e.valid) continue;
        if (skip_kept && ring->keep_valid && e.tick == ring->keep_tick) continue;
        if (skip_lasting && lasting(ring, e.tick)) continue;
        if (best == ring->depth || (greatest ? e.tick > ring->entries[best].tick : e.tick < ring->entries[best].tick))
            best = i;
    }
    return best;
}

// Lasting entries held, the kept tick aside.
static uint32_t lasting_held(const RbeSnapRing* ring) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < ring->depth; ++i) {
        const RbeSnapEntry& e = ring->entries[i];
        if (e.valid && lasting(ring, e.tick) && !(ring->keep_valid && e.tick == ring->keep_tick)) ++n;
    }
    return n;
}

// The entry a full ring gives up for tick: the oldest lasting one when the lasting ones would
// exceed their bound, else the smallest tick but the kept and the lasting ones, else but the kept
// one, else the smallest.
static uint32_t eviction_position(const RbeSnapRing* ring, uint32_t tick) {
    const uint32_t lasting_after = lasting_held(ring) + (lasting(ring, tick) ? 1u : 0u);
    if (ring->lasting_every && ring->lasting_most && lasting_after > ring->lasting_most) {
        uint32_t pos = ring->depth;
        for (uint32_t i = 0; i < ring->depth; ++i) {
            const RbeSnapEntry& e = ring->entries[i];
            if (!e.valid || !lasting(ring, e.tick) || (ring->keep_valid && e.tick == ring->keep_tick)) continue;
            if (pos == ring->depth || e.tick < ring->entries[pos].tick) pos = i;
        }
        if (pos != ring->depth) return pos;
    }
    uint32_t pos = extreme_position(ring, false, true, true);
    if (pos == ring->depth) pos = extreme_position(ring, false, true);
    if (pos == ring->depth) pos = extreme_position(ring, false);
    return pos;
}

RbeSnapRing* rbe_snap_ring_create(uint32_t depth) {
    depth = clamp_depth(depth);
    RbeSnapRing* ring = static_cast<RbeSnapRing*>(std::calloc(1, sizeof(RbeSnapRing)));
    if (!ring) return nullptr;
    ring->entries = static_cast<RbeSnapEntry*>(std::calloc(depth, sizeof(RbeSnapEntry)));
    if (!ring->entries) {
        std::free(ring);
        return nullptr;
    }
    ring->depth = depth;
    return ring;
}

void rbe_snap_ring_destroy(RbeSnapRing* ring) {
    if (!ring) return;
    rbe_snap_ring_clear(ring);
    std::free(ring->entries);
    std::free(ring);
}

void rbe_snap_ring_clear(RbeSnapRing* ring) {
    if (!ring) return;
    for (uint32_t i = 0; i < ring->depth; ++i) entry_release(ring, &ring->entries[i]);
    ring->count = 0;
    ring->cursor = 0;
}

void rbe_snap_ring_set_release(RbeSnapRing* ring, void (*release)(void* blob)) {
    if (ring) ring->release = release;
}

uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring) { return ring ? ring->depth : 0; }

uint32_t rbe_snap_ring_count(const RbeSnapRing* ring) { return ring ? ring->count : 0; }

bool rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick) { return find_tick(ring, tick) != nullptr; }

int rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, void* blob, uint64_t size) {
    if (!ring || !blob || size == 0) return 0;
    if (RbeSnapEntry* held = find_tick(ring, tick)) {
        // Storing the blob the entry already owns must not free it under the ring.
        if (held->blob != blob) blob_release(ring, held->blob);
        entry_fill(held, tick, blob, size);
        return 1;
    }
    uint32_t pos;
    if (ring->count < ring->depth) {
        pos = ring->cursor % ring->depth;
        while (ring->entries[pos].valid) pos = (pos + 1) % ring->depth;
        ++ring->count;
    } else {
        pos = eviction_position(ring, tick);
        blob_release(ring, ring->entries[pos].blob);
    }
    entry_fill(&ring->entries[pos], tick, blob, size);
    ring->cursor = (pos + 1) % ring->depth;
    return 1;
}

void rbe_snap_ring_keep(RbeSnapRing* ring, uint32_t tick) {
    if (!ring) return;
    ring->keep_valid = 1;
    ring->keep_tick = tick;
}

void rbe_snap_ring_keep_none(RbeSnapRing* ring) {
    if (ring) ring->keep_valid = ring->keep_tick = 0;
}

void rbe_snap_ring_keep_multiples(RbeSnapRing* ring, uint32_t every, uint32_t most) {
    if (!ring) return;
    ring->lasting_every = every;
    ring->lasting_most = most;
}

const void* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* size_out) {
    const RbeSnapEntry* e = find_tick(ring, tick);
    if (size_out) *size_out = e ? e->size : 0;
    return e ? e->blob : nullptr;
}

int rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapHost* host) {
    if (!ring || !host || !host->save) return 0;
    void* blob = nullptr;
    uint64_t size = 0;
    if (!host->save(host->context, tick, &blob, &size)) return 0;
    if (!blob || size == 0) {
        std::free(blob);  // handed over to us, even when empty
        return 0;
    }
    return rbe_snap_ring_store(ring, tick, blob, size);
}

long rbe_snap_ring_load(const RbeSnapRing* ring, uint32_t tick, const RbeSnapHost* host) {
    const RbeSnapEntry* e = find_tick(ring, tick);
    if (!e || !e->blob || e->size == 0 || !host || !host->load) return 0;
    return host->load(host->context, tick, e->blob, e->size);
}

int rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick) {
    RbeSnapEntry* e = find_tick(ring, tick);
    if (!e) return 0;
    entry_release(ring, e);
    if (ring->count > 0) --ring->count;
    return 1;
}

int rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick) {
    if (!ring) return 0;
    int dropped = 0;
    for (uint32_t i = 0; i < ring->depth; ++i) {
        RbeSnapEntry* e = &ring->entries[i];
        if (!e->valid || e->tick <= tick) continue;
        entry_release(ring, e);
        if (ring->count > 0) --ring->count;
        ++dropped;
    }
    return dropped;
}

uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring) {
    if (!ring) return 0;
    uint32_t pos = extreme_position(ring, false);
    return pos < ring->depth ? ring->entries[pos].tick : 0;
}

uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring) {
    if (!ring) return 0;
    uint32_t pos = extreme_position(ring, true);
    return pos < ring->depth ? ring->entries[pos].tick : 0;
}
