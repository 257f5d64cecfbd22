// Package queries and feature requirements: the read-only questions every user of the package
// store asks (selected version, feature state, option value, chosen resource) and the two rules
// that keep a selection consistent with the package's requires_feature constraints.
#include "mods/mod_packages_queries.h"

#include "mods/mod_packages_constraints.h"
#include "mods/mod_packages_values.h"

namespace KrovanethV4 {

namespace {

// Its maps and version text are empty, so a package without an entry falls through to the newest
// version and the manifest defaults. Its static lifetime lets selection_of return a reference in
// either case.
const ModSelection kNoSelection{};

// Looks up without inserting. An entry made by a mere read would show up in the saved state, since
// mod_state_text writes a block for each selection entry.
const ModSelection& selection_of(const ModSelectionMap& selections, const std::string& package_id) {
    const auto it = selections.find(package_id);
    return it == selections.end() ? kNoSelection : it->second;
}

// The entry of a real feature in the selection, or null.
const ModFeatureSelection* feature_entry(const ModSelection& selection, const std::string& feature_id) {
    // Null means the selection holds nothing for this feature. An entry that exists may carry only
    // values or resources, so callers must still test enabled_set before they trust its enabled
    // flag.
    const auto it = selection.features.find(feature_id);
    return it == selection.features.end() ? nullptr : &it->second;
}

}  // namespace

const ModPackage* find_selected(const ModPackageMap& packages, const std::string& package_id,
                                const ModSelection& selection) {
    const auto it = packages.find(package_id);
    // An id with an empty version map counts as not installed. The test also guards the
    // dereference of best below, which needs at least one version.
    if (it == packages.end() || it->second.empty()) return nullptr;
    const ModPackageVersions& versions = it->second;
    if (!selection.version.empty()) {
        const auto named = versions.find(selection.version);
        return named == versions.end() ? nullptr : &named->second;
    }
    // Newest by version order; among equals the first in key order stays.
    auto best = versions.begin();
    // The scan is needed because text order is not version order: "1.10.0" sorts before "1.9.0" as
    // text, yet it is the newer one, so taking the last key would pick the wrong version.
    for (auto it = versions.begin(); it != versions.end(); ++it) {
        if (compare_semver(it->first, best->first) > 0) best = it;
    }
    return &best->second;
}

// The result points into package.features and is good only while the package stays in place and
// its feature list is unchanged.
const ModFeature* find_feature(const ModPackage& package, const std::string& feature_id) {
    for (const ModFeature& feature : package.features) {
        if (feature.id == feature_id) return &feature;
    }
    return nullptr;
}

// Both flags count: enabled being false without enabled_set is no decision by the user and must
// not suppress default-on features.
bool package_switched_off(const ModSelection& selection) { return selection.enabled_set && !selection.enabled; }

// The first source that has an answer wins: the feature's own switched entry, then the
// package-wide off, then the default. With the package switched off, a default-on feature without
// a choice is off, while one with an explicit on stays on.
bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature) {
    // The package's own declaration decides whether stored state applies, not the argument's
    // legacy flag. A feature the package does not declare gets the default of the object passed
    // in.
    const ModFeature* declared = find_feature(package, feature.id);
    if (declared && !declared->legacy) {
        const ModFeatureSelection* entry = feature_entry(selection, feature.id);
        if (entry && entry->enabled_set) return entry->enabled;
        // Switched off as a whole (while its manifest could not be read): its default-on
        // features stay off when the manifest comes back.
        if (package_switched_off(selection)) return false;
    }
    return feature.default_enabled;
}

// Ask this one when the feature may be legacy: is_feature_enabled would answer with the manifest
// default there and ignore the package switch.
bool feature_active(const ModPackage& package, const ModSelection& selection, const ModFeature& feature) {
    return feature.legacy ? selection.enabled : is_feature_enabled(package, selection, feature);
}

std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id) {
    if (const ModFeature* feature = find_feature(package, feature_id)) {
        const ModValueMap* stored = nullptr;
        if (feature->legacy) {
            stored = &selection.values;
        } else if (const ModFeatureSelection* entry = feature_entry(selection, feature_id)) {
            stored = &entry->values;
        }
        if (stored) {
            const auto value = stored->find(option_id);
            // Presence decides, not content: a stored empty text is returned as it is and does not
            // fall back to the default.
            if (value != stored->end()) return value->second;
        }
    }
    const ModOption* option = find_option(package, feature_id, option_id);
    // An unknown option also gives an empty text, so callers cannot tell it from an option whose
    // value is empty.
    return option ? option->default_value : std::string();
}

std::string prospective_option_value(const ModPackage& package, const ModSelection& selection,
                                     const std::string& feature_id, const std::string& option_id,
                                     const std::string* pending_feature, const std::string* pending_option,
                                     const std::string* pending_value) {
    // Both ids must match, because option ids are looked up per feature and another feature may
    // use the same one.
    if (pending_feature && pending_option && pending_value && feature_id == *pending_feature &&
        option_id == *pending_option)
        return *pending_value;
    return effective_option_value(package, selection, feature_id, option_id);
}

bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const ModValueMap& conditions) {
    for (const auto& [option_id, value] : conditions) {
        // Values are compared as plain text, so "1" and "1.0" differ.
        if (effective_option_value(package, selection, feature_id, option_id) != value) return false;
    }
    return true;
}

// Works depth first, and visiting holds just the features on the current path. If A requires B and
// B requires A, starting at A switches B on, then A on through B's requirement, and the second
// visit to A returns at once.
bool apply_feature_requirements(const ModPackage& package, ModSelection* selection, const std::string& feature_id,
                                std::set<std::string>* visiting, std::string* error) {
    // A feature already on the path closes a requirement cycle: its requirements are being applied.
    if (!visiting->insert(feature_id).second) return true;
    for (const ModConstraint& constraint : package.constraints) {
        if (constraint.kind != ModConstraintKind::requires_feature || constraint.feature != feature_id) continue;
        const ModFeature* required = find_feature(package, constraint.requires_feature);
        if (!required || required->legacy) {
            if (error) *error = feature_id + ": has an invalid feature requirement";
            visiting->erase(feature_id);
            return false;
        }
        ModFeatureSelection& entry = selection->features[constraint.requires_feature];
        entry.enabled = true;
        entry.enabled_set = true;
        // Replaces a value the user stored before. An empty requires_option means that the feature
        // merely has to be on.
        if (!constraint.requires_option.empty()) entry.values[constraint.requires_option] = constraint.requires_value;
        if (!apply_feature_requirements(package, selection, constraint.requires_feature, visiting, error)) {
            visiting->erase(feature_id);
            return false;
        }
    }
    // Leaving the path on each exit lets a feature reached by two separate routes be processed on
    // both, instead of being taken for a cycle.
    visiting->erase(feature_id);
    return true;
}

void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection* selection) {
    // Each change switches an enabled feature off for good, so the passes end after at most one
    // per feature plus one that finds nothing.
    bool changed = true;
    // One pass may not be enough. Say A requires B, B requires C, the constraints stand in that
    // order and C is off: pass one finds A satisfied and switches B off, pass two switches A off,
    // and pass three changes nothing.
    while (changed) {
        changed = false;
        for (const ModConstraint& constraint : package.constraints) {
            if (constraint.kind != ModConstraintKind::requires_feature) continue;
            const ModFeature* feature = find_feature(package, constraint.feature);
            if (!feature || feature->legacy) continue;
            if (!is_feature_enabled(package, *selection, *feature)) continue;
            if (runtime_constraint_satisfied(package, *selection, constraint)) continue;
            ModFeatureSelection& entry = selection->features[constraint.feature];
            entry.enabled = false;
            // Without the explicit mark a default-on feature would still count as enabled, and the
            // loop would not end.
            entry.enabled_set = true;
            changed = true;
        }
    }
}

// Queries of the package manager: the free functions above over its packages and selections.

const ModPackage* ModPackageManager::selected_package(const std::string& package_id) const {
    // The pointer leads into packages, so set_root or removing that version leaves it dangling.
    return find_selected(packages, package_id, selection_of(selections, package_id));
}

const ModFeature* ModPackageManager::selected_feature(const std::string& package_id,
                                                      const std::string& feature_id) const {
    const ModPackage* package = selected_package(package_id);
    return package ? find_feature(*package, feature_id) : nullptr;
}

bool ModPackageManager::feature_enabled(const std::string& package_id, const std::string& feature_id) const {
    const ModPackage* package = selected_package(package_id);
    if (!package) return false;
    const ModFeature* feature = find_feature(*package, feature_id);
    // Goes through feature_active so that a legacy feature follows the package switch.
    return feature && feature_active(*package, selection_of(selections, package_id), *feature);
}

std::string ModPackageManager::feature_option_value(const std::string& package_id, const std::string& feature_id,
                                                    const std::string& option_id) const {
    const ModPackage* package = selected_package(package_id);
    if (!package) return {};
    return effective_option_value(*package, selection_of(selections, package_id), feature_id, option_id);
}

std::filesystem::path ModPackageManager::feature_resource_path(const std::string& package_id,
                                                               const std::string& feature_id,
                                                               const std::string& resource_id) const {
    const ModFeature* feature = selected_feature(package_id, feature_id);
    if (!feature || feature->legacy) return {};
    const ModFeatureSelection* entry = feature_entry(selection_of(selections, package_id), feature_id);
    if (!entry) return {};
    const auto path = entry->resources.find(resource_id);
    // The stored path is returned without looking at the disk, so it may have vanished since
    // set_feature_resource_path checked it. An empty path means that none was chosen.
    return path == entry->resources.end() ? std::filesystem::path() : std::filesystem::path(path->second);
}

}  // namespace KrovanethV4
