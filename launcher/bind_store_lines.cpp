// Plain text helpers of the bind stores (see bind_store_lines.h).
#include "launcher/bind_store_lines.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "launcher/launcher_ini_writer.h"
#include "launcher/launcher_user_writes.h"

// Turns a bind file into lines and back, and trims or parses pieces of text. Reading cuts up one
// in-memory copy of the file; writing joins all lines first, so the writer gets the whole text in
// one call.
bool bind_read_lines(const char* path, size_t max_line, std::vector<std::string>* lines) {
    lines->clear();
    size_t length = 0;
    char* text = read_whole(path, &length);
    if (!text) return false;
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && text[end] != '\n') end++;
        size_t stop = end;
        if (stop > start && text[stop - 1] == '\r') stop--;
        lines->emplace_back(text + start, stop - start > max_line ? max_line : stop - start);
        // Steps past the line feed, so a final one adds no empty line: "a\n\nb\n" gives "a", ""
        // and "b".
        start = end + 1;
    }
    std::free(text);
    return true;
}

bool bind_write_lines(const char* path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return launcher_write_user_file(path, text.data(), text.size(), "the binds") == 0;
}

std::string bind_trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string bind_lower(std::string text) { return ini_lower(std::move(text)); }

bool bind_parse_int(const std::string& text, int32_t* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol does not clear errno on success, so an earlier error would reject a good number.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Leading blanks pass, as strtol skips them, but "12 " and "12x" fail on *end. The bounds
    // matter where long is 64 bits.
    if (errno || *end || v < INT32_MIN || v > INT32_MAX) return false;
    *value = int32_t(v);
    return true;
}
