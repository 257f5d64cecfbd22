// Manifest reader: the header, targets, dependencies, conflicts, features, options, resources and
// constraints, then the sections that change the game.
#include "mods/mod_manifest.h"

#include <set>

#include "mods/mod_manifest_keys.h"
#include "mods/mod_packages_constraints.h"
#include "mods/mod_packages_queries.h"
#include "mods/mod_packages_values.h"

namespace KrovanethV4 {

namespace {

bool web_url(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

// Copies the header fields into the package. Author links and the source URL are checked on the
// spot; the id, version, name, resolver and save mode are only stored here and judged afterwards
// by check_header.
void read_header(const toml::value& doc, ModPackage* p) {
    p->format_version = int32_t(strict_integer(doc, "format_version"));
    p->id = strict_string(doc, "id");
    p->version = strict_string(doc, "version");
    p->name = strict_string(doc, "name");
    p->author = strict_string(doc, "author", "");
    std::set<std::string> link_names;
    for (const toml::value& element : strict_tables(doc, "author_link")) {
        ModAuthorLink link{strict_string(element, "name"), strict_string(element, "url")};
        // insert().second is false when the name was already in the set, so the second of two
        // equal names fails. Names are compared exactly: "Site" and "site" count as different.
        if (link.name.empty() || !link_names.insert(link.name).second) manifest_fail("empty or duplicate author link name");
        if (!web_url(link.url)) manifest_fail("author link URL must use http or https");
        p->author_links.push_back(link);
    }
    p->description = strict_string(doc, "description", "");
    p->license = strict_string(doc, "license", "");
    p->source_name = strict_string(doc, "source_name", "");
    p->source_url = strict_string(doc, "source_url", "");
    // The source URL is optional. Without one, neither the scheme check nor the fallback label
    // applies, and a source_name given alone stays as written.
    if (!p->source_url.empty()) {
        if (!web_url(p->source_url)) manifest_fail("source URL must use http or https");
        if (p->source_name.empty()) p->source_name = "Project page";
    }
    p->resolver = strict_string(doc, "resolver", "declarative");
    p->save_compatibility = strict_string(doc, "save_compatibility", "shared");
}

// Runs on the filled header before any section is read. The section readers compare format_version
// against their own minimum and count on it being within 1 to 5 by then.
void check_header(const ModPackage& p) {
    if (p.format_version < 1 || p.format_version > 5) manifest_fail("unsupported format_version");
    if (!valid_id(p.id)) manifest_fail("invalid package id");
    // The version names the package's directory in the store, so it must be one safe element.
    if (!valid_store_version(p.version)) manifest_fail("invalid semantic version");
    if (p.name.empty()) manifest_fail("package name is empty");
    if (p.resolver != "declarative" && p.resolver.rfind("builtin:", 0) != 0)
        manifest_fail("resolver must be declarative or builtin:<id>");
    if (p.save_compatibility != "shared" && p.save_compatibility != "isolated")
        manifest_fail("save_compatibility must be shared or isolated");
}

// Reads the targets, then the dependencies, then the conflicts, keeping file order. At least one
// target is mandatory; the other two lists may be empty.
void read_targets_and_relations(const toml::value& doc, ModPackage* p) {
    for (const toml::value& element : strict_tables(doc, "target")) {
        ModTarget target{strict_string(element, "game_id"), strict_string(element, "exe_sha256", ""),
                         strict_string(element, "disc_sha256", "")};
        if (target.game_id.empty()) manifest_fail("target game_id is empty");
        p->targets.push_back(target);
    }
    if (p->targets.empty()) manifest_fail("package has no [[target]] entries");
    for (const toml::value& element : strict_tables(doc, "dependency")) {
        ModRequirement dependency{strict_string(element, "id"), strict_string(element, "version", "*")};
        if (!valid_id(dependency.id)) manifest_fail("invalid dependency id");
        p->dependencies.push_back(dependency);
    }
    // toml::find throws when the key is absent, so its presence is asked first. A value that is
    // not an array of strings still throws and ends in read_manifest's catch.
    if (doc.contains("conflicts")) p->conflicts = toml::find<std::vector<std::string>>(doc, "conflicts");
    for (const std::string& id : p->conflicts) {
        if (!valid_id(id)) manifest_fail("invalid conflict id");
    }
}

// Must run before the options, resources and constraints, which look their feature up in
// p->features. A manifest without feature tables gets one feature built from the package itself,
// so the header has to be filled already; the later readers refer to it as "legacy".
void read_features(const toml::value& doc, ModPackage* p, bool feature_style) {
    if (!feature_style) {
        p->features.push_back(make_legacy_feature(*p));
        return;
    }
    for (const toml::value& element : strict_tables(doc, "feature")) {
        ModFeature feature;
        feature.id = strict_string(element, "id");
        feature.name = strict_string(element, "name");
        feature.author = strict_string(element, "author", "");
        feature.description = strict_string(element, "description", "");
        feature.group = strict_string(element, "group", "General");
        feature.default_enabled = lenient_boolean(element, "default_enabled", false);
        // The feature is appended only after this check, so find_feature sees just the earlier
        // ones and a repeated id fails at its second appearance.
        if (!valid_id(feature.id) || find_feature(*p, feature.id)) manifest_fail("invalid or duplicate feature id");
        if (feature.name.empty()) manifest_fail("feature name is empty");
        p->features.push_back(feature);
    }
    if (p->features.empty()) manifest_fail("package has no [[feature]] entries");
}

// The type decides which keys are read. The default ends up as text for all three types, so an
// integer default of 5 is stored as "5" and a boolean one as "true" or "false".
void read_option_value_rules(const toml::value& element, const std::string& type, ModOption* option) {
    if (type == "boolean") {
        option->type = ModOptionType::boolean;
        option->default_value = lenient_string(element, "default", "false");
        if (option->default_value != "true" && option->default_value != "false")
            manifest_fail("boolean default must be true or false");
    } else if (type == "choice") {
        option->type = ModOptionType::choice;
        option->default_value = strict_string(element, "default");
        for (const toml::value& choice : toml::find<std::vector<toml::value>>(element, "choice"))
            option->choices.push_back({strict_string(choice, "value"), strict_string(choice, "label")});
        // any_of over an empty list is false, so a choice option with no choices fails here too:
        // no default could be among them.
        const bool declared = std::any_of(option->choices.begin(), option->choices.end(),
                                          [&](const ModChoice& c) { return c.value == option->default_value; });
        if (!declared) manifest_fail("choice default is not declared");
    } else if (type == "integer") {
        option->type = ModOptionType::integer;
        option->min = strict_integer(element, "min");
        option->max = strict_integer(element, "max");
        option->step = lenient_integer(element, "step", 1);
        const int64_t def = strict_integer(element, "default");
        // The default must lie on the grid that starts at min. With min -10 and step 5, a default
        // of 5 gives 15 % 5 = 0 and passes; 4 gives 14 % 5 = 4 and fails. The order of the tests
        // matters: step is known to be at least 1 before the modulo, so it cannot divide by zero,
        // and def is not below min. The unsigned subtraction stays correct where a signed one
        // would overflow, as with min at the lowest int64 and a large default.
        const bool valid = option->min <= option->max && option->min <= def && def <= option->max &&
                           option->step >= 1 && (uint64_t(def) - uint64_t(option->min)) % uint64_t(option->step) == 0;
        if (!valid) manifest_fail("invalid integer bounds/default");
        option->default_value = std::to_string(def);
    } else {
        manifest_fail("unknown option type");
    }
}

// Works in two passes: the first reads and stores the options, the second checks disabled_by.
void read_options(const toml::value& doc, ModPackage* p, bool feature_style) {
    for (const toml::value& element : strict_tables(doc, "option")) {
        ModOption option;
        option.feature = feature_style ? strict_string(element, "feature") : "legacy";
        option.id = strict_string(element, "id");
        option.label = strict_string(element, "label");
        option.description = strict_string(element, "description", "");
        option.group = strict_string(element, "group", "General");
        option.disabled_by = strict_string(element, "disabled_by", "");
        const std::string type = strict_string(element, "type");
        if (!find_feature(*p, option.feature)) manifest_fail("option references unknown feature");
        // Ids are unique within a feature, not within the package: two features may both have an
        // option with the same id.
        if (!valid_id(option.id) || find_option(*p, option.feature, option.id))
            manifest_fail("invalid or duplicate option id");
        read_option_value_rules(element, type, &option);
        p->options.push_back(option);
    }
    // Done after the whole list is read, so an option may be disabled by one that stands further
    // down in the manifest.
    for (const ModOption& option : p->options) {
        if (option.disabled_by.empty()) continue;
        // Needs its own test: a boolean option naming itself would be found by the lookup below
        // and pass as a boolean of the same feature.
        if (option.disabled_by == option.id) manifest_fail("option disabled_by references itself");
        const ModOption* other = find_option(*p, option.feature, option.disabled_by);
        if (!other || other->type != ModOptionType::boolean)
            manifest_fail("option disabled_by must name a boolean option in the same feature");
    }
}

bool find_resource(const ModPackage& p, const std::string& feature_id, const std::string& id) {
    return std::any_of(p.resources.begin(), p.resources.end(),
                       [&](const ModResource& r) { return r.feature == feature_id && r.id == id; });
}

// The version is tested only when a resource key is present, so manifests of format 1 to 4 without
// resources stay valid, while a format 4 manifest with one is refused.
void read_resources(const toml::value& doc, ModPackage* p, bool feature_style) {
    if (!doc.contains("resource")) return;
    if (p->format_version < 5) manifest_fail("resources require format_version 5");
    for (const toml::value& element : strict_tables(doc, "resource")) {
        ModResource resource;
        resource.feature = feature_style ? strict_string(element, "feature") : "legacy";
        resource.id = strict_string(element, "id");
        resource.label = strict_string(element, "label");
        resource.description = lenient_string(element, "description", "");
        resource.file_patterns = lenient_string(element, "file_patterns", "");
        resource.file_description = lenient_string(element, "file_description", "");
        resource.format = lenient_string(element, "format", "file");
        resource.required = lenient_boolean(element, "required", false);
        if (!find_feature(*p, resource.feature)) manifest_fail("resource references unknown feature");
        if (!valid_id(resource.id) || find_resource(*p, resource.feature, resource.id))
            manifest_fail("invalid or duplicate resource id");
        if (resource.label.empty()) manifest_fail("resource label is empty");
        // "folder" is accepted as well as the two names in the message, and is stored unchanged.
        // Code that reads resource.format must therefore handle three spellings.
        if (resource.format != "file" && resource.format != "directory" && resource.format != "folder")
            manifest_fail("resource format must be file or directory");
        p->resources.push_back(resource);
    }
}

// Expects c->feature and c->kind to be set by the caller, since the options are looked up in that
// feature. The list keeps the manifest's order, which is the order being constrained.
void read_ordered_constraint(const toml::value& element, const ModPackage& p, ModConstraint* c) {
    const std::string direction = strict_string(element, "direction");
    c->options = toml::find<std::vector<std::string>>(element, "options");
    if (direction == "nondecreasing")
        c->direction = ModOrderDirection::nondecreasing;
    else if (direction == "nonincreasing")
        c->direction = ModOrderDirection::nonincreasing;
    else
        manifest_fail("ordered_integer direction must be nondecreasing or nonincreasing");
    if (c->options.size() < 2) manifest_fail("ordered_integer requires at least two options");
    std::set<std::string> seen;
    for (const std::string& id : c->options) {
        const ModOption* option = find_option(p, c->feature, id);
        if (!option || option->type != ModOptionType::integer)
            manifest_fail("ordered_integer must reference same-feature integer options");
        // insert().second is false for an id already listed, so naming the same option twice
        // fails.
        if (!seen.insert(id).second) manifest_fail("ordered_integer contains a duplicate option");
    }
    std::string message;
    // Feeds the declared defaults to the constraint check in place of chosen values, so a package
    // whose own defaults break its constraint does not load. The ids were verified in the loop
    // above, so the empty string is only a fallback for an unknown one.
    const auto defaults = [&](const std::string& id) {
        const ModOption* option = find_option(p, c->feature, id);
        return option ? option->default_value : std::string();
    };
    if (!constraint_satisfied(p, *c, defaults, &message)) manifest_fail("constraint defaults are invalid: " + message);
}

// The constraint names a feature, and optionally one option of it together with a value. The
// feature may differ from the one that carries the constraint.
void read_requires_constraint(const toml::value& element, const ModPackage& p, ModConstraint* c) {
    if (p.format_version < 4) manifest_fail("requires_feature constraints require format_version 4");
    c->requires_feature = strict_string(element, "requires_feature");
    if (!find_feature(p, c->requires_feature)) manifest_fail("requires_feature references unknown feature");
    c->requires_option = lenient_string(element, "requires_option", "");
    c->requires_value = lenient_string(element, "requires_value", "");
    // The two emptiness results differ only when exactly one of the keys is given; both or neither
    // is fine.
    if (c->requires_option.empty() != c->requires_value.empty())
        manifest_fail("requires_feature option constraint requires both requires_option and requires_value");
    if (c->requires_option.empty()) return;
    const ModOption* option = find_option(p, c->requires_feature, c->requires_option);
    // Relies on manifest_fail not returning: the next line dereferences option.
    if (!option) manifest_fail("requires_feature references unknown option");
    if (!valid_option_value(*option, c->requires_value)) manifest_fail("requires_feature references invalid option value");
}

// Format 3 is enough for ordered_integer, but requires_feature asks for format 4 in its own
// reader. Options must have been read before, because both kinds look them up.
void read_constraints(const toml::value& doc, ModPackage* p) {
    if (!doc.contains("constraint")) return;
    if (p->format_version < 3) manifest_fail("constraints require format_version 3");
    for (const toml::value& element : strict_tables(doc, "constraint")) {
        ModConstraint constraint;
        constraint.feature = strict_string(element, "feature");
        const std::string kind = strict_string(element, "kind");
        if (!find_feature(*p, constraint.feature)) manifest_fail("constraint references unknown feature");
        if (kind == "ordered_integer") {
            constraint.kind = ModConstraintKind::ordered_integer;
            read_ordered_constraint(element, *p, &constraint);
        } else if (kind == "requires_feature") {
            constraint.kind = ModConstraintKind::requires_feature;
            read_requires_constraint(element, *p, &constraint);
        } else {
            manifest_fail("unknown constraint kind");
        }
        p->constraints.push_back(constraint);
    }
}

}  // namespace

// Stands outside the unnamed namespace so other sources can call it. Without feature tables it
// answers "legacy" and does not read the element's own feature key. The caller supplies the
// message, so the failure can name the section concerned.
std::string manifest_element_feature(const toml::value& element, const ModPackage& package, bool feature_style,
                                     const char* message) {
    const std::string feature = feature_style ? strict_string(element, "feature") : "legacy";
    if (!find_feature(package, feature)) manifest_fail(message);
    return feature;
}

// Any std::exception from parsing or checking becomes false plus a message prefixed with the path.
// The package is reset only after the file has parsed: a parse failure leaves the caller's object
// as it was, while a later failure leaves it partly filled. Use it only after true.
bool ModPackageManager::read_manifest(const std::filesystem::path& path, ModPackage& package, std::string* error) {
    try {
        const toml::value doc = parse_store_toml(path);
        package = ModPackage{};
        read_header(doc, &package);
        package.directory = path.parent_path();
        check_header(package);
        read_targets_and_relations(doc, &package);
        // Decided once and handed to the readers so that they agree. One feature key in the
        // document is enough to make options and resources name their feature.
        const bool feature_style = doc.contains("feature");
        read_features(doc, &package, feature_style);
        read_options(doc, &package, feature_style);
        read_resources(doc, &package, feature_style);
        read_constraints(doc, &package);
        // Comes last, when the features, options, resources and constraints are complete and can
        // be referred to.
        read_manifest_changes(doc, &package, feature_style);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = path.native() + ": " + e.what();
        return false;
    }
}

}  // namespace KrovanethV4
