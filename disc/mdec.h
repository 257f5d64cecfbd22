// MDEC movie decoder at 0x1F801820 (data/command) and 0x1F801824 (status/control).
#pragma once

#include <cstdint>

extern "C" {

uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);

}  // extern "C"
