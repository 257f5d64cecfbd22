// VRAM dirty-row mask: which of the 512 VRAM rows were written since the state writer last took
// VRAM. Writers test the switch before marking.
#pragma once

#include <cstdint>

extern "C" {

extern int32_t g_psx_vram_dirty_tracking;
// Marks row & 511 (callers test the switch first).
void gpu_vram_dirty_mark_row_impl(uint32_t row);
void gpu_vram_dirty_mark_all(void);

}  // extern "C"
