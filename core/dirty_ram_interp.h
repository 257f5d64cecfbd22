// Dirty-RAM interpreter: runs RAM code that no compiled body covers.
//
// One R3000 instruction at a time on the shared GuestCpuContext: decode, execute, delay slots,
// the load delay of kernel and ROM code, the per-instruction cycle charge, address errors, and
// the hand-over of calls to native code. The loop that drives it lives with the dispatcher.
#pragma once

#include <cstdint>

#include "base/exec_state.h"
#include "base/guest_cpu_context.h"

extern "C" {

// Decoded-PC maps, one bit per RAM word (2 MiB / 4 = 524,288 bits = 64 KiB each), and the
// pages holding any decoded PC. A store into such a page drops that page's slices.
enum : uint32_t { DIRTY_RAM_PC_BITMAP_WORDS = 16384, DIRTY_RAM_PC_SLICE_WORDS = 32 };
extern uint32_t g_dirty_ram_exec_page_bitmap[16];
extern uint32_t g_dirty_ram_exec_pc_bitmap[DIRTY_RAM_PC_BITMAP_WORDS];
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[DIRTY_RAM_PC_BITMAP_WORDS];

// 1 while interpreting.
extern int32_t g_dirty_interp_active;
// Nonzero while the interpreter's boundary pump runs a check point (the pump site number).
extern uint32_t g_cosim_dirty_pump_site;

// 1 while a precise slice runs: calls are then never handed to native code.
extern int32_t g_precise_mode;

/* Unsupported-instruction report: the last word the interpreter refused, and why. */
extern int32_t g_unsupported_seen;
extern uint32_t g_unsupported_pc;
extern uint32_t g_unsupported_insn;
extern const char* g_unsupported_reason;
extern uint64_t g_dirty_ram_aborts;

// Instructions executed (delay-slot instructions included, counted by exec_delay_slot; the
// driving loop counts the others).
extern uint64_t g_dirty_ram_insns_run;

// Call bails: started here when a native call returns with a wrong sp or ra; resolved by
// compiled shard code. g_psx_call_bail itself belongs to the dispatch entries.
extern uint64_t g_psx_bail_first;
extern uint64_t g_psx_bail_resolved;
// Bails that shard code flattened or found anomalous; only shard code counts them.
extern uint64_t g_psx_bail_flattened;
extern uint64_t g_psx_bail_anomaly;
// Calls that went straight to a target remembered as having no native code.
extern uint64_t g_call_no_native_hits;

// How the last non-local call ended: 11 bail, 12 callee left a PC, 13 returned.
extern uint32_t g_nl_exit_code;
// Times a boundary pump's check cleared pc and the resume PC was taken instead.
extern uint64_t g_async_rfe_fire_count;

enum : uint32_t {
    INTERP_PUMP_SITE_TRANSFER = 1,
    INTERP_PUMP_SITE_STOP_PC = 2,
    INTERP_PUMP_SITE_PAGE = 3,
    INTERP_PUMP_SITE_GUARD = 4,
    INTERP_PUMP_SITE_CALL = 5,
    INTERP_PUMP_SITE_EXIT = 6,
    INTERP_PUMP_SITE_SLICE = 7,
};

// Executes the already-fetched word insn at pc. *next_pc_out is first set to pc + 4. Returns 0
// to continue at *next_pc_out, or 1 when control moved (the new PC is ctx->pc; 0 there means
// nothing to continue at) or the word was refused (g_unsupported_seen is then 1).
int exec_one_fetched_inner(GuestCpuContext* ctx, uint32_t pc, uint32_t insn, uint32_t* next_pc_out);
// The same with the architectural load delay of BIOS ROM code and of the first 64 KiB of RAM:
// there a loaded value reaches its register one instruction late.
int exec_one_fetched(GuestCpuContext* ctx, uint32_t pc, uint32_t insn, uint32_t* next_pc_out);
// A stretch of straight-line execution for the dispatcher: instructions run from pc, each counted
// in g_dirty_ram_insns_run and insns, for as long as the dispatcher would do nothing between them
// but go on at the next PC. The stretch ends after an instruction that moved control, was refused
// (not counted), is a COP0 operation, continues at the stop PC or outside page, or brings insns to
// insn_limit. pc, next and insn then describe that last instruction, and the result is its
// exec_one_fetched result.
// With link set, a transfer (other than a COP0 operation) that leaves insns below insn_limit is
// first handed to link, with pc, next, insn and insns describing it as on return: link does the
// dispatcher's work for that transfer and answers 1 to go on at resume within this call, or 0
// having ended the dispatch (stopped is then set and the result is 1).
struct InterpRun {
    uint32_t pc;
    uint32_t next;
    uint32_t insn;
    uint32_t stop;   // 0: none
    uint32_t page;   // physical page (address >> 12) the run may continue in
    uint64_t insns;
    uint64_t insn_limit;
    // null: every transfer returns. Answers 1 to go on at resume, 0 for interp_run_sequential to
    // return 1, 2 for it to return 0 (pc, next, insn and insns set as it leaves them).
    int (*link)(GuestCpuContext* ctx, struct InterpRun* run);
    uint32_t resume;  // set by link: where interpretation goes on
    int stopped;
};
int interp_run_sequential(GuestCpuContext* ctx, InterpRun* run);

// Linked runs. A link whose check point let interpretation go on at run->resume may call
// interp_run_chain to take the straight-line runs that follow there (register-only runs closed by
// a transfer, and stepped runs), each transfer followed by follow (the link's check point alone,
// answering 0 or 1 as the link does), without going back to interp_run_sequential. It answers as
// the link: 0 or 2 where interp_run_sequential would return (1 or 0) after a run, with run->pc,
// next, insn and insns as it leaves them; else 1 with run->resume and run->insns where
// interp_run_sequential goes on. Each call is a chain of its own. Between breaks only runs that
// neither store nor call, nor end early, and quiet check points run, so a run taken earlier in the
// chain is taken again without comparing its words, fetches and span. A run that stores or calls,
// or ends early (a device access, an exception, a device catch-up), breaks the chain after it;
// follow must call interp_chain_break first whenever it does more than a quiet check point's count
// (runs guest or native code, polls the debugger, may change RAM, the instruction cache's tags or
// the decoded-PC maps).
int interp_run_chain(GuestCpuContext* ctx, InterpRun* run, int (*follow)(GuestCpuContext* ctx, InterpRun* run));
// The current chain's number; every chain and every break takes a new one (64 bits: never reused).
extern uint64_t g_interp_run_chain;
static inline void interp_chain_break(void) { ++g_interp_run_chain; }

// Runs the delay slot at pc. A control transfer there is refused (reported as unsupported,
// counted in g_dirty_ram_aborts) and not executed.
void exec_delay_slot(GuestCpuContext* ctx, uint32_t pc);

// The RAM word at physical address addr. The address is masked into the 2 MiB array (and down to
// a word boundary), so a PC past the end of RAM or outside it reads a RAM word, never host memory
// beyond the array.
uint32_t fetch_word(uint32_t addr);
// Whether word is plausibly an R3000 instruction this machine can run (callers reject
// 0xFFFFFFFF and 0xFFFFFFFD first).
int dirty_ram_word_looks_decodable(uint32_t word);

// Leaves the interpreter for a call to code that is neither native nor interpretable, through
// the active backend. Returns 0 with *next_pc_out = return_pc when the callee returned normally,
// 1 when control left for ctx->pc.
int dispatch_nonlocal_call(GuestCpuContext* ctx, uint32_t target, uint32_t return_pc, uint32_t* next_pc_out);
/* The load value held back by the architectural load delay. */
// 1 and the register and value while a value is held, else 0.
int dirty_ram_ld_delay_held(uint32_t* rt, uint32_t* value);
// Writes a held value to its register in gpr (unless r0) and ends the hold; returns the register
// number, 0 when nothing was held.
int dirty_ram_ld_delay_flush(uint32_t* gpr);
// Drops a held value.
void dirty_ram_ld_delay_discard(void);

// The call/return diagnostic window [g_callret_lo, g_callret_hi): armed when lo < hi. Each
// register-indirect call made from inside it is recorded in a 64-entry ring (record n in slot
// n mod 64) and completed when the call comes back to the interpreter.
extern uint32_t g_callret_lo, g_callret_hi;
int callret_armed(void);
enum : uint32_t { CALLRET_RING_SIZE = 64 };
struct CallRetRecord {
    uint64_t cycle;
    uint32_t frame, pc, target, path;
    uint32_t sp_b, ra_b, s0_b, s3_b;
    uint32_t pc_a, ra_a, sp_a, s0_a, s3_a, v0_a;
    uint32_t bail, rfe, esc, in_exc, dstatic, dblocks, dexc;
    uint32_t last_func;
};
extern uint64_t g_callret_seq;
extern CallRetRecord g_callret_ring[CALLRET_RING_SIZE];

}  // extern "C"
