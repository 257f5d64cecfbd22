// SPU event ring and debug readers.
#pragma once

#include <cstdint>

extern "C" {

enum : uint8_t {
    SPU_EVENT_KEYON = 1,
    SPU_EVENT_KEYOFF = 2,
    SPU_EVENT_END_STOP = 3,
    SPU_EVENT_END_LOOP = 4,
    SPU_EVENT_IRQ = 5,
    SPU_EVENT_VOICE_NONE = 255,  // the voice of an IRQ event
};

// Records one SPU event with the address it refers to.
void spu_event_record(uint8_t kind, uint8_t voice, uint32_t value);
// Clears the ring and its counters (spu_init calls it).
void spu_event_reset(void);

}  // extern "C"
