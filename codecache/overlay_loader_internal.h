// What the shard loader's files share: the cache index, the exact-entry bitmap, the loaded
// paths and the last log line. Not for callers outside the loader.
#pragma once

#include <cstdint>

#include "codecache/shard_cache_layout.h"

extern "C" {

enum : uint32_t { CACHE_IDX_CAP = 4096, RAM_PAGES = 512 };

// Per-page lists over the 512 RAM pages of 4 KiB (lazy entries, or candidates): links are
// appended at a page's tail and an item is linked at most once per page.
struct PageLink {
    int32_t item;
    int32_t next;  // -1 at the end
};
struct PageLinks {
    PageLink* links;
    uint32_t cap;
    uint32_t n;
    int32_t head[RAM_PAGES], tail[RAM_PAGES];  // -1: empty
};
void page_links_reset(PageLinks* p);
// Links item into every page from start's page to the page of the last byte (capped at the last
// page); a range starting past RAM touches none. False when the links ran out.
bool page_links_add_range(PageLinks* p, int32_t item, uint32_t start, uint32_t size);

struct OverlayCacheEntry {
    uint32_t region;
    uint32_t key;
    int64_t mtime;
    int32_t funcs;
    int32_t indexed;
    uint8_t flavor;
    uint8_t has_manifest;
    uint8_t failed;
    int32_t resident;
    int32_t suppressed;
    char path[SHARD_PATH_CAP];
};

extern OverlayCacheEntry g_cache_idx[CACHE_IDX_CAP];
extern int32_t g_cache_idx_count;
extern int32_t g_overlay_loader_active;
extern uint32_t g_overlay_last_crc;

// Formats a loader message into the last-message buffer (it is not printed).
void loader_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The cache entry of a shard path, or null.
OverlayCacheEntry* loader_cache_entry_find(const char* path);
int loader_path_loaded(const char* path);
// A shard finished loading: the loader generation moves and the path is remembered.
void loader_note_loaded(const char* path);
void loader_exact_bit_set(uint32_t physical);

}  // extern "C"
