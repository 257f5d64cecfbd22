// SPU. Not mixing yet: registers read 0 and writes are ignored.
#include "audio_input/spu.h"

uint32_t spu_read(uint32_t) { return 0; }
void spu_write(uint32_t, uint32_t) {}
