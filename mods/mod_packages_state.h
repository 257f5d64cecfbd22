// The selection file "state.toml": the user's package and feature choices as TOML text, written
// by hand (not through the TOML library) so that the bytes are fixed by the selection alone.
//
// The file holds "format_version = 2", then one "[[package]]" table per selection entry in id
// order (id, version when one is named, and for an installed legacy package its switch and
// "[package.values]"), then one "[[feature]]" table per feature entry (package_id, id, enabled,
// "[feature.values]", "[feature.resources]"). A feature never switched is written with the
// selected version's default, so a reload keeps the state the user saw.
#pragma once

#include <string>

#include "mods/mod_packages.h"

namespace KrovanethV4 {

// A TOML basic string: quote and backslash escaped, line feed and carriage return as \n and \r,
// every other control byte (tab excepted) and DEL as \u00XX; other bytes, UTF-8 included, copied.
std::string quote_toml(const std::string& text);
// A key as written: bare when it is made only of A-Z a-z 0-9 "-" "_", else quoted, so that an id
// holding "." stays one key rather than a dotted path.
std::string toml_key(const std::string& key);
// The whole file for these selections; the packages decide the legacy blocks and the defaults.
std::string mod_state_text(const ModPackageMap& packages, const ModSelectionMap& selections);

}  // namespace KrovanethV4
