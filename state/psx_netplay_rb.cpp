// Rollback binding. No rollback session can exist yet, so there is never a PC to recover.
#include "state/psx_netplay_rb.h"

int psx_netplay_rb_recover_null_pc(GuestCpuContext*, uint32_t*) { return 0; }
uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }
