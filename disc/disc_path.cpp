// Disc path resolution. Messages name files by their last path component only; the special-file
// refusal, a log line, names whole paths.
#include "disc/disc_path.h"

#include <system_error>

#include "base/user_file.h"
#include "disc/cue_sheet.h"

namespace KrovanethV4 {

namespace {

namespace fs = std::filesystem;

// Search order for siblings: for "Game.cue", Game.bin is tried before Game.img, Game.iso and
// Game.car. The same list decides in resolve_disc_path whether a picked file counts as a raw
// image.
constexpr const char* kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

// On an error the path comes back as given, so resolution goes on with a relative path instead of
// stopping.
fs::path absolute_or_self(const fs::path& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    return ec ? path : abs;
}

// When both files exist the file system decides, so two spellings or a link to one file compare
// equal. If either is missing or the check fails, the normalized text is compared instead:
// "a/./b.bin" equals "a/b.bin", but letter case still counts.
bool same_file_path(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    bool both = fs::exists(a, ec) && !ec && fs::exists(b, ec) && !ec;
    if (both) {
        bool same = fs::equivalent(a, b, ec);
        if (!ec) return same;
    }
    return a.lexically_normal() == b.lexically_normal();
}

bool has_image_extension_ci(const fs::path& path) {
    for (const char* ext : kImageExtensions)
        if (path_has_extension_ci(path, ext)) return true;
    return false;
}

bool is_directory_quiet(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec) && !ec;
}

fs::path listed_directory(const fs::path& path) {
    fs::path parent = path.parent_path();
    // A bare name such as "game.cue" has an empty parent, which cannot be listed; "." stands for
    // the same place.
    return parent.empty() ? fs::path(".") : parent;
}

// Calls visit(entry path) for each entry of dir in listing order until it returns true; listing
// errors end the walk quietly.
template <typename Visit>
fs::path first_entry_where(const fs::path& dir, Visit visit) {
    if (!is_directory_quiet(dir)) return {};
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // A failed open or increment sets ec, which ends the loop with an empty result, the same as no
    // match.
    while (!ec && it != end) {
        if (visit(it->path())) return it->path();
        it.increment(ec);
    }
    return {};
}

// The exact names come first because they need no listing. The listing then catches extensions in
// other letter case, such as "Game.BIN" for "Game.cue"; the stem must still match exactly.
fs::path find_sibling_image(const fs::path& cue_path) {
    for (const char* ext : kImageExtensions) {
        fs::path candidate = cue_path;
        candidate.replace_extension(ext);
        std::error_code ec;
        fs::file_status st = fs::status(candidate, ec);
        // A directory that happens to be named like an image is passed over, and the next
        // extension is tried.
        if (!ec && fs::exists(st) && !fs::is_directory(st)) return candidate;
    }
    std::string stem = cue_path.stem().string();
    return first_entry_where(listed_directory(cue_path), [&](const fs::path& entry) {
        return entry.stem().string() == stem && has_image_extension_ci(entry);
    });
}

std::string file_name(const fs::path& path) { return path.filename().string(); }

// An index at or past the end of the file list means the sheet has no data file; the caller's own
// path is used then.
fs::path data_file_of(const CueSheet& sheet, const fs::path& otherwise) {
    size_t index = sheet.data_file_index();
    return index < sheet.files.size() ? sheet.files[index].path : otherwise;
}

// A sheet that is a FIFO or a device is never read (parse_cue_sheet refuses it): it would block or
// never end.
CueSheet read_sheet(const fs::path& cue) { return parse_cue_sheet(cue); }

// An unusable sheet never describes an image, so a raw image is not swapped for a sheet that could
// not be mounted.
bool sheet_describes(const fs::path& cue, const fs::path& image) {
    CueSheet sheet = read_sheet(cue);
    if (!sheet.usable()) return false;
    for (const CueFileRef& f : sheet.files)
        if (same_file_path(f.path, image)) return true;
    return false;
}

void resolve_cue(DiscPathResolution& r) {
    CueSheet sheet = read_sheet(r.requested);
    if (sheet.usable()) {
        // mount_path already holds the requested sheet, set by resolve_disc_path, so just the data
        // file is filled in.
        r.cue_mounted = true;
        r.data_path = data_file_of(sheet, r.requested);
        return;
    }

    // The fallback is picked in order: the sheet's data file, then the first listed binary file
    // that exists, then an image sharing the sheet's stem.
    fs::path fallback;
    size_t data = sheet.data_file_index();
    if (data < sheet.files.size() && sheet.files[data].binary && sheet.files[data].exists) {
        fallback = sheet.files[data].path;
    } else {
        for (const CueFileRef& f : sheet.files) {
            if (f.binary && f.exists) {
                fallback = f.path;
                break;
            }
        }
    }
    if (fallback.empty()) fallback = find_sibling_image(r.requested);

    if (!fallback.empty()) {
        r.mount_path = absolute_or_self(fallback);
        r.data_path = r.mount_path;
        r.bin_fallback = true;
        r.message = "The cue sheet \"" + file_name(r.requested) +
                    "\" does not resolve to a usable BINARY payload; falling back to \"" + file_name(r.mount_path) +
                    "\". CD audio tracks described by the cue will not be available.";
        return;
    }

    // The opening quote around the name is left unclosed here; each branch below starts its text
    // with the closing one.
    r.message = "The cue sheet \"" + file_name(r.requested);
    if (!sheet.ok) {
        r.message += "\" could not be read.";
    } else if (sheet.has_non_binary_file()) {
        r.message += "\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and "
                     "cannot be mounted.";
    } else if (sheet.files.empty()) {
        r.message += "\" names no FILE.";
    } else {
        std::string list;
        for (const CueFileRef& f : sheet.files) {
            // Files that exist are left out, so the list names just the missing ones.
            if (f.exists) continue;
            if (!list.empty()) list += ", ";
            list += "\"" + f.name + "\"";
        }
        r.message += "\" references files that are not next to it: " + list + ".";
    }
}

// Looks for a sheet that names the requested image. The one with the same stem is tried first,
// then the other sheets of the directory in listing order. With no match, r keeps the raw image as
// its own mount and data path.
void resolve_raw_image(DiscPathResolution& r) {
    fs::path candidate = r.requested;
    candidate.replace_extension(".cue");
    fs::path taken;
    std::error_code ec;
    if (fs::exists(candidate, ec) && !ec && sheet_describes(candidate, r.requested)) taken = candidate;
    if (taken.empty()) {
        taken = first_entry_where(listed_directory(r.requested), [&](const fs::path& entry) {
            // The same-stem sheet was already tried above, so it is not parsed a second time.
            if (!path_has_extension_ci(entry, ".cue") || same_file_path(entry, candidate)) return false;
            return sheet_describes(entry, r.requested);
        });
    }
    if (taken.empty()) return;

    CueSheet sheet = read_sheet(taken);
    r.mount_path = absolute_or_self(taken);
    // The data track may lie in another file than the one picked, for example when the user chose
    // an audio track's BIN.
    r.data_path = data_file_of(sheet, r.requested);
    r.cue_mounted = true;
    r.cue_substituted = true;
    // A swap for a sheet with a single track gains no audio, so the user is not told about it.
    if (sheet.tracks.size() > 1) {
        r.message = "Mounting \"" + file_name(r.mount_path) + "\" instead of \"" + file_name(r.requested) +
                    "\" so the disc's " + std::to_string(sheet.tracks.size()) +
                    " tracks (including CD audio) are available.";
    }
}

}  // namespace

DiscPathResolution resolve_disc_path(const fs::path& path) {
    DiscPathResolution r;
    r.requested = absolute_or_self(path);
    // The defaults mount the request itself. They stay in force for an empty path, a CHD image, an
    // unknown extension, and a cue sheet with neither a usable payload nor a fallback.
    r.mount_path = r.data_path = r.requested;
    if (r.requested.empty() || path_has_extension_ci(r.requested, ".chd")) return r;
    if (path_has_extension_ci(r.requested, ".cue")) {
        resolve_cue(r);
    } else if (has_image_extension_ci(r.requested)) {
        resolve_raw_image(r);
    }
    return r;
}

// The path itself is tested before the sheet is parsed, then the files the sheet names in order;
// the first special one supplies the message. An empty result means no refusal.
std::string disc_special_file_refusal(const fs::path& path) {
    if (const char* kind = user_file_special_kind(path.c_str()))
        return "the disc image " + path.string() + " is " + kind + ", not a file; refused";
    if (!path_has_extension_ci(path, ".cue")) return {};
    const CueSheet sheet = read_sheet(path);
    for (const CueFileRef& f : sheet.files)
        if (const char* kind = user_file_special_kind(f.path.c_str()))
            return "the cue sheet " + path.string() + " names " + f.path.string() + ", which is " + kind +
                   ", not a file; refused";
    return {};
}

}  // namespace KrovanethV4
