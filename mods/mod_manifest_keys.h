// Key lookups of the manifest reader, in its two modes. Strict: a missing required key is the
// TOML library's missing-key error, a value of the wrong type its type error (an optional key
// is looked up only when present). Lenient: a missing key or a value of the wrong type gives the
// default silently. Check failures are thrown as std::runtime_error with the message alone; the
// reader's one handler puts the manifest path in front.
#pragma once

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <toml.hpp>

#include "base/user_file.h"

namespace KrovanethV4 {

[[noreturn]] inline void manifest_fail(const std::string& message) { throw std::runtime_error(message); }

// A TOML file of the store (a manifest, the selection, a translation table), read through the one
// way in: a folder, a pipe or a device in its place is refused before the TOML reader sees it (a
// pipe would never end). The message says what the path is, without the path itself (the reader's
// one handler puts it in front).
inline toml::value parse_store_toml(const std::filesystem::path& path) {
    std::string text, why;
    if (!user_file_read(path.c_str(), &text, USER_FILE_TEXT_MAX_BYTES, &why)) {
        if (errno == EISDIR) manifest_fail("is a directory, not a file");
        const std::string prefix = path.string() + ": ";
        manifest_fail(why.compare(0, prefix.size(), prefix) == 0 ? why.substr(prefix.size()) : why);
    }
    std::istringstream in(text);
    return toml::parse(in, path.string());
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
