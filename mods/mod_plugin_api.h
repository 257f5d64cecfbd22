// What plugins ask the mod runtime: their option values and the resource files chosen for their
// feature. Text results go into caller-owned buffers: the first byte is cleared when there is a
// buffer, and only a non-empty text that fits whole (terminating NUL included) is copied, with
// result 1; otherwise the result is 0 and the buffer holds an empty text. Nothing is truncated.
#pragma once

#include <cstdint>

extern "C" {

// The option's effective value under the current selection; 0 as well while no plan is
// committed or the package has no selected version.
int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* buffer,
                         uint32_t size);
// The path chosen for the named resource of the feature whose plugin is being invoked; 0 outside
// a plugin call.
int psx_mod_current_resource_path(const char* resource_id, char* buffer, uint32_t size);

}  // extern "C"
