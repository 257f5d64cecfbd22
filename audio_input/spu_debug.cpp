// SPU event ring and debug readers. Not recording yet: the ring, its getters, the state section
// and the debug records come with the SPU snapshot work; until then events are dropped.
#include "audio_input/spu_debug.h"

void spu_event_record(uint8_t, uint8_t, uint32_t) {}

void spu_event_reset(void) {}
