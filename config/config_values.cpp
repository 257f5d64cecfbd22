// Shared value rules of the configuration readers. parse_hex is the one that can fail, and its
// message names the dotted key so that the user can find the bad value in the file.
#include "config/config_values.h"

#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

namespace KrovanethV4 {

namespace {

constexpr int kProjectRootLevels = 8;
constexpr const char* kProjectMarkers[] = {".gitignore", ".git", "CMakeLists.txt"};

// A whole decimal integer with optional leading blanks and sign, nothing after it.
bool read_whole_int(const std::string& text, int* out) {
    try {
        size_t used = 0;
        int value = std::stoi(text, &used, 10);
        if (used != text.size()) return false;
        *out = value;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ends_with_ignoring_case(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && ascii_lower(text.substr(text.size() - suffix.size())) == suffix;
}

// Any kind of entry counts, a dangling link included; a failed query counts as absent.
bool has_entry(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

}  // namespace

uint64_t parse_hex(const std::string& text, std::string_view field) {
    // stoull carries the conversion's own error word in what(); the message shows it as is.
    try {
        return std::stoull(text, nullptr, 16);
    } catch (const std::logic_error& e) {  // invalid_argument or out_of_range
        throw std::runtime_error(
            fmt::format("config field '{}': expected hex string, got '{}' ({})", field, text, e.what()));
    }
}

bool parse_aspect_ratio(const std::string& text, int* numerator, int* denominator) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    int w = 0;
    int h = 0;
    if (!read_whole_int(text.substr(0, colon), &w) || !read_whole_int(text.substr(colon + 1), &h)) return false;
    if (w < 1 || w > 99 || h < 1 || h > 99) return false;
    if (3 * w < 4 * h || 32 * h < 9 * w) return false;
    *numerator = w;
    *denominator = h;
    return true;
}

std::string derive_out_stem(const std::string& file_name) {
    if (file_name.size() >= 4 &&
        (ends_with_ignoring_case(file_name, ".bin") || ends_with_ignoring_case(file_name, ".exe")))
        return file_name.substr(0, file_name.size() - 4);
    return file_name;
}

std::filesystem::path find_project_root(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    if (ec) absolute = file;
    const std::filesystem::path start = absolute.parent_path();
    std::filesystem::path dir = start;
    for (int level = 0; level < kProjectRootLevels; ++level) {
        for (const char* marker : kProjectMarkers)
            if (has_entry(dir / marker)) return dir;
        std::filesystem::path parent = dir.parent_path();
        if (parent == dir) break;
        dir = parent;
    }
    return start;
}

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

}  // namespace KrovanethV4
