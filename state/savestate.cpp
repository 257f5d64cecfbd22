// Savestates. No save or load can be requested yet.
#include "state/savestate.h"

void savestate_poll(GuestCpuContext*, uint32_t) {}
