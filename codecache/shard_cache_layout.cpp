// Shard cache paths, file names and marker files.
#include "codecache/shard_cache_layout.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/user_file.h"

// Builds shard paths with snprintf into the caller's buffers, takes shard file names apart, and
// works out from a path or a marker file what kind of shard it is. The directory formatter ends
// its path with the cache tag, and the resident check derives its marker's name through
// overlay_shard_companion_path. Nothing is kept between calls, and a formatter that checks for
// truncation returns 0 when the text was cut.
const char kShardResidentText[] = "krovaneth bios resident shard v1";

const char* overlay_loader_arch_abi(void) { return "linux-x64"; }

void overlay_cache_key_format(uint32_t config_hash, char* out, size_t size) {
    std::snprintf(out, size, "cg%d_%08x_gc%08x_f%u", int(SHARD_CODEGEN_VER), unsigned(SHARD_CODEGEN_HASH),
                  unsigned(config_hash), 0u);
}

// snprintf returns the length it wanted without the terminator, so n equal to size already means
// the last character was lost. A negative n is an output error.
static int fits(int n, size_t size) { return n >= 0 && size_t(n) < size; }

int overlay_shard_dir_format(const char* root, const char* game_id, const char* compiler, uint32_t config_hash,
                             char* out, size_t size) {
    char tag[SHARD_TAG_CAP];
    // A tag such as cg10_c5974900_gc00001a2b_f0 has 27 characters, so it fits in SHARD_TAG_CAP
    // without a check.
    overlay_cache_key_format(config_hash, tag, sizeof tag);
    return fits(std::snprintf(out, size, "%s/%s/%s/%s/%s", root, game_id, compiler, overlay_loader_arch_abi(), tag),
                size);
}

int overlay_abi_marker_path(const char* dir, char* out, size_t size) {
    return fits(std::snprintf(out, size, "%s/.abi_%08x.ok", dir, unsigned(SHARD_ABI_TAG)), size);
}

int overlay_shard_companion_path(const char* shard_path, const char* suffix, char* out, size_t size) {
    const size_t len = std::strlen(shard_path);
    // The length test comes first because len - 3 would wrap for a shorter string.
    if (len < 3 || std::strcmp(shard_path + len - 3, ".so") != 0) return 0;
    return fits(std::snprintf(out, size, "%.*s%s", int(len - 3), shard_path, suffix), size);
}

static bool hex8(const char* s, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < 8; i++) {
        // The terminator is no hex digit, so a short string ends the loop before anything behind
        // it is read.
        const char c = s[i];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = uint32_t(c - 'A' + 10);
        else
            return false;
        v = (v << 4) | d;
    }
    *out = v;
    return true;
}

int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* key) {
    if (name == nullptr) return 0;
    const size_t len = std::strlen(name);
    // 8 + 1 + 8 + 3 = 20 characters without a discriminator; an underscore and 8 more digits make
    // 29.
    if (len != 20 && len != 29) return 0;
    uint32_t r = 0, k = 0, discriminator = 0;
    if (!hex8(name, &r) || name[8] != '_' || !hex8(name + 9, &k)) return 0;
    if (len == 29 && (name[17] != '_' || !hex8(name + 18, &discriminator))) return 0;
    if (std::strcmp(name + len - 3, ".so") != 0) return 0;
    if (region) *region = r;
    if (key) *key = k;
    return 1;
}

int cache_path_is_bios_resident(const char* shard_path) {
    // Replacing .so by .resident adds 6 characters, so the 8 extra bytes are enough for a path
    // that fits SHARD_PATH_CAP.
    char marker[SHARD_PATH_CAP + 8];
    if (shard_path == nullptr || !overlay_shard_companion_path(shard_path, ".resident", marker, sizeof marker))
        return 0;
    FILE* f = user_file_fopen(marker);
    if (f == nullptr) return 0;
    char text[256];
    const size_t n = std::fread(text, 1, 255, f);
    std::fclose(f);
    text[n] = '\0';
    return std::strstr(text, kShardResidentText) != nullptr ? 1 : 0;
}

uint8_t overlay_path_flavor(const char* path) {
    bool tcc = false;
    for (const char* s = path; s && *s;) {
        const char* end = s;
        while (*end && *end != '/' && *end != '\\') end++;
        const size_t n = size_t(end - s);
        // A gcc component returns at once and so wins over tcc on either side of it. The length
        // test demands the whole component, so gcc-12 does not match.
        if (n == 3 && strncasecmp(s, "gcc", 3) == 0) return SHARD_FLAVOR_GCC;
        if (n == 3 && strncasecmp(s, "tcc", 3) == 0) tcc = true;
        s = *end ? end + 1 : end;
    }
    return tcc ? SHARD_FLAVOR_TCC : SHARD_FLAVOR_OTHER;
}

int overlay_path_canonicalize(const char* path, char* out, size_t size) {
    if (path == nullptr || path[0] == '\0' || out == nullptr || size < 2) return 0;
    static_assert(PATH_MAX <= SHARD_CANONICAL_CAP, "realpath writes at most PATH_MAX bytes");
    // Resolving into a local buffer first leaves out untouched when the path does not resolve or
    // does not fit.
    char resolved[SHARD_CANONICAL_CAP];
    if (realpath(path, resolved) == nullptr) return 0;
    const size_t len = std::strlen(resolved);
    if (len >= SHARD_CANONICAL_CAP || len + 1 > size) return 0;
    std::memcpy(out, resolved, len + 1);
    return 1;
}
