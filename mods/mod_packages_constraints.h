// Constraint, version and feature-activity predicates over packages and selections.
//
// Shared by the resolver (which packages take part, dependency and constraint failures), the
// selection mutators (refusing a change that breaks a constraint, protecting versions others
// need), the requirement cascade (the silent constraint check) and the manifest reader (an
// ordered_integer constraint must hold for the options' defaults). All are pure: they read their
// arguments and the package only. Messages are the callers' to place, usually after
// "package id/feature: ".
#pragma once

#include <functional>
#include <string>

#include "mods/mod_packages.h"

namespace KrovanethV4 {

// Gives the value text of an option (by id) of the constraint's feature.
using ModOptionValueSource = std::function<std::string(const std::string& option_id)>;

// Whether any feature of the package is on under the selection (the legacy feature by the
// package switch, the others by their explicit or default state).
bool has_enabled_feature(const ModPackage& package, const ModSelection& selection);

// Whether a version text meets a dependency requirement: empty or "*", ">=", "<=", ">", "<" or
// "^" followed by a version, or else the exact version text. Caret keeps the major number (also
// for major 0). No blanks are trimmed.
bool version_satisfies(const std::string& version, const std::string& requirement);

// Whether an ordered_integer constraint holds for the values the source gives; false without a
// message for any other kind. *message (may be null) receives the reason on failure.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModOptionValueSource& value,
                          std::string* message);

// Whether a constraint holds on the selection's effective values. A constraint whose feature is
// missing or off does not bind. The first form writes the reason into *message (may be null);
// the second never gives one.
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message);
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint);

// All constraints in manifest order; at the first that fails, its feature and message go to the
// out-texts (may be null) and the result is false. Untouched when all hold.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection, std::string* feature,
                                   std::string* message);

}  // namespace KrovanethV4
