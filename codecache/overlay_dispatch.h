// Native dispatch: runs a valid shard candidate in place of the interpreter, and answers the
// entry points that running shard code calls back.
//
// The interpreter's dispatcher offers every RAM PC here first (overlay_loader_dispatch), and its
// JAL/JALR hand calls over (overlay_loader_call_native). A candidate found in the exact index
// and validated runs with its shard's cycle flush installed in g_overlay_flush_pending_cycles
// (the bus calls it before every store, so devices see exact cycle counts), g_exec_phase 2 and
// its index on the active stack; a store into its own ranges while it runs blacklists it. A PC
// with no candidate asks the lazy loader once and is remembered as a miss.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t { NATIVE_BLOCK_CAP = 64, ACTIVE_STACK_CAP = 64 };

extern int32_t g_native_bad_entry;
extern uint32_t g_psx_cps_mode;  // range mode: a PC inside a candidate's ranges may run it

// 1 when the call was executed natively, 0 when the caller must interpret the code.
int overlay_loader_dispatch(GuestCpuContext* ctx, uint32_t pc);
// The interpreter's JAL/JALR hand-over: 1 when native code ran the call to target.
int overlay_loader_call_native(GuestCpuContext* ctx, uint32_t target);
// 1 when overlay_loader_call_native(target) would decline without looking further: native code
// off, the loader inactive, or neither a shard function nor a lazy entry at target. Stands while
// g_codecache_gen does not move.
int overlay_loader_native_absent(uint32_t target);
// A store of size bytes at a watched physical address: blacklists running candidates it hits.
void overlay_loader_active_write_check(uint32_t address, uint32_t size);

// Callback-table slots 0, 1, 2, 3 and 16.
void overlay_dispatch_call_probed(GuestCpuContext* ctx, uint32_t target, uint32_t resume_pc);
void overlay_ci_wrapper(GuestCpuContext* ctx);
void overlay_ci_at_wrapper(GuestCpuContext* ctx, uint32_t resume_pc);
void overlay_advance_cycles(uint32_t cycles);
void psx_native_bad_entry(GuestCpuContext* ignored, int32_t owner, uint32_t pc);
void overlay_post_dispatch_irq_pump(GuestCpuContext* ctx);

// Switches.
void overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec(void);
int overlay_loader_native_block_add(uint32_t address);
void overlay_loader_native_block_clear(void);
int overlay_loader_native_block_list(uint32_t* out, int n);
uint64_t overlay_loader_native_block_hits(void);
void overlay_loader_set_irq_suppress(int on, uint32_t rate);
void overlay_loader_get_irq_suppress(int* on, uint32_t* rate, uint64_t* suppressed);
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* suppressed, uint64_t* none, uint64_t* sr,
                                     uint64_t* delivery, uint64_t* entered);
int32_t overlay_loader_call_unit_depth(void);  // g_call_unit_depth of the run loop
void overlay_loader_bad_entry_stats(int32_t* owner, uint32_t* pc, uint64_t* count);
uint32_t overlay_loader_native_inprogress(void);
uint32_t overlay_loader_get_inprogress(void);
int overlay_unit_defer_enabled(void);
// Self-modification blacklists and the last one's address and size.
void overlay_loader_selfmod_stats(uint64_t* count, uint32_t* address, uint32_t* size);
// The guest PC of the store that caused the last one.
uint32_t overlay_loader_selfmod_store_pc(void);

// The interrupt-check suppression and its counts, saved and restored around a shadow run.
struct OverlayIrqState {
    int32_t suppress;
    uint64_t callcount, suppressed;
};
void overlay_dispatch_irq_state_get(OverlayIrqState* out);
void overlay_dispatch_irq_state_set(const OverlayIrqState* in);

struct OverlayDispatchCounters {
    uint64_t native, interp, would_run_native, diffgate_interp, calls_total;
};
void overlay_loader_dispatch_counters(OverlayDispatchCounters* out);

// Range probe for one physical address.
void overlay_loader_cps_probe_set(uint32_t address);
void overlay_loader_cps_probe_get(uint32_t* address, uint64_t* lookups, int32_t* found, int32_t* cand,
                                  int32_t* nranges, int32_t* matched, int32_t* outcome, int32_t* in_range);

// Loader initialisation: the statistics switch, then the dispatch switches (logged).
void overlay_dispatch_latch_perf_diag(void);
int overlay_dispatch_perf_diag(void);
void overlay_dispatch_read_switches(void);
// An escape to the run loop abandoned every native frame: the active stack, the in-progress PC
// and a pending bad-entry report are dropped.
void overlay_dispatch_unwind_all(void);
// Forgets every switch, counter and the active stack (tests, with overlay_loader_reset).
void overlay_dispatch_reset(void);

}  // extern "C"
