// Netplay front end as seen by the machine core.
#pragma once

#include <cstdint>

#include "core/guest_cpu_context.h"

extern "C" {

// 1 when netplay is enabled and a session exists.
int psx_netplay_active(void);
// Services the netplay transport (receive and send) once.
void psx_netplay_pump(void);
// Takes netplay snapshots at safe points.
void psx_netplay_poll_snap(GuestCpuContext* context, uint32_t check_pc);

}  // extern "C"
