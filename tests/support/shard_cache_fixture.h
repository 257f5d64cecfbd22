// Shard caches for tests: places shards the build compiled (tests/codecache/shards) into a cache
// directory of the runtime's layout and writes their manifests from the guest RAM of the moment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct ShardRange {
    uint32_t start;  // KSEG0 address
    uint32_t size;
};

struct ShardFunc {
    uint32_t entry;
    std::vector<ShardRange> ranges;
};

// The functions of tests/guest/shard_overlay.s (loaded at 0x80100000) as the test shard has them.
const std::vector<ShardFunc>& shard_overlay_funcs();

// "F"/"R" lines for funcs, each checksum computed over the RAM bytes of its ranges now.
std::string shard_manifest_from_ram(const std::vector<ShardFunc>& funcs);

// <root>/<game>/<compiler>/linux-x64/<tag of config_hash>, created.
std::filesystem::path shard_cache_dir(const std::filesystem::path& root, const std::string& game,
                                      const std::string& compiler, uint32_t config_hash);

// Copies so into dir as name (a shard file name) and writes manifest beside it as its ".ranges"
// file (none when manifest is empty); returns the shard's path.
std::filesystem::path shard_cache_place(const std::filesystem::path& dir, const std::string& name,
                                        const std::filesystem::path& so, const std::string& manifest);

// A symbol of a shard the loader has loaded (null when not loaded or absent).
void* shard_loaded_symbol(const std::filesystem::path& shard, const char* name);
