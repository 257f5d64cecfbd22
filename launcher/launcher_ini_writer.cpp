// The INI key writer (see the header). The file is held as a list of lines without their line
// ends; finding the section, then the key inside its body, decides which single line changes.
#include "launcher/launcher_ini_writer.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/user_file.h"
#include "launcher/launcher_user_writes.h"

// Longest entry and header text in characters, without the terminating zero. The header's limit
// includes its two brackets.
enum { kLineMax = 767, kHeaderMax = 95 };

// Both failures are told apart by errno: a null path is reported as ENOENT, just like a path with
// nothing there, so callers can treat the two alike.
char* read_whole(const char* path, size_t* length, std::string* why) {
    if (length) *length = 0;
    if (!path) {
        errno = ENOENT;
        return nullptr;
    }
    std::string data;
    if (!user_file_read(path, &data, READ_WHOLE_MAX, why)) return nullptr;
    // The extra byte holds the terminator, and it also makes an empty file give a non-null buffer,
    // so null keeps meaning failure.
    char* buffer = static_cast<char*>(std::malloc(data.size() + 1));
    if (!buffer) return nullptr;
    std::memcpy(buffer, data.data(), data.size());
    buffer[data.size()] = 0;
    if (length) *length = data.size();
    return buffer;
}

// Lines of text: split at "\n", a "\r" before it dropped; nothing follows a final "\n".
static std::vector<std::string> split_lines(const char* text, size_t length) {
    std::vector<std::string> lines;
    lines.reserve(64);
    size_t start = 0;
    while (start < length) {
        const void* nl = std::memchr(text + start, '\n', length - start);
        const size_t end = nl ? size_t(static_cast<const char*>(nl) - text) : length;
        size_t stop = end;
        // Only a "\r" directly before a found "\n" is part of the line end; one at the end of an
        // unfinished last line stays in the text.
        if (nl && stop > start && text[stop - 1] == '\r') stop--;
        lines.emplace_back(text + start, stop - start);
        // Without a "\n", end is length, so this steps past it and ends the loop. "a\r\n\r\nb"
        // gives "a", "" and "b".
        start = end + 1;
    }
    return lines;
}

static size_t skip_blanks(const std::string& line, size_t at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) at++;
    return at;
}

// Leading blanks are allowed, so an indented "[" also ends the section before it.
static bool is_header(const std::string& line) {
    const size_t at = skip_blanks(line, 0);
    return at < line.size() && line[at] == '[';
}

// The header's name equals section (same length, letters ignoring case).
static bool header_names(const std::string& line, const char* section) {
    const size_t open = skip_blanks(line, 0);
    const size_t close = line.find(']', open + 1);
    // Text after "]" is ignored, and without a "]" the rest of the line is the name. Blanks inside
    // the brackets count, so "[ KeyMap ]" is not KeyMap.
    const std::string name = line.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    return name.size() == std::strlen(section) && !strncasecmp(name.c_str(), section, name.size());
}

// The line sets key, or is a comment of such a line ("# key = ...").
static bool line_sets_key(const std::string& line, const char* key) {
    size_t at = skip_blanks(line, 0);
    if (at < line.size() && line[at] == '#') at = skip_blanks(line, at + 1);
    const size_t key_length = std::strlen(key);
    // skip_blanks stops at the line's size at the latest, so this subtraction can't wrap.
    if (line.size() - at < key_length || strncasecmp(line.c_str() + at, key, key_length) != 0) return false;
    // Requiring "=" next keeps a key from matching a longer one: "Load" matches "# load = F5" but
    // not "LoadState = F5".
    at = skip_blanks(line, at + key_length);
    return at < line.size() && line[at] == '=';
}

static bool blank(const std::string& line) { return skip_blanks(line, 0) == line.size(); }

FILE* launcher_open_text_file(const char* path, const char* then, bool* exists) {
    std::string why;
    FILE* f = user_file_fopen(path, &why);
    const bool missing = f == nullptr && errno == ENOENT;
    if (exists) *exists = !missing;
    if (f == nullptr && !missing) std::fprintf(stderr, "launcher: %s; %s\n", why.c_str(), then);
    return f;
}

int launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value) {
    if (!path || !section || !key) return -EINVAL;
    size_t length = 0;
    std::string why;
    char* text = read_whole(path, &length, &why);
    // Only ENOENT may go on with an empty list; after any other failure, writing would replace
    // contents that were never read.
    if (!text && errno != ENOENT) {
        std::fprintf(stderr, "launcher: %s; %s is not written\n", why.c_str(), key);
        return -EIO;
    }
    std::vector<std::string> lines = split_lines(text ? text : "", length);
    std::free(text);

    char entry[kLineMax + 1];
    std::snprintf(entry, sizeof entry, "%s = %s", key, value ? value : "");
    char header[kHeaderMax + 1];
    std::snprintf(header, sizeof header, "[%s]", section);

    // head equal to lines.size() means not found, and it also stops the search at the first match.
    size_t head = lines.size();
    for (size_t i = 0; i < lines.size() && head == lines.size(); i++)
        if (is_header(lines[i]) && header_names(lines[i], section)) head = i;
    if (head < lines.size()) {
        size_t end = head + 1;
        while (end < lines.size() && !is_header(lines[end])) end++;
        // match equal to end means no such key. last_entry starts at the header, so a section
        // without entries gets the key right below it.
        size_t match = end, last_entry = head;
        for (size_t i = head + 1; i < end; i++) {
            if (match == end && line_sets_key(lines[i], key)) match = i;
            // In "[A]", "x = 1", "", "[B]" last_entry is 1, so a new key goes in at 2 and the
            // blank line stays before [B].
            if (!blank(lines[i])) last_entry = i;
        }
        if (match < end)
            lines[match] = entry;
        else
            lines.insert(lines.begin() + long(last_entry + 1), entry);
    } else {
        // One empty line separates the new section from earlier text, unless the file is empty or
        // already ends in one.
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.emplace_back(header);
        lines.emplace_back(entry);
    }

    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += '\n';
    }
    const std::string what = std::string(key) + " in [" + section + "]";
    return launcher_write_user_file(path, out.data(), out.size(), what.c_str());
}

std::string ini_lower(std::string text) {
    // std::tolower is undefined for negative values other than EOF, so bytes above 127 go through
    // unsigned char first.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
