/*
 * Resolves the path of a BIOS image: an existing file is taken as it is, otherwise its directory
 * and then the "bios" folder inside it are scanned for a .bin or .rom file with an equal model
 * token. Scan errors count as no match, so the result may be a path that does not exist.
 */
#include "config/bios_rom_lookup.h"

#include <system_error>

#include "config/config_values.h"
#include "disc/cue_sheet.h"

namespace fs = std::filesystem;

namespace KrovanethV4 {

std::string bios_model_token(const fs::path& file) {
    std::string stem = file.filename().stem().string();
    const size_t hyphen = stem.rfind('-');
    // "my-scph1001.bin" gives "SCPH1001"; a name without a hyphen keeps its whole stem.
    if (hyphen != std::string::npos) stem = stem.substr(hyphen + 1);
    return ascii_upper_copy(stem);
}

static fs::path scan_for_token(const fs::path& dir, const std::string& token) {
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec) || token.empty()) return {};
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        if (!fs::is_regular_file(entry, ec)) continue;
        const std::string extension = ascii_lower(entry.extension().string());
        if (extension != ".bin" && extension != ".rom") continue;
        if (bios_model_token(entry) == token) return entry;
    }
    return {};
}

fs::path resolve_bios_rom(const fs::path& file) {
    if (file.empty()) return file;
    std::error_code ec;
    if (fs::exists(file, ec) && !fs::is_directory(file, ec)) return file;
    const std::string token = bios_model_token(file);
    const fs::path parent = file.parent_path();
    for (const fs::path& dir : {parent, parent / "bios"}) {
        fs::path hit = scan_for_token(dir, token);
        if (!hit.empty()) return hit;
    }
    return file;
}

}  // namespace KrovanethV4
