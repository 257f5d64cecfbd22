// Strict field readers shared by the game.toml tables. A value of the wrong TOML type ends the read
// with a message naming the key and what it must be; a missing required key with the library's own
// exception; hex texts fail with parse_hex's message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <toml.hpp>

#include "config/config_values.h"

namespace KrovanethV4 {

// The library's type error when `table` is not a table.
inline bool toml_has(const toml::value& table, const char* key) { return table.contains(key); }

// The value at key when it has the type asked for; otherwise "'key' must be <must_be>, not <its type>".
inline const toml::value& toml_typed(const toml::value& table, const char* key, toml::value_t type,
                                     std::string_view must_be, std::string_view field = {}) {
    const toml::value& value = toml::find(table, key);
    if (value.type() != type) {
        const std::string had = toml::stringize(value.type());
        const char* article = had[0] == 'a' || had[0] == 'i' || had[0] == 'o' ? "an " : "a ";
        throw std::runtime_error("'" + std::string(field.empty() ? std::string_view(key) : field) + "' must be " +
                                 std::string(must_be) + ", not " + article + had);
    }
    return value;
}

inline std::string toml_string(const toml::value& table, const char* key) {
    return toml_typed(table, key, toml::value_t::string, "text in quotes").as_string().str;
}

inline int64_t toml_integer(const toml::value& table, const char* key) {
    return toml_typed(table, key, toml::value_t::integer, "a whole number").as_integer();
}

inline bool toml_boolean(const toml::value& table, const char* key) {
    return toml_typed(table, key, toml::value_t::boolean, "true or false").as_boolean();
}

inline uint32_t read_hex_field(const toml::value& table, const char* key, std::string_view field) {
    const toml::value& value =
        toml_typed(table, key, toml::value_t::string, "a hex number in quotes (such as \"80010000\")", field);
    return uint32_t(parse_hex(value.as_string().str, field));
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
