// A selection map as one readable text, so that tests compare whole selections and show the
// difference when they differ.
#pragma once

#include <string>

#include "mods/mod_packages.h"

namespace mod_fixtures {

inline std::string dump_values(const KrovanethV4::ModValueMap& values) {
    std::string out = "{";
    for (const auto& [key, value] : values) out += "[" + key + "]=[" + value + "] ";
    return out + "}";
}

inline std::string dump_selections(const KrovanethV4::ModSelectionMap& selections) {
    std::string out;
    for (const auto& [id, s] : selections) {
        out += id + ": enabled=" + (s.enabled ? "1" : "0") + " version=[" + s.version + "] values=" +
               dump_values(s.values) + "\n";
        for (const auto& [feature_id, f] : s.features) {
            out += "  " + feature_id + ": enabled=" + (f.enabled ? "1" : "0") + " set=" + (f.enabled_set ? "1" : "0") +
                   " values=" + dump_values(f.values) + " resources=" + dump_values(f.resources) + "\n";
        }
    }
    return out;
}

}  // namespace mod_fixtures
