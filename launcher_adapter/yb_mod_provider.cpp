// The launcher's mod provider over the mod runtime's record: reads of the selected version of
// each package, edits that each run one package-store operation and refresh the preview plan,
// and the two commits. The provider keeps no state of its own.
#include "launcher_adapter/yb_mod_provider.h"

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace {

namespace fs = std::filesystem;
using namespace KrovanethV4;

// Each helper and slot below reaches the packages, selections, preview and last error through this
// one record, so a read that follows an edit already sees its result.
RuntimeMods& mods() { return mod_runtime_state(); }

// N is deduced from the record's array, so the copy always gets the field's real capacity; a plain
// pointer does not match and fails to compile.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
    copy_text(field, N, text);
}

// Sets the whole record to zero bytes, so a field that a slot does not fill afterwards reads as 0
// or as an empty text. It suits plain C records only, since memset would wreck a member such as
// std::string.
template <typename Record>
void zero(Record* out) {
    std::memset(out, 0, sizeof *out);
}

// The packages the page lists, by id: every installed id, and every selected one that names no
// usable version (its folder gone or its manifest unreadable), so that the user can switch it off
// or remove it from the launcher.
std::set<std::string> listed_ids() {
    // The set removes duplicates and sorts: an id that is both installed and unusable is listed
    // once, and the order by id is what gives a page index its meaning in id_at.
    std::set<std::string> ids;
    for (const auto& entry : mods().manager.packages) ids.insert(entry.first);
    for (const auto& entry : mods().manager.selections)
        if (mods().manager.selection_unusable(entry.first, nullptr)) ids.insert(entry.first);
    return ids;
}

// The listed id at index, or "" past the end.
std::string id_at(int32_t index) {
    // The index counts down along the sorted ids: for index 2 the tests see 2, 1 and 0, so the
    // third id is returned. The list is rebuilt on each call, so an index holds only until an edit
    // changes the packages or the selections.
    if (index < 0) return "";
    for (const std::string& id : listed_ids())
        if (index-- == 0) return id;
    return "";
}

// The listed id's selected version (null when none).
const ModPackage* package_at(int32_t index) {
    // Null has two causes: the index is past the end, or the id is listed without a usable
    // selected version. provider_package_get asks id_at again to tell them apart.
    const std::string id = id_at(index);
    return id.empty() ? nullptr : mods().manager.selected_package(id);
}

// The version directories of an id the scan passed over, in listing order.
std::vector<std::string> skipped_versions(const std::string& id) {
    // Entries without a version are left out, so the positions here are the ones
    // provider_version_count and provider_version_get work with.
    std::vector<std::string> out;
    for (const ModSkippedVersion& s : mods().manager.skipped)
        if (s.package == id && !s.version.empty()) out.push_back(s.version);
    return out;
}

// A selected package that cannot be used, as the page lists it: its id for a name, the reason and
// what to do as its note; on until it is switched off.
int32_t fill_unusable_package(const std::string& id, MirvekLauncherCModPackage* out) {
    // Answers 0 and leaves the record untouched when the selection is usable after all. The at()
    // below throws for an id that has no selection, so this relies on selection_unusable being
    // true only for ids found in selections.
    std::string reason;
    if (!mods().manager.selection_unusable(id, &reason)) return 0;
    const ModSelection& selection = mods().manager.selections.at(id);
    const std::vector<std::string> versions = skipped_versions(id);
    zero(out);
    put(out->id, id);
    // The selection's own version comes first, then the first skipped one, then nothing: with no
    // version in the selection and "1.2" skipped, the page shows "1.2".
    put(out->version, !selection.version.empty() ? selection.version : versions.empty() ? "" : versions.front());
    put(out->name, id);
    put(out->description, "This package " + reason + ".");
    out->enabled = selection_switched_off(selection) ? 0 : 1;
    out->disabled = 1 - out->enabled;
    put(out->note, std::string("Broken: ") + reason + (out->enabled ? ". PLAY is refused until it is disabled or removed."
                                                                    : ". Disabled; to use it, remove it and install it again."));
    out->has_note = 1;
    return 1;
}

// One enabled feature is enough: a package with three features of which one is on counts as
// enabled, and a package whose feature list is empty never does.
bool package_enabled(const ModPackage& p) {
    for (const ModFeature& f : p.features)
        if (mods().manager.feature_enabled(p.id, f.id)) return true;
    return false;
}

// A template because the package record and the feature record both carry an author_links array.
// The result is the number copied, which the caller stores as the link count; links beyond the
// array's size are dropped without an error.
template <typename Record>
int32_t copy_author_links(const ModPackage& p, Record* out) {
    int32_t n = 0;
    for (const ModAuthorLink& link : p.author_links) {
        if (n == int32_t(MIRVEK_MOD_AUTHOR_LINKS_MAX)) break;
        put(out->author_links[n].name, link.name);
        put(out->author_links[n].url, link.url);
        n++;
    }
    return n;
}

// The flat feature list: packages in id order, features in manifest order.
bool feature_at(int32_t index, const ModPackage** package, const ModFeature** feature) {
    // Takes each package's feature count off the index until it falls inside one. With packages of
    // 2 and 3 features, index 3 is not below 2, becomes 1, and names the second feature of the
    // second package. Packages without a selected version are skipped, exactly as
    // provider_feature_count skips them; if the two differed, the page would miss features or ask
    // past the end.
    if (index < 0) return false;
    for (const auto& entry : mods().manager.packages) {
        const ModPackage* p = mods().manager.selected_package(entry.first);
        if (!p) continue;
        if (size_t(index) < p->features.size()) {
            *package = p;
            *feature = &p->features[size_t(index)];
            return true;
        }
        index -= int32_t(p->features.size());
    }
    return false;
}

// The package-level selected value of an option: the package selection's value, else the default.
std::string package_level_value(const ModPackage& p, const ModOption& option) {
    // A selection stores only the values it holds for this package, so both a missing selection
    // and a selection without this option end at the manifest's default.
    const auto selection = mods().manager.selections.find(p.id);
    if (selection != mods().manager.selections.end()) {
        const auto value = selection->second.values.find(option.id);
        if (value != selection->second.values.end()) return value->second;
    }
    return option.default_value;
}

// The option named by disabled_by is looked up within the same feature and disables this one while
// its value is "true". A name that matches no option there leaves this one usable.
bool option_disabled(const ModPackage& p, const ModOption& option) {
    if (option.disabled_by.empty()) return false;
    for (const ModOption& other : p.options)
        if (other.feature == option.feature && other.id == option.disabled_by)
            return package_level_value(p, other) == "true";
    return false;
}

// The caller passes the value because it differs by slot: provider_option_get reads it at package
// level, provider_feature_option_get at feature level. The rest of the record comes from the
// manifest's option.
void fill_option(const ModPackage& p, const ModOption& option, const std::string& value, MirvekLauncherCModOption* out) {
    zero(out);
    put(out->id, option.id);
    put(out->label, option.label);
    put(out->description, option.description);
    put(out->group, option.group);
    put(out->value, value);
    put(out->default_value, option.default_value);
    // The record's type is a number: 0 for a boolean, 1 for a choice, 2 for any other type.
    out->type = option.type == ModOptionType::boolean ? 0 : option.type == ModOptionType::choice ? 1 : 2;
    out->min = option.min;
    out->max = option.max;
    out->step = option.step;
    // Only the number of choices goes into the record; the choices themselves are fetched one at a
    // time through the choice slots, with indexes below this count.
    out->choice_count = int32_t(option.choices.size());
    out->disabled = option_disabled(p, option) ? 1 : 0;
}

// Keeps the package's option order, so a position in this list is the index
// provider_feature_option_get takes, and its size is the option_count of provider_feature_get. The
// pointers lead into p.options, so the list must not outlive the package or an edit of it.
std::vector<const ModOption*> feature_options(const ModPackage& p, const std::string& feature_id) {
    std::vector<const ModOption*> list;
    for (const ModOption& o : p.options)
        if (o.feature == feature_id) list.push_back(&o);
    return list;
}

// Both choice slots pass their index and out on unchecked, so the null and range tests for them
// are made here, before the record is touched.
int32_t fill_choice(const ModOption* option, int32_t index, MirvekLauncherCModChoice* out) {
    if (!option || !out || index < 0 || size_t(index) >= option->choices.size()) return 0;
    zero(out);
    put(out->value, option->choices[size_t(index)].value);
    put(out->label, option->choices[size_t(index)].label);
    return 1;
}

// A diagnostic can name two features, and it concerns either one. A conflict between A and B is
// therefore counted and shown under both.
bool concerns(const ModResolution::Diagnostic& d, const std::string& package_id, const std::string& feature_id) {
    return (d.package_id == package_id && d.feature_id == feature_id) ||
           (d.other_package_id == package_id && d.other_feature_id == feature_id);
}

// Like feature_options: positions follow the package's resource order and are the indexes of
// provider_feature_resource_get, and the pointers are good only while the package is unchanged.
std::vector<const ModResource*> feature_resources(const ModPackage& p, const std::string& feature_id) {
    std::vector<const ModResource*> list;
    for (const ModResource& r : p.resources)
        if (r.feature == feature_id) list.push_back(&r);
    return list;
}

// One edit: the operation, then the preview re-resolved (empty before any commit recorded a
// disc), or the operation's own message.
template <typename Operation>
int32_t edit(Operation operation) {
    // Every slot that changes a package, a feature, an option or a resource path runs through
    // here, so they share one ending. A failed operation stores its message for provider_error and
    // leaves the preview as it was; a successful one refreshes the preview that the diagnostic
    // slots read and clears the last message.
    RuntimeMods& m = mods();
    std::string error;
    // An edit the runtime could never save or apply is refused rather than shown as done.
    if (!mod_runtime_require_available(nullptr)) return 0;
    // The operation runs at once, within this call, which is why the slots' lambdas may capture
    // their arguments by reference. It gets a valid error string each time.
    if (!operation(&error)) {
        m.provider_error = error;
        return 0;
    }
    m.preview = m.disc_path.empty() ? ModResolution{}
                                    : m.manager.resolve(m.game_id, m.exe_fingerprint, m.disc_fingerprint);
    m.provider_error.clear();
    return 1;
}

/* ------------------------------------------------------------------------ slots */

int32_t provider_package_count(void*) { return int32_t(listed_ids().size()); }

int32_t provider_package_get(void*, int32_t index, MirvekLauncherCModPackage* out) {
    if (!out) return 0;
    const ModPackage* p = package_at(index);
    if (!p) {
        // No usable version: an empty id means the index is past the end, and any other id is a
        // selected package to be listed as broken.
        const std::string id = id_at(index);
        return id.empty() ? 0 : fill_unusable_package(id, out);
    }
    zero(out);
    put(out->id, p->id);
    put(out->version, p->version);
    put(out->name, p->name);
    put(out->author, p->author);
    out->author_link_count = copy_author_links(*p, out);
    put(out->description, p->description);
    put(out->license, p->license);
    put(out->source_name, p->source_name);
    put(out->source_url, p->source_url);
    out->enabled = package_enabled(*p) ? 1 : 0;
    // Counts the options of all features together, matching the index that provider_option_get
    // takes.
    out->option_count = int32_t(p->options.size());
    out->disabled = 1 - out->enabled;
    return 1;
}

// The index runs over all options of the package, whatever their feature;
// provider_feature_option_get counts within one feature, so the same index can name different
// options in the two.
int32_t provider_option_get(void*, const char* package_id, int32_t index, MirvekLauncherCModOption* out) {
    if (!package_id || !out || index < 0) return 0;
    const ModPackage* p = mods().manager.selected_package(package_id);
    if (!p || size_t(index) >= p->options.size()) return 0;
    const ModOption& option = p->options[size_t(index)];
    fill_option(*p, option, package_level_value(*p, option), out);
    return 1;
}

// Matches by option id alone, so the first option with that id answers.
// provider_feature_choice_get also compares the feature.
int32_t provider_choice_get(void*, const char* package_id, const char* option_id, int32_t index,
                            MirvekLauncherCModChoice* out) {
    if (!package_id || !option_id) return 0;
    const ModPackage* p = mods().manager.selected_package(package_id);
    if (!p) return 0;
    for (const ModOption& o : p->options)
        if (o.id == option_id) return fill_choice(&o, index, out);
    return 0;
}

// Skipped versions count only when none is installed: two installed and one skipped give 2, none
// installed and one skipped gives 1.
int32_t provider_version_count(void*, const char* package_id) {
    if (!package_id) return 0;
    const auto found = mods().manager.packages.find(package_id);
    const int32_t installed = found == mods().manager.packages.end() ? 0 : int32_t(found->second.size());
    return installed > 0 ? installed : int32_t(skipped_versions(package_id).size());
}

int32_t provider_version_get(void*, const char* package_id, int32_t index, MirvekLauncherCModVersion* out) {
    if (!package_id || !out || index < 0) return 0;
    const auto found = mods().manager.packages.find(package_id);
    if (found == mods().manager.packages.end()) {
        // Only unreadable versions: listed so that the page can name what Remove deletes.
        const std::vector<std::string> versions = skipped_versions(package_id);
        if (size_t(index) >= versions.size()) return 0;
        zero(out);
        put(out->version, versions[size_t(index)]);
        // The first entry is marked as selected; it is also the version fill_unusable_package
        // shows when the selection names none.
        out->selected = index == 0 ? 1 : 0;
        out->disabled = 1;
        return 1;
    }
    // This test must come before the advance below, because moving an iterator past the end is
    // undefined.
    if (size_t(index) >= found->second.size()) return 0;
    auto version = found->second.begin();
    std::advance(version, index);
    const ModPackage* selected = mods().manager.selected_package(package_id);
    zero(out);
    put(out->version, version->first);
    // Compares addresses, not version texts: it works because selected_package points at the entry
    // inside the manager's own package table. With a pointer to a copy, no version would ever be
    // marked as selected.
    out->selected = selected == &version->second ? 1 : 0;
    // Only the selected version can be shown as enabled, and only while one of the package's
    // features is on; the others are marked disabled.
    out->disabled = out->selected ? (package_enabled(*selected) ? 0 : 1) : 1;
    return 1;
}

// The order matters: the install yields the id and version, the scan reads the package store
// again, and only then is that version selected. The first step that fails ends the chain, and its
// message is the one kept.
int32_t provider_install(void*, const char* archive_path) {
    if (!archive_path) return 0;
    return edit([&](std::string* error) {
        std::string id, version;
        ModPackageManager& manager = mods().manager;
        return manager.install_archive(archive_path, &id, &version, error) && manager.scan(error) &&
               manager.select_version(id, version, error);
    });
}

int32_t provider_remove(void*, const char* package_id, const char* version) {
    if (!package_id || !version) return 0;
    return edit([&](std::string* error) {
        ModPackageManager& manager = mods().manager;
        // The ordinary removal serves a package with a usable selected version or without a broken
        // selection; remove_unusable is left for an id whose selection names nothing usable.
        if (manager.selected_package(package_id) || !manager.selection_unusable(package_id, nullptr))
            return manager.remove_version(package_id, version, error);
        return manager.remove_unusable(package_id, version, error);
    });
}

// A usable package goes to set_enabled in both directions. A broken one can only be switched off:
// asking for on returns false with a message, which edit stores and answers with 0.
int32_t provider_enable(void*, const char* package_id, int32_t on) {
    if (!package_id) return 0;
    return edit([&](std::string* error) {
        ModPackageManager& manager = mods().manager;
        std::string reason;
        if (!manager.selection_unusable(package_id, &reason)) return manager.set_enabled(package_id, on != 0, error);
        if (on) {
            // Installing over the broken version is refused as already installed: removing it comes first.
            if (error) *error = std::string(package_id) + " " + reason + "; to use it, remove it and install it again";
            return false;
        }
        return manager.switch_off_unusable(package_id, error);
    });
}

int32_t provider_select(void*, const char* package_id, const char* version) {
    if (!package_id || !version) return 0;
    return edit([&](std::string* error) { return mods().manager.select_version(package_id, version, error); });
}

int32_t provider_set_option(void*, const char* package_id, const char* option_id, const char* value) {
    if (!package_id || !option_id || !value) return 0;
    return edit([&](std::string* error) { return mods().manager.set_option(package_id, option_id, value, error); });
}

// Does not go through edit: the commit is no package operation and refreshes no preview here, but
// it keeps the same rule for the message, stored on failure and cleared on success. A null path is
// passed on as an empty one.
int32_t provider_commit(void*, const char* disc_path) {
    std::string error;
    if (!mod_runtime_commit(disc_path ? fs::path(disc_path) : fs::path(), &error)) {
        mods().provider_error = error;
        return 0;
    }
    mods().provider_error.clear();
    return 1;
}

// The pointer leads into the runtime's own string, so it is good only until the next edit or
// commit changes the message; a caller that needs it longer must copy it. The text is empty after
// a success.
const char* provider_error(void*) { return mods().provider_error.c_str(); }

// Must skip the same packages as feature_at, since the page uses this number as the bound for its
// feature indexes.
int32_t provider_feature_count(void*) {
    int32_t n = 0;
    for (const auto& entry : mods().manager.packages)
        if (const ModPackage* p = mods().manager.selected_package(entry.first)) n += int32_t(p->features.size());
    return n;
}

int32_t provider_feature_get(void*, int32_t index, MirvekLauncherCModFeature* out) {
    const ModPackage* p = nullptr;
    const ModFeature* f = nullptr;
    if (!out || !feature_at(index, &p, &f)) return 0;
    zero(out);
    put(out->id, f->id);
    put(out->package_id, p->id);
    put(out->version, p->version);
    put(out->package_name, p->name);
    put(out->name, f->name);
    // A feature that names no author shows the package's. The links come from the package in
    // either case.
    put(out->author, f->author.empty() ? p->author : f->author);
    out->author_link_count = copy_author_links(*p, out);
    put(out->description, f->description);
    put(out->source_name, p->source_name);
    put(out->source_url, p->source_url);
    put(out->group, f->group);
    // Only the first diagnostic that concerns the feature fits in the record; the whole set is
    // read through provider_diagnostic_count and provider_diagnostic_get.
    for (const ModResolution::Diagnostic& d : mods().preview.diagnostics) {
        if (!concerns(d, p->id, f->id)) continue;
        put(out->diagnostic, d.message);
        out->has_diagnostic = 1;
        break;
    }
    out->enabled = mods().manager.feature_enabled(p->id, f->id) ? 1 : 0;
    out->option_count = int32_t(feature_options(*p, f->id).size());
    return 1;
}

int32_t provider_feature_option_get(void*, const char* package_id, const char* feature_id, int32_t index,
                                    MirvekLauncherCModOption* out) {
    if (!package_id || !feature_id || !out || index < 0) return 0;
    const ModPackage* p = mods().manager.selected_package(package_id);
    if (!p) return 0;
    const std::vector<const ModOption*> list = feature_options(*p, feature_id);
    if (size_t(index) >= list.size()) return 0;
    const ModOption& option = *list[size_t(index)];
    // The value is the feature's own, as the manager reports it, where provider_option_get shows
    // the package-level one.
    fill_option(*p, option, mods().manager.feature_option_value(package_id, feature_id, option.id), out);
    return 1;
}

int32_t provider_feature_choice_get(void*, const char* package_id, const char* feature_id, const char* option_id,
                                    int32_t index, MirvekLauncherCModChoice* out) {
    if (!package_id || !feature_id || !option_id) return 0;
    const ModPackage* p = mods().manager.selected_package(package_id);
    if (!p) return 0;
    for (const ModOption& o : p->options)
        if (o.feature == feature_id && o.id == option_id) return fill_choice(&o, index, out);
    return 0;
}

// The implicit feature of a package without declared features answers for the whole package.
bool is_legacy_feature(const char* package_id, const char* feature_id) {
    // An unknown package or feature gives null and so false, which sends the edit to the
    // feature-level call and leaves the answer to the manager.
    const ModFeature* f = mods().manager.selected_feature(package_id, feature_id);
    return f && f->legacy;
}

int32_t provider_feature_enable(void*, const char* package_id, const char* feature_id, int32_t on) {
    if (!package_id || !feature_id) return 0;
    return edit([&](std::string* error) {
        ModPackageManager& manager = mods().manager;
        return is_legacy_feature(package_id, feature_id) ? manager.set_enabled(package_id, on != 0, error)
                                                         : manager.set_feature_enabled(package_id, feature_id, on != 0,
                                                                                       error);
    });
}

// As in provider_feature_enable, an implicit feature has its value stored at package level, and a
// declared feature keeps its own.
int32_t provider_feature_set_option(void*, const char* package_id, const char* feature_id, const char* option_id,
                                    const char* value) {
    if (!package_id || !feature_id || !option_id || !value) return 0;
    return edit([&](std::string* error) {
        ModPackageManager& manager = mods().manager;
        return is_legacy_feature(package_id, feature_id)
                   ? manager.set_option(package_id, option_id, value, error)
                   : manager.set_feature_option(package_id, feature_id, option_id, value, error);
    });
}

int32_t provider_diagnostic_count(void*, const char* package_id, const char* feature_id) {
    if (!package_id || !feature_id) return 0;
    int32_t n = 0;
    // concerns adds 0 or 1, so a diagnostic that names this feature on both sides still counts
    // once. The null test above is needed because the ids become std::string here, which must not
    // be built from null.
    for (const ModResolution::Diagnostic& d : mods().preview.diagnostics) n += concerns(d, package_id, feature_id);
    return n;
}

int32_t provider_diagnostic_get(void*, const char* package_id, const char* feature_id, int32_t index,
                                MirvekLauncherCModDiagnostic* out) {
    if (!package_id || !feature_id || !out || index < 0) return 0;
    for (const ModResolution::Diagnostic& d : mods().preview.diagnostics) {
        // The index goes down only for diagnostics that concern the feature, because the second
        // test is not reached for the others. With index 1 and matches at positions 0 and 3, the
        // first match turns 1 into 0 and is passed over, and the one at position 3 is reported.
        if (!concerns(d, package_id, feature_id) || index-- > 0) continue;
        zero(out);
        out->level = 2;
        put(out->code, d.resource);
        put(out->message, d.message);
        // The page wants the opposite side of the conflict, whichever way round it was recorded:
        // for a diagnostic that names A and then B, asking about A reports B and asking about B
        // reports A.
        const bool own = d.package_id == package_id && d.feature_id == feature_id;
        put(out->other_package_id, own ? d.other_package_id : d.package_id);
        put(out->other_feature_id, own ? d.other_feature_id : d.feature_id);
        return 1;
    }
    return 0;
}

int32_t provider_commit_netplay(void*, const char*) {
    std::string error;
    mod_runtime_clear_for_netplay(&error);
    mods().provider_error.clear();
    return 1;
}

int32_t provider_feature_resource_count(void*, const char* package_id, const char* feature_id) {
    if (!package_id || !feature_id) return 0;
    const ModPackage* p = mods().manager.selected_package(package_id);
    return p ? int32_t(feature_resources(*p, feature_id).size()) : 0;
}

int32_t provider_feature_resource_get(void*, const char* package_id, const char* feature_id, int32_t index,
                                      MirvekLauncherCModResource* out) {
    if (!package_id || !feature_id || !out || index < 0) return 0;
    const ModPackage* p = mods().manager.selected_package(package_id);
    if (!p) return 0;
    const std::vector<const ModResource*> list = feature_resources(*p, feature_id);
    if (size_t(index) >= list.size()) return 0;
    const ModResource& r = *list[size_t(index)];
    const fs::path path = mods().manager.feature_resource_path(package_id, feature_id, r.id);
    std::error_code ec;
    bool valid = false;
    // The resource's format decides what the path must be: a directory for "directory" or
    // "folder", a regular file for anything else. The error_code overloads answer false instead of
    // throwing when the path cannot be examined.
    if (!path.empty())
        valid = r.format == "directory" || r.format == "folder" ? fs::is_directory(path, ec) : fs::is_regular_file(path, ec);
    zero(out);
    put(out->id, r.id);
    put(out->label, r.label);
    put(out->description, r.description);
    put(out->path, path.string());
    // A path of the wrong kind reads the same as a missing one: a folder chosen for a file
    // resource gives "Selected path is missing" and path_valid 0.
    put(out->status, path.empty() ? "Not selected" : valid ? "Selected" : "Selected path is missing");
    put(out->file_patterns, r.file_patterns);
    put(out->file_description, r.file_description);
    out->required = r.required ? 1 : 0;
    out->path_valid = valid ? 1 : 0;
    put(out->format, r.format);
    return 1;
}

// Null is refused, but an empty path is passed on to the manager, whose answer decides the result.
int32_t provider_feature_resource_set_path(void*, const char* package_id, const char* feature_id,
                                           const char* resource_id, const char* path) {
    if (!package_id || !feature_id || !resource_id || !path) return 0;
    return edit([&](std::string* error) {
        return mods().manager.set_feature_resource_path(package_id, feature_id, resource_id, path, error);
    });
}

// The entries are matched by position to the fields of the launcher's record, so their order must
// follow its declaration. Several share a signature, such as provider_remove and provider_select,
// and swapping those would still compile and run the wrong operation. The two null entries before
// provider_commit_netplay are slots this provider does not fill. The functions ignore their void*
// argument.
const MirvekLauncherCModProvider kProvider = {
    nullptr,
    provider_package_count,
    provider_package_get,
    provider_option_get,
    provider_choice_get,
    provider_version_count,
    provider_version_get,
    provider_install,
    provider_remove,
    provider_enable,
    provider_select,
    provider_set_option,
    provider_commit,
    provider_error,
    provider_feature_count,
    provider_feature_get,
    provider_feature_option_get,
    provider_feature_choice_get,
    provider_feature_enable,
    provider_feature_set_option,
    provider_diagnostic_count,
    provider_diagnostic_get,
    nullptr,
    nullptr,
    provider_commit_netplay,
    provider_feature_resource_count,
    provider_feature_resource_get,
    provider_feature_resource_set_path,
};

}  // namespace

namespace KrovanethV4 {

// The table is constant and lives as long as the program, so the caller may keep the pointer and
// must not free it.
const MirvekLauncherCModProvider* mod_runtime_launcher_provider() { return &kProvider; }

}  // namespace KrovanethV4
