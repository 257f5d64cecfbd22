// Option conditions of manifest elements (patches, overlays, plugins, derived discs).
//
// An element names the option values its feature must hold for it to apply, either as the pair
// `when_option`/`when_value` or as a `when` table of option id to value, or both. The two forms
// are merged into one map; a key given both ways must carry the same value. Every condition must
// name a declared option of the element's feature and a value that option accepts, so the
// resolver never meets a condition that can never hold.
#pragma once

#include <string>
#include <vector>

#include <toml.hpp>

#include "mods/mod_packages.h"

namespace KrovanethV4 {

// Reads the conditions of one manifest element into *when (entries already there take part in
// the conflict check). `element_name` ("patch", "overlay", "plugin" or "derived_disc") begins
// every message. Throws std::runtime_error for a half-given pair, a conflicting key, an unknown
// option or an invalid value, and the TOML library's type error for a non-string condition.
void read_conditions(const toml::value& element, const std::vector<ModOption>& options,
                     const std::string& feature_id, ModValueMap* when, const std::string& element_name);

}  // namespace KrovanethV4
