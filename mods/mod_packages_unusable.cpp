// Selections that name no usable version: a package whose folder is gone, a version that is not
// installed, or one whose manifest the scan could not read. The start treats them all alike (one
// line, unless the selection is switched off); the launcher lists them so that the user can switch
// them off or remove them without editing files.
#include <system_error>

#include "mods/mod_packages.h"

namespace KrovanethV4 {

namespace {

bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// The scan's record of the version a selection names (any version of the package when it names
// none), or null.
const ModSkippedVersion* skipped_for(const std::vector<ModSkippedVersion>& skipped, const std::string& id,
                                     const std::string& version) {
    for (const ModSkippedVersion& s : skipped)
        if (s.package == id && (version.empty() || s.version == version)) return &s;
    return nullptr;
}

}  // namespace

bool selection_switched_off(const ModSelection& selection) {
    if (!selection.enabled_set || selection.enabled) return false;
    for (const auto& [feature_id, entry] : selection.features)
        if (!entry.enabled_set || entry.enabled) return false;
    return true;
}

bool ModPackageManager::selection_unusable(const std::string& package_id, std::string* reason) const {
    const auto selection = selections.find(package_id);
    if (selection == selections.end() || selected_package(package_id)) return false;
    const ModSelection& s = selection->second;
    if (s.version.empty() && !s.enabled_set && !s.enabled && s.features.empty() && s.values.empty())
        return false;  // an empty entry is no selection
    if (reason) {
        const ModSkippedVersion* s = skipped_for(skipped, package_id, selection->second.version);
        *reason = s ? "cannot be read: " + s->reason.substr(0, s->reason.find('\n')) : std::string("is not installed");
    }
    return true;
}

bool ModPackageManager::switch_off_unusable(const std::string& package_id, std::string* error) {
    if (!selection_unusable(package_id, nullptr)) return fail(error, "package can be read; switch its features instead");
    ModSelection& selection = selections[package_id];
    selection.enabled = false;
    selection.enabled_set = true;
    for (auto& [feature_id, entry] : selection.features) {
        entry.enabled = false;
        entry.enabled_set = true;
    }
    return true;
}

bool ModPackageManager::remove_unusable(const std::string& package_id, const std::string& version,
                                        std::string* error) {
    if (!selection_unusable(package_id, nullptr) && !skipped_for(skipped, package_id, version))
        return fail(error, "package version is not installed");
    for (auto it = skipped.begin(); it != skipped.end(); ++it) {
        if (it->package != package_id || it->version != version || version.empty()) continue;
        std::error_code ec;
        std::filesystem::remove_all(root / "packages" / package_id / version, ec);
        if (ec) return fail(error, "cannot remove package version: " + ec.message());
        skipped.erase(it);
        break;
    }
    // The selection goes once nothing is left that it could name.
    const auto installed = packages.find(package_id);
    if (!skipped_for(skipped, package_id, "") && (installed == packages.end() || installed->second.empty()))
        selections.erase(package_id);
    else if (const auto s = selections.find(package_id); s != selections.end() && s->second.version == version)
        s->second.version.clear();
    return true;
}

}  // namespace KrovanethV4
