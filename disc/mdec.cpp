// MDEC decoder. Not decoding yet: registers read 0 and writes are ignored.
#include "disc/mdec.h"

uint32_t mdec_read(uint32_t) { return 0; }
void mdec_write(uint32_t, uint32_t) {}
