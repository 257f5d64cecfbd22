// Event ring and memory-card diagnostic rings.
#pragma once

#include <cstdint>

extern "C" {

// Every RAM store passes here so card-read data landing in RAM can be traced.
void card_data_writes_check(uint32_t physical, uint32_t value, uint32_t width_bytes);

}  // extern "C"
