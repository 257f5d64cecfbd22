// BIOS resolution and validation. Nothing is kept between calls: every check re-reads the file,
// streaming it through the CRC so that no whole-image buffer is needed.
#include "frontend/bios_resolve.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/crc32.h"
#include "base/user_file.h"
#include "config/bios_rom_lookup.h"
#include "config/config_values.h"
#include "disc/cue_sheet.h"
#include "frontend/disc_resolve.h"
#include "frontend/frontend_state.h"
#include "frontend/path_sidecars.h"
#include "frontend/user_message.h"
#include "launcher_adapter/yb_session_bios.h"

namespace fs = std::filesystem;

// Turns a command-line name, the path cached in bios.cfg or the shipped image into one BIOS file
// whose bytes match a compiled-in backend, and activates that backend. resolve_bios_for_runtime
// makes the choice for a session: it finds a candidate, has it validated, and otherwise uses the
// shipped image or explains what is needed. Matching goes through bios_backend_for_file, which
// hashes the file and searches the registry. The launcher and netplay entry points only pick a
// path and activate nothing.
const char* const kShippedBiosPath = "bios/openbios.bin";

static constexpr uint32_t kRetailBiosBytes = 524288;
static constexpr uint32_t kRetailBiosCrc = 0x37157331;
static const char* const kRetailDirs[] = {"bios", "", "system", "firmware", "krovaneth/bios", "krovaneth-v4/bios"};
static const char* const kRetailNames[] = {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN",
                                           "scph-1001.bin", "SCPH1001.bin", "scph1001.BIN"};

static fs::path canonical_or_absolute(const fs::path& path) {
    std::error_code ec;
    // weakly_canonical accepts a path whose last parts do not exist; if it still fails, the
    // absolute form is used, so no exception leaves here.
    fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? absolute_or_same(path) : canonical;
}

// CRC-32 of exactly `size` bytes read from fd; false when fewer arrive.
static bool stream_crc32(int fd, uint64_t size, uint32_t* crc) {
    std::vector<char> chunk(64 * 1024);
    // CRC-32 starts from all ones and is inverted at the end; the register must carry over from
    // chunk to chunk for the result to equal a one-pass CRC.
    uint32_t reg = 0xFFFFFFFFu;
    uint64_t left = size;
    while (left > 0) {
        // Never asks for more than the remaining size, so bytes appended after fstat stay out of
        // the CRC. For 100,000 bytes the first request is 65,536 and the second at most 34,464, if
        // the first is filled.
        const size_t want = size_t(left < chunk.size() ? left : chunk.size());
        const ssize_t got = read(fd, chunk.data(), want);
        // An interrupted read is retried. This has to come before the next test, which would take
        // the -1 for a failure.
        if (got < 0 && errno == EINTR) continue;
        // A zero return means the file ended early, for example because it shrank after fstat; a
        // partial CRC is never reported.
        if (got <= 0) return false;
        reg = crc32_update(reg, chunk.data(), uint64_t(got));
        left -= uint64_t(got);
    }
    *crc = reg ^ 0xFFFFFFFFu;
    return true;
}

// CRC-32 of a regular file of at most cap bytes, with its size; false for anything else (a folder,
// a pipe or a device is never read).
static bool file_crc32(const fs::path& file, uint64_t cap, uint32_t* crc, uint64_t* size_out) {
    const int fd = user_file_open(file.c_str());
    if (fd < 0) return false;
    struct stat st;
    const bool sized = fstat(fd, &st) == 0;
    const uint64_t size = sized ? uint64_t(st.st_size) : 0;
    // The size is handed out before the checks, so a caller can still name the size of a file that
    // is too large or cannot be hashed. When the open fails, size_out is not touched.
    if (size_out) *size_out = size;
    const bool ok = sized && size > 0 && size <= cap && stream_crc32(fd, size, crc);
    close(fd);
    return ok;
}

std::string bios_accepted_images() {
    std::string text;
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const PsxBiosBackend* backend = psx_bios_registry[i];
        // Bundled images are left out because the list tells users which files they may supply.
        // The null tests come first, as registry entries and their images may be null.
        if (!backend || !backend->image || backend->image->bundled) continue;
        if (!text.empty()) text += ", ";
        text += std::string(backend->image->image_id ? backend->image->image_id : "") + " (" +
                std::to_string(backend->image->size / 1024) + " KB)";
    }
    return text.empty() ? "(this build ships its own BIOS)" : text;
}

// Hashes the file once, then compares size and CRC-32 with each registry entry in order. The
// outputs are filled as far as the work got: the size even if hashing failed, the CRC only after a
// complete read. Callers that print the CRC must therefore initialise it.
const PsxBiosBackend* bios_backend_for_file(const fs::path& file, uint32_t* crc_out, uint64_t* size_out) {
    // Only regular files are images.
    uint32_t crc = 0;
    uint64_t size = 0;
    const bool read = file_crc32(file, kBiosFileReadCap, &crc, &size);
    if (size_out) *size_out = size;
    if (!read) return nullptr;
    if (crc_out) *crc_out = crc;
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const PsxBiosBackend* backend = psx_bios_registry[i];
        if (backend && backend->image && backend->image->size == size && backend->image->crc32 == crc) return backend;
    }
    return nullptr;
}

// Whether a file of this size could be a BIOS at all: a console image's size or one the build has.
static bool bios_sized(uint64_t size) {
    // The console size counts even without a registry entry of that size, so the setup host can
    // still tell a real dump from an unrelated file.
    if (size == kRetailBiosBytes) return true;
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const PsxBiosBackend* backend = psx_bios_registry[i];
        if (backend && backend->image && backend->image->size == size) return true;
    }
    return false;
}

bool validate_bios_for_launch(const fs::path& file) {
    uint32_t crc = 0;
    uint64_t size = 0;
    const PsxBiosBackend* backend = bios_backend_for_file(file, &crc, &size);
    // For a matching file the activation's result is the answer; the messages below are for files
    // that match no backend.
    if (backend) return psx_bios_activate(backend) != 0;
    // A file that cannot be a BIOS is called that, and the setup host, which runs no BIOS at all,
    // says so instead of listing images it does not have.
    std::error_code ec;
    // With the error_code overload a path that cannot be examined counts as not regular instead of
    // throwing, and is then described by its kind.
    const bool regular = fs::is_regular_file(file, ec);
    char figures[160];
    std::string what;
    if (!regular) {
        // The path and what it names, so a folder, a pipe or a missing file is told apart.
        const std::string kind = user_file_kind_at(file.c_str());
        what = "That path (" + file.string() + ") " +
               (kind == "nothing" ? std::string("does not exist") : "is " + kind + ", not a file that can be read");
    } else if (bios_sized(size)) {
        std::snprintf(figures, sizeof figures, "That BIOS (%llu bytes, CRC32 %08X)", (unsigned long long)size, crc);
        what = figures;
    } else {
        std::snprintf(figures, sizeof figures,
                      "That file (%llu bytes) is not a PlayStation BIOS image (those are exactly 524,288 bytes)",
                      (unsigned long long)size);
        what = figures;
    }
    // The text in what has no full stop, so each branch completes the sentence. A 524,288-byte
    // file with an unknown CRC becomes "That BIOS (524288 bytes, CRC32 ...) is not an image this
    // build was compiled from."; with an empty registry it ends in "cannot be run by this build"
    // instead.
    std::string body;
    if (!bios_registry_has_backend())
        body = what + (regular && bios_sized(size) ? " cannot be run by this build" : "") +
               ".\n\nThis build is the first-run setup host: no BIOS or game code is compiled into it, so it runs no "
               "BIOS itself. Use Generate & rebuild in the launcher; the game it builds runs your BIOS.";
    else if (regular && bios_sized(size))
        body = what + " is not an image this build was compiled from.\n\nThis build accepts: " +
               bios_accepted_images() + "\n\nThe compiled-in code would execute against mismatched data and crash.";
    else
        body = what + ".\n\nThis build accepts: " + bios_accepted_images();
    user_message("BIOS Mismatch", body);
    return false;
}

// Tries the cheapest and most literal meaning first: the name as given, a sibling name beside it,
// the name under the executable's ancestors, sibling names there, and last a krovaneth-v4 folder
// under those ancestors. The first hit wins, so reordering the steps can change which file is
// loaded.
fs::path resolve_bios_path(const char* name, const char* argv0) {
    if (!name || !name[0]) return {};
    const fs::path wanted(name);
    if (path_exists_quietly(wanted)) return absolute_or_same(wanted);
    const fs::path sibling = KrovanethV4::resolve_bios_rom(wanted);
    // A result that differs from the input is taken as a sibling that was found; the same path
    // back means none was.
    if (sibling != wanted) return absolute_or_same(sibling);
    // A rooted path must stop here: joining it to a directory with / would discard that directory,
    // so the searches below would only test the same path again.
    if (wanted.has_root_directory()) return wanted;
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    fs::path found = find_upward(exe_dir, wanted);
    // find_upward yields the directory that holds the name, not the file, so the name is appended
    // again.
    if (!found.empty()) return found / wanted;
    for (fs::path dir = absolute_or_same(exe_dir);; dir = dir.parent_path()) {
        const fs::path joined = dir / wanted;
        const fs::path hit = KrovanethV4::resolve_bios_rom(joined);
        if (hit != joined && path_exists_quietly(hit)) return hit;
        // The parent of "/" is "/" itself, so has_parent_path alone would never end the loop; the
        // comparison stops it at the root.
        if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    }
    found = find_upward(exe_dir, fs::path("krovaneth-v4") / wanted);
    if (!found.empty()) return found / "krovaneth-v4" / wanted;
    return wanted;
}

static bool is_retail_dump(const fs::path& candidate) {
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) return false;
    // The size is known before anything is read: only a file of exactly the retail size is hashed.
    if (fs::file_size(candidate, ec) != kRetailBiosBytes || ec) return false;
    uint32_t crc = 0;
    uint64_t size = 0;
    // The size is compared again because the file could have changed between file_size and the
    // open.
    return file_crc32(candidate, kRetailBiosBytes, &crc, &size) && size == kRetailBiosBytes && crc == kRetailBiosCrc;
}

fs::path discover_retail_bios_near(const char* argv0) {
    // Nearest directory first: all folder and name combinations are tried at one level before
    // moving to its parent. A file with a fitting name but other contents is passed over and the
    // search goes on.
    for (fs::path dir = exe_dir_from_argv(argv0);; dir = dir.parent_path()) {
        for (const char* sub : kRetailDirs) {
            const fs::path base = sub[0] ? dir / sub : dir;
            for (const char* name : kRetailNames)
                if (is_retail_dump(base / name)) return canonical_or_absolute(base / name);
        }
        if (!dir.has_parent_path() || dir == dir.root_path()) return {};
    }
}

bool bios_registry_has_backend() {
    // The count alone is not enough, because entries may be null.
    for (uint32_t i = 0; i < psx_bios_registry_count; i++)
        if (psx_bios_registry[i]) return true;
    return false;
}

static fs::path use_shipped_bios(const PsxBiosBackend* shipped, const char* argv0) {
    const fs::path path = resolve_bios_path(kShippedBiosPath[0] ? kShippedBiosPath : nullptr, argv0);
    // The file must match this very backend; one that matches another registry entry is refused
    // here. Activation comes last, so nothing is activated for a missing or different file.
    if (!path.empty() && path_exists_quietly(path) && bios_backend_for_file(path, nullptr, nullptr) == shipped &&
        psx_bios_activate(shipped))
        return path;
    const char* id = shipped->image->image_id ? shipped->image->image_id : "";
    // The whole path, so the line names the folder that was searched, not only the name.
    const std::string expected =
        kShippedBiosPath[0] ? (exe_dir_from_argv(argv0) / kShippedBiosPath).string() : "(default path)";
    user_message("Bundled BIOS Missing", std::string("This build ships its own BIOS (") + id +
                                             "), but the bundled image is missing or does not match.\n\nExpected "
                                             "next to the executable:\n" +
                                             expected + "\n\nReinstall or rebuild.");
    return {};
}

// Selects no file; resolve_bios_for_runtime returns an empty path after it.
static void print_bios_prompt() {
    const std::string accepted = bios_accepted_images();
    const std::string& game = g_picker_name;
    user_message(game + " \xE2\x80\x94 PlayStation BIOS needed",
                 game + " requires a PlayStation BIOS.\n\nStep 1 of 2 \xE2\x80\x94 PlayStation BIOS\n\nIn the next "
                        "window, select your PlayStation BIOS dump. This build requires the exact image it was "
                        "compiled from: " +
                     accepted +
                     ". Usually named SCPH1001.BIN and exactly 512 KB. Dump from your own console or otherwise "
                     "legally obtain it.\n\n(This is NOT the game disc \xE2\x80\x94 that is asked for next.)");
    user_prompt_unavailable(game + " \xE2\x80\x94 Step 1 of 2: select PlayStation BIOS (" + accepted + ")", "--bios",
                            g_headless != 0);
}

// A build that runs only its bundled BIOS tells why a BIOS it was given is not used. A game.toml
// there is the usual slip of a missing --game.
static void report_unused_bios(const char* given, const fs::path& resolved, const PsxBiosBackend* shipped) {
    // If the given file has the same bytes as the bundled image, the user gets what was asked for
    // and there is nothing to report.
    if (path_exists_quietly(resolved) && bios_backend_for_file(resolved, nullptr, nullptr) == shipped) return;
    const char* id = shipped->image->image_id ? shipped->image->image_id : "";
    // Lowercasing lets GAME.TOML get the hint as well.
    const bool toml = KrovanethV4::ascii_lower(fs::path(given).extension().string()) == ".toml";
    std::fprintf(stderr, "krovaneth: BIOS %s %s; this build runs only its bundled BIOS (%s)%s\n", given,
                 path_exists_quietly(resolved) ? "not used" : "not found", id,
                 toml ? "; a game.toml goes after --game" : "");
}

fs::path resolve_bios_for_runtime(const char* explicit_bios, const char* argv0, bool explicit_given) {
    const PsxBiosBackend* shipped = psx_bios_bundled();
    const bool shipped_applies = shipped && g_openbios_allowed;
    const bool explicit_named = explicit_given && explicit_bios && explicit_bios[0];
    // With no selectable backend a user's file could never be run, so neither it nor bios.cfg is
    // considered; a named file only gets an explanation.
    if (!psx_bios_has_selectable() && shipped_applies) {
        if (explicit_named) report_unused_bios(explicit_bios, resolve_bios_path(explicit_bios, argv0), shipped);
        return use_shipped_bios(shipped, argv0);
    }

    fs::path candidate;
    if (explicit_named) {
        candidate = resolve_bios_path(explicit_bios, argv0);
        // A missing named file does not fall back to bios.cfg. The candidate fails the existence
        // test below, and the shipped image or the prompt takes over.
        if (!path_exists_quietly(candidate)) std::fprintf(stderr, "krovaneth: BIOS file not found: %s\n", explicit_bios);
    } else {
        candidate = read_cached_path(argv0, "bios.cfg");
        // A stale bios.cfg entry is dropped without a message, since the user did not name it this
        // time.
        if (!path_exists_quietly(candidate)) candidate.clear();
    }
    if (!candidate.empty() && path_exists_quietly(candidate)) {
        // The session stops at a rejected candidate unless the shipped image applies. The prompt
        // is not shown on top, as the refusal was already explained.
        if (validate_bios_for_launch(candidate)) return candidate;
        if (shipped_applies) return use_shipped_bios(shipped, argv0);
        return {};
    }
    if (shipped_applies) return use_shipped_bios(shipped, argv0);
    if (bios_registry_has_backend()) {
        print_bios_prompt();
        return {};
    }
    user_message("Setup host \xE2\x80\x94 finish Generate & rebuild",
                 "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & rebuild "
                 "in the launcher. After that succeeds, open this same shortcut again \xE2\x80\x94 it starts the game "
                 "from build-release/ (where bios/, mods/, and settings live).\n\nOr run build-release/<game>.exe "
                 "directly.");
    return {};
}

bool resolve_match_session_bios_path(const fs::path& current, const std::string& explicit_bios, const char* argv0,
                                     fs::path* out) {
    const std::string token = yb_np_session_bios_token();
    if (token == "openbios") {
        // Success with an empty path is the signal for the built-in image, unlike the false below,
        // which leaves out untouched.
        out->clear();
        return true;
    }
    if (token != "scph1001") return false;
    // Order of preference: the current path, the explicit one, bios.cfg, then discovery. The array
    // copies current before out is cleared, so both may refer to the same object.
    fs::path candidates[4] = {current, {}, read_cached_path(argv0, "bios.cfg"), {}};
    if (!explicit_bios.empty()) candidates[1] = resolve_bios_path(explicit_bios.c_str(), argv0);
    out->clear();
    for (int i = 0; i < 4; i++) {
        // Discovery walks directories and hashes files, so it runs only when the three earlier
        // candidates have failed.
        if (i == 3) candidates[3] = discover_retail_bios_near(argv0);
        if (!candidates[i].empty() && path_exists_quietly(candidates[i])) {
            *out = candidates[i];
            break;
        }
    }
    return true;
}

fs::path launcher_bios_preference(const std::string& bios_argument, bool given, const char* argv0) {
    fs::path preference = given && !bios_argument.empty() ? fs::path(bios_argument) : read_cached_path(argv0, "bios.cfg");
    if (!preference.empty()) {
        const fs::path resolved = resolve_bios_path(preference.c_str(), argv0);
        // A preference that no longer exists becomes empty, which opens the way to discovery
        // below.
        preference = path_exists_quietly(resolved) ? canonical_or_absolute(resolved) : fs::path();
    }
    // Discovery needs bios.cfg itself to be absent. A stale bios.cfg therefore blocks adoption and
    // is not overwritten.
    if (preference.empty() && !path_exists_quietly(sidecar_cfg_path(argv0, "bios.cfg"))) {
        preference = discover_retail_bios_near(argv0);
        if (!preference.empty()) {
            // Recording the dump lets later starts read it from bios.cfg instead of searching
            // again.
            write_cached_path(argv0, "bios.cfg", preference);
            std::fprintf(stderr, "krovaneth: setup adopted retail BIOS %s\n", preference.c_str());
        }
    }
    return preference;
}
