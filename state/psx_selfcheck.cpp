// State self-check. It cannot be enabled yet.
#include "state/psx_selfcheck.h"

int psx_selfcheck_enabled(void) { return 0; }
void psx_selfcheck_poll(GuestCpuContext*, uint32_t) {}
void psx_selfcheck_init(GuestCpuContext*, uint32_t, uint32_t) {}
void psx_selfcheck_finish_frame(int) {}
void psx_selfcheck_flush_load(void) {}
int psx_selfcheck_resim_active(void) { return 0; }
int psx_selfcheck_input_locked(void) { return 0; }
int psx_selfcheck_replay_input(void) { return 0; }
int psx_selfcheck_mash_override(uint16_t*) { return 0; }
void psx_selfcheck_note_pad(int, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, int) {}
