// State self-check: saves and reloads the machine state at safe points to prove it round-trips.
#pragma once

#include <cstdint>

#include "core/guest_cpu_context.h"

extern "C" {

// Nonzero while the self-check is enabled (idle skipping is off then).
int psx_selfcheck_enabled(void);
// The self-check's safe-point step.
void psx_selfcheck_poll(GuestCpuContext* context, uint32_t check_pc);

}  // extern "C"
