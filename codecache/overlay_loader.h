// Shard loader: finds natively compiled shards of overlay code in the shard cache and loads one
// when the guest calls into code it implements.
//
// overlay_loader_init (on the overlay worker, before the emulation starts) indexes the shard
// directories of the current cache tag: every manifest function becomes a lazy entry keyed by
// entry address and by the RAM pages it covers. Nothing is opened yet, except resident shards.
// When the dispatcher finds no native candidate for a RAM PC it asks try_load_region, which
// recovers the overlay region around the PC from the written-code pages, picks the best shard
// whose functions match RAM now (gcc over tcc, newer over older) and loads it. Misses are
// remembered per PC until code is written or a shard loads. Loading and running candidates are
// shard_candidates and overlay_dispatch; everything here runs on the emulation thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t {
    LAZY_MAN_CAP = 65536,
    LAZY_ENTRY_BUCKETS = 65536,
    LAZY_RANGE_LINK_CAP = 524288,
    LAZY_MISS_CACHE_SLOTS = 16384,
    LOADED_PATH_CAP = 4096,
    CHECKED_REGION_CAP = 256,
    LOADER_MSG_CAP = 256,
};

// Initialises the loader on a cache root, game id and configuration hash (scan, resident
// preload, switches) and activates it.
void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash);
int overlay_loader_active(void);
// Rescans the cache and preloads resident shards (not while frozen or resimulating).
void overlay_loader_rescan(void);
// Forgets remembered misses and examined regions (after netplay state loads and cold resets).
void overlay_loader_clear_lazy_miss(void);
void overlay_loader_set_load_freeze(int frozen);
int overlay_loader_load_frozen(void);
// Loader status for the diagnostics; every out is optional, strings are cut to cap - 1 and at most
// max_checked checked region addresses are copied.
void overlay_loader_get_status(uint32_t* active, int* valid_regions, int* regions_checked, char* cache_dir,
                               int cache_dir_cap, char* game_id, int game_id_cap, uint32_t* checked,
                               int max_checked, int* checked_count, uint32_t* last_crc, uint32_t* file_found);
// 1 when a complete, not failed shard for region and key exists and all its functions match RAM.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t key);
const char* overlay_loader_last_msg(void);
// JSON of the lazy entries whose entry address is exactly address (physical) and of the region
// base lazy loading would recover for it (each entry contains the address: it is its entry);
// answers the text length.
int overlay_loader_dump_lazy_at(uint32_t address, char* buf, size_t size);

// The lazy loader: 1 when it loaded a shard for the physical PC.
int try_load_region(uint32_t physical_pc);
// The region base lazy loading recovers for a physical PC.
uint32_t overlay_loader_recover_region(uint32_t physical_pc);

// In-process publication of a freshly built shard inside the cache root.
struct OverlayPublished;
OverlayPublished* overlay_loader_prepare_published(const char* path);
int overlay_loader_commit_published(OverlayPublished* handle);
void overlay_loader_discard_prepared(OverlayPublished* handle);

// Status.
int32_t overlay_loader_cache_count(void);
int32_t overlay_loader_lazy_manifest_count(void);
int overlay_loader_lazy_manifest_overflow(void);
int32_t overlay_loader_loaded_path_count(void);
const char* overlay_loader_loaded_path(int32_t index);
int32_t overlay_loader_examined_regions(uint32_t* out, int32_t capacity);

// Miss cache, read and written by the dispatcher: 1 when pc's miss is still current.
int overlay_loader_miss_cached(uint32_t physical);
void overlay_loader_miss_record(uint32_t physical);
// 1 when a lazy entry has exactly this physical entry address.
int overlay_loader_lazy_has_entry(uint32_t physical);

// A store landed in a page holding code of a loaded or indexed shard.
void overlay_loader_note_code_write(void);
void overlay_loader_resync_validation_after_restore(void);  // RAM was replaced by a state load

// Shadow-check clean-up when guest control leaves non-locally: an exception delivery unwinding
// (with its epoch), or an escape to the run loop.
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
void overlay_loader_shadow_scheduler_escape_fixup(void);
// At guest thread switches: 1 when a shadow run's native part must bail out first.
int overlay_loader_shadow_native_thread_switch_bail(void);

// 1 when a shard body starts exactly at the address (word-aligned, below 2 MiB, loader active).
int overlay_loader_is_candidate(uint32_t address);
// The first-pass fingerprint log switch.
int overlay_fp_enabled(void);

// Test entry: forgets every index, candidate and setting; the loader is inactive afterwards.
void overlay_loader_reset(void);

}  // extern "C"

// The dispatcher's entries are declared with it.
#include "codecache/overlay_dispatch.h"
