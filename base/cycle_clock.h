// The guest cycle clock's reading: psx_cycle_count, counting guest CPU cycles at 33,868,800 Hz,
// plus what the executors charged and have not folded into it yet. The machine core
// (core/psx_cycles.h) charges it and serves the devices; devices only read it.
#pragma once

#include <cstdint>

extern "C" {

extern uint64_t psx_cycle_count;
extern uint32_t g_psx_cyc_batch;       // charged, not yet in psx_cycle_count
extern uint32_t* g_psx_cyc_local_acc;  // compiled code's accumulator, or null; 0 = nothing pending
// psx_cycle_count plus the open batch plus the local accumulator.
uint64_t psx_get_cycle_count(void);

}  // extern "C"
