// Savestates. The state format does not exist yet, so slots are never configured and every
// request is refused.
#include "state/savestate.h"

#include <cstdio>

void savestate_poll(GuestCpuContext*, uint32_t) {}

void savestate_configure(const char*, uint32_t, uint32_t, const char*, uint32_t) {}

int savestate_request_load(int slot) {
    std::fprintf(stderr, "savestate: load of slot %d refused: save states are not configured\n", slot);
    return -1;
}
