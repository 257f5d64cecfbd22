// The ROM patch option of cartridge games: which patch applies, and the patched copy the game
// starts from. Before a start the model applies the patch to the verified ROM in memory, checks the
// result against the SHA-1 the executable was built for, and writes it into the game's cache
// directory as "<ROM SHA-1>-<patch SHA-1><extension>", replacing any earlier copy through a
// temporary file and a rename, so a failed write never leaves a half-written copy to be launched.
// That path becomes the effective game path. The PlayStation game never offers a patch.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/atomic_file.h"
#include "launcher/ips_patch.h"
#include "launcher/launcher_ini_writer.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/media_utils.h"

namespace {

enum : size_t { kExtensionMax = 12, kCachePathMax = 511 };

void forget_patched_copy(LauncherModel* m) {
    m->patched_rom_path[0] = 0;
    m->patched_rom_sha1[0] = 0;
}

void sha1_text(const void* data, size_t length, char out[41]) {
    uint8_t digest[20];
    mirvekui_sha1_compute(data, length, digest);
    mirvekui_sha1_hex(digest, out);
}

// The extension of the file name (from its last '.'), when at most 12 characters; else ".rom".
const char* rom_extension(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    const char* dot = std::strrchr(name, '.');
    return dot && std::strlen(dot) <= kExtensionMax ? dot : ".rom";
}

int refuse(LauncherModel* m, const char* status) {
    lm_copy(m->rom_patch_status, status);
    return 0;
}

// Reads the ROM and the patch, applies and checks the result, and publishes it in the cache.
int build_patched_copy(LauncherModel* m) {
    MirvekLauncherCSettings& s = m->settings;
    size_t rom_length = 0, patch_length = 0;
    char* rom = read_whole(m->rom_path, &rom_length);
    char* patch = read_whole(s.rom_patch_path, &patch_length);
    if (!rom || !patch) {
        std::free(rom);
        std::free(patch);
        return refuse(m, "Could not read the source ROM or patch file.");
    }
    char patch_sha1[41];
    sha1_text(patch, patch_length, patch_sha1);
    uint8_t* out = nullptr;
    size_t out_length = 0;
    const int applied = rom_patch_apply(reinterpret_cast<const uint8_t*>(rom), rom_length,
                                        reinterpret_cast<const uint8_t*>(patch), patch_length, &out, &out_length);
    std::free(rom);
    std::free(patch);
    if (!applied) return refuse(m, "Patch rejected: wrong source, invalid data, or checksum failure.");

    char result_sha1[41];
    sha1_text(out, out_length, result_sha1);
    const char* wanted = m->info.rom_patch_sha1;
    int ok = 1;
    char cache_path[kCachePathMax + 2];
    if (wanted && wanted[0] && std::strcmp(wanted, result_sha1) != 0) {
        ok = refuse(m, "This executable was built for a different patch release.");
    } else {
        std::snprintf(s.rom_patched_crc, sizeof s.rom_patched_crc, "%08x", mirvekui_crc32_compute(out, out_length));
        const char* dir = m->info.rom_patch_cache_dir;
        const size_t dir_length = std::strlen(dir);
        const bool has_separator = dir[dir_length - 1] == '/' || dir[dir_length - 1] == '\\';
        const int n = std::snprintf(cache_path, sizeof cache_path, "%s%s%s-%s%s", dir, has_separator ? "" : "/",
                                    m->rom_sha1_hex, patch_sha1, rom_extension(m->rom_path));
        if (n < 0 || size_t(n) > kCachePathMax)
            ok = refuse(m, "The patched-ROM cache path is too long.");
        else if (atomic_file_write(cache_path, out, out_length) != 0)
            ok = refuse(m, "Could not write the patched-ROM cache.");
    }
    std::free(out);
    if (!ok) return 0;
    lm_copy(m->patched_rom_path, cache_path);
    lm_copy(m->patched_rom_sha1, result_sha1);
    lm_copy(s.rom_patch_source, m->rom_path);
    lm_copy(s.rom_patched_sha1, result_sha1);
    lm_copy(m->rom_patch_status, "Patch prepared and checksum-verified.");
    return 1;
}

}  // namespace

void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
    if (!m || !m->info.offers_rom_patch) return;
    lm_copy(m->settings.rom_patch_path, path);
    m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] != 0;
    forget_patched_copy(m);
    m->rom_patch_status[0] = 0;
}

void launcher_model_clear_rom_patch(LauncherModel* m) {
    if (!m) return;
    MirvekLauncherCSettings& s = m->settings;
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = s.rom_patch_source[0] = s.rom_patched_sha1[0] = s.rom_patched_crc[0] = 0;
    forget_patched_copy(m);
    m->rom_patch_status[0] = 0;
}

void launcher_model_toggle_rom_patch(LauncherModel* m) {
    if (!m || !m->info.offers_rom_patch) return;
    MirvekLauncherCSettings& s = m->settings;
    if (!s.rom_patch_path[0]) {
        s.rom_patch_enabled = 0;
        lm_copy(m->rom_patch_status, "Select a patch file first.");
        return;
    }
    s.rom_patch_enabled = !s.rom_patch_enabled;
    forget_patched_copy(m);
}

int launcher_model_prepare_rom_patch(LauncherModel* m) {
    if (!m) return 0;
    MirvekLauncherCSettings& s = m->settings;
    if (!m->info.offers_rom_patch || !s.rom_patch_enabled) {
        forget_patched_copy(m);
        lm_copy(s.rom_patch_source, m->rom_path);
        s.rom_patched_sha1[0] = s.rom_patched_crc[0] = 0;
        return 1;
    }
    if (!launcher_model_rom_verified(m) || !m->rom_sha1_hex[0])
        return refuse(m, "The source ROM must verify before applying a patch.");
    if (!s.rom_patch_path[0] || !m->info.rom_patch_cache_dir || !m->info.rom_patch_cache_dir[0])
        return refuse(m, "Patch file or cache directory is unavailable.");
    return build_patched_copy(m);
}
