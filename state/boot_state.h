// Machine-state format shared by savestates, rewind, rollback and the self-check.
#pragma once

#include "core/guest_cpu_context.h"

extern "C" {

// Saves the machine state to the requested boot-state capture file, if one was requested.
void boot_state_trigger_capture(GuestCpuContext* context);

}  // extern "C"
