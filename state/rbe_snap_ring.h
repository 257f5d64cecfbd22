// Rollback snapshot ring: a bounded store of machine-state snapshots keyed by tick, from which a
// rollback episode reloads an earlier tick (the console rollback layer keeps one of depth 40) and
// rewind steps back (with a depth of its own).
//
// The ring owns the blobs it holds but never makes or reads them: a blob (malloc'd) belongs to
// the ring from the store until its entry is replaced, evicted, dropped, cleared or destroyed,
// and is then freed (or handed to the ring's release function, when one is set: a writer that
// recycles its buffers takes them back that way). At most one entry holds a tick. A full ring makes room by evicting its
// smallest tick, whatever the order of arrival, but for the one tick it was told to keep (the
// rollback layer's agreed tick: the one state both seats are known to share) and, while others
// are held, the newest lasting ticks (the layer's interval ticks). Blobs are never copied: store takes the caller's
// buffer and peek lends it out. Every operation treats a missing ring as empty.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
    RBE_SNAP_RING_DEFAULT_DEPTH = 40,
    RBE_SNAP_RING_MAX_DEPTH = 512,
};

struct RbeSnapEntry {
    uint32_t valid;
    uint32_t tick;  // the tick whose end state the blob holds
    void* blob;     // owned; malloc'd
    uint64_t size;
};

struct RbeSnapRing {
    RbeSnapEntry* entries;  // depth entries
    uint32_t depth;         // 1..512
    uint32_t count;         // valid entries
    uint32_t cursor;        // where the search for a free entry begins
    void (*release)(void* blob);  // where blobs leaving the ring go; null: free
    uint32_t keep_valid, keep_tick;  // the tick eviction passes over (see rbe_snap_ring_keep)
    uint32_t lasting_every;          // ticks that are multiples of it go last (0: none; see below)
    uint32_t lasting_most;           // how many of them go last at most (0: no bound)
};

// How the ring asks its host to make or apply a snapshot. These are the first three slots of the
// episode machine's host record, so that record can be passed as it is.
struct RbeSnapHost {
    void* context;
    // Non-zero on success, handing over a malloc'd blob and its size.
    int (*save)(void* context, uint32_t tick, void** blob_out, uint64_t* size_out);
    // Restores the machine from the blob; the result goes back to the caller.
    long (*load)(void* context, uint32_t tick, const void* blob, uint64_t size);
};

// Depth 0 means 40, above 512 means 512. Null, with nothing left allocated, when out of memory.
RbeSnapRing* rbe_snap_ring_create(uint32_t depth);
void rbe_snap_ring_destroy(RbeSnapRing* ring);
// Blobs leaving the ring from now on go to release instead of free (null restores free).
void rbe_snap_ring_set_release(RbeSnapRing* ring, void (*release)(void* blob));
// Frees every blob and empties the ring.
void rbe_snap_ring_clear(RbeSnapRing* ring);
uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring);
bool rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick);
// Takes the blob for tick (replacing that tick's old blob, or filling a free entry, or evicting
// the smallest tick). 1 when stored; 0 for a missing blob or size 0, which leaves the blob with
// the caller.
int rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, void* blob, uint64_t size);
// The held blob itself (not a copy) and its size; null and size 0 when tick is not held.
const void* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* size_out);
// Asks the host for tick's snapshot and stores it; 1 only when stored.
int rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapHost* host);
// Hands tick's blob to the host's load and returns its result; 0 when tick or the callback is
// missing. The blob stays in the ring.
long rbe_snap_ring_load(const RbeSnapRing* ring, uint32_t tick, const RbeSnapHost* host);
// Eviction passes over tick from now on (a drop still frees it); keep_none ends that.
void rbe_snap_ring_keep(RbeSnapRing* ring, uint32_t tick);
void rbe_snap_ring_keep_none(RbeSnapRing* ring);
// Eviction passes over ticks that are multiples of every while the ring holds any other (0 ends
// that): two rings fed the same interval ticks among different dense ones keep the same ones. Of
// those, the newest most (0: all) do: held beyond it, the oldest goes first, so ticks far behind
// the newest cannot crowd the dense ones near it out of the ring.
void rbe_snap_ring_keep_multiples(RbeSnapRing* ring, uint32_t every, uint32_t most);
// Frees the entry holding tick; 1 when one was dropped.
int rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick);
// Drops every entry whose tick is above tick; answers how many.
int rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick);
// Smallest and greatest tick held; 0 when empty.
uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring);

}  // extern "C"
