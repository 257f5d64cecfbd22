// State self-check. It cannot be enabled yet.
#include "state/psx_selfcheck.h"

int psx_selfcheck_enabled(void) { return 0; }
void psx_selfcheck_poll(GuestCpuContext*, uint32_t) {}
