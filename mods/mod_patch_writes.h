// Patch writes: a declarative package's patches turned into the plan's guarded writes.
//
// The patches whose feature is on and whose option conditions hold are taken, ordered by their
// `order` (stable, so equal orders keep manifest order) and converted one by one: a literal
// replacement, a replacement with an integer option encoded into the guarded range
// (`replace_from`), or sparse fields, literal or encoded from options. Bytes that would only
// restate the guard are left out, so a patch that changes nothing yields no write. Collisions
// between writes are the plan checks' (mod_plan_checks.h).
#pragma once

#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "mods/mod_resolution.h"

namespace KrovanethV4 {

// Appends the package's writes under the selection to *writes, and to *errors one text per patch
// whose option value cannot be encoded ("<id>/<feature>: could not encode ..."); such a patch
// yields no write and the remaining patches are still converted.
void append_patch_writes(const ModPackage& package, const ModSelection& selection,
                         std::vector<ModResolution::Write>* writes, std::vector<std::string>* errors);

}  // namespace KrovanethV4
