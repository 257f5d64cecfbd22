// Diagnostic rings. Not recording yet: events are dropped and card-data tracing cannot be armed.
#include "base/event_ring.h"

void event_ring_record(uint16_t, uint8_t) {}
void event_ring_record_aux(uint16_t, uint8_t, uint32_t) {}

void card_data_writes_check(uint32_t, uint32_t, uint32_t) {}
