// Shard loader: cache scan, ABI sweep, lazy index, lazy loading, resident preload, publication.
//
// A scan rebuilds the lazy index from scratch: cache entries (one per shard file) persist with
// their failed and suppressed marks, lazy entries (one per manifest function) are thrown away
// and read again. A lazy miss walks the entries of the PC's entry bucket (exact entries) and of
// its page (covering entries), keeps those that are loadable and match RAM, and loads the best.
// Generations make repeated misses cheap: a miss is remembered with the written-code, watched-
// code and loader generations of the moment, and any change of them forgets it.
#include "codecache/overlay_loader.h"
#include "core/codecache_hooks.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/atomic_file.h"
#include "base/env_switch.h"
#include "base/text_append.h"
#include "base/user_file.h"
#include "codecache/data_shards.h"
#include "codecache/overlay_callbacks.h"
#include "codecache/overlay_diag.h"
#include "codecache/overlay_loader_internal.h"
#include "codecache/shadow_diff.h"
#include "codecache/shard_candidates.h"
#include "codecache/shard_manifest.h"
#include "codecache/shard_posix.h"
#include "core/dirty_ram.h"
#include "core/machine_hooks.h"


// Live entries fill slots 0 to g_cache_idx_count - 1 without gaps. Lazy entries name their shard
// by its slot here, so a slot may move only while the lazy index is about to be rebuilt.
OverlayCacheEntry g_cache_idx[CACHE_IDX_CAP];
int32_t g_cache_idx_count;
int32_t g_overlay_loader_active;
uint32_t g_overlay_last_crc;

// One manifest function, linked into two chains at once: next_entry joins entries of the same hash
// bucket, next_bundle those of the same shard. Both end with -1. owner is a slot of g_cache_idx.
struct OverlayLazyManifestEntry {
    int32_t owner;
    OverlayManifestFunc record;
    // Sum of the write generations of the pages under the record's ranges when RAM was last
    // compared. The verdict in match holds as long as a fresh sum equals it.
    uint32_t val_gen;
    uint8_t match;  // 0 matched, 1 did not, 255 never compared
    int32_t next_entry;
    int32_t next_bundle;
};
// LAZY_UNCOMPARED is needed beside val_gen 0: pages that were never written may also sum to 0, and
// the first check must still compare RAM.
enum : uint8_t { LAZY_MATCHED = 0, LAZY_MISMATCH = 1, LAZY_UNCOMPARED = 255 };

static OverlayLazyManifestEntry s_lazy_man[LAZY_MAN_CAP];
static int32_t s_lazy_man_n;
static int32_t s_lazy_man_overflow;
static int32_t s_lazy_entry_head[LAZY_ENTRY_BUCKETS], s_lazy_entry_tail[LAZY_ENTRY_BUCKETS];
// Indexed by cache slot: the first lazy entry of that shard, from which next_bundle leads to the
// others.
static int32_t s_lazy_bundle_head[CACHE_IDX_CAP];
static PageLink s_lazy_range_links[LAZY_RANGE_LINK_CAP];
static PageLinks s_lazy_pages = {s_lazy_range_links, LAZY_RANGE_LINK_CAP, 0, {}, {}};
// One bit per aligned RAM word. The address shifted right by 7 picks the array element and bits 2
// to 6 pick the bit: 0x10084 is element 0x201, bit 1.
static uint32_t s_exact_entry_bitmap[GUEST_RAM_BYTES / 4 / 32];

static char s_loaded_paths[LOADED_PATH_CAP][SHARD_PATH_CAP];
static int32_t s_nloaded_paths;

struct LazyMiss {
    uint32_t pc, code_gen, watched_gen, loader_gen;
};
// Direct-mapped, so a slot holds the latest miss among the addresses that share it. Losing one
// costs a repeated lookup and nothing else.
static LazyMiss s_lazy_miss_cache[LAZY_MISS_CACHE_SLOTS];
// Both start at 1 so that a zero-filled slot, whose pc 0 would fit address 0, is not taken for a
// recorded miss.
static uint32_t s_lazy_watched_code_gen = 1, s_lazy_loader_gen = 1;

static uint32_t s_checked[CHECKED_REGION_CAP];
static int32_t s_nchecked;

static char s_cache_root[SHARD_CACHE_ROOT_CAP];
static char s_game_id[SHARD_GAME_ID_CAP];
static uint32_t s_config_hash;
// Empty until a publication first needs it; canonical_root_ready fills it and later calls reuse
// the result.
static char s_canonical_root[SHARD_CANONICAL_CAP];
static int32_t s_load_freeze;
static int32_t s_last_file_found;
static char s_last_msg[LOADER_MSG_CAP];

/* ------------------------------------------------------------------ shared helpers */

void loader_log(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // A single buffer holds the latest message, so a new one replaces the old and a long one is
    // cut to LOADER_MSG_CAP.
    std::vsnprintf(s_last_msg, sizeof s_last_msg, fmt, ap);
    va_end(ap);
}

const char* overlay_loader_last_msg(void) { return s_last_msg; }

// The pointer is good only until the index changes: cache_index_remove moves another entry into a
// freed slot. Paths are compared as text, so two spellings of one file count as different.
OverlayCacheEntry* loader_cache_entry_find(const char* path) {
    for (int32_t i = 0; i < g_cache_idx_count; i++)
        if (std::strcmp(g_cache_idx[i].path, path) == 0) return &g_cache_idx[i];
    return nullptr;
}

int loader_path_loaded(const char* path) {
    for (int32_t i = 0; i < s_nloaded_paths; i++)
        if (std::strcmp(s_loaded_paths[i], path) == 0) return 1;
    return 0;
}

// Zero is reserved for empty miss slots, so a counter at 0xFFFFFFFF goes on to 1. From there it
// repeats old values, and misses recorded under them would look current again; the whole cache is
// wiped for that reason.
static void bump_generation(uint32_t* gen) {
    if (++*gen == 0) {
        *gen = 1;
        std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache);
    }
}

void loader_note_loaded(const char* path) {
    // Addresses remembered as misses may be covered by the shard just loaded, so moving the loader
    // generation makes them be looked up again.
    bump_generation(&s_lazy_loader_gen);
    g_codecache_activity++;
    if (s_nloaded_paths < int32_t(LOADED_PATH_CAP))
        std::snprintf(s_loaded_paths[s_nloaded_paths++], SHARD_PATH_CAP, "%s", path);
}

void loader_exact_bit_set(uint32_t a) {
    if ((a & 3) == 0 && a < GUEST_RAM_BYTES) s_exact_entry_bitmap[a >> 7] |= 1u << ((a >> 2) & 31);
}

// A quick filter that accepts any address segment. A set bit says that an entry was indexed or
// marked at this word, not that its code matches RAM now. Misaligned addresses, those beyond RAM
// and an inactive loader give 0.
int overlay_loader_is_candidate(uint32_t address) {
    const uint32_t a = address & 0x1FFFFFFF;
    if (!g_overlay_loader_active || (a & 3) != 0 || a >= GUEST_RAM_BYTES) return 0;
    return int((s_exact_entry_bitmap[a >> 7] >> ((a >> 2) & 31)) & 1u);
}

int overlay_loader_active(void) { return g_overlay_loader_active; }

/* ------------------------------------------------------------------ miss cache */

static uint32_t lazy_bucket(uint32_t a) { return (a * 0x9E3779B1u) & (LAZY_ENTRY_BUCKETS - 1); }
// The mask works as a modulo only while LAZY_MISS_CACHE_SLOTS is a power of two.
static LazyMiss& miss_slot(uint32_t a) { return s_lazy_miss_cache[(a >> 2) & (LAZY_MISS_CACHE_SLOTS - 1)]; }

// The address must be physical, as it was recorded. A change of any one generation is enough to
// make the miss stale, so nothing has to walk the cache when code is written or a shard arrives.
int overlay_loader_miss_cached(uint32_t a) {
    const LazyMiss& m = miss_slot(a);
    return m.pc == a && m.code_gen == g_dirty_ram_code_gen && m.watched_gen == s_lazy_watched_code_gen &&
           m.loader_gen == s_lazy_loader_gen;
}

void overlay_loader_miss_record(uint32_t a) {
    miss_slot(a) = LazyMiss{a, g_dirty_ram_code_gen, s_lazy_watched_code_gen, s_lazy_loader_gen};
}

void overlay_loader_note_code_write(void) { bump_generation(&s_lazy_watched_code_gen); }

// Besides forgetting the misses by moving the loader generation, this empties the list of examined
// regions that the status calls report.
void overlay_loader_clear_lazy_miss(void) {
    bump_generation(&s_lazy_loader_gen);
    s_nchecked = 0;
}

// The first lazy entry of an address's bucket, -1 for none. Before the first index the bucket
// heads are still zero-filled, and entry 0 would chain to itself: nothing is indexed then.
static int32_t lazy_first(uint32_t address) {
    return s_lazy_man_n == 0 ? -1 : s_lazy_entry_head[lazy_bucket(address)];
}

// Takes a physical address. The bucket can hold other addresses with the same hash, hence the
// comparison of each entry. Neither RAM nor the owner's failed mark is looked at.
int overlay_loader_lazy_has_entry(uint32_t a) {
    for (int32_t e = lazy_first(a); e >= 0; e = s_lazy_man[e].next_entry)
        if ((s_lazy_man[e].record.entry_pc & 0x1FFFFFFF) == a) return 1;
    return 0;
}

/* ------------------------------------------------------------------ scan */

struct IndexDirContext {
    uint8_t flavor;
    bool full;
};

static int add_posix_cache_file(const OverlayCacheFile* f, void* context) {
    auto* ctx = static_cast<IndexDirContext*>(context);
    // Returning here on a rescan leaves the known entry alone; going on would add a second slot
    // for the file with its failed and suppressed marks cleared.
    if (loader_cache_entry_find(f->path) != nullptr) return 0;
    if (g_cache_idx_count >= int32_t(CACHE_IDX_CAP)) {
        loader_log("*** CACHE INDEX FULL (%d): further DLLs near %s are being IGNORED \xE2\x80\x94 their regions will "
                   "run interpreted. Raise CACHE_IDX_CAP.",
                   int(CACHE_IDX_CAP), f->path);
        ctx->full = true;
        return 1;
    }
    OverlayCacheEntry& e = g_cache_idx[g_cache_idx_count++];
    // The slot may still hold a removed entry or one from before a reset, since both only lower
    // the count.
    std::memset(&e, 0, sizeof e);
    e.region = f->region;
    e.key = f->key;
    e.mtime = f->mtime;
    e.flavor = ctx->flavor;
    e.resident = cache_path_is_bios_resident(f->path);
    std::snprintf(e.path, sizeof e.path, "%s", f->path);
    return 0;
}

static void cache_index_remove(const char* path) {
    for (int32_t i = 0; i < g_cache_idx_count; i++) {
        if (std::strcmp(g_cache_idx[i].path, path) != 0) continue;
        // The last entry fills the hole, which changes its slot number. That is harmless during
        // the sweep because the lazy entries, which store slot numbers, are rebuilt afterwards. If
        // the removed entry is the last one, it is copied onto itself.
        g_cache_idx[i] = g_cache_idx[--g_cache_idx_count];
        return;
    }
}

struct AbiSweep {
    int32_t rejected, kept;
};

// Opens one shard and asks its ABI number; a shard that fails leaves the index (its file stays).
static int posix_abi_sweep_file(const OverlayCacheFile* f, void* context) {
    auto* sweep = static_cast<AbiSweep*>(context);
    char error[256] = "";
    void* h = psx_overlay_posix_library_open(f->path, error, sizeof error);
    bool ok = false;
    if (h == nullptr) {
        loader_log("ABI preflight rejecting unloadable %s: %s", f->path, error);
    } else {
        auto abi = reinterpret_cast<uint32_t (*)(void)>(psx_overlay_posix_library_symbol(h, "overlay_abi"));
        // A library without the overlay_abi symbol counts as ABI number 0 and goes through the
        // same comparison as the others.
        const uint32_t value = abi ? abi() : 0;
        ok = value == SHARD_ABI_TAG;
        if (!ok)
            loader_log("ABI preflight rejecting %s: dll=0x%X runtime=0x%X", f->path, unsigned(value),
                       unsigned(SHARD_ABI_TAG));
        psx_overlay_posix_library_close(h);
    }
    if (ok)
        sweep->kept++;
    else {
        sweep->rejected++;
        cache_index_remove(f->path);
    }
    return 0;
}

// A marker file records that a sweep of the directory rejected nothing, and while it exists no
// library is opened here. With one stale shard among ten the marker is not written, so the next
// scan sweeps again and drops that shard from the index once more.
static void abi_preflight_sweep(const char* dir) {
    char marker[SHARD_PATH_CAP + 32];
    if (!overlay_abi_marker_path(dir, marker, sizeof marker)) return;
    FILE* existing = user_file_fopen(marker);
    if (existing != nullptr) {
        std::fclose(existing);
        return;
    }
    AbiSweep sweep{0, 0};
    psx_overlay_posix_scan_cache_dir(dir, posix_abi_sweep_file, &sweep);
    if (sweep.rejected > 0) {
        loader_log("abi preflight: rejected %d stale DLL(s), kept %d in %s", int(sweep.rejected), int(sweep.kept), dir);
        return;
    }
    // The result is not needed: if the write fails, the marker is still absent and the next scan
    // repeats the sweep.
    atomic_file_write(marker, nullptr, 0);
}

void page_links_reset(PageLinks* p) {
    p->n = 0;
    // Filling with 0xFF bytes sets each 32-bit head and tail to -1, the end mark. The links need
    // no clearing, as n = 0 makes them free for reuse.
    std::memset(p->head, 0xFF, sizeof p->head);
    std::memset(p->tail, 0xFF, sizeof p->tail);
}

// Links item to each RAM page that the range touches, in order of insertion. An empty range or one
// starting beyond RAM succeeds without a link. False means the link pool ran out, and pages linked
// before that stay linked.
bool page_links_add_range(PageLinks* p, int32_t item, uint32_t start, uint32_t size) {
    if (start >= GUEST_RAM_BYTES || size == 0) return true;
    // Computed in 64 bits so that a huge size cannot wrap to a low page. Start 0x1FFF with size 2
    // ends at byte 0x2000, so pages 1 and 2 are linked.
    uint32_t last = uint32_t((uint64_t(start) + size - 1) >> 12);
    if (last >= RAM_PAGES) last = RAM_PAGES - 1;
    for (uint32_t page = start >> 12; page <= last; page++) {
        const int32_t tail = p->tail[page];
        // Two ranges of one item may share a page, and one link is enough. Looking at the tail
        // alone finds the duplicate because an item's ranges are added one after another, with no
        // other item in between.
        if (tail >= 0 && p->links[tail].item == item) continue;
        if (p->n >= p->cap) return false;
        const int32_t l = int32_t(p->n++);
        p->links[l] = PageLink{item, -1};
        if (tail >= 0)
            p->links[tail].next = l;
        else
            p->head[page] = l;
        p->tail[page] = l;
    }
    return true;
}

// One manifest record into the lazy index; false when a table is full.
static bool lazy_index_add(int32_t owner, const OverlayManifestFunc& r) {
    if (s_lazy_man_n >= int32_t(LAZY_MAN_CAP)) return false;
    const uint32_t entry_phys = r.entry_pc & 0x1FFFFFFF;
    loader_exact_bit_set(entry_phys);
    const int32_t e = s_lazy_man_n++;
    OverlayLazyManifestEntry& le = s_lazy_man[e];
    le.owner = owner;
    // The record is copied whole, which lets index_manifests free the parsed array right after.
    le.record = r;
    le.val_gen = 0;
    le.match = LAZY_UNCOMPARED;
    const uint32_t b = lazy_bucket(entry_phys);
    le.next_entry = s_lazy_entry_head[b];
    if (s_lazy_entry_head[b] < 0) s_lazy_entry_tail[b] = e;
    // New entries go to the front of the bucket. The chain order does not decide which shard
    // loads; shard_better does.
    s_lazy_entry_head[b] = e;
    le.next_bundle = s_lazy_bundle_head[owner];
    s_lazy_bundle_head[owner] = e;
    g_cache_idx[owner].indexed++;
    for (int32_t k = 0; k < r.nranges; k++) {
        const uint32_t start = r.start[k] & 0x1FFFFFFF;
        overlay_watch_set_range(start, r.size[k]);
        // When the links run out here, the entry already sits in its bucket and bundle chain, so
        // it can still be found by its entry PC. Only the pages not yet linked miss it.
        if (!page_links_add_range(&s_lazy_pages, e, start, r.size[k])) return false;
    }
    return true;
}

// Entries are indexed only after a clear, with no guest code in between: the clear moves the
// cache's generation for them.
static void lazy_index_clear(void) {
    g_codecache_gen++;
    // This also drops the bits of shards that are already loaded, so a scan has to call
    // candidates_mark_exact_bits after the clear.
    std::memset(s_exact_entry_bitmap, 0, sizeof s_exact_entry_bitmap);
    s_lazy_man_n = 0;
    s_lazy_man_overflow = 0;
    page_links_reset(&s_lazy_pages);
    std::memset(s_lazy_entry_head, 0xFF, sizeof s_lazy_entry_head);
    std::memset(s_lazy_entry_tail, 0xFF, sizeof s_lazy_entry_tail);
    std::memset(s_lazy_bundle_head, 0xFF, sizeof s_lazy_bundle_head);
}

static void index_manifests(void) {
    for (int32_t i = 0; i < g_cache_idx_count; i++) {
        OverlayCacheEntry& ce = g_cache_idx[i];
        ce.funcs = ce.indexed = 0;
        ce.has_manifest = 0;
        // After an overflow the remaining shards keep zero counts and get no lazy entries, so
        // neither an entry lookup nor a page lookup finds them and they do not count as complete.
        if (s_lazy_man_overflow) continue;
        char manifest[SHARD_PATH_CAP + 8];
        int32_t n = 0;
        OverlayManifestFunc* recs = nullptr;
        if (overlay_shard_companion_path(ce.path, ".ranges", manifest, sizeof manifest))
            recs = parse_manifest(manifest, &n, nullptr, nullptr, nullptr);
        if (recs == nullptr) continue;
        ce.has_manifest = 1;
        ce.funcs = n;
        for (int32_t k = 0; k < n && !s_lazy_man_overflow; k++) {
            // A record without ranges is counted in funcs but not indexed. A manifest of three
            // records with one such gives funcs 3 and indexed 2, and the shard is then not treated
            // as complete.
            if (recs[k].nranges >= 1 && !lazy_index_add(i, recs[k])) s_lazy_man_overflow = 1;
        }
        std::free(recs);
    }
}

// Called when a scan indexed no function at all. It looks for shards stored under another tag for
// the same game and architecture, and stops at the first compiler that has some.
static void report_other_tags(const char* own_tag) {
    for (const char* compiler : {"gcc", "tcc"}) {
        char dir[SHARD_PATH_CAP], other[SHARD_TAG_CAP];
        const int n = std::snprintf(dir, sizeof dir, "%s/%s/%s/%s", s_cache_root, s_game_id, compiler,
                                    overlay_loader_arch_abi());
        if (n < 0 || size_t(n) >= sizeof dir) continue;
        if (!psx_overlay_posix_find_other_cache_tag(dir, own_tag, other, sizeof other)) continue;
        loader_log("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                   "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL overlays "
                   "run INTERPRETED (slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include to match "
                   "THIS build's framework.",
                   compiler, own_tag, compiler, other);
        return;
    }
}

static void print_inventory(void) {
    std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", int(g_cache_idx_count),
                 overlay_loader_arch_abi());
    for (int32_t i = 0; i < g_cache_idx_count; i++) {
        const OverlayCacheEntry& e = g_cache_idx[i];
        const char* slash = std::strrchr(e.path, '/');
        std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", int(i), slash ? slash + 1 : e.path,
                     unsigned(e.region), int(e.indexed), e.resident ? ", BIOS-resident" : "");
    }
    std::fflush(stderr);
}

// The order matters. Files are added and stale ones swept out first, because a removal renumbers
// slots; then the lazy index is cleared and rebuilt on the final slots; then the entry bits of
// loaded candidates are put back.
static void scan_cache_dir(void) {
    const struct {
        const char* compiler;
        uint8_t flavor;
    } dirs[] = {{"gcc", SHARD_FLAVOR_GCC}, {"tcc", SHARD_FLAVOR_TCC}};
    for (const auto& d : dirs) {
        char dir[SHARD_PATH_CAP];
        if (!overlay_shard_dir_format(s_cache_root, s_game_id, d.compiler, s_config_hash, dir, sizeof dir)) continue;
        IndexDirContext ctx{d.flavor, false};
        psx_overlay_posix_scan_cache_dir(dir, add_posix_cache_file, &ctx);
        // Must follow the directory scan, since a rejected shard is removed from the index that
        // the scan has just filled.
        abi_preflight_sweep(dir);
    }
    for (int32_t i = 0; i < g_cache_idx_count; i++) g_cache_idx[i].resident = cache_path_is_bios_resident(g_cache_idx[i].path);
    lazy_index_clear();
    index_manifests();
    candidates_mark_exact_bits();
    if (s_lazy_man_n == 0) {
        char tag[SHARD_TAG_CAP];
        overlay_cache_key_format(s_config_hash, tag, sizeof tag);
        report_other_tags(tag);
    }
    if (env_switch_on(EnvSwitchId::PSX_OVERLAY_CACHE_INVENTORY)) print_inventory();
}

/* ------------------------------------------------------------------ lazy loading */

static bool cache_entry_complete(const OverlayCacheEntry& e) { return e.funcs > 0 && e.funcs == e.indexed; }

// Tells whether RAM holds the code the record was built from, comparing bytes only when a page
// under it was written since the last verdict. If the sum was 12 at a match and is still 12, the
// answer is 1 at once; at 13 RAM is compared again and 13 is stored with the new verdict. A
// negative verdict is kept in the same way.
static int lazy_man_matches(OverlayLazyManifestEntry& le) {
    const OverlayManifestFunc& r = le.record;
    if (!man_structurally_valid(&r)) {
        le.match = LAZY_MISMATCH;
        return 0;
    }
    uint32_t sum = 0;
    for (int32_t k = 0; k < r.nranges; k++) sum += overlay_watch_pagegen_sum(r.start[k] & 0x1FFFFFFF, r.size[k]);
    if (sum == le.val_gen && le.match == LAZY_MATCHED) return 1;
    if (sum == le.val_gen && le.match == LAZY_MISMATCH) return 0;
    le.val_gen = sum;
    // g_overlay_last_crc is handed over only here, so a call answered from the stored verdict
    // leaves it as it was.
    const int ok = overlay_ranges_match_ram(r.start, r.size, r.nranges, r.crc, &g_overlay_last_crc);
    le.match = ok ? LAZY_MATCHED : LAZY_MISMATCH;
    return ok;
}

static bool pc_in_record(const OverlayManifestFunc& r, uint32_t pc) {
    for (int32_t k = 0; k < r.nranges; k++) {
        const uint32_t s = r.start[k] & 0x1FFFFFFF;
        // The subtraction avoids an end address that could overflow. For start 0x10000 and size
        // 0x100, 0x100FF lies inside and 0x10100 does not.
        if (pc >= s && pc - s < r.size[k]) return true;
    }
    return false;
}

// The checks run from cheap to costly, with the RAM comparison last. With region_check the shard
// must belong to the recovered region; try_load_region asks for that only for entries that merely
// cover the PC.
static bool lazy_is_loadable(int32_t e, uint32_t region, uint32_t pc, bool region_check) {
    if (e < 0 || e >= s_lazy_man_n) return false;
    OverlayLazyManifestEntry& le = s_lazy_man[e];
    if (le.owner < 0 || le.owner >= g_cache_idx_count) return false;
    const OverlayCacheEntry& owner = g_cache_idx[le.owner];
    if (region_check && owner.region != region) return false;
    if (owner.failed || owner.suppressed || loader_path_loaded(owner.path)) return false;
    // An entry PC is accepted even if no range contains it; any other PC must lie inside a range.
    if (pc != (le.record.entry_pc & 0x1FFFFFFF) && !pc_in_record(le.record, pc)) return false;
    return lazy_man_matches(le) != 0;
}

// Shard order: higher flavor, then newer file, then the path that sorts later.
static bool shard_better(int32_t a, int32_t b) {
    // A negative b means that no shard has been chosen yet, so the first one wins.
    if (b < 0) return true;
    const OverlayCacheEntry &x = g_cache_idx[a], &y = g_cache_idx[b];
    if (x.flavor != y.flavor) return x.flavor > y.flavor;
    if (x.mtime != y.mtime) return x.mtime > y.mtime;
    // Strictly greater, so a shard is not better than itself. Meeting the current best again
    // through another of its functions therefore does not compare its whole bundle a second time.
    return std::strcmp(x.path, y.path) > 0;
}

// Demands that all indexed functions of the shard match RAM. A shard without entries would pass,
// so callers first test cache_entry_complete, which requires at least one function.
static bool bundle_matches(int32_t owner) {
    for (int32_t e = s_lazy_bundle_head[owner]; e >= 0; e = s_lazy_man[e].next_bundle)
        if (!lazy_man_matches(s_lazy_man[e])) return false;
    return true;
}

static void consider_complete(int32_t owner, int32_t* best_complete) {
    if (cache_entry_complete(g_cache_idx[owner]) && shard_better(owner, *best_complete) && bundle_matches(owner))
        *best_complete = owner;
}

// Walks down from the PC's page over neighbouring pages whose dirty bit is set and returns the
// base of the lowest one. The PC's own page is not tested, so with a clean page below it the
// result is just that page.
uint32_t overlay_loader_recover_region(uint32_t pc) {
    uint32_t page = pc >> 12;
    if (page >= RAM_PAGES) return page << 12;
    const uint32_t floor_page = g_overlay_region_floor >> 12;
    // The walk has a lower limit: 0 for a PC up to 0xFFFF, page 16 for one below the region floor,
    // otherwise the floor page. PC 0x12345 under a higher floor, with pages 0x11 and 0x10 dirty,
    // gives 0x10000, and page 0x0F is not looked at.
    const uint32_t lower = pc <= 0xFFFF ? 0 : page < floor_page ? 16 : floor_page;
    while (page > lower && ((dirty_ram_get_bitmap_word((page - 1) >> 5) >> ((page - 1) & 31)) & 1u)) page--;
    return page << 12;
}

static void note_checked_region(uint32_t region) {
    for (int32_t i = 0; i < s_nchecked; i++)
        if (s_checked[i] == region) return;
    if (s_nchecked < int32_t(CHECKED_REGION_CAP)) s_checked[s_nchecked++] = region;
}

// Finds and loads the best shard for a physical PC, returning 1 once one has loaded. While loading
// is frozen or netplay resimulates, it returns before the region is even noted as examined.
int try_load_region(uint32_t pc) {
    if (s_load_freeze || g_machine_hooks->netplay_is_resimulating()) return 0;
    const uint32_t region = overlay_loader_recover_region(pc);
    note_checked_region(region);
    // A shard that fails to load is marked and the search starts over, so the next best gets its
    // turn. The number of cache entries bounds the attempts.
    for (int32_t attempt = 0; attempt < g_cache_idx_count; attempt++) {
        int32_t exact = -1, cover = -1, complete = -1;
        for (int32_t e = lazy_first(pc); e >= 0; e = s_lazy_man[e].next_entry) {
            if ((s_lazy_man[e].record.entry_pc & 0x1FFFFFFF) != pc || !lazy_is_loadable(e, region, pc, false)) continue;
            const int32_t owner = s_lazy_man[e].owner;
            // As the partial choice, a shard must belong to the recovered region. A complete shard
            // from another region still competes below, because there its whole bundle has to
            // match RAM.
            if (g_cache_idx[owner].region == region && shard_better(owner, exact)) exact = owner;
            consider_complete(owner, &complete);
        }
        // Covering entries are tried only when no exact entry was chosen. The page list can name
        // the exact ones too, and they are skipped there because the first loop has judged them.
        if (exact < 0 && pc < GUEST_RAM_BYTES) {
            for (int32_t l = s_lazy_pages.head[pc >> 12]; l >= 0; l = s_lazy_range_links[l].next) {
                const int32_t e = s_lazy_range_links[l].item;
                if ((s_lazy_man[e].record.entry_pc & 0x1FFFFFFF) == pc || !lazy_is_loadable(e, region, pc, true))
                    continue;
                const int32_t owner = s_lazy_man[e].owner;
                if (shard_better(owner, cover)) cover = owner;
                consider_complete(owner, &complete);
            }
        }
        const int32_t partial = exact >= 0 ? exact : cover;
        int32_t chosen = complete;
        // A shard that matches as a whole beats one known to match only at this PC, unless the
        // latter has a higher flavor. With equal flavors the complete one wins even if the other
        // file is newer. If neither exists, chosen becomes -1 and the search ends.
        if (chosen < 0 || (partial >= 0 && g_cache_idx[partial].flavor > g_cache_idx[chosen].flavor)) chosen = partial;
        if (chosen < 0) return 0;
        s_last_file_found = 1;
        char path[SHARD_PATH_CAP];
        // The copy outlives changes to the index, so the entry can be looked up again by path if
        // the load fails.
        std::memcpy(path, g_cache_idx[chosen].path, sizeof path);
        if (load_one_dll(path, nullptr) > 0) return 1;
        // The mark makes lazy_is_loadable refuse this shard on the next attempt, and it survives
        // rescans because the entry does.
        if (OverlayCacheEntry* e = loader_cache_entry_find(path)) e->failed = 1;
    }
    return 0;
}

static void load_bios_resident_shards(void) {
    int32_t shards = 0, candidates = 0;
    for (int32_t i = 0; i < g_cache_idx_count; i++) {
        const OverlayCacheEntry& e = g_cache_idx[i];
        // Shards without a complete manifest index are left to lazy loading. The loaded-path test
        // keeps a rescan from loading a shard again.
        if (!e.resident || !cache_entry_complete(e) || e.suppressed || loader_path_loaded(e.path)) continue;
        char path[SHARD_PATH_CAP];
        std::memcpy(path, e.path, sizeof path);
        const int n = load_one_dll(path, nullptr);
        if (n > 0) {
            shards++;
            candidates += n;
        }
    }
    if (shards > 0)
        loader_log("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", int(shards), int(candidates));
}

// Answers whether a shard for this region and key could serve the code that is in RAM now: a
// matching name is not enough, its whole bundle must match as well.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t key) {
    for (int32_t i = 0; i < g_cache_idx_count; i++) {
        const OverlayCacheEntry& e = g_cache_idx[i];
        if (e.region != region || e.key != key || !e.has_manifest || e.failed || !cache_entry_complete(e)) continue;
        if (bundle_matches(i)) return 1;
    }
    return 0;
}

/* ------------------------------------------------------------------ life cycle */

void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash) {
    overlay_dispatch_latch_perf_diag();
    overlay_diag_latch_switches();
    candidates_range_index_reset();
    std::snprintf(s_cache_root, sizeof s_cache_root, "%s", cache_root ? cache_root : "");
    std::snprintf(s_game_id, sizeof s_game_id, "%s", game_id ? game_id : "");
    s_config_hash = config_hash;
    // The root may differ from that of an earlier initialisation, so the next publication must
    // canonicalize it afresh.
    s_canonical_root[0] = '\0';
    ds_init(s_cache_root, s_game_id);
    overlay_callbacks_fill();
    scan_cache_dir();
    load_bios_resident_shards();
    overlay_dispatch_read_switches();
    // Set after the index and the resident shards are in place. Until then
    // overlay_loader_is_candidate answers 0, and rescans and publications are refused.
    g_overlay_loader_active = 1;
    // Answers of overlay_loader_native_absent given while the loader was inactive stand until this
    // number moves, so it has to move now.
    g_codecache_gen++;
}

void overlay_loader_rescan(void) {
    if (!g_overlay_loader_active || s_load_freeze || g_machine_hooks->netplay_is_resimulating()) return;
    scan_cache_dir();
    load_bios_resident_shards();
    // Last, so that addresses missed before the scan are looked up in the new index.
    overlay_loader_clear_lazy_miss();
}

// Stops lazy loads, rescans and commits of published shards. Preparing a publication and the
// preload during initialisation do not ask for it.
void overlay_loader_set_load_freeze(int frozen) { s_load_freeze = frozen ? 1 : 0; }
int overlay_loader_load_frozen(void) { return s_load_freeze; }

// Null output pointers are skipped. regions_checked gets the full number of examined regions,
// checked_count the number copied: with 5 examined and max_checked 3 they are 5 and 3.
void overlay_loader_get_status(uint32_t* active, int* valid_regions, int* regions_checked, char* cache_dir,
                               int cache_dir_cap, char* game_id, int game_id_cap, uint32_t* checked,
                               int max_checked, int* checked_count, uint32_t* last_crc, uint32_t* file_found) {
    if (active) *active = uint32_t(g_overlay_loader_active);
    if (valid_regions) {
        int valid = 0;
        for (int32_t i = 0; i < g_cand_n; i++) valid += g_cand[i].state == 0;
        *valid_regions = valid;
    }
    if (regions_checked) *regions_checked = s_nchecked;
    if (cache_dir && cache_dir_cap > 0) {
        std::strncpy(cache_dir, s_cache_root, size_t(cache_dir_cap - 1));
        // strncpy writes no terminator when the text fills the space, so the last byte is set by
        // hand.
        cache_dir[cache_dir_cap - 1] = '\0';
    }
    if (game_id && game_id_cap > 0) {
        std::strncpy(game_id, s_game_id, size_t(game_id_cap - 1));
        game_id[game_id_cap - 1] = '\0';
    }
    const int n = checked && max_checked > 0 ? (s_nchecked < max_checked ? s_nchecked : max_checked) : 0;
    for (int i = 0; i < n; i++) checked[i] = s_checked[i];
    if (checked_count) *checked_count = n;
    if (last_crc) *last_crc = g_overlay_last_crc;
    if (file_found) *file_found = uint32_t(s_last_file_found);
}

/* ------------------------------------------------------------------ publication */

struct OverlayPublished {
    // The open library belongs to this object until commit hands it to load_one_dll or discard
    // closes it.
    void* library;
    char path[SHARD_PATH_CAP];
};

// The canonical path lies inside the canonical cache root and names a shard file.
static bool published_path_ok(const char* canonical) {
    size_t root_len = std::strlen(s_canonical_root);
    // Trailing separators are dropped so that the next tests find the separator right after the
    // root. A root of "/" shrinks to length 0.
    while (root_len > 0 && (s_canonical_root[root_len - 1] == '/' || s_canonical_root[root_len - 1] == '\\'))
        root_len--;
    if (std::strncmp(canonical, s_canonical_root, root_len) != 0) return false;
    // A common prefix is not enough: with root /cache the path /cache2/x must fail. Reading this
    // character is in bounds because the prefix comparison has shown that the path is at least
    // root_len long.
    if (canonical[root_len] != '/' && canonical[root_len] != '\\') return false;
    const char* name = canonical;
    for (const char* s = canonical; *s; s++)
        if (*s == '/' || *s == '\\') name = s + 1;
    return psx_overlay_cache_name_parse(name, nullptr, nullptr) == 1;
}

static bool canonical_root_ready(void) {
    if (s_canonical_root[0] != '\0') return true;
    if (overlay_path_canonicalize(s_cache_root, s_canonical_root, sizeof s_canonical_root)) return true;
    // A failed attempt may leave text behind, and any text here would count as a finished root on
    // the next call.
    s_canonical_root[0] = '\0';
    loader_log("publication rejected: cache root %s does not canonicalize", s_cache_root);
    return false;
}

// Does the opening ahead of time without touching the index or the candidates. A non-null result
// must be passed exactly once to commit or to discard, since both free it.
OverlayPublished* overlay_loader_prepare_published(const char* path) {
    if (!g_overlay_loader_active || path == nullptr || path[0] == '\0') return nullptr;
    if (!canonical_root_ready()) return nullptr;
    char canonical[SHARD_CANONICAL_CAP];
    // The length test ensures that the path fits into h->path uncut; a shortened one would name
    // another file.
    if (!overlay_path_canonicalize(path, canonical, sizeof canonical) || std::strlen(canonical) >= SHARD_PATH_CAP ||
        !published_path_ok(canonical))
        return nullptr;
    auto* h = static_cast<OverlayPublished*>(std::calloc(1, sizeof(OverlayPublished)));
    if (h == nullptr) return nullptr;
    std::snprintf(h->path, sizeof h->path, "%s", canonical);
    char error[256];
    h->library = psx_overlay_posix_library_open(h->path, error, sizeof error);
    if (h->library == nullptr) {
        std::free(h);
        return nullptr;
    }
    return h;
}

void overlay_loader_discard_prepared(OverlayPublished* h) {
    if (h == nullptr) return;
    psx_overlay_posix_library_close(h->library);
    std::free(h);
}

// Takes over h on each path through the function, so the caller must not use or discard it
// afterwards. The result is that of load_one_dll, or 0 when the commit is refused.
int overlay_loader_commit_published(OverlayPublished* h) {
    if (h == nullptr) return 0;
    // Tested again although prepare did so: the loader may have been frozen, reset or started with
    // another root in between, or the same file may have been loaded lazily.
    if (s_load_freeze || g_machine_hooks->netplay_is_resimulating() || !g_overlay_loader_active || !canonical_root_ready() ||
        !published_path_ok(h->path) || loader_path_loaded(h->path)) {
        overlay_loader_discard_prepared(h);
        return 0;
    }
    const int n = load_one_dll(h->path, h->library);  // closes the library itself when it fails
    std::free(h);
    return n;
}

/* ------------------------------------------------------------------ escapes */

// A non-local jump out of native code: the running shard's cycles are charged before the frames
// that installed its flush export are abandoned. A shadow run it unwinds through is undone first,
// so that cycles of its native replay stay on the replay clock.
static void escape_flush(void) {
    if (void (*flush)(void) = g_overlay_flush_pending_cycles) {
        // Cleared before the call, so that nothing reached from the flush, nor a second escape,
        // finds it still installed and charges the cycles twice.
        g_overlay_flush_pending_cycles = nullptr;
        flush();
    }
}
void overlay_loader_shadow_escape_fixup(uint64_t epoch) {
    shadow_diff_escape_fixup(epoch);
    escape_flush();
}
// Back at the run loop no native function is running any more: the active stack would otherwise
// keep the abandoned ones, and a later store into their code would blacklist them.
void overlay_loader_shadow_scheduler_escape_fixup(void) {
    shadow_diff_scheduler_escape_fixup();
    escape_flush();
    overlay_dispatch_unwind_all();
}

/* ------------------------------------------------------------------ lazy-entry report */

// A shard's file name as the report shows it: cache names only, anything else as "?".
static const char* report_file_name(const char* path) {
    const char* name = path;
    for (const char* c = path; *c; c++)
        if (*c == '/' || *c == '\\') name = c + 1;
    // Names limited to these characters can go into the JSON text without escaping.
    for (const char* c = name; *c; c++)
        if (!((*c >= '0' && *c <= '9') || (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || *c == '.' ||
              *c == '_' || *c == '-'))
            return "?";
    return name;
}

int overlay_loader_dump_lazy_at(uint32_t address, char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    const uint32_t a = address & 0x1FFFFFFF;
    size_t len = text_appendf(buf, size, 0, "{\"recovered_region\":\"0x%08X\",\"entries\":[",
                              unsigned(overlay_loader_recover_region(a)));
    int n = 0;
    // The loop stops while at least some room is left, so that the closing brackets still fit. A
    // small buffer thus gives a shorter list, not a broken one.
    for (int32_t e = lazy_first(a); e >= 0 && len + 320 < size; e = s_lazy_man[e].next_entry) {
        const OverlayLazyManifestEntry& le = s_lazy_man[e];
        if ((le.record.entry_pc & 0x1FFFFFFF) != a) continue;
        const OverlayCacheEntry& ce = g_cache_idx[le.owner];
        uint32_t starts[MANIFEST_MAX_RANGES];
        for (int32_t k = 0; k < le.record.nranges; k++) starts[k] = le.record.start[k] & 0x1FFFFFFF;
        int ok = 0;
        // Computed from RAM on the spot instead of through lazy_man_matches, so that the report
        // leaves the stored verdicts as they are.
        const uint32_t live = overlay_ranges_crc(starts, le.record.size, le.record.nranges, &ok);
        const size_t before = len;
        len = text_append_whole(buf, size, len, 3,
                           "%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,\"indexed\":%d,"
                           "\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":1}",
                           n ? "," : "", int(e), int(le.owner), unsigned(ce.region), report_file_name(ce.path),
                           int(ce.funcs), int(ce.indexed), loader_path_loaded(ce.path) ? 1 : 0, unsigned(le.record.crc),
                           unsigned(live), ok && live == le.record.crc ? 1 : 0);
        // An unchanged length means that the record was not added; the list ends with the previous
        // one.
        if (len == before) break;
        n++;
    }
    return int(text_appendf(buf, size, len, "]}"));
}

/* ------------------------------------------------------------------ status */

int32_t overlay_loader_cache_count(void) { return g_cache_idx_count; }
int32_t overlay_loader_lazy_manifest_count(void) { return s_lazy_man_n; }
int overlay_loader_lazy_manifest_overflow(void) { return s_lazy_man_overflow; }
int32_t overlay_loader_loaded_path_count(void) { return s_nloaded_paths; }
const char* overlay_loader_loaded_path(int32_t i) { return i >= 0 && i < s_nloaded_paths ? s_loaded_paths[i] : nullptr; }

// Returns the full number even when capacity is smaller, so a caller can tell that the list was
// cut.
int32_t overlay_loader_examined_regions(uint32_t* out, int32_t capacity) {
    for (int32_t i = 0; i < s_nchecked && i < capacity; i++) out[i] = s_checked[i];
    return s_nchecked;
}

void overlay_loader_reset(void) {
    g_overlay_loader_active = 0;
    candidates_reset();
    lazy_index_clear();
    g_cache_idx_count = 0;
    s_nloaded_paths = 0;
    s_nchecked = 0;
    // The generations go back to 1 below, so misses recorded in an earlier life with the same
    // numbers would otherwise count again.
    std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache);
    s_lazy_watched_code_gen = s_lazy_loader_gen = 1;
    s_load_freeze = 0;
    s_last_file_found = 0;
    s_last_msg[0] = '\0';
    s_canonical_root[0] = '\0';
    overlay_dispatch_reset();
}
