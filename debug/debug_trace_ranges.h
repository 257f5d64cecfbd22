// Address-range lists for the traces: "lo,hi;lo,hi" in prefix notation, stored as physical
// [lo, hi) pairs.
#pragma once

#include <cstdint>

extern "C" {

struct PsxTraceRange {
    uint32_t lo, hi;
};

// Returns the ranges stored, 0 for empty or blank text, -1 for a null argument, a negative
// capacity or a syntax error (missing ',' or ';', trailing ';', a sign, lo >= hi), -2 when the
// text holds more ranges than capacity.
int psx_debug_parse_trace_ranges(const char* text, PsxTraceRange* out, int capacity);

}  // extern "C"
