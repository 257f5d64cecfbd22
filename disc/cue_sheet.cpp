// Cue sheet parser. Commands are recognised on an upper-case copy of each line, names are taken
// from the line as written. A FILE line is one whose first word is FILE: the word may appear in
// comments and titles ("REM made with filer"), and those lines must not start a new file. A UTF-8
// byte-order mark that some editors write before the first line is dropped, so that line's first
// word is still its command.
#include "disc/cue_sheet.h"

#include <cstdio>
#include <system_error>

#include "base/user_file.h"

namespace KrovanethV4 {

namespace {

namespace fs = std::filesystem;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The whitespace-delimited word starting at or after pos; pos moves past it.
std::string_view next_word(std::string_view s, size_t& pos) {
    while (pos < s.size() && is_blank(s[pos])) ++pos;
    size_t start = pos;
    while (pos < s.size() && !is_blank(s[pos])) ++pos;
    return s.substr(start, pos - start);
}

bool exists_as_file(const fs::path& p) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

// Positions are not range-checked; wide arithmetic keeps odd values defined.
uint32_t msf_to_sectors(int m, int s, int f) {
    return uint32_t((int64_t(m) * 60 + s) * 75 + f);
}

struct ParseState {
    int32_t track = -1;
    bool audio = false;
    bool has_index0 = false;
    uint32_t index0 = 0;

    void clear_track() {
        track = -1;
        has_index0 = false;
        index0 = 0;
    }
};

void handle_file_line(CueSheet& sheet, std::string_view line, std::string_view upper, size_t after_word,
                      const fs::path& cue_dir) {
    std::string name;
    size_t type_pos = 0;
    size_t quote = upper.find('"', after_word);
    if (quote != std::string_view::npos) {
        size_t close = line.find('"', quote + 1);
        if (close == std::string_view::npos || close == quote + 1) return;
        name.assign(line.substr(quote + 1, close - quote - 1));
        type_pos = close + 1;
    } else {
        size_t pos = after_word;
        std::string_view word = next_word(line, pos);
        if (word.empty()) return;
        name.assign(word);
        type_pos = pos;
    }
    std::string_view type = next_word(upper, type_pos);

    CueFileRef ref;
    ref.name = name;
    ref.path = resolve_cue_relative_file(cue_dir, name);
    ref.binary = type == "BINARY";
    ref.exists = exists_as_file(ref.path);
    sheet.files.push_back(std::move(ref));
}

void handle_line(CueSheet& sheet, ParseState& st, std::string_view line, const fs::path& cue_dir) {
    std::string upper = ascii_upper_copy(line);

    size_t pos = upper.find_first_not_of(" \t\v\f");
    bool file_line = pos != std::string::npos && upper.compare(pos, 4, "FILE") == 0 &&
                     (pos + 4 == upper.size() || is_blank(upper[pos + 4]) || upper[pos + 4] == '"');
    if (file_line) {
        handle_file_line(sheet, line, upper, pos + 4, cue_dir);
        st.clear_track();  // a track must follow its own FILE
        return;
    }

    int number = 0;
    char type[32] = {};
    if (std::sscanf(upper.c_str(), " TRACK %d %31s", &number, type) == 2) {
        st.track = number;
        st.audio = std::string_view(type).find("AUDIO") != std::string_view::npos;
        st.has_index0 = false;
        st.index0 = 0;
        return;
    }

    int index = 0, m = 0, s = 0, f = 0;
    if (std::sscanf(upper.c_str(), " INDEX %d %d:%d:%d", &index, &m, &s, &f) == 4) {
        if (st.track <= 0 || sheet.files.empty()) return;
        uint32_t position = msf_to_sectors(m, s, f);
        if (index == 0) {
            st.has_index0 = true;
            st.index0 = position;
        } else if (index == 1) {
            CueTrackRef track;
            track.number = st.track;
            track.audio = st.audio;
            track.file_index = sheet.files.size() - 1;
            track.index1 = position;
            track.index0 = st.index0;
            track.has_index0 = st.has_index0;
            sheet.tracks.push_back(track);
            st.clear_track();  // later INDEX lines of this track are ignored
        }
    }
}

}  // namespace

bool CueSheet::usable() const {
    if (!ok || files.empty()) return false;
    for (const CueFileRef& f : files)
        if (!f.binary || !f.exists) return false;
    return true;
}

bool CueSheet::has_non_binary_file() const {
    for (const CueFileRef& f : files)
        if (!f.binary) return true;
    return false;
}

size_t CueSheet::data_file_index() const {
    for (const CueTrackRef& t : tracks)
        if (!t.audio && t.file_index < files.size()) return t.file_index;
    return 0;
}

CueSheet parse_cue_sheet_text(std::string_view text, const fs::path& cue_dir) {
    CueSheet sheet;
    sheet.ok = true;
    ParseState st;
    constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
    size_t start = text.substr(0, kUtf8Bom.size()) == kUtf8Bom ? kUtf8Bom.size() : 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        handle_line(sheet, st, line, cue_dir);
        start = end + 1;
    }
    return sheet;
}

CueSheet parse_cue_sheet(const fs::path& cue_path) {
    // A folder, a pipe or a device in the sheet's place is no sheet (and must not be waited on).
    std::string text;
    if (!user_file_read(cue_path.c_str(), &text, USER_FILE_TEXT_MAX_BYTES)) return CueSheet{};
    return parse_cue_sheet_text(text, cue_path.parent_path());
}

fs::path resolve_cue_relative_file(const fs::path& cue_dir, const std::string& name) {
    std::string cleaned = name;
    for (char& c : cleaned)
        if (c == '\\') c = '/';
    fs::path written(cleaned);
    fs::path candidate = written.has_root_directory() ? written : cue_dir / written;

    std::error_code ec;
    if (fs::exists(candidate, ec) && !ec) return candidate;

    // Another letter case of the same name, next to where the sheet says.
    fs::path parent = candidate.parent_path();
    fs::path listed = parent.empty() ? fs::path(".") : parent;
    ec.clear();
    if (!fs::is_directory(listed, ec) || ec) return candidate;

    std::string wanted = ascii_upper_copy(candidate.filename().string());
    fs::directory_iterator it(listed, ec), end;
    while (!ec && it != end) {
        if (ascii_upper_copy(it->path().filename().string()) == wanted) return parent / it->path().filename();
        it.increment(ec);
    }
    return candidate;
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string ascii_upper_copy(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

bool path_has_extension_ci(const fs::path& path, const char* ext) {
    std::string have = path.extension().string();
    std::string_view want(ext);
    if (have.size() != want.size()) return false;
    for (size_t i = 0; i < have.size(); ++i)
        if (ascii_upper(have[i]) != ascii_upper(want[i])) return false;
    return true;
}

}  // namespace KrovanethV4
