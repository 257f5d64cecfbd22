// Device trace. It cannot be armed yet, so notes are dropped.
#include "debug/device_trace.h"

void device_trace_note(uint32_t, uint32_t) {}
