// Canonical plan text: packages with their choices, then the plan's items, in plan order.
#include "mods/mod_canonical.h"

#include <cstdio>

#include "base/psx_sha256.h"
#include "mods/mod_packages_queries.h"

namespace KrovanethV4 {

namespace {

std::string hex_number(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", (unsigned long long)value);
    return text;
}

// The state of a feature and the values of its options as the selection map holds them (an id
// without an entry shows the manifest defaults).
void append_package(std::string* out, const ModPackage& package, const ModSelectionMap& selections) {
    *out += package.id + "@" + package.version + "\n";
    const auto entry = selections.find(package.id);
    const ModSelection* selection = entry == selections.end() ? nullptr : &entry->second;
    const ModSelection no_values;
    for (const ModFeature& feature : package.features) {
        bool enabled = feature.default_enabled;
        if (selection) enabled = feature_active(package, *selection, feature);
        *out += "feature:" + feature.id + "=" + (enabled ? "enabled" : "disabled") + "\n";
        for (const ModOption& option : package.options) {
            if (option.feature != feature.id) continue;
            const std::string value =
                effective_option_value(package, selection ? *selection : no_values, feature.id, option.id);
            *out += "feature:" + feature.id + ":" + option.id + "=" + value + "\n";
        }
    }
}

void append_write(std::string* out, const ModResolution::Write& write) {
    const std::string target = mod_target_name(write.target);
    if (write.fields.empty()) {
        *out += target + "@" + hex_number(write.address) + ":" + hex_bytes(write.expected) + ">" +
                hex_bytes(write.replace);
    } else {
        *out += "sparse_" + target + "@" + hex_number(write.address) + ":guard=" + hex_bytes(write.expected) +
                ":owned=";
        for (const ModResolution::Write::Field& field : write.fields)
            *out += hex_number(field.offset) + "=" + hex_bytes(field.bytes) + ",";
    }
    *out += ":" + write.package_id + ":" + write.feature_id + "\n";
}

}  // namespace

std::string hex_bytes(const ModBytes& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

std::string fingerprint_bytes(const void* data, size_t length) {
    uint8_t digest[32];
    psx_sha256_compute(data, length, digest);
    return hex_bytes(ModBytes(digest, digest + 32));
}

std::string fingerprint_text(const std::string& text) { return fingerprint_bytes(text.data(), text.size()); }

std::string canonical_resolution(const std::vector<const ModPackage*>& packages, const ModSelectionMap& selections,
                                 const std::vector<ModResolution::Write>& writes,
                                 const std::vector<ModResolution::Overlay>& overlays,
                                 const std::vector<ModResolution::DerivedDisc>& derived_discs,
                                 const std::vector<ModResolution::Plugin>& plugins,
                                 const std::vector<ModResolution::Resource>& resources, const std::string& source_disc) {
    std::string out = "source_disc=" + source_disc + "\n";
    for (const ModPackage* package : packages) append_package(&out, *package, selections);
    for (const ModResolution::Write& write : writes) append_write(&out, write);
    for (const ModResolution::Overlay& overlay : overlays) {
        out += std::string(overlay.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay") +
               "@" + hex_number(overlay.offset) + ":" + overlay.sha256 + ":" + overlay.expected_sha256 + ":" +
               overlay.package_id + ":" + overlay.feature_id + "\n";
    }
    for (const ModResolution::DerivedDisc& disc : derived_discs) {
        out += "derived_disc:" + disc.kind + ":" + disc.patch_sha256 + ":" + std::to_string(disc.output_size) + ":" +
               disc.output_sha256 + ":" + disc.package_id + "\n";
    }
    for (const ModResolution::Plugin& plugin : plugins)
        out += "plugin:" + plugin.id + ":" + plugin.package_id + ":" + plugin.feature_id + "\n";
    for (const ModResolution::Resource& resource : resources) {
        out += "resource:" + resource.package_id + ":" + resource.feature_id + ":" + resource.id + "=" +
               resource.path.string() + "\n";
    }
    return out;
}

}  // namespace KrovanethV4
