// Root counters 0..2 at 0x1F801100..0x1F80112F.
#pragma once

#include <cstdint>

extern "C" {

uint32_t timers_read(uint32_t address);
void timers_write(uint32_t address, uint32_t value);
uint32_t timers_cycles_to_irq(uint32_t irq_mask);
void timers_advance(uint32_t cycles);

}  // extern "C"
