// Rewind: periodic captures and restores at safe points.
#pragma once

#include <cstdint>

#include "core/guest_cpu_context.h"

extern "C" {

void psx_rewind_poll(GuestCpuContext* context, uint32_t check_pc);

}  // extern "C"
