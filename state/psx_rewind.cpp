// Rewind. It cannot be enabled yet.
#include "state/psx_rewind.h"

void psx_rewind_poll(GuestCpuContext*, uint32_t) {}
void psx_rewind_note_frame(void) {}
void psx_rewind_present_tick(uint64_t) {}
void psx_rewind_set_depth(int32_t) {}
void psx_rewind_set_interval(int32_t) {}
void psx_rewind_configure(uint32_t, uint32_t) {}
void psx_rewind_shutdown(void) {}
