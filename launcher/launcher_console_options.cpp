// Options that only other consoles' games of the launcher family offer (see
// launcher_console_options.h). Files the user cares about (the battery save, the password's save
// file, the MSU-1 patched ROM) are replaced through a temporary file and a rename, so a failed
// write never leaves a half-written save.
#include "launcher/launcher_console_options.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "launcher/ips_patch.h"
#include "launcher/launcher_console_binds.h"
#include "launcher/launcher_ini_writer.h"
#include "launcher/launcher_model_internal.h"

namespace {

// Applies the launcher's edits for accessories, battery saves, the MSU-1 patch, the light sensor
// and the password. Each entry point first checks the model and the game-information field that
// gates it, and otherwise changes nothing. Cartridge edits store a path and then inspect the port
// again, so the summary on screen matches the paths in use. The password commit writes its file
// and then calls the reload, so the text shown comes from the disk and not from what was typed.
// The zapper toggles flip a flag in the model and hand both flags to the bindings layer.
enum : int {
    kPasswordRecordBytes = 22,
    kPasswordDigits = 12,
    kPasswordVersion = 1,
    kPasswordSaveDefaultBytes = 2048,
    kPasswordTextMax = 127,
    kMsu1PathMax = 599,
};

const char kPasswordMagic[8] = {'Q', 'R', 'V', 'P', 'A', 'S', 'S', 0};

// Tests both the game's declared port count and the compile-time count, so a game declaring more
// ports than the model is built for cannot index past them.
bool port_ok(const LauncherModel* m, int port) {
    return m && port >= 0 && port < m->info.tpak_ports && port < int(MIRVEK_TPAK_PORTS);
}

// Wipes the old summary before any early return, so an emptied path or a failed inspection leaves
// no details of the previous cartridge. An empty save path goes to the callback as null.
void inspect_port(LauncherModel* m, int port) {
    std::memset(m->tpak_summary[port], 0, sizeof m->tpak_summary[port]);
    m->tpak_inspected[port] = 0;
    const char* rom = m->settings.tpak_rom_path[port];
    const char* save = m->settings.tpak_save_path[port];
    if (!m->info.tpak_inspect || port >= m->info.tpak_ports || !rom[0]) return;
    if (m->info.tpak_inspect(rom, save[0] ? save : nullptr, m->tpak_summary[port])) m->tpak_inspected[port] = 1;
}

bool exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// The buffer from read_whole is owned here and released once copied. On failure the caller's
// vector is left untouched.
bool read_bytes(const char* path, std::vector<uint8_t>* out) {
    size_t length = 0;
    char* data = read_whole(path, &length);
    if (!data) return false;
    out->assign(data, data + length);
    std::free(data);
    return true;
}

// Copies a file to another through a temporary file and a rename. False when the source cannot be
// read or the target written.
bool copy_file(const char* from, const char* to) {
    std::vector<uint8_t> bytes;
    return read_bytes(from, &bytes) && atomic_file_write(to, bytes.data(), bytes.size()) == 0;
}

// Keeps the current save as "<save>.bak"; false when the save exists and could not be copied.
bool back_up_save(const char* save) {
    return !exists(save) || copy_file(save, (std::string(save) + ".bak").c_str());
}

// Strips spaces and tabs from both ends: "\t 123 " has first = 2 and last = 4, so three characters
// are kept. Blank text is handled apart because substr at npos would throw.
void set_trimmed(char* field, size_t cap, const char* text) {
    std::string t = text ? text : "";
    const size_t first = t.find_first_not_of(" \t");
    t = first == std::string::npos ? "" : t.substr(first, t.find_last_not_of(" \t") - first + 1);
    lm_copy_text(field, cap, t.c_str());
}

// Keeps the running value to one byte. With twelve 1s it starts at 0x1 ^ 0x9A = 155, then 155 * 33
// = 5115, which is 251 in a byte, and 251 ^ 1 = 250. As 33 is odd, changing a single digit always
// changes the result.
uint8_t password_check(const uint8_t digits[kPasswordDigits]) {
    uint8_t c = uint8_t(digits[0] ^ 0x9A);
    for (int i = 1; i < kPasswordDigits; i++) c = uint8_t((c * 33) ^ digits[i]);
    return c;
}

// Callers cast the result to size_t, so a negative offset must become 0 here and not a huge index.
long record_offset(const LauncherModel* m) { return m->info.password_record_offset > 0 ? m->info.password_record_offset : 0; }

bool has(const char* text) { return text && text[0]; }

}  // namespace

// Visits undeclared ports too; inspect_port clears their summaries and returns before calling the
// game.
void lm_inspect_tpak(LauncherModel* m) {
    if (!m) return;
    for (int port = 0; port < int(MIRVEK_TPAK_PORTS); port++) inspect_port(m, port);
}

void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path) {
    if (!port_ok(m, port)) return;
    lm_copy(m->settings.tpak_rom_path[port], path);
    // Choosing a cartridge switches the port on even if it had been switched off; an empty path
    // leaves the state as it was.
    if (m->settings.tpak_rom_path[port][0]) m->settings.tpak_state[port] = 1;
    inspect_port(m, port);
}

void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path) {
    if (!port_ok(m, port)) return;
    lm_copy(m->settings.tpak_save_path[port], path);
    inspect_port(m, port);
}

void launcher_model_clear_tpak(LauncherModel* m, int port) {
    if (!port_ok(m, port)) return;
    m->settings.tpak_rom_path[port][0] = m->settings.tpak_save_path[port][0] = 0;
    m->settings.tpak_state[port] = 0;
    std::memset(m->tpak_summary[port], 0, sizeof m->tpak_summary[port]);
    m->tpak_inspected[port] = 0;
}

int launcher_model_tpak_enabled(const LauncherModel* m, int port) {
    if (!port_ok(m, port)) return 0;
    // Three states: 1 is on, -1 is off, and 0 follows the cartridge, counting as on when a ROM
    // path is set.
    const int state = m->settings.tpak_state[port];
    return state == 1 || (state == 0 && m->settings.tpak_rom_path[port][0]);
}

// State 0 is resolved to what it currently amounts to and then inverted: with a ROM it reads as on
// and becomes -1, without one it becomes 1. Only clearing the port brings 0 back here.
void launcher_model_toggle_tpak(LauncherModel* m, int port) {
    if (!port_ok(m, port)) return;
    int32_t& state = m->settings.tpak_state[port];
    if (state == 1)
        state = -1;
    else if (state == -1)
        state = 1;
    else
        state = m->settings.tpak_rom_path[port][0] ? -1 : 1;
}

void launcher_model_import_sram(LauncherModel* m, const char* path) {
    if (!m || !has(m->info.save_path) || !has(path)) return;
    if (!back_up_save(m->info.save_path)) return;  // never overwrite a save we could not keep
    // The source is read in full before the target is written, so an unreadable source leaves the
    // current save in place.
    copy_file(path, m->info.save_path);
}

void launcher_model_clear_sram(LauncherModel* m) {
    if (!m || !has(m->info.save_path) || !exists(m->info.save_path)) return;
    // The save is removed only once its copy exists; a failed backup cancels the clearing.
    if (back_up_save(m->info.save_path)) std::remove(m->info.save_path);
}

void launcher_model_apply_msu1_patch(LauncherModel* m) {
    if (!m || !m->msu1_offer_open || !m->rom_chosen) return;
    std::vector<uint8_t> rom, patch;
    if (!read_bytes(m->rom_path, &rom) || !read_bytes(m->info.msu1_patch_path, &patch)) return;
    uint8_t* out = nullptr;
    size_t out_length = 0;
    if (!ips_apply(rom.data(), rom.size(), patch.data(), patch.size(), &out, &out_length)) {
        std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->info.msu1_patch_path);
        return;
    }
    // <directory><name without its last extension>.msu1<extension>
    const char* path = m->rom_path;
    // Finds the last separator of either kind first, so a dot in a directory name is not taken for
    // the extension.
    const char* name = path;
    for (const char* p = path; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    const char* dot = std::strrchr(name, '.');
    const char* extension = dot ? dot : "";
    char target[kMsu1PathMax + 1];
    // "roms/v1.2/game.sfc" becomes "roms/v1.2/game.msu1.sfc", and "roms/game" becomes
    // "roms/game.msu1".
    std::snprintf(target, sizeof target, "%.*s%.*s.msu1%s", int(name - path), path,
                  int(dot ? dot - name : std::strlen(name)), name, extension);
    const int written = atomic_file_write(target, out, out_length);
    // Released before the result is tested, so the error return below does not leak it.
    std::free(out);
    if (written != 0) {
        std::fprintf(stderr, written == -ENOSPC ? "launcher: short write to %s\n" : "launcher: cannot write %s\n",
                     target);
        return;
    }
    std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", target);
    // The offer closes only after the patched file is written; the failures above leave it open
    // for another try.
    m->msu1_offer_open = 0;
    m->msu1_offer_handled = 1;
    launcher_model_set_rom(m, target);
}

void launcher_model_skip_msu1_patch(LauncherModel* m) {
    if (!m || !m->msu1_offer_open) return;
    m->msu1_offer_open = 0;
    m->msu1_offer_handled = 1;
}

void launcher_model_set_solar_zip(LauncherModel* m, const char* text) {
    if (m && m->info.offers_solar) set_trimmed(m->settings.solar_zip, sizeof m->settings.solar_zip, text);
}

void launcher_model_set_solar_country(LauncherModel* m, const char* text) {
    if (m && m->info.offers_solar) set_trimmed(m->settings.solar_country, sizeof m->settings.solar_country, text);
}

void launcher_model_set_solar_source(LauncherModel* m, int value) {
    if (m && m->info.offers_solar) m->settings.solar_source = value ? 1 : 0;
}

void launcher_model_set_solar_manual_step(LauncherModel* m, int value) {
    if (m && m->info.offers_solar) m->settings.solar_manual_step = lm_clamp(value, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel* m, int value) {
    if (m && m->info.offers_solar) m->settings.solar_full_sun = lm_clamp(value, 300, 1200);
}

// The text is emptied first, so each early return below shows no password. A save path takes
// precedence over the text file.
void launcher_model_password_reload(LauncherModel* m) {
    if (!m) return;
    m->password_text[0] = 0;
    if (!has(m->info.password_save_path)) {
        std::vector<uint8_t> text;
        if (!has(m->info.password_text_path) || !read_bytes(m->info.password_text_path, &text)) return;
        size_t n = 0;
        while (n < text.size() && n < size_t(kPasswordTextMax) && text[n] != '\n' && text[n] != '\r') n++;
        // An empty file may give a null data pointer, which memcpy must not receive even for zero
        // bytes.
        if (n) std::memcpy(m->password_text, text.data(), n);
        m->password_text[n] = 0;
        return;
    }
    std::vector<uint8_t> save;
    const size_t at = size_t(record_offset(m));
    if (!read_bytes(m->info.password_save_path, &save) || save.size() < at + kPasswordRecordBytes) return;
    // Record layout: bytes 0-7 the magic, 8 the version, 9-20 the digits, 21 the check byte, 22 in
    // total.
    const uint8_t* r = save.data() + at;
    if (std::memcmp(r, kPasswordMagic, sizeof kPasswordMagic) != 0 || r[8] != kPasswordVersion) return;
    const uint8_t* d = r + 9;
    for (int i = 0; i < kPasswordDigits; i++)
        if (d[i] < 1 || d[i] > 8) return;
    if (r[21] != password_check(d)) return;
    std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3],
                  d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
}

void launcher_model_password_commit(LauncherModel* m, const char* text) {
    if (!m) return;
    if (!has(m->info.password_save_path)) {
        if (!has(m->info.password_text_path)) return;
        const std::string line = std::string(text ? text : "") + "\n";
        atomic_file_write(m->info.password_text_path, line.data(), line.size());
        launcher_model_password_reload(m);
        return;
    }
    uint8_t digits[kPasswordDigits];
    int count = 0;
    for (const char* p = text ? text : ""; *p; p++) {
        // Blanks, line ends and hyphens are skipped, so the reload's own "1234-5678-1234" form is
        // accepted back. Another character ends the commit before the file is touched.
        if (*p >= '1' && *p <= '8') {
            if (count == kPasswordDigits) return;  // a thirteenth digit
            digits[count++] = uint8_t(*p - '0');
        } else if (!std::strchr(" \t\r\n-", *p)) {
            return;
        }
    }
    if (count != kPasswordDigits) return;
    std::vector<uint8_t> save;
    // A missing save is created; one that exists but cannot be read is left alone.
    if (!read_bytes(m->info.password_save_path, &save) && exists(m->info.password_save_path)) return;
    const size_t at = size_t(record_offset(m));
    size_t size = m->info.password_save_size > 0 ? size_t(m->info.password_save_size) : kPasswordSaveDefaultBytes;
    // The file must hold the whole record: with size 2048 and offset 2040 it grows to 2062. A
    // longer existing save is not shortened, and added bytes are zero.
    if (size < at + kPasswordRecordBytes) size = at + kPasswordRecordBytes;
    if (save.size() < size) save.resize(size, 0);
    uint8_t* r = save.data() + at;
    std::memcpy(r, kPasswordMagic, sizeof kPasswordMagic);
    r[8] = kPasswordVersion;
    std::memcpy(r + 9, digits, kPasswordDigits);
    r[21] = password_check(digits);
    atomic_file_write(m->info.password_save_path, save.data(), save.size());
    // Reading back means a failed write shows what the file really holds.
    launcher_model_password_reload(m);
}

void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
    if (!m || !m->info.offers_zapper) return;
    m->zapper_mouse = !m->zapper_mouse;
    launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
    if (!m || !m->info.offers_zapper) return;
    m->zapper_crosshair = !m->zapper_crosshair;
    launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}
