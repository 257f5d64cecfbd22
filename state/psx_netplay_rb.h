// The console's binding to the rollback engine, as the machine core sees it.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

// Only while a top-level resume is active: picks a usable PC to continue at and returns 1.
int psx_netplay_rb_recover_null_pc(GuestCpuContext* context, uint32_t* out_pc);
// The last guest basic-block PC known to be a safe resume point; 0 when none.
uint32_t psx_netplay_rb_sticky_bb_pc(void);

}  // extern "C"
