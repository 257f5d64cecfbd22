// Rewind. It cannot be enabled yet.
#include "state/psx_rewind.h"

void psx_rewind_poll(GuestCpuContext*, uint32_t) {}
