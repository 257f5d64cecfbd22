// Diagnostic rings. Card-data tracing cannot be armed yet.
#include "core/event_ring.h"

void card_data_writes_check(uint32_t, uint32_t, uint32_t) {}
