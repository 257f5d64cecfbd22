// Small hand-written packages for the mod package tests.
#pragma once

#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "mods/mod_packages_values.h"
#include "mods/mod_resolution.h"

namespace mod_fixtures {

using namespace KrovanethV4;

// An empty name becomes "Feature " plus the id, so a feature made here has a visible name; the
// manifest reader refuses an empty one.
inline ModFeature feature(const std::string& id, bool default_enabled = false, const std::string& name = "") {
    ModFeature f;
    f.id = id;
    f.name = name.empty() ? "Feature " + id : name;
    f.default_enabled = default_enabled;
    return f;
}

// The base of the typed helpers below: it fills the shared fields and takes the default as text
// whatever the type. Bounds, step and choices keep the defaults of ModOption until a helper sets
// them.
inline ModOption option(const std::string& feature_id, const std::string& id, ModOptionType type,
                        const std::string& def) {
    ModOption o;
    o.feature = feature_id;
    o.id = id;
    o.label = "Label " + id;
    o.type = type;
    o.default_value = def;
    return o;
}

inline ModOption boolean_option(const std::string& feature_id, const std::string& id, const std::string& def) {
    return option(feature_id, id, ModOptionType::boolean, def);
}

// The bounds are stored as numbers but the default as decimal text, so a default of 1 becomes "1".
// Nothing here checks that it lies within the bounds or on a step.
inline ModOption integer_option(const std::string& feature_id, const std::string& id, int64_t min, int64_t max,
                                int64_t step, int64_t def) {
    ModOption o = option(feature_id, id, ModOptionType::integer, std::to_string(def));
    o.min = min;
    o.max = max;
    o.step = step;
    return o;
}

// The default is not added to the choices, so it must also be in values to count as declared.
inline ModOption choice_option(const std::string& feature_id, const std::string& id,
                               const std::vector<std::string>& values, const std::string& def) {
    ModOption o = option(feature_id, id, ModOptionType::choice, def);
    for (const std::string& v : values) o.choices.push_back({v, "Choice " + v});
    return o;
}

// Left empty, option and value make a constraint that names only the feature. Give both or
// neither, as the manifest reader refuses one without the other.
inline ModConstraint requires_constraint(const std::string& feature_id, const std::string& required,
                                         const std::string& option = "", const std::string& value = "") {
    ModConstraint c;
    c.feature = feature_id;
    c.kind = ModConstraintKind::requires_feature;
    c.requires_feature = required;
    c.requires_option = option;
    c.requires_value = value;
    return c;
}

// The order of options matters: with nondecreasing, an option may not be greater than the one
// after it.
inline ModConstraint ordered_constraint(const std::string& feature_id, ModOrderDirection direction,
                                        const std::vector<std::string>& options) {
    ModConstraint c;
    c.feature = feature_id;
    c.kind = ModConstraintKind::ordered_integer;
    c.direction = direction;
    c.options = options;
    return c;
}

// A feature-style package with the given features.
inline ModPackage feature_package(const std::string& id, const std::string& version,
                                  const std::vector<ModFeature>& features) {
    ModPackage p;
    // The manifest tests refuse version 6 and need 5 for resources and plugins, so 5 lets a
    // fixture use both.
    p.format_version = 5;
    p.id = id;
    p.version = version;
    p.name = "Package " + id;
    p.targets.push_back({"GAME-00001", "", ""});
    p.features = features;
    return p;
}

// A legacy package: one implicit feature.
inline ModPackage legacy_package(const std::string& id, const std::string& version) {
    ModPackage p = feature_package(id, version, {});
    // Comes after the package is filled in because the implicit feature is made from it: the
    // manifest test finds the package name on that feature.
    p.features.push_back(make_legacy_feature(p));
    return p;
}

// Bytes from hex text ("aabb 01").
inline ModBytes hex(const std::string& text) {
    ModBytes out;
    // The result of the parse is not looked at, so callers must pass valid hex.
    parse_hex_bytes(text, &out);
    return out;
}

// A literal main_exe patch of one feature.
inline ModPatch literal_patch(const std::string& feature_id, int64_t address, const std::string& expected,
                              const std::string& replace, int64_t order = 0) {
    ModPatch p;
    p.feature = feature_id;
    p.address = address;
    p.expected = hex(expected);
    p.replace = hex(replace);
    p.order = order;
    return p;
}

// A plan write with a full replacement.
inline ModResolution::Write full_write(const std::string& package_id, const std::string& feature_id,
                                       ModPatchTarget target, uint64_t address, const std::string& expected,
                                       const std::string& replace) {
    ModResolution::Write w;
    w.target = target;
    w.address = address;
    w.expected = hex(expected);
    w.replace = hex(replace);
    w.package_id = package_id;
    w.feature_id = feature_id;
    return w;
}

// A plan write with sparse fields (offset, hex bytes).
inline ModResolution::Write sparse_write(const std::string& package_id, const std::string& feature_id,
                                         ModPatchTarget target, uint64_t address, const std::string& expected,
                                         const std::vector<std::pair<uint64_t, std::string>>& fields) {
    // No full replacement is given because the fields carry the new bytes. Offsets count from the
    // start of the write: {2, "aa"} and {6, "bbcc"} on an eight-byte guard own bytes 2, 6 and 7.
    ModResolution::Write w = full_write(package_id, feature_id, target, address, expected, "");
    for (const auto& [offset, bytes] : fields) w.fields.push_back({offset, hex(bytes)});
    return w;
}

}  // namespace mod_fixtures
