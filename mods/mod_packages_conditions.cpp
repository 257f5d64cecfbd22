// Option conditions of manifest elements: the `when_option`/`when_value` pair and the `when`
// table merged into one checked map.
#include "mods/mod_packages_conditions.h"

#include <stdexcept>

#include "mods/mod_packages_values.h"

namespace KrovanethV4 {

namespace {

// An optional string key: empty when absent, the library's type error when not a string.
std::string optional_string(const toml::value& table, const char* key) {
    if (!table.contains(key)) return {};
    return toml::find<std::string>(table, key);
}

}  // namespace

void read_conditions(const toml::value& element, const std::vector<ModOption>& options,
                     const std::string& feature_id, ModValueMap* when, const std::string& element_name) {
    const std::string when_option = optional_string(element, "when_option");
    const std::string when_value = optional_string(element, "when_value");
    if (when_option.empty() != when_value.empty())
        throw std::runtime_error(element_name + " condition requires both when_option and when_value");
    if (!when_option.empty()) (*when)[when_option] = when_value;

    if (element.contains("when")) {
        // Converted into an ordered map, so the entries are visited in key order.
        const auto table = toml::find<std::map<std::string, std::string>>(element, "when");
        for (const auto& [key, value] : table) {
            const auto existing = when->find(key);
            if (existing != when->end() && existing->second != value)
                throw std::runtime_error(element_name + " has conflicting conditions for " + key);
            (*when)[key] = value;
        }
    }

    for (const auto& [key, value] : *when) {
        const ModOption* option = find_option(options, feature_id, key);
        if (!option) throw std::runtime_error(element_name + " references unknown option");
        if (!valid_option_value(*option, value))
            throw std::runtime_error(element_name + " condition has invalid option value");
    }
}

}  // namespace KrovanethV4
