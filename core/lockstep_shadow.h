// Lockstep shadows of compiled code: the block level and the function level.
//
// Generated code of a product build calls ls_at_leader at every block leader and ls_func_enter /
// ls_func_exit around functions. Inside a window of host frames the guest memory accesses of a
// block (or of a whole function) are recorded in the lockstep trace (base/lockstep.h) together
// with a copy of the context at its start; then the interpreter runs the same code from that copy
// with every access served from, or compared with, the trace. The first divergence of each level
// is kept for the life of the process and reported as JSON. Only RAM code between 0x10000 and
// 0x1FFFFF is shadowed. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t {
    LS_DIV_TRACE_KEEP = 48,          // trace entries kept with a divergence
    LS_BLOCK_STEP_CAP = 512,         // instructions a block replay may take
    LS_FUNC_STEP_CAP = 250000,       // instructions a function replay may take
};

// Block-level kinds, and function-level kinds.
enum : int32_t { LS_BLK_WRITE_VAL = 4, LS_BLK_READ_ADDR = 5, LS_BLK_WRITE_ADDR = 6 };
enum : int32_t {
    LS_FN_GPR = 1,
    LS_FN_HI = 2,
    LS_FN_LO = 3,
    LS_FN_PC = 4,
    LS_FN_WRITE_VAL = 5,
    LS_FN_READ_ADDR = 6,
    LS_FN_WRITE_ADDR = 7,
    LS_FN_TRACE_EXHAUSTED = 8,
    LS_FN_TRACE_LEFTOVER = 9,
    LS_FN_PATH_CAP = 10,
    LS_FN_UNSUPPORTED = 11,
};

// Set by nothing in this runtime: while set the block level starts no recording.
extern int32_t g_ls_dirty_observe;

// Block level: a window of host frames (inclusive; hi 0 = off), record-only counting.
void ls_set_window(uint32_t frame_lo, uint32_t frame_hi);
void ls_set_record_only(int flag);
void ls_at_leader(uint32_t block, GuestCpuContext* ctx);
int ls_get_diverge_json(char* buf, size_t size);

// Function level.
void ls_func_set_window(uint32_t frame_lo, uint32_t frame_hi);
void ls_func_set_record_only(int flag);
void ls_func_enter(uint32_t pc, int enabled);
void ls_func_exit(uint32_t pc, GuestCpuContext* ctx, int completed);
int ls_get_func_json(char* buf, size_t size);

// Test entry: forgets both windows, divergences and counters.
void ls_shadow_levels_reset(void);

}  // extern "C"
