// Where shards live on disk and how their files are named.
//
// A shard directory is <cache root>/<game id>/<compiler>/linux-x64/<cache tag>; the compiler is
// "gcc" (flavor 2, preferred) or "tcc" (flavor 1). The cache tag names the code generator and the
// game configuration the shards were generated for, so a runtime never picks up shards made for
// another configuration. A shard is RRRRRRRR_CCCCCCCC[_XXXXXXXX].so (region base, content key,
// optional discriminator, all hexadecimal); beside it sit its ".ranges" manifest and an optional
// ".resident" marker, and per directory an empty ABI marker says every shard there passed the
// ABI sweep.
//
// Every shard exports overlay_abi (returns SHARD_ABI_TAG), overlay_init (takes the callback
// table), func_%08X per manifest function, overlay_flush_cycles and optionally overlay_pair_id.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum : uint32_t {
    SHARD_ABI_TAG = 21,
    SHARD_CODEGEN_VER = 10,
    SHARD_CODEGEN_HASH = 0xC5974900,
    SHARD_CACHE_ROOT_CAP = 512,  // characters kept, terminator included
    SHARD_GAME_ID_CAP = 64,
    SHARD_PATH_CAP = 768,        // a full path has at most 767 characters
    SHARD_TAG_CAP = 64,
    SHARD_CANONICAL_CAP = 4096,
};

enum : uint8_t { SHARD_FLAVOR_OTHER = 0, SHARD_FLAVOR_TCC = 1, SHARD_FLAVOR_GCC = 2 };

extern const char kShardResidentText[];  // "krovaneth bios resident shard v1"

// "linux-x64".
const char* overlay_loader_arch_abi(void);

// The cache tag for a configuration hash: cg10_c5974900_gc<hash, 8 lower-case hex>_f0.
void overlay_cache_key_format(uint32_t config_hash, char* out, size_t size);

// <root>/<game>/<compiler>/linux-x64/<tag>; 0 when it does not fit in size.
int overlay_shard_dir_format(const char* root, const char* game_id, const char* compiler, uint32_t config_hash,
                             char* out, size_t size);

// "%s/.abi_%08x.ok" of a shard directory; 0 when it does not fit.
int overlay_abi_marker_path(const char* dir, char* out, size_t size);

// The path with its ".so" replaced by suffix (".ranges", ".resident"); 0 when path does not end
// in ".so" or the result does not fit.
int overlay_shard_companion_path(const char* shard_path, const char* suffix, char* out, size_t size);

// 1 with region and key filled for a valid shard file name, else 0 (outputs untouched).
int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* key);

// 1 when the shard's ".resident" marker holds the resident text in its first 255 bytes.
int cache_path_is_bios_resident(const char* shard_path);

// 2 when a path component is "gcc" (any case), else 1 for "tcc", else 0.
uint8_t overlay_path_flavor(const char* path);

// Absolute canonical form of path (links, "." and ".." resolved) into out; 0 for an empty or
// absent path, a buffer below 2 bytes, a path that does not resolve or a result that does not fit.
int overlay_path_canonicalize(const char* path, char* out, size_t size);

}  // extern "C"
