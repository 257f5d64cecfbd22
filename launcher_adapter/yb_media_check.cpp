// Media checks. The disc check is identify_disc plus a verdict; the BIOS check reads the whole
// 512 KiB image, names the validated dump by its CRC-32, and accepts another dump only where it
// can run (the setup host generates code for any dump; a product build only for the ones compiled
// in); the memory-card check copies the card summary.
#include "launcher_adapter/yb_media_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_input/memcard.h"
#include "base/crc32.h"
#include "base/user_file.h"
#include "core/bios_backend.h"
#include "launcher_adapter/yb_adapter_hooks.h"
#include "net/psx_lobby_client.h"

const char* g_lnch_argv0 = nullptr;
std::string g_lnch_expected_serial;
uint32_t g_lnch_expected_crc = 0;
bool g_lnch_has_crc = false;
KrovanethV4::NetplayDiscExpect g_netplay_disc_expect;
bool g_lnch_netplay_available = false;
static bool s_openbios_allowed = true;

enum : int32_t {
    DISC_VERIFIED = 1,
    DISC_WARNING = 2,
    DISC_REJECTED = 3,
};

void yb_set_openbios_allowed(bool allowed) { s_openbios_allowed = allowed; }
bool yb_openbios_allowed(void) { return s_openbios_allowed; }

template <size_t N>
static void copy_field(char (&dst)[N], const std::string& text) {
    std::snprintf(dst, N, "%s", text.c_str());
}

// A reason as the window shows it: the folder of base left out of the paths it names, so that the
// record's short message keeps what matters (the whole line goes to standard error).
static std::string reason_beside(const std::string& why, const std::filesystem::path& base) {
    const std::string folder = base.parent_path().string() + "/";
    if (folder == "/") return why;
    std::string out = why;
    for (size_t at = out.find(folder); at != std::string::npos; at = out.find(folder, at)) out.erase(at, folder.size());
    return out;
}

int yb_disc_verify(const char* path, MirvekLauncherCDiscVerify* out) {
    if (!path || !*path || !out) return 0;
    std::memset(out, 0, sizeof *out);
    const KrovanethV4::DiscIdentity id =
        KrovanethV4::identify_disc(path, g_lnch_expected_serial, g_lnch_expected_crc, g_lnch_has_crc, g_lnch_has_crc,
                                   g_lnch_netplay_available ? &g_netplay_disc_expect : nullptr);
    copy_field(out->serial, id.serial.empty() ? g_lnch_expected_serial : id.serial);
    copy_field(out->region, id.region);
    out->readable = id.iso9660 ? 1 : 0;
    const YbAdapterHooks& hooks = yb_adapter_hooks();
    if (g_lnch_netplay_available) {
        out->track_count = id.track_count;
        out->netplay_ok = id.netplay_ok ? 1 : 0;
        copy_field(out->fingerprint, id.toc_fingerprint);
        copy_field(out->message, id.netplay_message);
        if (hooks.session_disc_fp) *hooks.session_disc_fp = id.toc_fingerprint;
        if (hooks.session_netplay_disc_ok) *hooks.session_netplay_disc_ok = id.netplay_ok && !id.toc_fingerprint.empty();
        psx_lobby_set_disc_fp(id.toc_fingerprint.c_str());
    } else {
        out->netplay_ok = 1;
        if (hooks.session_disc_fp) hooks.session_disc_fp->clear();
        if (hooks.session_netplay_disc_ok) *hooks.session_netplay_disc_ok = 0;
    }
    if (!id.readable || !id.iso9660 || (!g_lnch_expected_serial.empty() && !id.serial_match)) {
        out->verdict = DISC_REJECTED;
        // The reason takes the message line, so that a refused disc never shows only ticks.
        // An image that could not be read says why (a track that is no file, a sheet that names
        // nothing); only one that was read and holds no volume is said to hold no disc.
        if (!id.readable && !id.error.empty()) {
            std::fprintf(stderr, "launcher: disc refused: %s\n", id.error.c_str());
            copy_field(out->message, "Cannot be read: " + reason_beside(id.error, path));
        }
        else if (!id.readable || !id.iso9660)
            copy_field(out->message, "This file holds no PlayStation disc (no ISO 9660 volume).");
        else
            copy_field(out->message, "Wrong disc: this is " + (id.serial.empty() ? std::string("a disc without a serial")
                                                                               : id.serial) +
                                         ", the game needs " + g_lnch_expected_serial + ".");
    }
    else if (g_lnch_has_crc && id.crc_computed && !id.crc_match)
        out->verdict = DISC_WARNING;
    else if (g_lnch_netplay_available)
        out->verdict = id.netplay_ok ? DISC_VERIFIED : DISC_WARNING;
    else
        out->verdict = DISC_VERIFIED;
    return 1;
}

static void set_message(MirvekLauncherCBiosVerify* out, const char* text) {
    std::snprintf(out->message, sizeof out->message, "%s", text);
}

// The built-in OpenBIOS: usable when the game allows it and the build carries it, or on the setup
// host, which emits it when it generates the product.
static void verify_builtin_bios(MirvekLauncherCBiosVerify* out) {
    if (!s_openbios_allowed) {
        set_message(out, "PlayStation BIOS required (SCPH1001.BIN).");
    } else if (psx_bios_bundled()) {
        out->ok = 1;
        set_message(out, "Using bundled OpenBIOS.");
    } else if (yb_adapter_hooks().bios_registry_has_backend()) {
        set_message(out, "PlayStation BIOS required (SCPH1001.BIN).");
    } else {
        out->ok = 1;
        set_message(out,
                    "OpenBIOS will be emitted on Generate & rebuild (optional: pick SCPH1001). Play uses build-release/ "
                    "after rebuild.");
    }
}

static void verify_bios_file(const char* path, MirvekLauncherCBiosVerify* out) {
    const YbAdapterHooks& hooks = yb_adapter_hooks();
    std::filesystem::path file = hooks.resolve_bios_path(path, g_lnch_argv0 ? g_lnch_argv0 : "");
    if (file.empty()) file = path;
    // A named pipe or a device is refused without waiting on it, in one line.
    std::string why;
    const int fd = user_file_open(file.c_str(), USER_FILE_REGULAR, 0, &why);
    if (fd < 0) {
        if (errno == ENOENT) return set_message(out, "BIOS file not found.");
        std::fprintf(stderr, "launcher: BIOS refused: %s\n", why.c_str());
        std::snprintf(out->message, sizeof out->message, "BIOS refused: %s", reason_beside(why, file).c_str());
        return;
    }
    struct stat st;
    const long long size = fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    if (size != static_cast<long long>(kYbBiosImageBytes)) {
        close(fd);
        std::snprintf(out->message, sizeof out->message, "BIOS must be exactly 512 KiB (got %lld). Use SCPH1001.BIN.",
                      size);
        return;
    }
    std::vector<uint8_t> image(kYbBiosImageBytes, 0);
    size_t got = 0;
    while (got < image.size()) {
        const ssize_t n = read(fd, image.data() + got, image.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    if (got != image.size()) {
        set_message(out, "Failed to read BIOS file.");
        return;
    }
    const uint32_t crc = crc32_compute(image.data(), image.size());
    if (crc == kYbScph1001Crc32) {
        set_message(out, "SCPH1001.BIN (CRC OK).");
    } else {
        out->crc_warning = 1;
        std::snprintf(out->message, sizeof out->message, "CRC32 %08X (validated dump is SCPH1001 CRC32 37157331).", crc);
    }
    if (!hooks.bios_registry_has_backend() || hooks.bios_backend_for_file(file, nullptr, nullptr)) {
        out->ok = 1;
        return;
    }
    out->needs_rebuild = 1;
    if (out->crc_warning)
        std::snprintf(out->message, sizeof out->message,
                      "CRC32 %08X matches no known retail BIOS (the validated dump is SCPH1001, CRC32 37157331), and "
                      "this file is not compiled into the current build.",
                      crc);
    else
        set_message(out, "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use "
                         "OpenBIOS).");
}

int yb_bios_verify(const char* path, MirvekLauncherCBiosVerify* out) {
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    try {
        if (!path || !*path) verify_builtin_bios(out);
        else verify_bios_file(path, out);
    } catch (const std::exception& e) {
        out->ok = 0;
        std::snprintf(out->message, sizeof out->message, "BIOS check failed: %s", e.what());
    } catch (...) {
        out->ok = 0;
        set_message(out, "BIOS check failed.");
    }
    return 1;
}

int yb_memcard_inspect(const char* path, MirvekLauncherCMemcard* out) {
    if (!path || !*path || !out) return 0;
    MemcardSummary summary{};
    out->formatted = 0;
    out->used_blocks = 0;
    std::memset(out->block_used, 0, sizeof out->block_used);
    if (memcard_summary_path(path, &summary) != 0 || !summary.formatted) return 1;
    out->formatted = 1;
    out->used_blocks = summary.used_entries;
    for (size_t i = 0; i < sizeof out->block_used && i < MEMCARD_DIR_ENTRIES; ++i) out->block_used[i] = summary.used[i] ? 1 : 0;
    return 1;
}
