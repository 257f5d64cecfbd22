// Shard loader hooks that the bus drives.
#pragma once

#include <cstdint>

extern "C" {

// While shard code runs: that shard's export that charges its locally counted cycles.
extern void (*g_overlay_flush_pending_cycles)(void);

// A store landed in a page holding code of a loaded shard.
void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(uint32_t physical, uint32_t width_bytes);

}  // extern "C"
