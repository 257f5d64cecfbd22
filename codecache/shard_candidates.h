// Native candidates: the functions of loaded shards, one per guest entry address, and the
// validation that decides whether one may run now.
//
// load_one_dll checks a shard against its manifest and the runtime's ABI, calls its overlay_init
// and registers one candidate per manifest function. A candidate is guarded by the CRC-32 of
// the guest RAM ranges it was compiled from; the page generations of those ranges (bumped by
// every store into a watched page) let a validation skip the checksum while nothing was
// written. Candidates are found by exact entry address (an open-addressing index whose chains
// put the better compiler first) or by any address their ranges cover (per-page links).
//
// States: 0 valid <-> 1 stale (checksum differs); 0/1 -> 2 blacklisted (a store hit its own
// code while it ran; final). Candidates are only ever added; loaded libraries stay open.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"
#include "codecache/shard_manifest.h"

extern "C" {

enum : uint32_t {
    CAND_CAP = 32768,
    CAND_INDEX_SLOTS = 65536,
    RANGE_LINK_CAP = 262144,
    RANGE_PC_CACHE_SLOTS = 16384,
    MAX_LOADED_DLLS = 4096,
    OWNER_CAP = 4096,
    LOADED_PAIR_CAP = 4096,
    CAND_DIFF_PASSES_MAX = 32,
};

enum : int32_t { CAND_VALID = 0, CAND_STALE = 1, CAND_BLACKLISTED = 2 };

typedef void (*OverlayNativeFn)(GuestCpuContext* ctx);
typedef void (*OverlayFlushFn)(void);

struct OverlayCandidate {
    uint32_t pc;  // physical entry
    OverlayNativeFn fn;
    uint32_t start[MANIFEST_MAX_RANGES];  // physical
    uint32_t size[MANIFEST_MAX_RANGES];
    int32_t nranges;
    uint32_t crc;
    uint32_t val_gen;
    int32_t state;
    int32_t owner;
    uint8_t flavor;
    int32_t next;  // next candidate with the same pc, -1 at the end
    uint32_t diff_passes;
    int32_t device_touch;
};

extern OverlayCandidate g_cand[CAND_CAP];
extern int32_t g_cand_n;

// Registers the shard at path (handle: a library already opened, or null). Returns the number of
// candidates registered, 0 when none (the library is closed), -1 when it duplicates a loaded pair.
int load_one_dll(const char* path, void* handle);

// Index of an identical loaded pair (same flavor, provenance, id and records) or -1.
int loaded_pair_find(int32_t flavor, int32_t provenance, uint64_t pair_id, const OverlayManifestFunc* records,
                     int32_t count);

// The validation state machine; exact_path counts revalidations as the dispatcher's.
int candidate_validate(int32_t cand, int exact_path);
// Head of the exact-index chain for a physical entry address, -1 when none.
int32_t candidate_exact_head(uint32_t physical);
// The flush export of an owner (null for none).
OverlayFlushFn candidate_owner_flush(int32_t owner);
// Blacklists a candidate (state 2) when not already; 1 when it changed.
int candidate_blacklist(int32_t cand);

int range_candidate_matches(int32_t cand, uint32_t physical_pc);
int overlay_find_by_range(uint32_t physical_pc);

// Loader initialisation and scans.
void candidates_range_index_reset(void);
void candidates_mark_exact_bits(void);

uint32_t overlay_loader_registered_count(void);
uint64_t overlay_loader_candidate_overflow(void);
uint64_t overlay_loader_pair_aliases(void);
uint64_t overlay_loader_gen_fastpath(void);
uint32_t overlay_loader_range_link_count(void);
int overlay_loader_range_index_overflow(void);
int32_t overlay_loader_dll_count(void);

struct OverlayValidationStats {
    uint64_t gen_fastpath, rehashes, rehash_miss, invalidations, revalidations, stale_blocked;
};
void overlay_loader_validation_stats(OverlayValidationStats* out);

// Forgets every candidate, owner and pair (libraries stay open): a new session in tests.
void candidates_reset(void);

}  // extern "C"
