// Event ring and memory-card diagnostic rings.
#pragma once

#include <cstdint>

extern "C" {

enum : uint16_t {
    EVENT_IRQ_DELIVER = 1,
    EVENT_IRQ_GATE = 2,
    EVENT_ISTAT_RAISE = 3,
    EVENT_ISTAT_CHANGE = 4,
    EVENT_DMA_KICK = 5,
    EVENT_DMA_DONE = 6,
    EVENT_MODE = 7,
    EVENT_DMA_SCHED = 8,
    EVENT_ENQ = 9,
    EVENT_DEQ = 10,
};

// Appends an event (with an extra value for the _aux form) to the event ring.
void event_ring_record(uint16_t kind, uint8_t detail);
void event_ring_record_aux(uint16_t kind, uint8_t detail, uint32_t aux);

// Every RAM store passes here so card-read data landing in RAM can be traced.
void card_data_writes_check(uint32_t physical, uint32_t value, uint32_t width_bytes);

}  // extern "C"
