// The selection file reader: "state.toml" in the store root back into the manager's selections.
//
// It accepts more than the writer produces: format version 1 as well as 2 (version 1 has no
// feature tables, so they are ignored there), and option values written as booleans or integers
// as well as strings; every value ends up as text. The file is not compared with the installed
// packages: choices for packages that are gone stay, and are written back on the next save.
// Every failure is thrown with its message and caught by the one handler, which puts the path in
// front; entries stored before the failing one stay in the map.
#include <toml.hpp>

#include "mods/mod_manifest_keys.h"
#include "mods/mod_packages.h"
#include "mods/mod_packages_values.h"

namespace KrovanethV4 {

namespace {

constexpr char kStateFileName[] = "state.toml";

// One value of a "values" table as text; anything but a string, boolean or integer is refused
// with `message`.
std::string state_value_text(const toml::value& value, const char* message) {
    if (value.is_string()) return value.as_string().str;
    if (value.is_boolean()) return value.as_boolean() ? "true" : "false";
    if (value.is_integer()) return std::to_string(value.as_integer());
    manifest_fail(message);
}

// The optional "values" table of an entry, every value converted.
ModValueMap state_values(const toml::value& entry, const char* message) {
    ModValueMap values;
    if (!entry.contains("values")) return values;
    for (const auto& [key, value] : toml::find<toml::table>(entry, "values")) values[key] = state_value_text(value, message);
    return values;
}

void read_package_entries(const toml::value& doc, ModSelectionMap* selections) {
    if (!doc.contains("package")) return;
    for (const toml::value& entry : toml::find<toml::array>(doc, "package")) {
        const std::string id = strict_string(entry, "id");
        if (!valid_id(id)) manifest_fail("invalid state package id");
        ModSelection read;
        read.enabled = lenient_boolean(entry, "enabled", false);
        read.enabled_set = entry.contains("enabled") && entry.at("enabled").is_boolean();
        read.version = lenient_string(entry, "version", "");
        read.values = state_values(entry, "state option values must be scalar");
        (*selections)[id] = std::move(read);
    }
}

void read_feature_entries(const toml::value& doc, ModSelectionMap* selections) {
    if (!doc.contains("feature")) return;
    for (const toml::value& entry : toml::find<toml::array>(doc, "feature")) {
        const std::string package_id = strict_string(entry, "package_id");
        const std::string id = strict_string(entry, "id");
        if (!valid_id(package_id) || !valid_id(id)) manifest_fail("invalid state feature identity");
        ModFeatureSelection read;
        read.enabled = strict_boolean(entry, "enabled");
        read.enabled_set = true;
        read.values = state_values(entry, "state feature option values must be scalar");
        if (entry.contains("resources")) {
            for (const auto& [key, value] : toml::find<toml::table>(entry, "resources")) {
                if (!valid_id(key)) manifest_fail("invalid state feature resource id");
                if (!value.is_string()) manifest_fail("state feature resource paths must be strings");
                read.resources[key] = value.as_string().str;
            }
        }
        (*selections)[package_id].features[id] = std::move(read);
    }
}

}  // namespace

bool ModPackageManager::load_state(std::string* error) {
    selections.clear();
    const std::filesystem::path path = root / kStateFileName;
    // Only a file that is surely absent means "nothing chosen yet"; one that cannot even be looked
    // at goes on to the reader and fails there, so that it is never saved over with defaults.
    std::error_code ec;
    if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found) return true;
    try {
        const toml::value doc = parse_store_toml(path);
        const int64_t format_version = strict_integer(doc, "format_version");
        if (format_version != 1 && format_version != 2) manifest_fail("unsupported state format_version");
        read_package_entries(doc, &selections);
        if (format_version == 2) read_feature_entries(doc, &selections);
    } catch (const std::exception& e) {
        if (error) *error = path.string() + ": " + e.what();
        return false;
    }
    return true;
}

}  // namespace KrovanethV4
