// Package selection: the checked changes the launcher's mod page makes to the user's choices, and
// the removal of an installed version.
//
// Every mutator looks its package up, validates, and only then touches `selections`. The two that
// can break a constraint (switching a feature, setting a feature option) work on a copy of the
// package's selection: requirements are applied or cascaded on the copy, the package's constraints
// are checked on it, and the copy replaces the stored selection only when they hold. A package
// that had no entry gets an empty one before the copy is made, and keeps it when the check fails;
// an empty entry behaves exactly as no entry.
#include <set>
#include <system_error>

#include "mods/mod_packages.h"
#include "mods/mod_packages_constraints.h"
#include "mods/mod_packages_queries.h"
#include "mods/mod_packages_values.h"

namespace KrovanethV4 {

namespace {

const ModSelection kNoSelection{};

// Always returns false, so a caller can report and leave in one statement. Callers that pass a
// null error still get the result.
bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Reads without creating an entry, which matters in remove_version: it looks at the other packages
// only to inspect them and must not add them to the saved state.
const ModSelection& stored_selection(const ModSelectionMap& selections, const std::string& package_id) {
    const auto it = selections.find(package_id);
    return it == selections.end() ? kNoSelection : it->second;
}

// Checks the working copy against the package's constraints and commits it, or names the first
// constraint that fails as "package/feature: reason" and drops it.
bool commit_if_constraints_hold(const ModPackage& package, const std::string& package_id,
                                const std::string& switched_feature, ModSelection* stored,
                                ModSelection&& working, std::string* error) {
    std::string feature;
    std::string reason;
    if (!package_constraints_satisfied(package, working, &feature, &reason)) {
        // When the failing constraint gives no feature, the one the user was changing is named
        // instead, as in "pack/shadows: reason".
        return fail(error, package_id + "/" + (feature.empty() ? switched_feature : feature) + ": " + reason);
    }
    *stored = std::move(working);
    return true;
}

// A resource of the package with this feature and id, or null.
const ModResource* find_resource(const ModPackage& package, const std::string& feature_id,
                                 const std::string& resource_id) {
    // Both ids must match, since two features may each have a resource with the same id.
    for (const ModResource& resource : package.resources) {
        if (resource.feature == feature_id && resource.id == resource_id) return &resource;
    }
    return nullptr;
}

}  // namespace

ModPackageManager::ModPackageManager(std::filesystem::path store_root) : root(std::move(store_root)) {}

// Packages and choices belong to the old root, so they are dropped together. Nothing is saved
// first: call save_state before this if unsaved changes matter, and do not keep package or feature
// pointers across it.
void ModPackageManager::set_root(const std::filesystem::path& store_root) {
    root = store_root;
    packages.clear();
    selections.clear();
    skipped.clear();
}

bool ModPackageManager::set_enabled(const std::string& package_id, bool on, std::string* error) {
    // Tested apart from the lookup below to tell an unknown id from an installed package whose
    // selected version is gone.
    if (packages.find(package_id) == packages.end()) return fail(error, "package is not installed");
    const ModPackage* package = selected_package(package_id);
    if (!package) return fail(error, "package/version is not installed");
    if (!is_legacy_package(*package)) return fail(error, "feature-style packages must be enabled per feature");
    selections[package_id].enabled = on;
    // Marks an explicit choice. While the package cannot be resolved, mod_state_text writes the
    // switch if either flag is set, so an off survives only because of this mark.
    selections[package_id].enabled_set = true;
    return true;
}

bool ModPackageManager::select_version(const std::string& package_id, const std::string& version,
                                       std::string* error) {
    const auto installed = packages.find(package_id);
    if (installed == packages.end() || installed->second.find(version) == installed->second.end())
        return fail(error, "package version is not installed");
    // Feature states, option values and resource paths carry over to the new version and are not
    // compared with its manifest here.
    selections[package_id].version = version;
    return true;
}

bool ModPackageManager::set_option(const std::string& package_id, const std::string& option_id,
                                   const std::string& value, std::string* error) {
    const ModPackage* package = selected_package(package_id);
    if (!package) return fail(error, "package/version is not installed");
    if (!is_legacy_package(*package)) return fail(error, "feature-style package options must name a feature");
    // The options of a legacy package are looked up under the fixed feature id "legacy", while
    // their values go to the package-level map, where effective_option_value reads them for a
    // legacy feature.
    const ModOption* option = find_option(*package, "legacy", option_id);
    if (!option) return fail(error, "unknown package option");
    if (!valid_option_value(*option, value)) return fail(error, "invalid option value");
    selections[package_id].values[option_id] = value;
    return true;
}

bool ModPackageManager::set_feature_enabled(const std::string& package_id, const std::string& feature_id, bool on,
                                            std::string* error) {
    const ModPackage* package = selected_package(package_id);
    const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
    if (!feature || feature->legacy) return fail(error, "unknown package feature");
    // This reference must stay valid until the commit, so nothing may erase this entry or clear
    // selections in between.
    ModSelection& stored = selections[package_id];
    ModSelection working = stored;
    // For example, with a on by default, b off and the whole package switched off, switching b on
    // first writes an explicit off for both, then sets b on. Without that step, a would come back
    // on by its default once the package-wide off is lifted.
    if (on && package_switched_off(working)) {
        // Back on one feature at a time: the others keep the off the whole package had.
        for (const ModFeature& f : package->features) {
            ModFeatureSelection& entry = working.features[f.id];
            if (f.legacy || entry.enabled_set) continue;
            entry.enabled = false;
            entry.enabled_set = true;
        }
        // Lifts the package-wide off now that each real feature has its own state. Left set, it
        // would still be saved and would hold off any feature without a choice, such as one added
        // by another version.
        working.enabled_set = false;
    }
    if (on) {
        // Must start empty: if feature_id were already in it, the call would return true without
        // applying any requirement.
        std::set<std::string> visiting;
        if (!apply_feature_requirements(*package, &working, feature_id, &visiting, error)) return false;
        ModFeatureSelection& entry = working.features[feature_id];
        entry.enabled = true;
        entry.enabled_set = true;
    } else {
        // The off has to be in the copy before the cascade runs, because the cascade reads feature
        // states from it. Features that depend on this one go off too, while those it required
        // itself stay on.
        ModFeatureSelection& entry = working.features[feature_id];
        entry.enabled = false;
        entry.enabled_set = true;
        cascade_unsatisfied_feature_requirements(*package, &working);
    }
    return commit_if_constraints_hold(*package, package_id, feature_id, &stored, std::move(working), error);
}

bool ModPackageManager::set_feature_option(const std::string& package_id, const std::string& feature_id,
                                           const std::string& option_id, const std::string& value,
                                           std::string* error) {
    const ModPackage* package = selected_package(package_id);
    const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
    // A missing package, an unknown or legacy feature and an unknown option all end as a null
    // option and share one message.
    const ModOption* option = feature && !feature->legacy ? find_option(*package, feature_id, option_id) : nullptr;
    if (!option) return fail(error, "unknown feature option");
    if (!valid_option_value(*option, value)) return fail(error, "invalid feature option value");
    ModSelection& stored = selections[package_id];
    ModSelection working = stored;
    // A new entry made here leaves enabled_set alone, so setting an option does not freeze the
    // feature's on or off state.
    working.features[feature_id].values[option_id] = value;
    // If feature b requires this option to be "high" and it is set to "low", b is switched off and
    // the change is not refused for that. Constraints that still fail after this, such as an
    // ordered_integer one, do refuse it.
    cascade_unsatisfied_feature_requirements(*package, &working);
    return commit_if_constraints_hold(*package, package_id, feature_id, &stored, std::move(working), error);
}

bool ModPackageManager::set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id, const std::string& path,
                                                  std::string* error) {
    const ModPackage* package = selected_package(package_id);
    const ModResource* resource = package ? find_resource(*package, feature_id, resource_id) : nullptr;
    const ModFeature* feature = resource ? find_feature(*package, feature_id) : nullptr;
    if (!feature || feature->legacy) return fail(error, "unknown feature resource");
    if (path.empty()) return fail(error, "resource path is empty");
    std::error_code ec;
    // The error_code form does not throw for a missing or unreadable path. The code itself need
    // not be read, because the status returned then is neither a directory nor a regular file and
    // fails the test below.
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (resource->format == "directory" || resource->format == "folder") {
        if (!std::filesystem::is_directory(status)) return fail(error, "selected resource path is not a directory");
    } else if (!std::filesystem::is_regular_file(status)) {
        return fail(error, "selected resource path is not a file");
    }
    selections[package_id].features[feature_id].resources[resource_id] = path;
    return true;
}

bool ModPackageManager::remove_version(const std::string& package_id, const std::string& version,
                                       std::string* error) {
    const ModPackage* selected = selected_package(package_id);
    // Only the version in use is protected, and only while one of its features is on; once all are
    // off it can be removed.
    if (selected && selected->version == version &&
        has_enabled_feature(*selected, stored_selection(selections, package_id)))
        return fail(error, "cannot remove an active package version");
    for (const auto& [other_id, versions] : packages) {
        if (other_id == package_id) continue;
        const ModSelection& other_selection = stored_selection(selections, other_id);
        const ModPackage* other = find_selected(packages, other_id, other_selection);
        if (!other || !has_enabled_feature(*other, other_selection)) continue;
        for (const ModRequirement& dependency : other->dependencies) {
            // The requirement is tested against the version being removed alone. If another active
            // package needs ">=1.2.0", removing 1.3.0 is refused even when 1.4.0 is installed as
            // well.
            if (dependency.id == package_id && version_satisfies(version, dependency.version))
                return fail(error, "cannot remove a version required by " + other_id);
        }
    }
    const auto installed = packages.find(package_id);
    if (installed == packages.end()) return fail(error, "package version is not installed");
    const auto entry = installed->second.find(version);
    if (entry == installed->second.end()) return fail(error, "package version is not installed");
    std::error_code ec;
    // The files go before the entry, so after a failure the version is still listed and removal
    // can be tried again, though some files may be gone. A directory that no longer exists is no
    // error, and its entry is then dropped normally.
    std::filesystem::remove_all(entry->second.directory, ec);
    if (ec) return fail(error, "cannot remove package version: " + ec.message());
    installed->second.erase(entry);
    // Drops the id with its last version, so that set_enabled reports it as not installed. The
    // user's selection is kept, and if it names the removed version, find_selected gives null
    // until another is chosen.
    if (installed->second.empty()) packages.erase(installed);
    return true;
}

}  // namespace KrovanethV4
