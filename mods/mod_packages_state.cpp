// The selection file writer: the text of "state.toml" and its atomic replacement in the store root.
//
// The text is built whole in memory and handed to the atomic writer, which writes it beside the
// target, syncs it and renames it into place: a failed save leaves the previous file exactly as it
// was. A file that already holds the text is left alone. Every line ends with a single line feed; sub-tables follow their block's keys directly.
#include "mods/mod_packages_state.h"

#include <sstream>
#include <system_error>

#include <toml.hpp>

#include "base/atomic_file.h"
#include "base/user_file.h"
#include "mods/mod_packages_queries.h"

namespace KrovanethV4 {

namespace {

constexpr char kStateFileName[] = "state.toml";

void append_line(std::string* out, const std::string& key, const std::string& value) {
    *out += key;
    *out += " = ";
    *out += value;
    *out += '\n';
}

// "[header]" and one line per entry, or nothing for an empty map.
void append_value_table(std::string* out, const char* header, const ModValueMap& values) {
    if (values.empty()) return;
    *out += header;
    *out += '\n';
    for (const auto& [key, value] : values) append_line(out, toml_key(key), quote_toml(value));
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

// The state a feature entry is written with: its own once switched, else the selected version's
// default for that feature, else the stored flag.
bool written_feature_state(const ModPackage* selected, const std::string& feature_id,
                           const ModFeatureSelection& entry) {
    if (entry.enabled_set || !selected) return entry.enabled;
    const ModFeature* feature = find_feature(*selected, feature_id);
    return feature ? feature->default_enabled : entry.enabled;
}

// Whether the file at path holds the TOML that text holds (comments and layout aside).
bool state_file_says(const std::string& path, const std::string& text) {
    std::string on_disk;
    if (!user_file_read(path.c_str(), &on_disk, USER_FILE_TEXT_MAX_BYTES)) return false;
    if (on_disk == text) return true;
    try {
        std::istringstream have(on_disk), want(text);
        return toml::parse(have, path) == toml::parse(want, path);
    } catch (const std::exception&) {
        return false;  // not TOML: rewritten
    }
}

}  // namespace

std::string quote_toml(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            // A raw control byte makes the whole file unreadable as TOML.
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string toml_key(const std::string& key) {
    if (key.empty()) return quote_toml(key);
    for (const char c : key) {
        const bool bare = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (!bare) return quote_toml(key);
    }
    return key;
}

std::string mod_state_text(const ModPackageMap& packages, const ModSelectionMap& selections) {
    std::string out = "format_version = 2\n";
    for (const auto& [package_id, selection] : selections) {
        out += "\n[[package]]\n";
        append_line(&out, "id", quote_toml(package_id));
        if (!selection.version.empty()) append_line(&out, "version", quote_toml(selection.version));
        const ModPackage* selected = find_selected(packages, package_id, selection);
        if (selected && is_legacy_package(*selected)) {
            append_line(&out, "enabled", bool_text(selection.enabled));
            append_value_table(&out, "[package.values]", selection.values);
        } else if (selected) {
            if (package_switched_off(selection)) append_line(&out, "enabled", "false");
        } else {
            // A package that cannot be read now (a broken manifest, a version removed by hand)
            // keeps the user's choice until the user changes it.
            if (selection.enabled || selection.enabled_set) append_line(&out, "enabled", bool_text(selection.enabled));
            append_value_table(&out, "[package.values]", selection.values);
        }
    }
    for (const auto& [package_id, selection] : selections) {
        const ModPackage* selected = find_selected(packages, package_id, selection);
        for (const auto& [feature_id, entry] : selection.features) {
            out += "\n[[feature]]\n";
            append_line(&out, "package_id", quote_toml(package_id));
            append_line(&out, "id", quote_toml(feature_id));
            append_line(&out, "enabled", bool_text(written_feature_state(selected, feature_id, entry)));
            append_value_table(&out, "[feature.values]", entry.values);
            append_value_table(&out, "[feature.resources]", entry.resources);
        }
    }
    return out;
}

bool ModPackageManager::save_state(std::string* error) const {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) {
        if (error) *error = "cannot create mods directory: " + ec.message();
        return false;
    }
    const std::string text = mod_state_text(packages, selections);
    const std::string path = (root / kStateFileName).string();
    // A file that already says this needs no write: a read-only or full store then costs nothing.
    // The same TOML counts as the same, so a comment or spacing the user added changes nothing.
    if (state_file_says(path, text)) return true;
    const int rc = atomic_file_write(path.c_str(), text.data(), text.size());
    if (rc != 0) {
        if (error) *error = "cannot publish state: " + std::generic_category().message(-rc);
        return false;
    }
    return true;
}

}  // namespace KrovanethV4
