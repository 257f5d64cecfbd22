// Parity trace. No watch can be armed yet, so nothing is recorded.
#include "debug/parity_trace.h"

void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}

int parity_trace_armed(void) { return 0; }

void parity_trace_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, GuestReadWordFn) {}
