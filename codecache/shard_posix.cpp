// Dynamic libraries and directory scans for the shard cache.
#include "codecache/shard_posix.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "base/user_file.h"
#include "codecache/shard_cache_layout.h"

int psx_overlay_posix_scan_cache_dir(const char* dir, OverlayCacheFileFn fn, void* context) {
    if (dir == nullptr || fn == nullptr) return 0;
    DIR* d = user_file_opendir(dir);
    if (d == nullptr) return 0;
    int passed = 0;
    char path[SHARD_PATH_CAP];
    while (const dirent* e = readdir(d)) {
        OverlayCacheFile file{};
        if (!psx_overlay_cache_name_parse(e->d_name, &file.region, &file.key)) continue;
        // snprintf returns the length the whole path needs, so a result of at least the buffer
        // size means the path was cut; such a file is skipped.
        const int n = std::snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
        if (n < 0 || size_t(n) >= sizeof path) continue;
        struct stat st;
        // stat follows symbolic links, so a link to a regular file is passed too.
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A callback that keeps these strings must copy them: name lies in the readdir entry and
        // path in a buffer reused for the next file.
        file.name = e->d_name;
        file.path = path;
        file.mtime = int64_t(st.st_mtime);
        // Counted before the call, so the file at which fn stops the scan is included.
        passed++;
        if (fn(&file, context) != 0) break;
    }
    closedir(d);
    return passed;
}

int note_first_cache_file(const OverlayCacheFile*, void* context) {
    *static_cast<int*>(context) = 1;
    return 1;
}

int psx_overlay_posix_find_other_cache_tag(const char* dir, const char* own_tag, char* out, size_t size) {
    if (dir == nullptr || own_tag == nullptr || out == nullptr || size == 0) return 0;
    DIR* d = user_file_opendir(dir);
    if (d == nullptr) return 0;
    int found = 0;
    char sub[SHARD_PATH_CAP];
    while (const dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, "cg", 2) != 0 || std::strcmp(e->d_name, own_tag) == 0) continue;
        const int n = std::snprintf(sub, sizeof sub, "%s/%s", dir, e->d_name);
        if (n < 0 || size_t(n) >= sizeof sub) continue;
        int has_shard = 0;
        psx_overlay_posix_scan_cache_dir(sub, note_first_cache_file, &has_shard);
        // A name that does not fit out with its terminating zero is passed over, not cut.
        if (!has_shard || std::strlen(e->d_name) >= size) continue;
        std::snprintf(out, size, "%s", e->d_name);
        found = 1;
        break;
    }
    closedir(d);
    return found;
}

void* psx_overlay_posix_library_open(const char* path, char* error, size_t size) {
    // RTLD_NOW makes unresolved symbols fail here and not at a later call. RTLD_LOCAL keeps this
    // library's symbols from resolving references in libraries loaded after it.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && error != nullptr && size > 0) {
        const char* why = dlerror();
        std::snprintf(error, size, "%s", why ? why : "unknown dlopen error");
    }
    return handle;
}

void* psx_overlay_posix_library_symbol(void* handle, const char* name) {
    return handle != nullptr ? dlsym(handle, name) : nullptr;
}

void* psx_overlay_posix_library_entry(void* handle, uint32_t entry) {
    char name[24];
    // Entry 0x8001A0F0 gives "func_8001A0F0"; the eight digits are upper case and zero-padded, and
    // dlsym needs the exact spelling.
    std::snprintf(name, sizeof name, "func_%08X", unsigned(entry));
    return psx_overlay_posix_library_symbol(handle, name);
}

void psx_overlay_posix_library_close(void* handle) {
    if (handle != nullptr) dlclose(handle);
}
