// Native/interpreter shadow diff: checks a native candidate against the interpreter before
// trusting it.
//
// With the diff on, a dispatch to a selected candidate runs the guest function twice: first in
// the interpreter on the real context (its effects are the ones that stay) while the lockstep
// trace records its guest loads and stores, then natively on a private copy of the entry state
// with those accesses replayed from the trace (no memory is touched) and the cycle clock, the
// instruction cache and the GTE side effects sandboxed. The two results are compared field by
// field in context order; the first difference is the divergence kind. A candidate that agrees
// CAND_DIFF_PASSES_MAX times runs natively from then on; one that diverges, or whose native part
// escapes non-locally, is interpreted for the rest of the process (device_touch). A function that
// touches an I/O register is skipped and its candidate left as it was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t { SHADOW_DIV_CAP = 512, SHADOW_DIV_PER_ADDR = 16, SHADOW_FOLLOWUP_CAP = 8192 };

enum : int32_t {
    SDIV_PC = 1,
    SDIV_GPR = 2,
    SDIV_HI = 3,
    SDIV_LO = 4,
    SDIV_COP0 = 5,
    SDIV_GTE_DATA = 6,
    SDIV_GTE_CTRL = 7,
    SDIV_MULDIV_BUSY = 8,
    SDIV_GTE_BUSY = 9,
    SDIV_READ_ABSORB = 10,
    SDIV_READ_ABSORB_WHICH = 11,
    SDIV_READ_FUDGE = 12,
    SDIV_LD_WHICH = 13,
    SDIV_LD_ABSORB = 14,
    SDIV_CYCLES = 15,
    SDIV_REPLAY_FAILED = 16,
    SDIV_THREAD_SWITCH = 18,
};

struct ShadowDivRecord {
    uint64_t seq;
    uint32_t addr;
    int32_t kind;
    int32_t index;
    uint64_t cycle_native, cycle_interp;
    uint32_t trace_ops, replay_ops;
    int32_t trace_kind;
    uint32_t trace_pc, trace_addr, trace_expected, trace_actual;
    int32_t reg;  // kind 2, else -1
    uint32_t reg_native, reg_interp;
    int32_t hi, lo;
    int64_t ram_off;
    uint32_t ram_native, ram_interp;
};

struct ShadowDiffCounters {
    uint64_t calls, divergences, skipped_device;
    uint32_t escapes, escapes_native;
};

// Runs the candidate's call at pc twice and compares (the dispatcher then answers 1).
void run_shadow_diff(GuestCpuContext* ctx, int32_t cand, uint32_t pc);
// 1 when the diff examines the candidate: always without a diff address, else when the address
// is its pc, lies in one of its ranges, or is the pc of a candidate whose ranges overlap its own.
int cand_selected_for_diff(int32_t cand);
// The dispatcher's gate: the diff is on, the candidate selected and still short of its passes (or
// a diff address is set), no shadow run is in progress.
int shadow_diff_wants(int32_t cand, uint32_t pc);
int shadow_diff_in_shadow(void);

void overlay_loader_set_diff_mode(int on);
void overlay_loader_set_diff_addr(uint32_t address);  // 0: every candidate
int overlay_loader_get_diff_mode(void);

// Escapes unwinding through a shadow run (exception delivery with its epoch, or the run loop),
// and the thread-switch bail of a native part.
void shadow_diff_escape_fixup(uint64_t epoch);
void shadow_diff_scheduler_escape_fixup(void);
int overlay_loader_shadow_native_thread_switch_bail(void);

void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* address);
void shadow_diff_counters(ShadowDiffCounters* out);
int shadow_diff_records(const ShadowDivRecord** out);
// JSON: the summary with the records, and the first divergence's register detail.
int overlay_loader_dump_shadow(char* buf, size_t size);
int overlay_loader_dump_shadow_detail(char* buf, size_t size);

// Loader initialisation reads PSX_OVERLAY_DIFF and PSX_OVERLAY_DIFF_ADDR (logged).
void shadow_diff_read_switches(void);
// Test entry: forgets the mode, counters, records and detail.
void shadow_diff_reset(void);

}  // extern "C"
