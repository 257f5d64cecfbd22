// Disc path rules. Failures to make a path absolute keep the path as given and are never
// reported; every message goes to standard error.
#include "frontend/disc_resolve.h"

#include <cstdio>

#include "disc/cue_sheet.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "frontend/frontend_state.h"
#include "frontend/path_sidecars.h"
#include "frontend/user_message.h"

namespace fs = std::filesystem;

bool path_exists_quietly(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

fs::path absolute_or_same(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute;
}

// Returns the directory that holds relative, not the joined path, so callers append relative
// again. The start directory itself is tested first: for a directory /opt/app/bin the order is
// /opt/app/bin, /opt/app, /opt, then /.
fs::path find_upward(fs::path start, const fs::path& relative) {
    std::error_code ec;
    fs::path absolute = fs::absolute(start, ec);
    // If start cannot be made absolute, the climb begins at the working directory instead.
    start = ec ? fs::current_path(ec) : absolute;
    // A start that names a file, or nothing at all, is replaced by its parent so that the climb
    // begins at a directory.
    if (!fs::is_directory(start, ec)) start = start.parent_path();
    for (;;) {
        if (path_exists_quietly(start / relative)) return start;
        // The parent of a root is the root itself, so the equality test is what ends the loop
        // there. Without it a search that finds nothing would never finish.
        if (!start.has_parent_path() || start.parent_path() == start) return {};
        start = start.parent_path();
    }
}

// The working directory wins over the executable's directory, which wins over that directory's
// parents. A null or empty name gives an empty path.
fs::path resolve_existing_runtime_path(const char* name, const char* argv0) {
    if (!name || !name[0]) return {};
    const fs::path wanted(name);
    if (path_exists_quietly(wanted)) return absolute_or_same(wanted);
    // A rooted path has one possible location, and it was just tested. Joining it to another
    // directory would yield the same path again.
    if (wanted.has_root_directory()) return {};
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    if (path_exists_quietly(exe_dir / wanted)) return absolute_or_same(exe_dir / wanted);
    const fs::path found = find_upward(exe_dir, wanted);
    if (!found.empty()) return absolute_or_same(found / wanted);
    return {};
}

// The cue sheet is not read; only a file with the same stem counts. With /d/Game.cue beside
// /d/Game.BIN the result is /d/Game.BIN, and with neither spelling present the .cue path itself is
// returned.
fs::path normalize_disc_path_for_launch(const fs::path& path) {
    const fs::path absolute = absolute_or_same(path);
    if (KrovanethV4::ascii_upper_copy(absolute.extension().string()) != ".CUE") return absolute;
    // Both spellings are tried because file names may be case-sensitive; the lower-case one wins
    // when both exist.
    for (const char* extension : {".bin", ".BIN"}) {
        fs::path sibling = absolute;
        sibling.replace_extension(extension);
        if (path_exists_quietly(sibling)) return absolute_or_same(sibling);
    }
    return absolute;
}

DiscCheck validate_disc_image(const fs::path& path, const std::string& expected_serial) {
    const KrovanethV4::DiscIdentity identity =
        KrovanethV4::identify_disc(path, expected_serial, 0, false, false, nullptr);
    DiscCheck check;
    check.ok = identity.readable;
    check.iso_found = identity.iso9660;
    check.serial_ok = expected_serial.empty() || identity.serial_match;
    check.message = identity.error;
    // The identity service's own error text takes precedence; this wording fills in only when a
    // readable ISO disc has the wrong serial and no error was given.
    if (check.ok && check.iso_found && !check.serial_ok && check.message.empty())
        check.message = "The disc header is readable, but it does not contain the expected game ID " +
                        KrovanethV4::ascii_upper_copy(expected_serial) + " in the early disc metadata.";
    return check;
}

bool validate_disc_for_launch(const fs::path& path, const std::string& expected_serial) {
    // A FIFO or a device in a disc's place is said in one line; the image checks would read it.
    const std::string refusal = KrovanethV4::disc_special_file_refusal(path);
    if (!refusal.empty()) {
        std::fprintf(stderr, "krovaneth: %s\n", refusal.c_str());
        return false;
    }
    const DiscCheck check = validate_disc_image(path, expected_serial);
    if (!check.ok) {
        user_message("Disc Image Not Found", check.message + "\n\nSelected path:\n" + path.string());
        return false;
    }
    if (!check.iso_found || !check.serial_ok)
        user_message("Disc Image Warning",
                     check.message +
                         "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.");
    return true;
}

// A configured or remembered disc that is not there is named before the prompts, which cannot
// know which path was wrong.
static void report_missing_disc(const fs::path& disc, const fs::path& from) {
    if (from.empty())
        std::fprintf(stderr, "krovaneth: disc image not found: %s\n", disc.c_str());
    else
        std::fprintf(stderr, "krovaneth: disc image not found: %s (set in %s)\n", disc.c_str(), from.c_str());
}

// Sources are tried in order: the explicit disc, the configured one, then the one remembered in
// disc.cfg. An explicit disc is final, so its failure returns empty without trying the others,
// whereas a failing configured or remembered disc falls through to the next step.
fs::path resolve_disc_for_runtime(const fs::path& configured, const char* explicit_disc,
                                  const std::string& expected_serial, const char* argv0, const fs::path& configured_from) {
    if (explicit_disc && explicit_disc[0]) {
        const fs::path disc = normalize_disc_path_for_launch(explicit_disc);
        return validate_disc_for_launch(disc, expected_serial) ? disc : fs::path();
    }
    if (!configured.empty()) {
        fs::path disc = configured;
        // The lookup uses the name as written, before any .bin replacement, so a relative .cue is
        // found near the executable only if the .cue itself exists there. When nothing is found,
        // the normalisation below resolves the name against the working directory.
        if (!disc.has_root_directory()) {
            const fs::path found = resolve_existing_runtime_path(disc.c_str(), argv0);
            if (!found.empty()) disc = found;
        }
        disc = normalize_disc_path_for_launch(disc);
        // Testing existence first gives a missing file the one-line report, which can name the
        // file that set it, rather than the "Disc Image Not Found" message.
        if (!path_exists_quietly(disc))
            report_missing_disc(disc, configured_from);
        else if (validate_disc_for_launch(disc, expected_serial))
            return disc;
    }
    const fs::path remembered = read_cached_path(argv0, "disc.cfg");
    if (!remembered.empty()) {
        const fs::path disc = normalize_disc_path_for_launch(remembered);
        if (!path_exists_quietly(disc))
            report_missing_disc(disc, sidecar_cfg_path(argv0, "disc.cfg"));
        else if (validate_disc_for_launch(disc, expected_serial))
            return disc;
    }
    const std::string& game = g_picker_name;
    const std::string suffix = expected_serial.empty() ? "" : " (" + expected_serial + ")";
    user_message(game + " \xE2\x80\x94 game disc image needed",
                 "Step 2 of 2 \xE2\x80\x94 game disc image\n\nIn the next window, select your " + game + suffix +
                     " disc image ripped from your own disc.\n\nAccepted formats: .cue (preferred, with its .bin next "
                     "to it), .bin, .img, .iso, .car (Steam), or .chd.\n\n(This is NOT the BIOS \xE2\x80\x94 the BIOS "
                     "was already chosen.)");
    user_prompt_unavailable(game + " \xE2\x80\x94 Step 2 of 2: select " + game +
                                " disc image (.cue / .bin / .img / .iso / .car / .chd)",
                            "--disc", g_headless != 0);
    return {};
}

// The match ignores case and looks only at the leading letters: "slus-1" gives "(USA)". LSP is
// compared on three letters, so "LSP-1" matches although its first four characters are "LSP-".
// Unknown prefixes and serials under three characters give an empty label.
std::string region_label_from_serial(const std::string& serial) {
    if (serial.size() < 3) return "";
    const std::string upper = KrovanethV4::ascii_upper_copy(serial);
    const std::string four = upper.substr(0, 4);
    if (four == "SCUS" || four == "SLUS" || upper.compare(0, 3, "LSP") == 0) return "(USA)";
    if (four == "SCES" || four == "SLES") return "(Europe)";
    if (four == "SCPS" || four == "SLPS" || four == "SLPM") return "(Japan)";
    return "";
}
