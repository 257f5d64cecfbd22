// Package queries and feature requirements: which version of a package is in use, whether a
// feature is on, what value an option has, and keeping a selection consistent with the
// package's requires_feature constraints.
//
// The effective state of a feature under a selection: the legacy feature follows the package
// switch (`ModSelection::enabled`) and takes its option values from the package-level `values`;
// any other feature follows its entry in `features` once that entry was switched
// (`enabled_set`), else its manifest `default_enabled`, and takes its option values from that
// entry. A value the selection does not hold is the option's default. Stored values come back
// unchanged even when no longer valid; the mutators and the resolver test validity.
//
// Switching a feature on switches on what it requires (apply_feature_requirements); a change
// that breaks a requirement switches the dependent features off
// (cascade_unsatisfied_feature_requirements). Both change a working copy of a selection that
// the caller commits or drops.
#pragma once

#include <set>
#include <string>

#include "mods/mod_packages.h"

namespace KrovanethV4 {

// The version the selection names (exactly, no fallback), or with an empty selected version the
// newest installed one by compare_semver (the first in key order among equals); null when the
// id is not installed or the named version is not.
const ModPackage* find_selected(const ModPackageMap& packages, const std::string& package_id,
                                const ModSelection& selection);
// The first feature with this id, or null.
const ModFeature* find_feature(const ModPackage& package, const std::string& feature_id);
// The explicit state of a real feature when it was switched, else the given feature's default.
bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature);
// A feature-style package's selection switched off as a whole ("enabled = false" at package level,
// set while its manifest could not be read): features without their own choice are off.
bool package_switched_off(const ModSelection& selection);
// The legacy feature by the package switch, any other by is_feature_enabled.
bool feature_active(const ModPackage& package, const ModSelection& selection, const ModFeature& feature);

// The value an option holds under the selection: stored, else its default, else empty.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id);
// As effective_option_value, except that the pending value answers for the pending feature and
// option when all three pending texts are given (not null): a change tested before it is made.
std::string prospective_option_value(const ModPackage& package, const ModSelection& selection,
                                     const std::string& feature_id, const std::string& option_id,
                                     const std::string* pending_feature, const std::string* pending_option,
                                     const std::string* pending_value);
// Whether every condition equals the effective value of its option in the feature; an empty map
// is true.
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const ModValueMap& conditions);

// Switches on, in the selection, every feature the given one requires (transitively), with the
// option values the requirements name. A requirement cycle ends where it meets a feature being
// visited. False, with "<feature>: has an invalid feature requirement" in *error (may be null),
// when a required feature is missing or legacy; changes made before stay. The feature itself is
// not switched on here.
bool apply_feature_requirements(const ModPackage& package, ModSelection* selection, const std::string& feature_id,
                                std::set<std::string>* visiting, std::string* error);
// Switches off, pass by pass until nothing changes, every enabled real feature whose
// requires_feature constraint no longer holds.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection* selection);

}  // namespace KrovanethV4
