// SPU registers at 0x1F801C00..0x1F801FFF.
#pragma once

#include <cstdint>

extern "C" {

// The 16-bit register value, zero-extended.
uint32_t spu_read(uint32_t address);
// Writes the low 16 bits of the value.
void spu_write(uint32_t address, uint32_t value);

}  // extern "C"
