// Parity trace: records which guest code wrote watched words.
#pragma once

#include <cstdint>

extern "C" {

void parity_trace_note_write(uint32_t physical, uint32_t width_bytes, uint32_t initiator_pc);

}  // extern "C"
