// What the shard loader's files share: the cache index, the exact-entry bitmap, the loaded
// paths and the last log line. Not for callers outside the loader.
#pragma once

#include <cstdint>

#include "codecache/shard_cache_layout.h"

extern "C" {

enum : uint32_t { CACHE_IDX_CAP = 4096 };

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
