// Plan conflict checks: the plan made consistent as a whole once every package contributed.
//
// At most one derived disc; no plugin activated by two different features; only well-formed
// writes; no two writes or overlays that disagree about a byte. An item that conflicts with one
// already accepted is dropped and reported (an error text, and for a collision also a
// diagnostic naming both sides, the rejected one first); an exact duplicate is dropped silently;
// items that agree on every shared byte are all kept. Items are taken in plan order, so the
// earlier package or patch wins.
#pragma once

#include <cstdint>
#include <string>

#include "mods/mod_resolution.h"

namespace KrovanethV4 {

// Runs the four checks in order (derived discs, plugins, writes, overlays) on the plan's lists,
// replacing them by the accepted items and appending to its errors and diagnostics.
void check_plan_conflicts(ModResolution* plan);

// One byte named as a range: "<target>:0x<address>-0x<address + 1>", lower-case hex.
std::string mod_byte_range_text(ModPatchTarget target, uint64_t address);

}  // namespace KrovanethV4
