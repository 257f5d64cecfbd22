// Precise slices: the start of a compiled block interpreted instruction by instruction, so that
// an interrupt due inside the block is taken at the exact instruction instead of at the block's
// next check point.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t {
    PRECISE_SLICE_MAX_INSNS = 200000,
    SLICE_EXIT_IRQ_OR_LEFT_BLOCK = 1,
    SLICE_EXIT_UNSUPPORTED = 2,
    SLICE_EXIT_CALL_BAIL = 3,
    SLICE_EXIT_LIMIT = 4,
};

extern int32_t g_psx_precise_slice;

// Diagnostics of the latest slice.
extern uint64_t g_slice_fired, g_slice_irq_taken, g_slice_entry_deliverable;
extern uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn;
extern uint32_t g_slice_last_istat, g_slice_last_imask, g_slice_last_sr, g_slice_last_committed;
extern uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_want;
extern uint32_t g_slice_exit_dispatchable, g_slice_exit_in_text, g_slice_exit_dirty;

// Turns slices on when PSX_PRECISE_SLICE starts with '1'.
void psx_precise_slice_init_from_env(void);

// 0: run the compiled block normally. 1: the block's start was interpreted instead and execution
// continues at ctx->pc.
int psx_slice_block_impl(GuestCpuContext* ctx, uint32_t block_pc, uint32_t block_cycles, int force);

}  // extern "C"
