// Device trace: a ring of device events (interrupt raises, VBlanks) for the debug services.
#pragma once

#include <cstdint>

extern "C" {

void device_trace_note(uint32_t source, uint32_t detail);

}  // extern "C"
