// The operating-system side of the shard cache: dynamic libraries and directory scans.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// One shard file met by a directory scan.
struct OverlayCacheFile {
    const char* name;  // file name without directories
    const char* path;  // full path (at most 767 characters)
    uint32_t region;
    uint32_t key;
    int64_t mtime;     // seconds
};

// Non-zero stops the scan.
typedef int (*OverlayCacheFileFn)(const OverlayCacheFile* file, void* context);

// Calls fn, in directory order, for every regular file of dir with a valid shard name whose full
// path fits; returns the number of files passed (0 when dir cannot be opened).
int psx_overlay_posix_scan_cache_dir(const char* dir, OverlayCacheFileFn fn, void* context);
// A scan callback that sets *(int*)context to 1 and stops at the first file.
int note_first_cache_file(const OverlayCacheFile* file, void* context);

// 1 with the name copied when dir holds another entry beginning "cg" (not own_tag) with at
// least one shard file in it; else 0.
int psx_overlay_posix_find_other_cache_tag(const char* dir, const char* own_tag, char* out, size_t size);

// dlopen with immediate binding; on failure the loader's text (or "unknown dlopen error") goes
// to error. A null handle yields null and is ignored by close.
void* psx_overlay_posix_library_open(const char* path, char* error, size_t size);
void* psx_overlay_posix_library_symbol(void* handle, const char* name);
// The shard's func_%08X for entry.
void* psx_overlay_posix_library_entry(void* handle, uint32_t entry);
void psx_overlay_posix_library_close(void* handle);

}  // extern "C"
