// Resolver: the installed packages and the user's selection become the mod plan for one game
// image.
//
// Six stages, each reporting every problem it finds as a text in the plan's errors: which
// packages take part (selected, switched on, targeting this image); their dependencies,
// conflicts, constraints, stored option values and built-in resolvers; the order (dependencies
// first, else ascending id); the collection of writes, overlays, derived discs, plugins and
// resources; the plan-wide conflict checks; and the fingerprint. Stages after the ordering run
// only while nothing has failed. The manager is only read.
#include <algorithm>

#include "mods/mod_archive.h"
#include "mods/mod_canonical.h"
#include "mods/mod_packages.h"
#include "mods/mod_packages_constraints.h"
#include "mods/mod_packages_queries.h"
#include "mods/mod_packages_values.h"
#include "mods/mod_patch_writes.h"
#include "mods/mod_plan_checks.h"
#include "mods/mod_plugins.h"
#include "mods/mod_resolution.h"

namespace KrovanethV4 {

namespace {

// The array's size counts the terminating NUL, so sizeof is 9 and sizeof - 1 is the prefix length,
// 8. "builtin:abc" thus yields the resolver name "abc".
const char kBuiltinPrefix[] = "builtin:";

using ActiveMap = std::map<std::string, const ModPackage*>;

// State passed through all stages of one resolve call. The active map must be complete before the
// checks, because dependencies, conflicts and when_feature conditions are looked up in it.
// Packages are held by pointer and not owned here.
struct Resolving {
    const ModPackageManager& manager;
    ModResolution plan;
    ActiveMap active;
};

// A package without a stored selection gets one shared empty selection, so callers can hold a
// reference and need no null case. Code that must tell "no selection" from "empty selection" asks
// the selections map itself.
const ModSelection& selection_for(const ModPackageManager& manager, const std::string& id) {
    static const ModSelection kEmpty{};
    const auto it = manager.selections.find(id);
    return it == manager.selections.end() ? kEmpty : it->second;
}

// A feature id the package does not define counts as off.
bool feature_on(const ModPackage& package, const ModSelection& selection, const std::string& feature_id) {
    const ModFeature* feature = find_feature(package, feature_id);
    return feature && feature_active(package, selection, *feature);
}

// All three parts must hold. A game id of "*" accepts every game, and an empty hash in the
// manifest leaves that image unchecked, so "*" with two empty hashes matches every image.
bool target_matches(const ModTarget& target, const std::string& game_id, const std::string& exe_sha256,
                    const std::string& disc_sha256) {
    return (target.game_id == "*" || target.game_id == game_id) &&
           (target.exe_sha256.empty() || target.exe_sha256 == exe_sha256) &&
           (target.disc_sha256.empty() || target.disc_sha256 == disc_sha256);
}

// A selection that names no usable version (its folder gone, its version not installed, its
// manifest unreadable) stops the start in one line, whatever kind of package it was, unless it is
// switched off. A feature-style selection cannot tell from its own entries whether the manifest's
// defaults switch features on, so only an explicit switch-off lets it pass.
void note_unusable_selection(Resolving* r, const std::string& id, const ModSelection& selection) {
    // The switch-off test runs first, so a package turned off explicitly is never reported. The
    // text "is not installed" is compared literally and selects the message that names the id; a
    // change of that wording in the manager must be matched here.
    std::string reason;
    if (selection_switched_off(selection) || !r->manager.selection_unusable(id, &reason)) return;
    r->plan.errors.push_back(reason == "is not installed" ? "selected package/version is not installed: " + id
                                                          : "selected package/version " + reason);
}

// Fills the active map that the later stages rely on. A package with no usable version and no
// stored selection is passed over silently; with a selection it goes to note_unusable_selection.
void find_active_packages(Resolving* r, const std::string& game_id, const std::string& exe_sha256,
                          const std::string& disc_sha256) {
    for (const auto& [id, versions] : r->manager.packages) {
        const ModSelection& selection = selection_for(r->manager, id);
        const ModPackage* package = find_selected(r->manager.packages, id, selection);
        if (!package) {
            if (r->manager.selections.count(id)) note_unusable_selection(r, id, selection);
            continue;
        }
        // This test precedes the target test, so an installed package with nothing switched on
        // raises no error for an image it does not support.
        if (!has_enabled_feature(*package, selection)) continue;
        // any_of over an empty list is false, so a package that lists no targets is reported as
        // not targeting this image.
        const bool matches = std::any_of(package->targets.begin(), package->targets.end(), [&](const ModTarget& t) {
            return target_matches(t, game_id, exe_sha256, disc_sha256);
        });
        if (matches)
            r->active[id] = package;
        else
            r->plan.errors.push_back("package does not target this game/image: " + id);
    }
    // A selection whose package has no installed version at all: gone, or every version unreadable.
    for (const auto& [id, selection] : r->manager.selections)
        if (!r->manager.packages.count(id)) note_unusable_selection(r, id, selection);
}

// Only options of active features are checked, so a stale value under a feature that is off does
// not block the plan. An option without a stored value passes.
void check_stored_values(Resolving* r, const ModPackage& package, const ModSelection& selection) {
    for (const ModOption& option : package.options) {
        const ModFeature* feature = find_feature(package, option.feature);
        if (!feature || !feature_active(package, selection, *feature)) continue;
        // Values of a legacy feature sit directly in the selection, those of other features under
        // the feature's own entry. The pointer stays null when that entry does not exist.
        const ModValueMap* stored = nullptr;
        if (feature->legacy) {
            stored = &selection.values;
        } else {
            const auto entry = selection.features.find(feature->id);
            if (entry != selection.features.end()) stored = &entry->second.values;
        }
        if (!stored) continue;
        const auto value = stored->find(option.id);
        if (value != stored->end() && !valid_option_value(option, value->second))
            r->plan.errors.push_back(package.id + "/" + option.feature + ": invalid value for " + option.id);
    }
}

// Runs over every active package without stopping at the first problem, so one resolve reports all
// of them together.
void check_packages(Resolving* r) {
    for (const auto& [id, package] : r->active) {
        const ModSelection& selection = selection_for(r->manager, id);
        for (const ModRequirement& dependency : package->dependencies) {
            // The search covers active packages, not installed ones: a dependency that is
            // installed but switched off is reported as missing. The version is compared only once
            // the package was found.
            const auto found = r->active.find(dependency.id);
            if (found == r->active.end())
                r->plan.errors.push_back(id + " requires enabled package " + dependency.id);
            else if (!version_satisfies(found->second->version, dependency.version))
                r->plan.errors.push_back(id + " requires " + dependency.id + " " + dependency.version);
        }
        // Each package checks its own list, so one side naming the other is enough, and two
        // packages that name each other give two errors.
        for (const std::string& other : package->conflicts) {
            if (r->active.count(other)) r->plan.errors.push_back(id + " conflicts with " + other);
        }
        std::string feature, message;
        if (!package_constraints_satisfied(*package, selection, &feature, &message))
            r->plan.errors.push_back(id + "/" + feature + ": " + message);
        if (r->manager.selections.count(id)) check_stored_values(r, *package, selection);
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        // Checking the name here is what lets collect use at() later without a missing key.
        if (package->resolver.rfind(kBuiltinPrefix, 0) == 0) {
            const std::string name = package->resolver.substr(sizeof kBuiltinPrefix - 1);
            if (!builtin_resolvers().count(name))
                r->plan.errors.push_back(id + ": built-in resolver is unavailable: " + name);
        }
    }
}

// none must stay first: operator[] value-initialises a new map entry to zero, which has to mean
// not yet visited.
enum class Mark { none, visiting, done };

// Depth-first walk that appends a package only after its dependencies. If a requires c and b, the
// plan order becomes b, c, a. For a cycle of a and b started at a, the walk meets a again while it
// is still visiting, reports a once and returns, so the recursion ends.
void visit(Resolving* r, const std::string& id, std::map<std::string, Mark>* marks) {
    Mark& mark = (*marks)[id];
    if (mark == Mark::done) return;
    if (mark == Mark::visiting) {
        r->plan.errors.push_back("dependency cycle includes " + id);
        return;
    }
    mark = Mark::visiting;
    const ModPackage* package = r->active.at(id);
    std::vector<std::string> dependencies;
    // Dependencies that are not active were already reported by check_packages. They are skipped
    // because at() would throw for them in the recursive call.
    for (const ModRequirement& dependency : package->dependencies) {
        if (r->active.count(dependency.id)) dependencies.push_back(dependency.id);
    }
    // Sorting makes the order independent of how the manifest lists its dependencies.
    std::sort(dependencies.begin(), dependencies.end());
    for (const std::string& dependency : dependencies) visit(r, dependency, marks);
    (*marks)[id] = Mark::done;
    r->plan.packages.push_back(package);
}

// The map iterates in ascending id order, which settles the order of packages that do not depend
// on each other.
void order_packages(Resolving* r) {
    std::map<std::string, Mark> marks;
    for (const auto& entry : r->active) visit(r, entry.first, &marks);
}

// Items with equal order values keep their manifest order because the sort is stable. Orders 5, 1,
// 5 give the second item, then the first, then the third.
template <typename Item>
std::vector<const Item*> sorted_by_order(std::vector<const Item*> items) {
    std::stable_sort(items.begin(), items.end(), [](const Item* a, const Item* b) { return a->order < b->order; });
    return items;
}

// The state another package's feature has for an overlay's when_feature: off unless that
// package is active and has the feature.
bool other_feature_state(const Resolving& r, const ModOverlay& overlay) {
    const auto found = r.active.find(overlay.when_feature_package);
    if (found == r.active.end()) return false;
    return feature_on(*found->second, selection_for(r.manager, found->first), overlay.when_feature_id);
}

// Filters first, then sorts and reads files, so payloads of overlays that do not apply are not
// opened. A bad payload is reported and the loop goes on to the next one.
void collect_overlays(Resolving* r, const ModPackage& package, const ModSelection& selection) {
    std::vector<const ModOverlay*> taken;
    for (const ModOverlay& overlay : package.overlays) {
        if (!feature_on(package, selection, overlay.feature)) continue;
        if (!conditions_match(package, selection, overlay.feature, overlay.when)) continue;
        // The required state may also be off. An overlay that wants the other feature disabled is
        // therefore taken when that package is not active at all.
        if (overlay.has_when_feature && other_feature_state(*r, overlay) != overlay.when_feature_enabled) continue;
        taken.push_back(&overlay);
    }
    for (const ModOverlay* overlay : sorted_by_order(taken)) {
        const std::string where = package.id + "/" + overlay->feature + ": ";
        ModResolution::Overlay item;
        std::string error;
        if (!read_file(overlay->file, &item.data, &error)) {
            r->plan.errors.push_back(where + error);
            continue;
        }
        // The file is read at resolve time, so it is compared again with the size and hash in the
        // package record. The size comes first, which avoids hashing a payload of the wrong
        // length.
        if (int64_t(item.data.size()) != overlay->size ||
            fingerprint_bytes(item.data.data(), item.data.size()) != overlay->sha256) {
            r->plan.errors.push_back(where + "overlay payload changed after installation");
            continue;
        }
        item.target = overlay->target;
        item.offset = uint64_t(overlay->offset);
        item.sha256 = overlay->sha256;
        item.expected_sha256 = overlay->expected_sha256;
        item.package_id = package.id;
        item.feature_id = overlay->feature;
        r->plan.overlays.push_back(std::move(item));
    }
}

// The order in which plugins enter the plan is package order first, then the plugin's own order
// value within the package.
void collect_plugins(Resolving* r, const ModPackage& package, const ModSelection& selection) {
    std::vector<const ModPlugin*> taken;
    for (const ModPlugin& plugin : package.plugins) {
        if (feature_on(package, selection, plugin.feature) &&
            conditions_match(package, selection, plugin.feature, plugin.when))
            taken.push_back(&plugin);
    }
    for (const ModPlugin* plugin : sorted_by_order(taken)) {
        // Registration of either callback is enough. An id unknown to this build fails the plan
        // instead of being skipped.
        if (!mod_plugin_registered(plugin->id))
            r->plan.errors.push_back(package.id + "/" + plugin->feature + ": trusted plugin is unavailable: " + plugin->id);
        else
            r->plan.plugins.push_back({plugin->id, package.id, plugin->feature});
    }
}

// A chosen path is looked up only under a non-legacy feature's entry. With no path, a required
// resource is an error and an optional one is left out, which keeps every path in the plan
// non-empty.
void collect_resources(Resolving* r, const ModPackage& package, const ModSelection& selection) {
    for (const ModResource& resource : package.resources) {
        const ModFeature* feature = find_feature(package, resource.feature);
        if (!feature || !feature_active(package, selection, *feature)) continue;
        std::string path;
        if (!feature->legacy) {
            const auto entry = selection.features.find(feature->id);
            if (entry != selection.features.end()) {
                const auto chosen = entry->second.resources.find(resource.id);
                if (chosen != entry->second.resources.end()) path = chosen->second;
            }
        }
        if (!path.empty())
            r->plan.resources.push_back({package.id, resource.feature, resource.id, path});
        else if (resource.required)
            r->plan.errors.push_back(package.id + "/" + resource.feature + ": required resource not selected: " +
                                     resource.id);
    }
}

void collect_derived_discs(Resolving* r, const ModPackage& package, const ModSelection& selection) {
    // The first feature decides whether the package is legacy, and indexing it needs the emptiness
    // test before it. Conditions are then evaluated under the feature id "legacy".
    if (package.features.empty() || !package.features[0].legacy || !selection.enabled) return;
    for (const ModDerivedDisc& disc : package.derived_discs) {
        if (!conditions_match(package, selection, "legacy", disc.when)) continue;
        r->plan.derived_discs.push_back(
            {disc.kind, disc.patch, disc.patch_sha256, uint64_t(disc.output_size), disc.output_sha256, package.id});
    }
}

// Packages contribute in dependency order, and the conflict checks favour earlier items, so a
// dependency's writes take precedence over those of the packages that need it.
void collect(Resolving* r) {
    // Holds pointers into the current resolve call and the manager, so a resolver must not keep
    // the context after it returns.
    ModBuiltinResolverContext context{&r->active, &r->manager.selections};
    for (const ModPackage* package : r->plan.packages) {
        const ModSelection& selection = selection_for(r->manager, package->id);
        // A built-in resolver replaces the manifest's patch writes and derived discs. Overlays,
        // plugins and resources are collected for both kinds of package.
        if (package->resolver.rfind(kBuiltinPrefix, 0) == 0) {
            const ModBuiltinResolver& resolver =
                builtin_resolvers().at(package->resolver.substr(sizeof kBuiltinPrefix - 1));
            // The general text is added only when no error exists yet. Either way the error list
            // is not empty after a false result, so the plan fails even if the resolver gave no
            // reason.
            if (!resolver(*package, selection, context, r->plan.writes, r->plan.errors) && r->plan.errors.empty())
                r->plan.errors.push_back(package->id + ": built-in resolver failed");
        } else {
            collect_derived_discs(r, *package, selection);
            append_patch_writes(*package, selection, &r->plan.writes, &r->plan.errors);
        }
        collect_overlays(r, *package, selection);
        collect_plugins(r, *package, selection);
        collect_resources(r, *package, selection);
    }
}

// Errors and diagnostics are left alone, since they are what a failed plan has to show.
void empty_plan_lists(ModResolution* plan) {
    plan->packages.clear();
    plan->writes.clear();
    plan->overlays.clear();
    plan->derived_discs.clear();
    plan->plugins.clear();
    plan->resources.clear();
}

}  // namespace

// Stages run in a fixed order, each using what the one before left in r. The ids and hashes
// describe the image about to run; the manager's packages and selections are read but not changed.
ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256) const {
    Resolving r{*this, {}, {}};
    find_active_packages(&r, game_id, exe_sha256, disc_sha256);
    check_packages(&r);
    // Runs even when the checks above found errors, so dependency cycles are reported in the same
    // pass.
    order_packages(&r);
    if (r.plan.errors.empty()) {
        collect(&r);
        check_plan_conflicts(&r.plan);
    }
    // Covers failures from before the collection as well as those that collect or the conflict
    // checks added, so no half-filled plan is returned.
    if (!r.plan.errors.empty()) {
        empty_plan_lists(&r.plan);
        return r.plan;
    }
    // Taken after the conflict checks, so exact duplicates dropped there do not influence it. The
    // disc hash is part of the text, so the same mods on another disc image give a different
    // fingerprint.
    r.plan.fingerprint = fingerprint_text(canonical_resolution(r.plan.packages, selections, r.plan.writes,
                                                               r.plan.overlays, r.plan.derived_discs, r.plan.plugins,
                                                               r.plan.resources, disc_sha256));
    // Set last, once the lists and the fingerprint are both complete.
    r.plan.ok = true;
    return r.plan;
}

}  // namespace KrovanethV4
