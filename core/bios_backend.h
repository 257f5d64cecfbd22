// BIOS backends and dispatch: state shared with compiled code and the run loop.
#pragma once

#include <cstdint>

extern "C" {

// Set while a call bail is in progress; the run loop clears it on every escape.
extern int32_t g_psx_call_bail;

}  // extern "C"
