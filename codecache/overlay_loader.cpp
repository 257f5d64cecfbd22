// Shard loader. No shard can be loaded yet, so code writes concern nothing.
#include "codecache/overlay_loader.h"

void (*g_overlay_flush_pending_cycles)(void) = nullptr;

void overlay_loader_note_code_write(void) {}
void overlay_loader_active_write_check(uint32_t, uint32_t) {}
