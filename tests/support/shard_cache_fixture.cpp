// Shard caches for tests.
#include "tests/support/shard_cache_fixture.h"

#include <dlfcn.h>

#include <cstdio>
#include <fstream>

#include "codecache/shard_cache_layout.h"
#include "codecache/shard_manifest.h"

// Lays out shard caches on disk, with manifests whose checksums describe guest RAM at the moment
// of the call. The manifest text comes from a function list and the current RAM, the directory
// name from the runtime's own path formatter, and the placing step puts a compiled shard and its
// manifest side by side. The overlay must therefore be in RAM before its manifest is made, and the
// directory must exist before a shard is copied in.
const std::vector<ShardFunc>& shard_overlay_funcs() {
    static const std::vector<ShardFunc> funcs = {
        {0x80100000, {{0x80100000, 0x30}}},
        {0x80100100, {{0x80100100, 0x28}}},
        {0x80100200, {{0x80100200, 0x08}}},
        {0x80100300, {{0x80100300, 0x08}}},
    };
    return funcs;
}

std::string shard_manifest_from_ram(const std::vector<ShardFunc>& funcs) {
    std::string text = "# krovaneth overlay provenance hosted-v1\n";
    for (const ShardFunc& f : funcs) {
        std::vector<uint32_t> starts, sizes;
        // One checksum covers all ranges of a function, so they are gathered into the two parallel
        // arrays the CRC call takes.
        for (const ShardRange& r : f.ranges) {
            starts.push_back(r.start);
            sizes.push_back(r.size);
        }
        int ok = 0;
        const uint32_t crc = overlay_ranges_crc(starts.data(), sizes.data(), int32_t(starts.size()), &ok);
        char line[64];
        std::snprintf(line, sizeof line, "F %08X %08X\n", f.entry, crc);
        text += line;
        for (const ShardRange& r : f.ranges) {
            std::snprintf(line, sizeof line, "R %08X %X\n", r.start, r.size);
            text += line;
        }
    }
    return text;
}

std::filesystem::path shard_cache_dir(const std::filesystem::path& root, const std::string& game,
                                      const std::string& compiler, uint32_t config_hash) {
    char dir[SHARD_PATH_CAP];
    overlay_shard_dir_format(root.c_str(), game.c_str(), compiler.c_str(), config_hash, dir, sizeof dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::filesystem::path shard_cache_place(const std::filesystem::path& dir, const std::string& name,
                                        const std::filesystem::path& so, const std::string& manifest) {
    const std::filesystem::path shard = dir / name;
    std::filesystem::copy_file(so, shard, std::filesystem::copy_options::overwrite_existing);
    if (!manifest.empty()) {
        // Only the last suffix is swapped, so a shard x.so gets its manifest in x.ranges.
        std::filesystem::path ranges = shard;
        ranges.replace_extension(".ranges");
        std::ofstream(ranges, std::ios::binary) << manifest;
    }
    return shard;
}

void* shard_loaded_symbol(const std::filesystem::path& shard, const char* name) {
    // RTLD_NOLOAD yields a handle only when the shard is already resident, so asking for a symbol
    // cannot load it.
    void* h = dlopen(shard.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return nullptr;
    void* sym = dlsym(h, name);
    dlclose(h);  // the loader's own reference keeps it loaded
    return sym;
}
