// Native candidates: loading a shard, the candidate table with its exact and range indexes,
// duplicate pairs and validation.
//
// load_one_dll walks a fixed sequence: table limits, manifest, open, ABI, pair id, exports,
// duplicate pair, capacity, overlay_init, then one registration per manifest record. Every
// refusal leaves the shard file on disk and the guest code to the interpreter. Validation is on
// the path of every native call: a page-generation sum that still equals the one of the last
// validation answers at once; only after a store into one of its pages is the checksum computed.
#include "codecache/shard_candidates.h"

#include <cstdlib>
#include <cstring>

#include "codecache/overlay_callbacks.h"
#include "codecache/overlay_loader_internal.h"
#include "codecache/shard_cache_layout.h"
#include "codecache/shard_posix.h"
#include "core/codecache_hooks.h"
#include "core/dirty_ram.h"

// Stores the native functions of loaded shards in one append-only table and finds them again by
// entry address or by an address their ranges cover. Registration links a table index into the
// hash index and the per-page lists, so an entry must keep its place until candidates_reset. Range
// lookups finish in candidate_validate, which moves the state and keeps s_valid_count in step with
// it. The page list heads start zero-filled while a walk ends only at a negative link, so
// candidates_range_index_reset has to run before the first range lookup.
OverlayCandidate g_cand[CAND_CAP];
int32_t g_cand_n;

// One slot serves one address; further candidates for that address hang on the chain that starts
// at head. Slots are never emptied one by one, which is why a probe may stop at the first empty
// slot.
struct ExactSlot {
    uint32_t pc;  // physical; 0 empty
    int32_t head;
};
static ExactSlot s_idx[CAND_INDEX_SLOTS];

static PageLink s_range_links[RANGE_LINK_CAP];
static PageLinks s_range_pages = {s_range_links, RANGE_LINK_CAP, 0, {}, {}};
// Set at the first range that could not be linked and kept until the index is reset. While it is
// set, lookups scan the whole table, because the page lists may be incomplete.
static int32_t s_range_index_overflow;

// A remembered result of overlay_find_by_range. It counts only while its generation equals
// s_range_candidate_generation, which changes with each registration.
struct RangePcCache {
    uint32_t pc;
    uint32_t generation;  // 0: empty
    int32_t cand;
};
static RangePcCache s_range_pc_cache[RANGE_PC_CACHE_SLOTS];
static uint32_t s_range_candidate_generation = 1;

static OverlayFlushFn s_dll_flush[OWNER_CAP];
static int32_t s_ndlls;
// Duplicates of a loaded pair count here too, while s_ndlls counts only libraries that own
// candidates.
static int32_t s_nloaded_dlls;  // paths loaded, for the table-full refusal

// The records are a private heap copy, released in candidates_reset.
struct LoadedPair {
    uint64_t pair_id;
    OverlayManifestFunc* records;
    int32_t count;
    int32_t flavor;
    int32_t provenance;
};
static LoadedPair s_loaded_pairs[LOADED_PAIR_CAP];
static int32_t s_loaded_pair_n;

static uint64_t s_cand_overflow, s_pair_aliases, s_gen_fastpath, s_rehashes, s_rehash_miss, s_invalidations,
    s_revalidations, s_stale_blocked;
// Number of candidates in state CAND_VALID. Code that changes a state has to adjust it as well.
static uint32_t s_valid_count;

// The mask must be a power of two minus one. Multiplying by an odd number and keeping the low bits
// gives distinct slots to addresses with distinct low bits, so in the exact index only addresses a
// multiple of 0x10000 apart share a home slot.
static uint32_t home_slot(uint32_t physical, uint32_t mask) { return (physical * 0x9E3779B1u) & mask; }

/* ------------------------------------------------------------------ validation */

static uint32_t ranges_pagegen_sum(const OverlayCandidate& c) {
    // The sum may wrap, as it is only compared for equality.
    uint32_t sum = 0;
    for (int32_t i = 0; i < c.nranges; i++) sum += overlay_watch_pagegen_sum(c.start[i], c.size[i]);
    return sum;
}

static void valid_count_drop(void) {
    if (s_valid_count > 0) s_valid_count--;
}

int candidate_validate(int32_t i, int exact_path) {
    OverlayCandidate& c = g_cand[i];
    if (c.state == CAND_BLACKLISTED) return 0;
    const uint32_t sum = ranges_pagegen_sum(c);
    // An unchanged sum means the last verdict still holds, whichever it was. With val_gen 7 and
    // sum 7, a valid candidate returns 1 and a stale one 0, both without a checksum.
    if (sum == c.val_gen) {
        if (c.state == CAND_VALID) {
            s_gen_fastpath++;
            return 1;
        }
        return 0;
    }
    s_rehashes++;
    // Stored before the comparison so that a failure is remembered too. If a store raises the sum
    // from 7 to 8 and the checksum differs, the next call finds 8 equal to 8 and refuses at once.
    c.val_gen = sum;
    if (overlay_ranges_match_ram(c.start, c.size, c.nranges, c.crc, &g_overlay_last_crc)) {
        // A candidate that was still valid keeps its state: the store hit the same page outside
        // its ranges, or left the bytes as they were.
        if (c.state == CAND_STALE) {
            c.state = CAND_VALID;
            s_valid_count++;
            if (exact_path) s_revalidations++;
        }
        return 1;
    }
    s_rehash_miss++;
    if (c.state == CAND_VALID) {
        c.state = CAND_STALE;
        s_invalidations++;
        valid_count_drop();
    }
    // Counts refusals that followed a fresh checksum; those answered by the unchanged sum above
    // are not included.
    s_stale_blocked++;
    return 0;
}

int candidate_blacklist(int32_t i) {
    OverlayCandidate& c = g_cand[i];
    if (c.state == CAND_BLACKLISTED) return 0;
    // A stale candidate already left the count when it went stale, so only a valid one is taken
    // off here.
    if (c.state == CAND_VALID) valid_count_drop();
    c.state = CAND_BLACKLISTED;
    return 1;
}

int32_t candidate_exact_head(uint32_t physical) {
    // Zero marks an empty slot, so it cannot be looked up as an address.
    if (physical == 0) return -1;
    for (uint32_t n = 0, s = home_slot(physical, CAND_INDEX_SLOTS - 1); n < CAND_INDEX_SLOTS;
         n++, s = (s + 1) & (CAND_INDEX_SLOTS - 1)) {
        if (s_idx[s].pc == physical) return s_idx[s].head;
        // Insertion takes the first empty slot on the same probe path, so an empty one here proves
        // the address absent.
        if (s_idx[s].pc == 0) return -1;
    }
    return -1;
}

OverlayFlushFn candidate_owner_flush(int32_t owner) {
    return owner >= 0 && owner < int32_t(OWNER_CAP) ? s_dll_flush[owner] : nullptr;
}

/* ------------------------------------------------------------------ range lookup */

int range_candidate_matches(int32_t i, uint32_t pc) {
    if (i < 0 || i >= g_cand_n) return 0;
    const OverlayCandidate& c = g_cand[i];
    bool inside = false;
    uint32_t lowest = 0xFFFFFFFFu;
    for (int32_t k = 0; k < c.nranges; k++) {
        // Subtracting instead of adding start and size avoids overflow at the top of the address
        // space. With start 0x1000 and size 0x20, 0x101F is inside and 0x1020 is not.
        if (pc >= c.start[k] && pc - c.start[k] < c.size[k]) inside = true;
        if (c.start[k] < lowest) lowest = c.start[k];
    }
    // Only a candidate entered at its lowest range start qualifies; one with code below its entry
    // point is reachable through the exact index alone.
    if (!inside || c.pc != lowest) return 0;
    return candidate_validate(i, 0);
}

static bool better_by_range(int32_t a, int32_t best) {
    // The higher flavor wins, and among equals the later registration, which is the order
    // exact_index_insert gives its chains.
    return best < 0 || g_cand[a].flavor > g_cand[best].flavor ||
           (g_cand[a].flavor == g_cand[best].flavor && a > best);
}

int overlay_find_by_range(uint32_t pc) {
    // The bound also limits the page number pc >> 12 that indexes the list heads below.
    if (!g_overlay_loader_active || pc >= GUEST_RAM_BYTES) return -1;
    RangePcCache& e = s_range_pc_cache[home_slot(pc, RANGE_PC_CACHE_SLOTS - 1)];
    // A remembered candidate is validated again, since RAM can change without any registration. If
    // that fails, the full search follows.
    if (e.generation == s_range_candidate_generation && e.pc == pc && e.cand >= 0 && range_candidate_matches(e.cand, pc))
        return e.cand;
    int32_t best = -1;
    if (s_range_index_overflow) {
        for (int32_t i = 0; i < g_cand_n; i++)
            if (better_by_range(i, best) && range_candidate_matches(i, pc)) best = i;
    } else {
        // The rank is compared before the match because matching may compute a checksum, so
        // candidates that could not win cost nothing.
        for (int32_t l = s_range_pages.head[pc >> 12]; l >= 0; l = s_range_links[l].next) {
            const int32_t i = s_range_links[l].item;
            if (better_by_range(i, best) && range_candidate_matches(i, pc)) best = i;
        }
    }
    // A miss is stored as -1, but the test above accepts only cand >= 0, so misses are searched
    // anew each time. That lets a stale candidate be found once its code is back in RAM.
    e = RangePcCache{pc, s_range_candidate_generation, best};
    return best;
}

// Clears only what range lookups use; the candidates and the exact index stay. Zeroed cache
// entries have generation 0, which the running generation never takes.
void candidates_range_index_reset(void) {
    page_links_reset(&s_range_pages);
    s_range_index_overflow = 0;
    std::memset(s_range_pc_cache, 0, sizeof s_range_pc_cache);
}

void candidates_mark_exact_bits(void) {
    for (int32_t i = 0; i < g_cand_n; i++) loader_exact_bit_set(g_cand[i].pc);
}

/* ------------------------------------------------------------------ registration */

static void exact_index_insert(int32_t i) {
    OverlayCandidate& c = g_cand[i];
    c.next = -1;
    for (uint32_t n = 0, s = home_slot(c.pc, CAND_INDEX_SLOTS - 1); n < CAND_INDEX_SLOTS;
         n++, s = (s + 1) & (CAND_INDEX_SLOTS - 1)) {
        if (s_idx[s].pc == 0) {
            s_idx[s] = ExactSlot{c.pc, i};
            return;
        }
        if (s_idx[s].pc != c.pc) continue;
        // Before the first candidate of equal or lower flavor: the newest of a flavor leads it.
        int32_t* link = &s_idx[s].head;
        while (*link >= 0 && g_cand[*link].flavor > c.flavor) link = &g_cand[*link].next;
        // link points at either the slot's head or some next field, so inserting in front needs no
        // case of its own. With gcc candidate 5 before tcc candidate 3, a new gcc candidate 9
        // gives 9, 5, 3, and a new tcc candidate 9 gives 5, 9, 3.
        c.next = *link;
        *link = i;
        return;
    }
}

// Giving up halfway loses no candidate, as the overflow flag switches lookups to the full scan.
static void range_index_link(int32_t i) {
    const OverlayCandidate& c = g_cand[i];
    for (int32_t k = 0; k < c.nranges && !s_range_index_overflow; k++)
        if (!page_links_add_range(&s_range_pages, i, c.start[k], c.size[k])) s_range_index_overflow = 1;
}

// The caller must have made sure of a free slot and a structurally valid record, because neither
// the table index nor nranges is checked here.
static void register_candidate(const OverlayManifestFunc& r, OverlayNativeFn fn, int32_t owner, uint8_t flavor) {
    const int32_t i = g_cand_n++;
    g_codecache_gen++;
    OverlayCandidate& c = g_cand[i];
    // The slot may hold an old candidate, since candidates_reset only sets the count back.
    std::memset(&c, 0, sizeof c);
    // Dropping the top three bits turns an address such as 0x80010000 into the physical
    // 0x00010000, the form both indexes use.
    c.pc = r.entry_pc & 0x1FFFFFFF;
    c.fn = fn;
    c.nranges = r.nranges;
    for (int32_t k = 0; k < r.nranges; k++) {
        c.start[k] = r.start[k] & 0x1FFFFFFF;
        c.size[k] = r.size[k];
        // Watching has to start before the sum and the checksum below are taken, so that later
        // stores change the page generations.
        overlay_watch_set_range(c.start[k], c.size[k]);
    }
    c.crc = r.crc;
    c.owner = owner;
    c.flavor = flavor;
    // The sum and the state are set as a pair: candidate_validate repeats this verdict until the
    // sum moves.
    c.val_gen = ranges_pagegen_sum(c);
    c.state = overlay_ranges_match_ram(c.start, c.size, c.nranges, c.crc, &g_overlay_last_crc) ? CAND_VALID : CAND_STALE;
    // pc and flavor must be set by now, as they decide the slot and the place in the chain.
    exact_index_insert(i);
    loader_exact_bit_set(c.pc);
    range_index_link(i);
    // The newcomer may outrank a remembered answer, so all cached lookups expire together. Zero is
    // skipped on wrap because it marks an empty cache entry.
    if (++s_range_candidate_generation == 0) s_range_candidate_generation = 1;
    if (c.state == CAND_VALID) s_valid_count++;
}

/* ------------------------------------------------------------------ pairs */

static bool records_equal(const OverlayManifestFunc& a, const OverlayManifestFunc& b) {
    if (a.entry_pc != b.entry_pc || a.crc != b.crc || a.nranges != b.nranges) return false;
    for (int32_t k = 0; k < a.nranges; k++) {
        // Range starts are compared as physical addresses, so 0x80010000 equals 0x00010000 here,
        // while entry_pc above must match in all bits.
        if (((a.start[k] ^ b.start[k]) & 0x1FFFFFFF) != 0 || a.size[k] != b.size[k]) return false;
    }
    return true;
}

int loaded_pair_find(int32_t flavor, int32_t provenance, uint64_t pair_id, const OverlayManifestFunc* records,
                     int32_t count) {
    // Provenance -1 keeps a pair out of duplicate detection: it is neither found here nor stored
    // below.
    if (provenance == -1) return -1;
    for (int32_t p = 0; p < s_loaded_pair_n; p++) {
        const LoadedPair& lp = s_loaded_pairs[p];
        if (lp.flavor != flavor || lp.provenance != provenance || lp.pair_id != pair_id || lp.count != count) continue;
        bool same = true;
        for (int32_t i = 0; i < count && same; i++) same = records_equal(lp.records[i], records[i]);
        if (same) return p;
    }
    return -1;
}

static void loaded_pair_store(int32_t flavor, int32_t provenance, uint64_t pair_id, const OverlayManifestFunc* records,
                              int32_t count) {
    // A full table or a failed allocation only means the pair is not remembered; a later duplicate
    // then registers candidates of its own.
    if (provenance == -1 || s_loaded_pair_n >= int32_t(LOADED_PAIR_CAP)) return;
    if (loaded_pair_find(flavor, provenance, pair_id, records, count) >= 0) return;
    void* copy = std::malloc(size_t(count) * sizeof(OverlayManifestFunc));
    if (copy == nullptr) return;
    std::memcpy(copy, records, size_t(count) * sizeof(OverlayManifestFunc));
    s_loaded_pairs[s_loaded_pair_n++] =
        LoadedPair{pair_id, static_cast<OverlayManifestFunc*>(copy), count, flavor, provenance};
}

/* ------------------------------------------------------------------ loading */

static uint32_t free_slots(void) { return CAND_CAP - uint32_t(g_cand_n); }

// Step 4: a cache entry that cannot fit is suppressed for good. True when the load stops here.
static bool cache_entry_refused_for_room(OverlayCacheEntry* e, const char* path, int32_t records) {
    if (free_slots() > 0) {
        // Suppression lasts even while slots remain, and repeats return without counting or
        // logging again.
        if (e->suppressed) return true;
        if (uint32_t(records) <= free_slots()) return false;
        e->suppressed = 1;
        s_cand_overflow += uint64_t(records);
    } else {
        if (!e->suppressed) {
            e->suppressed = 1;
            // Counted once per entry. With the table full, an indexed count of 12 adds 12; with
            // none indexed, the manifest's record count is used.
            s_cand_overflow += uint64_t(e->indexed > 0 ? e->indexed : records > 0 ? records : 1);
        }
    }
    loader_log("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); "
               "native coverage is falling back to the interpreter",
               int(CAND_CAP), path, int(records), int(free_slots()));
    return true;
}

// The pointers lead into the library and are usable only while it stays open. After a successful
// check only pair_id may be null.
struct ShardExports {
    uint32_t (*abi)(void);
    uint64_t (*pair_id)(void);
    void (*init)(const OverlayCallbacks*);
    OverlayFlushFn flush;
};

// Steps 6 to 10; false (with the message logged) when the shard is refused.
static bool shard_exports_check(void* h, const char* path, const OverlayManifestFunc* recs, int32_t n,
                                uint64_t pair_id, int32_t has_pair, ShardExports* x) {
    x->abi = reinterpret_cast<uint32_t (*)(void)>(psx_overlay_posix_library_symbol(h, "overlay_abi"));
    // A missing export reads as ABI 0, which cannot equal SHARD_ABI_TAG, so it is refused like a
    // wrong version.
    const uint32_t abi = x->abi ? x->abi() : 0;
    if (abi != SHARD_ABI_TAG) {
        loader_log("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X \xE2\x80\x94 rejecting without pathname deletion",
                   path, unsigned(abi), unsigned(SHARD_ABI_TAG));
        return false;
    }
    x->pair_id = reinterpret_cast<uint64_t (*)(void)>(psx_overlay_posix_library_symbol(h, "overlay_pair_id"));
    // Both sides must agree: either the export and the manifest carry the same id, or neither has
    // one. An id on one side alone is a mismatch.
    if (x->pair_id ? (!has_pair || x->pair_id() != pair_id) : has_pair != 0) {
        loader_log("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
                   path);
        return false;
    }
    x->init = reinterpret_cast<void (*)(const OverlayCallbacks*)>(psx_overlay_posix_library_symbol(h, "overlay_init"));
    if (x->init == nullptr) {
        loader_log("no overlay_init in %s", path);
        return false;
    }
    // Each record is resolved before overlay_init runs, so one missing function refuses the shard
    // before anything is registered.
    for (int32_t i = 0; i < n; i++) {
        if (psx_overlay_posix_library_entry(h, recs[i].entry_pc) == nullptr) {
            loader_log("manifest/export mismatch in %s: missing func_%08X -- rejecting whole DLL", path,
                       unsigned(recs[i].entry_pc));
            return false;
        }
    }
    x->flush = reinterpret_cast<OverlayFlushFn>(psx_overlay_posix_library_symbol(h, "overlay_flush_cycles"));
    if (x->flush == nullptr) {
        loader_log("no ABI-v11 cycle flush export in %s", path);
        return false;
    }
    return true;
}

// Takes over handle: the library stays open only when the result is positive, and the manifest
// records are freed on every path.
int load_one_dll(const char* path, void* handle) {
    if (s_nloaded_dlls >= int32_t(MAX_LOADED_DLLS)) {
        loader_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
                   int(MAX_LOADED_DLLS), path);
        psx_overlay_posix_library_close(handle);
        return 0;
    }
    OverlayCacheEntry* entry = loader_cache_entry_find(path);
    const uint8_t flavor = entry ? entry->flavor : overlay_path_flavor(path);

    char manifest_path[SHARD_PATH_CAP + 8];
    int32_t n = 0, has_pair = 0, provenance = 0;
    uint64_t pair_id = 0;
    OverlayManifestFunc* recs = nullptr;
    if (overlay_shard_companion_path(path, ".ranges", manifest_path, sizeof manifest_path))
        recs = parse_manifest(manifest_path, &n, &pair_id, &has_pair, &provenance);
    if (recs == nullptr || n == 0) {
        loader_log("no/empty manifest %s \xE2\x80\x94 DLL left to interpreter", manifest_path);
        std::free(recs);
        psx_overlay_posix_library_close(handle);
        return 0;
    }
    // A known pair needs no new slots, so the room check is skipped for it. Testing here, before
    // the open, spares loading a library that cannot fit.
    const bool known_pair = has_pair && loaded_pair_find(flavor, provenance, pair_id, recs, n) >= 0;
    if (!known_pair && entry != nullptr && cache_entry_refused_for_room(entry, path, n)) {
        std::free(recs);
        psx_overlay_posix_library_close(handle);
        return 0;
    }

    char error[256] = "";
    void* h = handle ? handle : psx_overlay_posix_library_open(path, error, sizeof error);
    if (h == nullptr) {
        loader_log("dlopen(%s) failed: %s", path, error);
        std::free(recs);
        return 0;
    }
    ShardExports x{};
    int result = 0;
    if (!shard_exports_check(h, path, recs, n, pair_id, has_pair, &x)) {
        psx_overlay_posix_library_close(h);
        std::free(recs);
        return 0;
    }
    // Asked again now that the library's own id has been checked against the manifest. The
    // existing candidates serve this path, so the new library can be closed.
    if (has_pair && loaded_pair_find(flavor, provenance, pair_id, recs, n) >= 0) {
        s_pair_aliases++;
        loader_log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
        psx_overlay_posix_library_close(h);
        result = -1;
    } else {
        if (s_ndlls >= int32_t(OWNER_CAP)) {
            loader_log("overlay DLL owner table full for %s", path);
        } else if (free_slots() < uint32_t(n)) {
            s_cand_overflow += uint64_t(n);
            loader_log("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); "
                       "native coverage is falling back to the interpreter",
                       int(CAND_CAP), path, int(n));
        } else {
            result = 1;  // go on below
        }
        if (result == 0) {
            psx_overlay_posix_library_close(h);
            std::free(recs);
            return 0;
        }
        // s_ndlls moves on only after something was registered, so a load that yields nothing
        // leaves its owner number for the next shard.
        const int32_t owner = s_ndlls;
        // The shard receives its callbacks before any of its functions can be found through the
        // table.
        x.init(overlay_callbacks_table());
        s_dll_flush[owner] = x.flush;
        int32_t registered = 0;
        uint64_t dropped = 0;
        for (int32_t i = 0; i < n; i++) {
            const OverlayManifestFunc& r = recs[i];
            if (r.entry_pc == 0 || r.nranges == 0) continue;
            auto fn = reinterpret_cast<OverlayNativeFn>(psx_overlay_posix_library_entry(h, r.entry_pc));
            if (fn == nullptr) continue;
            if (free_slots() == 0) {
                s_cand_overflow++;
                dropped++;
                continue;
            }
            // Must precede register_candidate, which copies nranges entries into fixed arrays.
            if (!man_structurally_valid(&r)) continue;
            register_candidate(r, fn, owner, flavor);
            registered++;
        }
        // A pair is remembered only when every record was registered. Otherwise a later duplicate
        // would be turned away in favor of an incomplete set.
        if (registered == n && has_pair) loaded_pair_store(flavor, provenance, pair_id, recs, n);
        if (dropped == 0)
            loader_log("loaded %s -> %d manifest candidates", path, int(registered));
        else
            loader_log("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is "
                       "falling back to the interpreter. Raise CAND_CAP.",
                       int(CAND_CAP), path, int(registered), static_cast<unsigned long long>(dropped));
        // No candidate points into the library at this stage, so it can be closed once its flush
        // pointer is cleared.
        if (registered == 0) {
            s_dll_flush[owner] = nullptr;
            psx_overlay_posix_library_close(h);
            std::free(recs);
            return 0;
        }
        result = registered;
        s_ndlls++;
    }
    std::free(recs);
    // Reached by new shards and by duplicates, so both use up one of the MAX_LOADED_DLLS places.
    loader_note_loaded(path);
    s_nloaded_dlls++;
    return result;
}

/* ------------------------------------------------------------------ status */

uint32_t overlay_loader_registered_count(void) { return s_valid_count; }
uint64_t overlay_loader_candidate_overflow(void) { return s_cand_overflow; }
uint64_t overlay_loader_pair_aliases(void) { return s_pair_aliases; }
uint64_t overlay_loader_gen_fastpath(void) { return s_gen_fastpath; }
uint32_t overlay_loader_range_link_count(void) { return s_range_pages.n; }
int overlay_loader_range_index_overflow(void) { return s_range_index_overflow; }
int32_t overlay_loader_dll_count(void) { return s_ndlls; }

void overlay_loader_validation_stats(OverlayValidationStats* out) {
    *out = OverlayValidationStats{s_gen_fastpath, s_rehashes, s_rehash_miss, s_invalidations, s_revalidations,
                                  s_stale_blocked};
}

extern "C" void overlay_loader_resync_validation_after_restore(void) {
    g_codecache_gen++;
    // Moves each stored sum by half the 32-bit range, so 5 becomes 0x80000005 and no longer equals
    // a current sum of 5. The next validation then computes the checksum against the restored RAM;
    // until then state and s_valid_count stay as they were.
    for (int32_t i = 0; i < g_cand_n; i++) g_cand[i].val_gen -= 0x80000000u;
}

void candidates_reset(void) {
    g_cand_n = 0;
    std::memset(s_idx, 0, sizeof s_idx);
    candidates_range_index_reset();
    // Going back to 1 relies on the lookup cache having just been cleared; old entries of
    // generation 1 would otherwise count as current.
    s_range_candidate_generation = 1;
    std::memset(s_dll_flush, 0, sizeof s_dll_flush);
    s_ndlls = s_nloaded_dlls = 0;
    // The copies are freed while the count still tells how many there are.
    for (int32_t p = 0; p < s_loaded_pair_n; p++) std::free(s_loaded_pairs[p].records);
    s_loaded_pair_n = 0;
    s_cand_overflow = s_pair_aliases = s_gen_fastpath = s_rehashes = s_rehash_miss = s_invalidations =
        s_revalidations = s_stale_blocked = 0;
    s_valid_count = 0;
}
