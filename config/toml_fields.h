// Strict field readers shared by the game.toml tables. A wrong TOML type or a missing required key
// ends the read with the TOML library's own exception; hex texts fail with parse_hex's message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <toml.hpp>

#include "config/config_values.h"

namespace KrovanethV4 {

// The library's type error when `table` is not a table.
inline bool toml_has(const toml::value& table, const char* key) { return table.contains(key); }

inline std::string toml_string(const toml::value& table, const char* key) {
    return toml::find<std::string>(table, key);
}

inline uint32_t read_hex_field(const toml::value& table, const char* key, std::string_view field) {
    return uint32_t(parse_hex(toml::find<std::string>(table, key), field));
}

inline std::vector<uint32_t> read_hex_list(const toml::value& table, const char* key, std::string_view field) {
    std::vector<uint32_t> values;
    for (const toml::value& entry : toml::find(table, key).as_array())
        values.push_back(uint32_t(parse_hex(entry.as_string().str, field)));
    return values;
}

// Relative values are taken from `root`; an absolute value replaces it.
inline std::filesystem::path read_path_field(const toml::value& table, const char* key,
                                             const std::filesystem::path& root) {
    return std::filesystem::absolute(root / toml::find<std::string>(table, key));
}

}  // namespace KrovanethV4
