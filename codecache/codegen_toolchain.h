// Build toolchain discovery, activation and health for the setup host.
//
// Building the product needs a portable toolchain pack (kind "cmake-clang-v1"): a pack root holds
// bin/cmake, bin/clang and bin/ld.lld, python/bin/python3 (or python), an optional lib directory
// and "vintaro-toolchain.json" with the pack's "version". Packs live in a shared per-user cache so
// that several projects reuse one copy; inside a cache base sit "latest" (a link to, or copy of,
// the current pack), "offline", one directory per installed version, and discarded packs renamed
// with ".broken" appended. The project may point at a pack through its stamp
// ("toolchain/.krovaneth-bin" under the project root, holding a bin directory) or hold one under
// "toolchain".
//
// Flow: resolve_toolchain_bin finds the first pack (generator-reported bin, environment
// variables, project stamp, project "toolchain", then each cache base's latest, offline and
// itself); activation makes it the active bin directory and exports it to the children's
// environment (codegen_child.h: the process environment is left alone); the health test proves
// that cmake and clang run and that clang with lld links a one-line program; readiness adds the
// minimum version. host_toolchain_is_ready repairs what fails: broken "latest" entries are
// removed and an active pack that cannot compile is discarded, but only when it lies inside the
// shared cache: a pack the user named through an environment variable elsewhere is never moved
// or deleted.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    TOOLCHAIN_CACHE_BASES_MAX = 6,
    TOOLCHAIN_VERSION_CAP = 64,
};

// -1, 0 or 1: numbers compared field by field ("v1.10" > "1.9"; a missing field loses; text after
// the last number such as "-rc1" does not count). Null counts as empty.
int version_cmp(const char* a, const char* b);

// The cache bases in search order, duplicates and over-long texts dropped; returns their count.
int toolchain_cache_bases(char bases[TOOLCHAIN_CACHE_BASES_MAX][1400]);
// The first base whose path contains "vintaro", else the first base; false when there is none.
bool toolchain_preferred_cache_root(char* out, size_t cap);
// True when path (as written, links not followed) lies inside one of the cache bases.
bool toolchain_path_in_cache(const char* path);

// 1 and dir/bin when dir is a pack root, else the bin of the first non-hidden entry of dir that
// is one; 0 otherwise.
int resolve_toolchain_bin_under(const char* dir, char* out, size_t size);
// 1 and the pack root for a path that is a pack root or holds one directly below it.
int unwrap_toolchain_pack_root(const char* path, char* out, size_t size);
// 1 and the bin directory of the first pack found, in the search order above.
int resolve_toolchain_bin(char* out, size_t size);
// Exports the active pack (its Python, bin directory, root and lib) to the children's environment.
void activate_toolchain_path(void);
// Resolves the first pack, makes it active and exports it; finds cmake and Python. 1 when a pack
// was found.
int toolchain_resolve_and_activate(void);
// Forgets the active and the generator-reported bin directories and the cmake program.
void toolchain_forget_active(void);

int find_cmake(void);
int find_python(void);
// The pack root's Python program (python/bin/python3, else python/bin/python).
bool toolchain_pack_python(const char* root, char* out, size_t cap);

// 1 when bin's cmake and clang run with --version and clang links a one-line C program with lld.
int toolchain_bin_is_healthy(const char* bin);
// 1 when the active pack's version is at least VINTARO_TOOLCHAIN_MIN_VERSION (default "1.0.14";
// "0", "off" or "none" switch the check off).
int active_toolchain_meets_min(void);
// True when VINTARO_TOOLCHAIN_MIN_VERSION switches the minimum off.
bool toolchain_min_version_disabled(void);
// 1 when cmake runs, the minimum is met and the active pack is healthy.
int host_portable_cmake_ready(void);
// Launcher callback: 1 when a healthy pack is active, after repairs.
int host_toolchain_is_ready(void);
// Launcher callback: the note of the last repair, or null when none happened since the last
// readiness check.
const char* host_toolchain_repair_note(void);
// The active pack's version text (empty when unknown).
void host_local_toolchain_version(char* out, size_t size);
// Moves a pack of the older per-runtime cache into the shared cache (by link, else by copy).
void migrate_legacy_krovaneth_toolchain(void);
// Removes every cache base's "latest" entry that does not lead to a healthy pack.
void heal_broken_toolchain_pointers(void);
// Discards the active pack when it fails the health checks (see the header comment). True when
// something was removed or renamed.
bool discard_unhealthy_active_toolchain(void);

// The project stamp: written with the bin directory (creating "toolchain" under the project
// root), cleared by deleting it. Both do nothing without a project root.
void toolchain_stamp_write(const char* bin);
void toolchain_stamp_clear(void);
