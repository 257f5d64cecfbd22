// Lockstep shadow. Recording and replay cannot be armed yet; the hooks record nothing and a
// replay read answers 0.
#include "base/lockstep.h"

int32_t g_ls_mode = LS_MODE_OFF;
int32_t g_ls_suppress_record = 0;
uint32_t g_ls_replay_active = 0;

uint32_t ls_read_hook(uint32_t, uint32_t, uint32_t) { return 0; }
void ls_write_hook(uint32_t, uint32_t, uint32_t) {}
void ls_note_exception_entry(void) {}
