// Interpreter dispatch: runs guest code at a RAM PC that no compiled body may run.
//
// dirty_ram_dispatch first offers the PC to native shard code, then drives the interpreter over a
// run of instructions and gives interrupts their check points at the safe places of that run
// (after control transfers, at the stop PC, when execution reaches a clean page, every million
// instructions, at exit). The diagnostics here (PC table, counters, per-site frame counters,
// marker record) are read only by the debug services and the run report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t {
    DIRTY_RAM_PC_TABLE_SIZE = 262144,
    DIRTY_RAM_PC_TABLE_PROBES = 128,
    DIRTY_RAM_GUARD_INSNS = 1000000,      // an endless run yields after this many instructions
    DIRTY_RAM_PUMP_GAP_INSNS = 4096,      // guard and exit pumps only after this many since the last
    DIRTY_RAM_DEBUG_POLL_INSNS = 4096,
    DIRTY_RAM_ENTRY_POLL_EVERY = 64,
    DIRTY_RAM_RECURSION_DEFAULT = 256,
    DIRTY_RAM_RECURSION_MIN = 32,
    DIRTY_RAM_SITE_RING = 32,
    DIRTY_RAM_SITE_PC_954 = 0x8001A954,  // the two dispatch sites counted per frame
    DIRTY_RAM_SITE_PC_264 = 0x80046264,
};

struct DirtyRamPcEntry {
    uint32_t pc;  // physical
    uint32_t used;
    uint64_t dispatches;
    uint64_t insns;
    uint64_t fresh_dispatches;  // dispatches that did not continue the previous run
};

// Per-frame dispatch counts of one watched PC.
struct DirtyRamSiteEntry {
    uint32_t frame;
    uint32_t count;
    uint64_t cycle;
};
struct DirtyRamSiteCounter {
    DirtyRamSiteEntry ring[DIRTY_RAM_SITE_RING];
    uint64_t writes;
    uint32_t cur_count;
    uint32_t cur_frame;  // 0xFFFFFFFF: none yet
    uint32_t max_per_frame;
};

struct DirtyRamMarkerRecord {
    uint64_t seq;
    uint32_t pc;
    uint32_t value;
    uint32_t frame;
    uint8_t kind;
};

extern DirtyRamSiteCounter g_site_interp, g_site_dd954, g_site_dd264;
extern DirtyRamMarkerRecord g_dirty_ram_insn_log;
extern uint64_t g_dirty_ram_insn_log_seq;

// One-record block log read by the diagnostics; nothing in the runtime writes it.
struct DirtyRamBlockRecord {
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
extern DirtyRamBlockRecord g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;

extern uint32_t g_dirty_interp_chain_target;
extern uint64_t g_dirty_window_dispatches, g_dirty_ram_blocks_run, g_dirty_ram_native_handoffs;
extern uint64_t g_dirty_ram_guard_yields, g_dirty_ram_unsupported_midblock, g_dirty_pump_count;
// Pumps that found their check point quiet and took it inline (counted in g_dirty_pump_count too).
extern uint64_t g_dirty_quiet_pumps;
extern uint64_t g_dirty_pump_max_gap_insns;

// The last unsupported instruction met in the middle of a run (or the last guard yield).
extern uint32_t g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra;
extern uint32_t g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_pc;
extern uint32_t g_dirty_ram_last_unsupported_insn;
extern uint64_t g_dirty_ram_last_unsupported_insns;
extern const char* g_dirty_ram_last_unsupported_reason;

// Runs that ended with no PC to continue at; the first one is latched.
extern uint64_t g_pczero_count;
extern uint32_t g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe, g_pczero_dirty_safe;
extern uint64_t g_sentinel_reach_dirty, g_sentinel_reach_traps, g_sentinel_reach_async;

// Instruction freeze: entries into the shard candidate at the freeze address are counted and the
// instruction log freezes when the count reaches nth.
extern uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count;
extern int32_t g_insn_log_frozen;

// 1 when handled (the next PC is ctx->pc, 0 for none), 0 when the PC cannot be run here.
int dirty_ram_dispatch(GuestCpuContext* ctx, uint32_t pc, uint32_t stop);
int dirty_ram_interp_is_active(void);
int psx_exec_phase(void);

// The interrupt check made when control returns to interpreted code at resume_pc (skipped when a
// check already ran at this cycle). Returns 0 with ctx->pc = resume_pc to go on there, 1 when a
// bail or a delivered exception moved control.
int dirty_ram_pump_boundary(GuestCpuContext* ctx, uint32_t resume_pc, uint32_t site);
// The same check made unconditionally (ctx->pc must already be resume_pc).
int dirty_ram_pump(GuestCpuContext* ctx, uint32_t resume_pc, uint32_t site);

// After a state restore: the entry poll, the pump gap and the guard's pending continuation start over.
void dirty_ram_irq_ambient_resync_after_restore(void);

// Slot i of the PC table (in slot order, 0 .. DIRTY_RAM_PC_TABLE_SIZE - 1); null before the
// table exists or past its end.
const DirtyRamPcEntry* dirty_ram_pc_table_slot(uint32_t index);
// The PC table entry for a physical PC, or null when it was never dispatched.
const DirtyRamPcEntry* dirty_ram_pc_table_find(uint32_t physical);
// Forgets every statistic of this module (tests and a new session).
void dirty_ram_dispatch_reset_stats(void);

void dirty_ram_log_marker(uint32_t pc, uint32_t value, uint32_t kind);
size_t dirty_ram_re954_json(char* buf, size_t size);

}  // extern "C"
