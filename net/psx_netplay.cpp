// Netplay front end. No session can exist yet.
#include "net/psx_netplay.h"

int psx_netplay_active(void) { return 0; }
void psx_netplay_pump(void) {}
void psx_netplay_poll_snap(GuestCpuContext*, uint32_t) {}
