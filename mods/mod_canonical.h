// Canonical plan text and fingerprint: one fixed text for a plan, whose SHA-256 names it.
//
// The text lists, one line each (ended by a line feed, nothing escaped): the source disc's
// fingerprint; every active package (id@version) with the state of each of its features and the
// value of each option, disabled features included; then every write, overlay, derived disc,
// plugin and resource of the plan. Two resolutions that change the game the same way under the
// same choices give the same text; any different byte, address, option value or version gives
// another.
#pragma once

#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "mods/mod_resolution.h"

namespace KrovanethV4 {

std::string canonical_resolution(const std::vector<const ModPackage*>& packages, const ModSelectionMap& selections,
                                 const std::vector<ModResolution::Write>& writes,
                                 const std::vector<ModResolution::Overlay>& overlays,
                                 const std::vector<ModResolution::DerivedDisc>& derived_discs,
                                 const std::vector<ModResolution::Plugin>& plugins,
                                 const std::vector<ModResolution::Resource>& resources, const std::string& source_disc);

// Two lower-case hex digits per byte, no separators.
std::string hex_bytes(const ModBytes& bytes);

// The SHA-256 of the text's bytes as 64 lower-case hex digits.
std::string fingerprint_text(const std::string& text);
// The same for a byte buffer (payload files).
std::string fingerprint_bytes(const void* data, size_t length);

}  // namespace KrovanethV4
