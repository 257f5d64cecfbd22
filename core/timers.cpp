// Root counters. Not running yet: registers read 0, writes are ignored, no interrupt is due.
#include "core/timers.h"

uint32_t timers_read(uint32_t) { return 0; }
void timers_write(uint32_t, uint32_t) {}
uint32_t timers_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
void timers_advance(uint32_t) {}
