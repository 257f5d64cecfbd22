// Dirty-RAM interpreter. Only the state other modules share exists so far; nothing decodes yet.
#include "core/dirty_ram_interp.h"

uint32_t g_dirty_ram_exec_page_bitmap[16];
uint32_t g_dirty_ram_exec_pc_bitmap[DIRTY_RAM_PC_BITMAP_WORDS];
uint32_t g_dirty_ram_dispatch_pc_bitmap[DIRTY_RAM_PC_BITMAP_WORDS];
int32_t g_precise_mode = 0;
int32_t g_exec_phase = 0;
int32_t g_dirty_interp_active = 0;
uint32_t g_cosim_dirty_pump_site = 0;

void dirty_ram_interp_resync_after_restore(void) {}
