// Run loop, guest threads and the SYSCALL trap.
//
// Guest code is entered at top level only from psx_scheduler_run, and re-entered there after
// every non-local escape (a BIOS thread switch, a resume after a state restore, a return to the
// lobby). Guest threads are the BIOS kernel's 192-byte thread control blocks in guest RAM.
//
// Escapes are longjmps to g_scheduler_jmpbuf: no C++ object with a destructor, and no C++
// exception, may be live in any frame between the run loop and the code that escapes.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t {
    SCHED_ESCAPE_FIRST_ENTRY = 0,
    SCHED_ESCAPE_THREAD_SWITCH = 1,
    SCHED_ESCAPE_RESUME_AT = 2,
    SCHED_ESCAPE_DONE = 3,
    SCHED_ESCAPE_LOBBY = 4,
    SCHED_ESCAPE_STRUCTURED_FATAL = 5,
};

enum : uint32_t {
    PSX_EXCEPTION_SENTINEL_PC = 0x80000048,
    PSX_BOOT_PC = 0xBFC00000,
    PSX_BOOT_STATUS = 0x00400000,  // SR at reset: BEV, exceptions go to the ROM vectors until the kernel is up
    PSX_TCB_SIZE = 192,
    PSX_TCB_STATUS_RUNNABLE = 0x4000,
    PSX_TCB_STATUS_CLOSED = 0x1000,
    PSX_TCB_OFFSET_STATUS = 0,
    PSX_TCB_OFFSET_GPR = 8,  // + 4 * r
    PSX_TCB_OFFSET_PC = 136,
    PSX_TCB_OFFSET_HI = 140,
    PSX_TCB_OFFSET_LO = 144,
    PSX_TCB_OFFSET_SR = 148,
    PSX_TCB_OFFSET_CAUSE = 152,
    PSX_KERNEL_CURRENT_TCB_HOLDER = 0x108,  // word holding the address of the current-TCB word
    PSX_KERNEL_TCB_ARRAY_BASE = 0x110,
    PSX_KERNEL_TCB_ARRAY_SIZE = 0x114,
};

// Why a trap set the context's PC to 0 (diagnostic).
enum : uint32_t {
    PC0_REASON_FIBER_SAME_THREAD = 1,
    PC0_REASON_FIBER_SWITCH_DONE = 2,
    PC0_REASON_CRITICAL_SECTION = 3,
    PC0_REASON_UNRESOLVED_DISPATCH = 4,
};

struct PsxSchedEscape {
    uint32_t code;
    uint32_t tcb;
    uint32_t pc;
};

// Diagnostic rings, indexed by the low byte of their 64-bit sequence numbers.
enum : uint32_t { PSX_SCHED_RING_SIZE = 256 };
enum : uint8_t { THREAD_CTX_SAVE = 0, THREAD_CTX_RESTORE = 1 };

// A thread switch: tcb is the previous TCB for ChangeThread, the returned-to one for the run
// loop's switch back; pc, ra and sp are the context's at that moment.
struct PsxSchedEscapeRecord {
    uint32_t seq, frame, code, tcb, target, zero, pc, ra, sp;
};

// A thread context saved to or restored from its TCB; pc is the resume PC.
struct PsxThreadCtxRecord {
    uint32_t seq, frame;
    uint8_t kind;
    uint32_t tcb, pc, sp, ra, sr, epc;
};

extern PsxSchedEscapeRecord g_sched_escape_ring[PSX_SCHED_RING_SIZE];
extern uint64_t g_sched_escape_seq;
extern PsxThreadCtxRecord g_thread_ctx_ring[PSX_SCHED_RING_SIZE];
extern uint64_t g_thread_ctx_seq;

extern PsxSchedEscape g_sched_escape;
extern jmp_buf g_scheduler_jmpbuf;
extern uint32_t g_sched_return_tcb;
extern int32_t g_in_scheduler_run;
extern uint32_t g_pc0_reason;
// Nesting of dispatches below the run loop and of compiled call units (zeroed by every escape).
extern int32_t g_psx_dispatch_depth;
extern int32_t g_call_unit_depth;

// The guest CPU as the console has it at reset: memory callbacks, PC at the reset vector, SR
// with BEV set, a cold instruction cache. Every start of a machine begins here.
void psx_boot_context_init(GuestCpuContext* ctx);

void psx_scheduler_run(GuestCpuContext* context);
// Jumps to the run loop with the escape record set; never returns. Outside the run loop there is
// no frame to jump to, so it is a fatal stop.
[[noreturn]] void psx_scheduler_escape(uint32_t code, uint32_t tcb, uint32_t pc);
[[noreturn]] void psx_scheduler_resume_at(uint32_t pc);

void psx_request_return_to_lobby(void);
void psx_clear_return_to_lobby(void);
int psx_return_to_lobby_requested(void);
int psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);

void psx_hle_scheduler_set_default(int enabled);
int psx_hle_scheduler_enabled(void);

uint32_t psx_sched_current_tcb(GuestCpuContext* context);
void psx_sched_set_current_tcb(GuestCpuContext* context, uint32_t tcb);
// A TCB address inside the kernel's TCB array on a 192-byte boundary.
int psx_sched_tcb_valid(GuestCpuContext* context, uint32_t tcb);
void psx_sched_save_context(GuestCpuContext* context, uint32_t tcb, uint32_t resume_pc);
void psx_save_context_to_tcb(GuestCpuContext* context, uint32_t tcb, uint32_t resume_pc);
uint32_t psx_restore_context_from_tcb(GuestCpuContext* context, uint32_t tcb);
int psx_is_dispatchable(uint32_t pc);

// SYSCALL: 0 handled (continue after the instruction), 1 control transferred. With the HLE
// scheduler off, ChangeThread switches host fibers (core/fiber_threads.h).
int psx_syscall(GuestCpuContext* context);

}  // extern "C"
