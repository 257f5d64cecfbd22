// Mod package records: what one installed package version declares, and what the user chose for it.
//
// A package is one directory per id and version under the store's "packages" directory, described
// by its "manifest.toml". The manifest reader turns one manifest into one `ModPackage`; everything
// after it (queries, constraint checks, the resolver, the selection mutators, the launcher's mod
// page) works on these records and never rereads the file. The user's choices live beside the
// packages in `ModSelection` records, one per package id, held by the `ModPackageManager`.
//
// The records are plain values without behaviour: texts are UTF-8 bytes compared bytewise, maps
// are ordered by bytewise key order. A package is legacy when its only feature is the implicit
// "legacy" feature (a manifest without `feature` tables): it is switched on and off as a whole
// and keeps its option values at package level. Every other package is switched per feature.
//
// The value rules these records obey live in mod_packages_values.h, the queries over packages and
// selections in mod_packages_queries.h, the constraint and version predicates in
// mod_packages_constraints.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace KrovanethV4 {

struct ModResolution;  // mod_resolution.h

using ModBytes = std::vector<uint8_t>;
// Option id (or resource id) to value text.
using ModValueMap = std::map<std::string, std::string>;

// Where a patch's bytes are. In patches the manifest text "disc" also means disc_raw.
enum class ModPatchTarget : int32_t {
    main_exe = 0,   // the game's main executable in guest memory
    disc_raw = 1,   // raw 2,352-byte sectors of the disc image
    disc_user = 2,  // the 2,048-byte user data of each sector
};

// How an integer option value is written into a byte field.
enum class ModValueEncoding : int32_t {
    u8 = 0,
    u16le = 1,
    u32le = 2,
    mips_lui_ori_u32 = 3,  // the immediates of a LUI/ORI instruction pair on one register
};

// Comparison of an option value (left) with a constant (right).
enum class ModIntegerPredicateOp : int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };

enum class ModOptionType : int32_t { boolean = 0, choice = 1, integer = 2 };

enum class ModConstraintKind : int32_t { ordered_integer = 0, requires_feature = 1 };

enum class ModOrderDirection : int32_t { nondecreasing = 0, nonincreasing = 1 };

// The manifest names of the encodings and predicate operators, in value order. A name that is
// not in its table is refused by the manifest reader.
struct ModValueEncodingName {
    const char* name;
    ModValueEncoding value;
};
struct ModIntegerPredicateOpName {
    const char* name;
    ModIntegerPredicateOp value;
};
constexpr int kModValueEncodingCount = 4;
constexpr int kModIntegerPredicateOpCount = 6;
extern const ModValueEncodingName kModValueEncodingNames[kModValueEncodingCount];
extern const ModIntegerPredicateOpName kModIntegerPredicateOpNames[kModIntegerPredicateOpCount];

// The encoding named `name` in *out; false (and *out untouched) for a name not in the table.
bool find_value_encoding(const std::string& name, ModValueEncoding* out);
// The operator named `name` in *out; false (and *out untouched) for a name not in the table.
bool find_integer_predicate_op(const std::string& name, ModIntegerPredicateOp* out);
// Largest value an encoding can hold, and the bytes it occupies; 0 and 0 for a number outside
// the four encodings.
uint64_t value_encoding_max(ModValueEncoding encoding);
int value_encoding_width(ModValueEncoding encoding);

struct ModAuthorLink {
    std::string name;  // non-empty, unique within the package
    std::string url;   // begins "https://" or "http://"
};

// One game image the package applies to. The hashes are kept as written (possibly empty).
struct ModTarget {
    std::string game_id;
    std::string exe_sha256;
    std::string disc_sha256;
};

// One dependency: a package id and a version requirement (the reader stores "*" when the
// manifest gives none).
struct ModRequirement {
    std::string id;
    std::string version;
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group = "General";
    bool default_enabled = false;  // state while the user has not switched the feature
    bool legacy = false;           // true only for the implicit feature
};

struct ModChoice {
    std::string value;  // stored
    std::string label;  // shown
};

// A user setting of one feature. Values, stored or default, are texts: "true"/"false", a
// declared choice value, or the decimal form of an integer.
struct ModOption {
    std::string feature;  // "legacy" in a legacy package
    std::string id;
    std::string label;
    std::string description;
    std::string group = "General";
    ModOptionType type = ModOptionType::boolean;
    std::string default_value;
    int64_t min = 0;  // integer options only
    int64_t max = 0;
    int64_t step = 1;
    std::vector<ModChoice> choices;  // choice options only
    std::string disabled_by;         // empty, or a boolean option of the same feature
};

// A file or directory the user points a feature to.
struct ModResource {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;
    std::string file_description;
    std::string format = "file";  // "file", "directory" or "folder" (same as "directory")
    bool required = false;        // the resolver fails while no path is chosen
};

struct ModConstraint {
    std::string feature;
    ModConstraintKind kind = ModConstraintKind::ordered_integer;
    ModOrderDirection direction = ModOrderDirection::nondecreasing;  // ordered_integer
    std::vector<std::string> options;                                // ordered_integer, in order
    std::string requires_feature;                                    // requires_feature
    std::string requires_option;                                     // optional
    std::string requires_value;                                      // given exactly with requires_option
};

// One sparse field of a patch: literal when `option` is empty.
struct ModPatchField {
    int64_t offset = 0;
    ModBytes replace;
    std::string option;
    ModValueEncoding encoding = ModValueEncoding::u8;
    int64_t addend = 0;
};

// A guarded byte replacement. Exactly one of `replace`, `replace_from_option` or `fields` is in
// use. For disc targets `address` is a byte offset in the target's sector geometry.
struct ModPatch {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::main_exe;
    int64_t address = 0;
    ModBytes expected;
    ModBytes replace;
    std::string replace_from_option;
    ModValueEncoding replace_from_encoding = ModValueEncoding::u8;
    int64_t replace_from_offset = 0;
    int64_t replace_from_addend = 0;
    bool omit_when_default = false;
    std::string when_option;  // first entry of `when` in key order
    std::string when_value;
    ModValueMap when;
    bool has_when_integer = false;
    std::string when_integer_option;
    ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
    int64_t when_integer_value = 0;
    std::vector<ModPatchField> fields;
    int64_t order = 0;
};

// A file placed over a disc range (feature-style packages only).
struct ModOverlay {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::disc_raw;
    int64_t offset = 0;
    std::filesystem::path file;   // inside the package directory
    std::string sha256;           // of the payload
    std::string expected_sha256;  // empty, or of the stock bytes replaced
    int64_t size = 0;             // payload length, measured when the manifest was read
    ModValueMap when;
    bool has_when_feature = false;
    std::string when_feature_package;
    std::string when_feature_id;
    bool when_feature_enabled = true;
    int64_t order = 0;
};

// Activation of a built-in plugin (feature-style packages only).
struct ModPlugin {
    std::string feature;
    std::string id;
    ModValueMap when;
    int64_t order = 0;
};

// A VCDIFF patch that turns the stock disc image into a new one (legacy packages only).
struct ModDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch;
    std::string patch_sha256;
    int64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;
    std::string when_value;
    ModValueMap when;
};

// One installed version of one package.
struct ModPackage {
    int32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string save_compatibility = "shared";
    std::filesystem::path directory;  // holds the manifest; payloads are found relative to it
    std::vector<ModTarget> targets;
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
};

// The user's choices for one feature. While `enabled_set` is false the feature's
// `default_enabled` applies; the two behave as one optional flag.
struct ModFeatureSelection {
    bool enabled = false;
    bool enabled_set = false;
    ModValueMap values;
    ModValueMap resources;  // resource id to path text
};

// The user's choices for one package id.
struct ModSelection {
    bool enabled = false;      // on/off of a legacy package
    bool enabled_set = false;  // `enabled` was stored or switched (not the default)
    std::string version;   // empty selects the newest installed version
    ModValueMap values;    // option values of a legacy package
    std::map<std::string, ModFeatureSelection> features;
};

// Package id to version text to package.
using ModPackageVersions = std::map<std::string, ModPackage>;
using ModPackageMap = std::map<std::string, ModPackageVersions>;
using ModSelectionMap = std::map<std::string, ModSelection>;

// A version directory the store scan passed over: the package and version directory names as
// listed, and why ("<manifest path>: <reason>", or the mismatch of names and manifest).
struct ModSkippedVersion {
    std::string package;
    std::string version;
    std::string reason;
};

// A selection that switches nothing on, by its own entries alone: `enabled` stored or switched off
// and every stored feature off. (A feature-style selection that never stored its package switch
// may hold features on by the manifest's defaults, so it does not count as off.)
bool selection_switched_off(const ModSelection& selection);

// The implicit feature of a manifest without `feature` tables, named after its package.
ModFeature make_legacy_feature(const ModPackage& package);
// A package whose only feature is the implicit one.
bool is_legacy_package(const ModPackage& package);

// The mod store: the installed packages and the user's selection for each package id (an entry
// may name a package that is not installed; an id without an entry behaves as an empty
// selection). The queries below read only `packages` and `selections`; their pointers stay valid
// until the next rescan, installation or removal.
//
// The mutators change only `selections` in memory (remove_version alone touches the disk, by
// deleting the version's directory); save_state writes the whole selection to "state.toml" in
// `root`. Each answers true, or false with the message in *error (may be null) and the selection
// as it was (see mod_packages_selection.cpp for the one exception).
class ModPackageManager {
public:
    std::filesystem::path root;
    ModPackageMap packages;
    ModSelectionMap selections;
    std::vector<ModSkippedVersion> skipped;  // by the last scan, in listing order

    ModPackageManager() = default;
    explicit ModPackageManager(std::filesystem::path store_root);
    // A new root; forgets every package and selection.
    void set_root(const std::filesystem::path& store_root);

    // Switches a legacy package on or off.
    bool set_enabled(const std::string& package_id, bool on, std::string* error);
    // Names an installed version (exact text); nothing else changes.
    bool select_version(const std::string& package_id, const std::string& version, std::string* error);
    // A package-level option of a legacy package.
    bool set_option(const std::string& package_id, const std::string& option_id, const std::string& value,
                    std::string* error);
    // Switches a real feature, with its requirements and the package's constraints.
    bool set_feature_enabled(const std::string& package_id, const std::string& feature_id, bool on,
                             std::string* error);
    // An option of a real feature, with the requirement cascade and the package's constraints.
    bool set_feature_option(const std::string& package_id, const std::string& feature_id,
                            const std::string& option_id, const std::string& value, std::string* error);
    // The file or directory chosen for a resource of a real feature; it must exist as such.
    bool set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                   const std::string& resource_id, const std::string& path, std::string* error);
    // Deletes an installed version that is neither active nor needed by an enabled package.
    bool remove_version(const std::string& package_id, const std::string& version, std::string* error);

    // A selection that names no usable version: its package's folder is gone, the version it
    // names is not installed, or the scan passed the version over (its manifest cannot be read).
    // True with the reason in *reason (may be null): "cannot be read: <first line>" or "is not
    // installed". Such a selection stops the start unless it is switched off (mod_packages_unusable.cpp).
    bool selection_unusable(const std::string& package_id, std::string* reason) const;
    // Every feature of such a selection off, explicitly: the start then passes it by. Refused for
    // a package that can be read (its own switches serve it).
    bool switch_off_unusable(const std::string& package_id, std::string* error);
    // Removes what such a selection names: the unreadable version's directory, when the scan passed
    // it over, and the selection itself once no version of the package is left to choose.
    bool remove_unusable(const std::string& package_id, const std::string& version, std::string* error);
    // Replaces "state.toml" in the root atomically with the whole selection.
    bool save_state(std::string* error) const;

    // Rebuilds `packages` from <root>/packages/<id>/<version>/manifest.toml; a version without a
    // manifest is left out, one whose manifest is rejected or whose directories do not match the
    // manifest's id and version is left out and noted in `skipped`, as is a package directory
    // that cannot be listed (mod_store_scan.cpp). A missing store is empty.
    bool scan(std::string* error);
    // Rebuilds `selections` from "state.toml" in the root; true without the file
    // (mod_store_state.cpp).
    bool load_state(std::string* error);
    // Installs one package version from a ZIP archive as <root>/packages/<id>/<version>, through a
    // staging directory that is renamed into place whole or removed; an installed version is never
    // replaced. *id and *version (may be null) name what was installed (mod_store_install.cpp).
    bool install_archive(const std::filesystem::path& archive, std::string* id, std::string* version,
                         std::string* error);

    // Reads and validates one manifest into `package`. False with "<path>: <reason>" in *error
    // (may be null) on the first failure; `package` is then to be discarded (mod_manifest.cpp).
    static bool read_manifest(const std::filesystem::path& path, ModPackage& package, std::string* error);

    // The mod plan of the installed packages under the selection for one game image, whose
    // executable and disc fingerprints the package targets are compared with (mod_resolver.cpp).
    ModResolution resolve(const std::string& game_id, const std::string& exe_sha256,
                          const std::string& disc_sha256) const;

    // The installed version the id's selection names, or null.
    const ModPackage* selected_package(const std::string& package_id) const;
    // A feature of the selected package, or null.
    const ModFeature* selected_feature(const std::string& package_id, const std::string& feature_id) const;
    // Whether a feature of the selected package is on (false without package or feature).
    bool feature_enabled(const std::string& package_id, const std::string& feature_id) const;
    // The option's current value, whether or not its feature is on; empty without a package.
    std::string feature_option_value(const std::string& package_id, const std::string& feature_id,
                                     const std::string& option_id) const;
    // The path chosen for a resource of a real feature; empty when nothing was chosen.
    std::filesystem::path feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                const std::string& resource_id) const;
};

}  // namespace KrovanethV4
