// VRAM dirty-row mask. Tracking is never switched on yet (only the rollback layer does that), so
// there is no mask to mark.
#include "gpu/gpu_vram_dirty.h"

int32_t g_psx_vram_dirty_tracking = 0;

void gpu_vram_dirty_mark_row_impl(uint32_t) {}
void gpu_vram_dirty_mark_all(void) {}
