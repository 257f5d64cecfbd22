// Rewind: periodic captures and restores at safe points.
#pragma once

#include <cstdint>

#include "core/guest_cpu_context.h"

extern "C" {

void psx_rewind_poll(GuestCpuContext* context, uint32_t check_pc);

// Per-frame capture and the panel's slide animation (now in host ms).
void psx_rewind_note_frame(void);
void psx_rewind_present_tick(uint64_t now_ms);
void psx_rewind_set_depth(int32_t depth);
void psx_rewind_set_interval(int32_t interval);
// Creates the capture ring for this BIOS and game; psx_rewind_shutdown destroys it.
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
void psx_rewind_shutdown(void);

}  // extern "C"
