// Parity trace. No watch can be armed yet, so writes are not recorded.
#include "debug/parity_trace.h"

void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}
