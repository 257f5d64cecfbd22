// Key lookups of the manifest reader, in its two modes. Strict: a missing required key is the
// TOML library's missing-key error, a value of the wrong type its type error (an optional key
// is looked up only when present). Lenient: a missing key or a value of the wrong type gives the
// default silently. Check failures are thrown as std::runtime_error with the message alone; the
// reader's one handler puts the manifest path in front.
#pragma once

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <toml.hpp>

namespace KrovanethV4 {

[[noreturn]] inline void manifest_fail(const std::string& message) { throw std::runtime_error(message); }

// Refuses what the TOML reader must not be given: a directory (it would be read as a file of
// absurd size) or a device or FIFO (which may never end). A missing path is left to the reader.
inline void require_regular_file(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::directory) manifest_fail("is a directory, not a file");
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        manifest_fail("is not a regular file");
}

inline std::string strict_string(const toml::value& table, const char* key) { return toml::find<std::string>(table, key); }
inline std::string strict_string(const toml::value& table, const char* key, const std::string& fallback) {
    return table.contains(key) ? toml::find<std::string>(table, key) : fallback;
}
inline int64_t strict_integer(const toml::value& table, const char* key) {
    return toml::find<toml::integer>(table, key);
}
inline bool strict_boolean(const toml::value& table, const char* key) { return toml::find<toml::boolean>(table, key); }

inline std::string lenient_string(const toml::value& table, const char* key, const std::string& fallback) {
    if (!table.contains(key)) return fallback;
    const toml::value& v = table.at(key);
    return v.is_string() ? v.as_string().str : fallback;
}
inline int64_t lenient_integer(const toml::value& table, const char* key, int64_t fallback) {
    if (!table.contains(key)) return fallback;
    const toml::value& v = table.at(key);
    return v.is_integer() ? v.as_integer() : fallback;
}
inline bool lenient_boolean(const toml::value& table, const char* key, bool fallback) {
    if (!table.contains(key)) return fallback;
    const toml::value& v = table.at(key);
    return v.is_boolean() ? v.as_boolean() : fallback;
}

// The elements of an optional array of tables, each checked to be a table (the library's type
// error otherwise); empty when the key is absent.
inline std::vector<toml::value> strict_tables(const toml::value& table, const char* key) {
    if (!table.contains(key)) return {};
    std::vector<toml::value> elements = toml::find<std::vector<toml::value>>(table, key);
    for (const toml::value& element : elements) (void)element.as_table();
    return elements;
}

// Fails with prefix + key at the first key (in byte order) outside the allowed ones.
inline void only_keys(const toml::value& table, const std::vector<std::string>& allowed, const std::string& prefix) {
    std::vector<std::string> keys;
    for (const auto& entry : table.as_table()) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    for (const std::string& key : keys) {
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) manifest_fail(prefix + key);
    }
}

}  // namespace KrovanethV4
