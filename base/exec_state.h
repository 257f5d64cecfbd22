// What the executors are doing, for the devices and probes that depend on it without calling
// into the machine: the execution phase and the generation of the dirty-RAM code tracking.
#pragma once

#include <cstdint>

extern "C" {

// What runs: 1 interpreter, 2 native shard code, 3 a dispatch or HLE call made from interpreted
// code, 4 a GP0 word being processed.
extern int32_t g_exec_phase;
// Grows whenever the dirty-RAM bitmap may have changed (core/dirty_ram.h), so caches keyed on
// guest code know when to look again.
extern uint32_t g_dirty_ram_code_gen;

}  // extern "C"
