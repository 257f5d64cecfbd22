// Cue sheets: the text file that says which BIN files hold a disc's sectors, where each track
// starts in its file and which tracks are audio.
//
// parse_cue_sheet knows FILE, TRACK and INDEX and ignores every other command. It never throws for
// bad content: a sheet that cannot be opened has ok false, malformed lines are skipped one by one.
// Each FILE name is resolved to a file next to the sheet, tolerating another letter case or
// backslashes. The disc image reader builds its segments and track table from the result; disc
// path resolution uses it to decide what to mount. Nothing here keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace KrovanethV4 {

struct CueFileRef {
    std::string name;             // as written in the sheet, quotes removed
    std::filesystem::path path;   // the resolved file
    bool binary = false;          // type word is BINARY (any case)
    bool exists = false;          // path exists and is not a directory
};

struct CueTrackRef {
    int32_t number = 0;
    bool audio = false;
    size_t file_index = 0;        // the FILE that precedes the track
    uint32_t index1 = 0;          // INDEX 01, sectors from the start of that file
    uint32_t index0 = 0;          // INDEX 00, same unit; 0 when absent
    bool has_index0 = false;
};

struct CueSheet {
    bool ok = false;              // the file could be opened
    std::vector<CueFileRef> files;
    std::vector<CueTrackRef> tracks;  // tracks that reached their INDEX 01

    // ok, at least one FILE, and every FILE binary and present.
    bool usable() const;
    bool has_non_binary_file() const;
    // The file of the first data track (0 when there is none).
    size_t data_file_index() const;
};

CueSheet parse_cue_sheet(const std::filesystem::path& cue_path);
// The same over text already in memory; FILE names resolve against cue_dir.
CueSheet parse_cue_sheet_text(std::string_view text, const std::filesystem::path& cue_dir);

// The file a FILE name refers to; at worst the unresolved candidate. Never throws.
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& cue_dir, const std::string& name);

// Upper-cases the ASCII letters a to z only, byte by byte: how sheet commands, file names on the
// disc and serials are compared, whatever the locale.
std::string ascii_upper_copy(std::string_view s);
char ascii_upper(char c);

// The path's extension (with its dot) equals ext ignoring ASCII case. ext must not be null.
bool path_has_extension_ci(const std::filesystem::path& path, const char* ext);

}  // namespace KrovanethV4
