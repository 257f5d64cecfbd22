// VRAM dirty-row mask: which of the 512 VRAM rows were written since the state writer last took
// VRAM, so that a rollback snapshot copies only those rows. Tracking is on only while the rollback
// layer runs; writers test g_psx_vram_dirty_tracking before marking.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t { VRAM_DIRTY_ROWS = 512, VRAM_DIRTY_WORDS = VRAM_DIRTY_ROWS / 64 };

extern int32_t g_psx_vram_dirty_tracking;

// On: every row dirty until the first clear. Off: the mask is dropped.
void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking(void);
// Marks row & 511 (callers test the switch first).
void gpu_vram_dirty_mark_row_impl(uint32_t row);
// Rows first .. first + count - 1, wrapping at 512; 512 or more marks everything.
void gpu_vram_dirty_mark_rows(uint32_t first, uint32_t count);
// The rows of a rectangle (x is not used).
void gpu_vram_dirty_mark_rect(int x, uint32_t y, int w, int h);
void gpu_vram_dirty_mark_all(void);
void gpu_vram_dirty_clear(void);
// 1 when not tracking or anything is dirty.
int gpu_vram_dirty_any(void);
// 512 when not tracking or all rows are dirty, else the rows marked.
uint32_t gpu_vram_dirty_row_count(void);
// VRAM_DIRTY_WORDS words, row r is bit r & 63 of word r >> 6.
const uint64_t* gpu_vram_dirty_mask(void);
// PSX_NET_VRAM_DIRTY_VERIFY, read once.
int gpu_vram_dirty_verify_enabled(void);

}  // extern "C"
