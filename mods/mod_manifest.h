// Manifest reader: one "manifest.toml" into one ModPackage, validated completely, so that what
// reads successfully never holds a dangling feature or option reference, an undeclared encoding
// or a payload whose hash does not match (ModPackageManager::read_manifest is the entry point).
//
// Sections are read in a fixed order: header, target, dependency, conflicts, feature, option,
// resource, constraint (mod_manifest.cpp), then patch, overlay, plugin and derived_disc
// (mod_manifest_changes.cpp). The first failing check ends the read.
#pragma once

#include <toml.hpp>

#include "mods/mod_packages.h"

namespace KrovanethV4 {

// The feature of an element: its `feature` key in a feature-style manifest, else "legacy"; it
// must exist, else `message`.
std::string manifest_element_feature(const toml::value& element, const ModPackage& package, bool feature_style,
                                     const char* message);

// The patch, overlay, plugin and derived_disc sections; throws on the first failure.
void read_manifest_changes(const toml::value& document, ModPackage* package, bool feature_style);

}  // namespace KrovanethV4
