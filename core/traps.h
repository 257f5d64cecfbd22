// Traps: what compiled code, shards and the interpreter call when guest code does something the
// native translation cannot continue with.
//
// A jump to a target without compiled code is often a short stub (a jump, a register jump, a
// loaded constant, a jump table) that can be followed here; anything else is recorded and, unless
// PSX_FAIL_FAST_UNKNOWN_DISPATCH starts with '0', stops the run. BREAK, arithmetic overflow and
// unaligned loads always stop it. Every fatal trap writes its message to "psx_crash.txt" in the
// working directory and halts through diag_fatal_halt.
//
// The unknown-dispatch trap may longjmp to the interrupt delivery frame: no C++ object with a
// destructor may be live in a caller's frame across it.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t {
    TRAP_DISPATCH_PHYS_RETURN = 0xE10,  // physical target that always returns to the caller
    TRAP_BAIL_LEDGER_SIZE = 1024,
    TRAP_BAIL_PROBE_LIMIT = 16,
    TRAP_ADEL_REPORT_LIMIT = 3,
};

// Resolves a dispatch target that has no compiled code and leaves the PC to continue at in
// context->pc (0 = return to the caller). Stops the run when nothing can be followed and
// fail-fast is on.
void psx_unknown_dispatch(GuestCpuContext* context, uint32_t target, uint32_t physical);

// The explanation a fail-fast unknown dispatch gives after its addresses (kept, not copied; null
// keeps the current one). The default points at the recompiler's seeds.
void trap_set_unknown_dispatch_hint(const char* hint);

// Fatal traps: report to the crash file and halt.
[[noreturn]] void psx_break(GuestCpuContext* context, uint32_t code, uint32_t pc);
[[noreturn]] void psx_arith_overflow(GuestCpuContext* context);
// Reports an unaligned load and halts; after three reports further calls return at once.
void psx_unaligned_access(GuestCpuContext* context, uint32_t address, uint32_t pc);

// Writes text to "psx_crash.txt" in the working directory, ended by exactly one newline (skipped
// silently when the file cannot be opened), then halts through diag_fatal_halt.
[[noreturn]] void trap_crash(const char* text);

// Reads a guest word through the context's read callback (the bus when it has none); handed to
// the parity trace as its read adapter.
uint32_t traps_parity_rw(GuestCpuContext* context, uint32_t address);

// Times the dispatch trap met the exception-return sentinel outside an exception, and how many of
// those continued at the asynchronous RFE resume PC.
extern uint64_t g_trap_sentinel_reaches;
extern uint64_t g_trap_async_rfe_resumes;

/* Bail ledger: where compiled code left its call structure for an unexpected PC. */

struct PsxBailFirst {
    uint32_t site_ra, wild_pc, site_sp, guest_sp;
    uint32_t frame;
    uint8_t in_exception;
};

void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
// The used entry with the largest count (first in slot order on ties), zeros when there is none,
// and the number of used entries. Any output may be null.
void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp,
                         uint64_t* count, uint32_t* unique_count);
// The first bail of the process; 0 when there has been none.
int psx_bail_first(PsxBailFirst* out);

/* Return-address tripwire: the first time ra becomes 1 from something else. */

struct PsxRaTripwire {
    uint32_t site, pc, previous_ra;
    uint32_t frame;
    uint8_t in_exception;
    uint32_t sp;
};

void psx_ra_tripwire(GuestCpuContext* context, uint32_t previous_ra, uint32_t pc, uint32_t site);
// 1 and the latched record once the tripwire has fired, else 0.
int psx_ra_tripwire_get(PsxRaTripwire* out);

// Tests: the bail ledger and the tripwire as a new process has them (each test starts empty).
void psx_trap_ledgers_reset_for_test(void);

}  // extern "C"
