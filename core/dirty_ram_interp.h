// Dirty-RAM interpreter: runs RAM code that no compiled body covers.
#pragma once

#include <cstdint>

extern "C" {

// Decoded-PC maps, one bit per RAM word (2 MiB / 4 = 524,288 bits = 64 KiB each), and the
// pages holding any decoded PC. A store into such a page drops that page's slices.
enum : uint32_t { DIRTY_RAM_PC_BITMAP_WORDS = 16384, DIRTY_RAM_PC_SLICE_WORDS = 32 };
extern uint32_t g_dirty_ram_exec_page_bitmap[16];
extern uint32_t g_dirty_ram_exec_pc_bitmap[DIRTY_RAM_PC_BITMAP_WORDS];
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[DIRTY_RAM_PC_BITMAP_WORDS];

// What runs: 1 interpreter, 2 native shard code, 3 a dispatch or HLE call made from interpreted
// code, 4 a GP0 word being processed.
extern int32_t g_exec_phase;

// 1 while interpreting.
extern int32_t g_dirty_interp_active;
// Nonzero while the interpreter's boundary pump runs a check point (the pump site number).
extern uint32_t g_cosim_dirty_pump_site;

// 1 while a precise slice runs.
extern int32_t g_precise_mode;

// After a machine-state load: forget the pending load and interrupt bookkeeping.
void dirty_ram_interp_resync_after_restore(void);

}  // extern "C"
