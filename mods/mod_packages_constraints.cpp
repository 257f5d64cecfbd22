// Constraint, version and feature-activity predicates: whether a package has a feature on,
// whether a version meets a dependency's requirement, and whether the package's constraints hold
// for a set of option values.
#include "mods/mod_packages_constraints.h"

#include "mods/mod_packages_queries.h"
#include "mods/mod_packages_values.h"

namespace KrovanethV4 {

namespace {

// Searching backwards from position 0 can only match at the very start, so the rest of the text is
// never scanned.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The option's label, or its id when the option is missing or unlabelled.
std::string option_label(const ModPackage& package, const std::string& feature_id, const std::string& option_id,
                         bool id_when_unlabelled) {
    const ModOption* option = find_option(package, feature_id, option_id);
    // With id_when_unlabelled false, a declared option without a label yields an empty string;
    // only an undeclared one falls back to its id.
    if (!option || (id_when_unlabelled && option->label.empty())) return option_id;
    return option->label;
}

void set_message(std::string* message, std::string text) {
    if (message) *message = std::move(text);
}

bool requires_feature_satisfied(const ModPackage& package, const ModSelection& selection,
                                const ModConstraint& constraint, std::string* message) {
    const ModFeature* required = find_feature(package, constraint.requires_feature);
    // An undeclared or unnamed feature is reported by its id, so the message still says what is
    // needed.
    const std::string label =
        required && !required->name.empty() ? required->name : constraint.requires_feature;
    if (!required || !feature_active(package, selection, *required)) {
        set_message(message, "requires " + label + " to be enabled");
        return false;
    }
    // Without an option in the constraint, the feature being on is enough.
    if (constraint.requires_option.empty()) return true;
    const std::string value = prospective_option_value(package, selection, constraint.requires_feature,
                                                       constraint.requires_option, nullptr, nullptr, nullptr);
    // Values are compared as text, so "1" and "01" would differ.
    if (value == constraint.requires_value) return true;
    set_message(message, "requires " + label + " " +
                             option_label(package, constraint.requires_feature, constraint.requires_option, true) +
                             " = " + constraint.requires_value);
    return false;
}

}  // namespace

// False for a package that declares no features.
bool has_enabled_feature(const ModPackage& package, const ModSelection& selection) {
    for (const ModFeature& feature : package.features) {
        if (feature_active(package, selection, feature)) return true;
    }
    return false;
}

bool version_satisfies(const std::string& version, const std::string& requirement) {
    if (requirement.empty() || requirement == "*") return true;
    // The two-character operators must be tested before ">" and "<"; otherwise ">=1.2.0" would
    // match ">" and leave "=1.2.0" to be compared as a version.
    if (starts_with(requirement, ">=")) return compare_semver(version, requirement.substr(2)) >= 0;
    if (starts_with(requirement, "<=")) return compare_semver(version, requirement.substr(2)) <= 0;
    if (starts_with(requirement, ">")) return compare_semver(version, requirement.substr(1)) > 0;
    if (starts_with(requirement, "<")) return compare_semver(version, requirement.substr(1)) < 0;
    if (starts_with(requirement, "^")) {
        const std::string rest = requirement.substr(1);
        const Semver have = parse_semver(version);
        const Semver want = parse_semver(rest);
        // The caret keeps the major number and sets a lower bound: "^1.2.0" accepts 1.9.0 but
        // refuses 1.1.0 and 2.0.0. If either text fails to parse, the requirement is not met.
        return have.ok && want.ok && have.major == want.major && compare_semver(version, rest) >= 0;
    }
    // A requirement without an operator needs identical text, so "1.0" does not match "1.0.0".
    return version == requirement;
}

bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModOptionValueSource& value,
                          std::string* message) {
    // Only ordering can be judged from option values alone. A requires_feature constraint also
    // needs the selection, so it goes through runtime_constraint_satisfied; here it yields false
    // with no message.
    if (constraint.kind != ModConstraintKind::ordered_integer) return false;
    // Comparing neighbours is enough, because the order carries along the list. A list of zero or
    // one option passes without reading a value.
    for (size_t i = 1; i < constraint.options.size(); ++i) {
        const std::string& previous = constraint.options[i - 1];
        const std::string& next = constraint.options[i];
        int64_t a = 0;
        int64_t b = 0;
        if (!parse_canonical_int64(value(previous), &a) || !parse_canonical_int64(value(next), &b)) {
            set_message(message, "constraint references a non-integer value");
            return false;
        }
        const bool nondecreasing = constraint.direction == ModOrderDirection::nondecreasing;
        // Equal neighbours pass in both directions. For nondecreasing values 3, 5, 4 the first
        // pair continues since 5 >= 3, the second fails since 4 < 5, and the message names the
        // second and third options.
        if (nondecreasing ? b >= a : a >= b) continue;
        set_message(message, option_label(package, constraint.feature, previous, false) +
                                 (nondecreasing ? " must be less than or equal to "
                                                : " must be greater than or equal to ") +
                                 option_label(package, constraint.feature, next, false));
        return false;
    }
    return true;
}

bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message) {
    const ModFeature* feature = find_feature(package, constraint.feature);
    // Constraints of a feature that is off or undeclared are ignored, so its stored values cannot
    // block the rest of the package.
    if (!feature || !feature_active(package, selection, *feature)) return true;  // does not bind
    switch (constraint.kind) {
    case ModConstraintKind::ordered_integer: {
        // The lambda captures by reference, which is fine because constraint_satisfied calls it
        // only before returning.
        const auto value = [&](const std::string& option_id) {
            return prospective_option_value(package, selection, constraint.feature, option_id, nullptr, nullptr,
                                             nullptr);
        };
        return constraint_satisfied(package, constraint, value, message);
    }
    case ModConstraintKind::requires_feature:
        return requires_feature_satisfied(package, selection, constraint, message);
    }
    // Reached only for a kind outside the enum's values; such a constraint counts as failed rather
    // than being passed over.
    set_message(message, "unsupported constraint kind");
    return false;
}

bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint) {
    return runtime_constraint_satisfied(package, selection, constraint, nullptr);
}

// Constraints are checked in their stored order and the first failure is the one reported. Both
// outputs may be null, and neither is written when everything holds, so callers should read them
// only after false.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection, std::string* feature,
                                   std::string* message) {
    for (const ModConstraint& constraint : package.constraints) {
        std::string reason;
        if (runtime_constraint_satisfied(package, selection, constraint, &reason)) continue;
        if (feature) *feature = constraint.feature;
        if (message) *message = reason;
        return false;
    }
    return true;
}

}  // namespace KrovanethV4
