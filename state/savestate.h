// Savestates: save slots and their safe-point step.
#pragma once

#include <cstdint>

#include "core/guest_cpu_context.h"

extern "C" {

// At a safe point: performs a pending save (resuming at check_pc) or a pending load.
void savestate_poll(GuestCpuContext* context, uint32_t check_pc);

}  // extern "C"
