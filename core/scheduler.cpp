// Run loop, guest threads and the SYSCALL trap.
//
// psx_scheduler_run is the only place guest code is entered at top level. It sets a jump point,
// dispatches through the active backend and is re-entered by longjmp after every escape: a BIOS
// thread switch (code 1), a resume at a PC after a state restore (2), a return to the lobby (4)
// or a structured fatal (5). Every escape first drops what the abandoned guest frames left
// behind: dispatch and call-unit depths, the call-bail flag and pending cycles (dropped, never
// charged).
//
// Guest threads are the kernel's 192-byte TCBs in guest RAM, reached through the kernel words at
// 0x108 (address of the current-TCB holder), 0x110 (array base) and 0x114 (array size). A switch
// saves the running thread into its TCB with its return address as resume PC, names the new TCB
// in the holder and escapes; the run loop then restores whatever the holder names and dispatches
// at its resume PC. When that code returns, the loop switches back to g_sched_return_tcb.
//
// With the HLE scheduler off, threads run on host fibers instead (core/fiber_threads.h): a switch
// returns into the other thread where it last called ChangeThread, and no escape happens.
//
// Every fatal condition here writes its one line to the crash file through trap_crash.
#include "base/frame_count.h"
#include "core/machine_hooks.h"
#include "core/scheduler.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "base/cop0_sr.h"
#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "core/bios_backend.h"
#include "core/codecache_hooks.h"
#include "core/fiber_threads.h"
#include "core/interrupt_check.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/traps.h"

enum : uint32_t {
    CAUSE_EXCCODE_MASK = 0x7C,
    CAUSE_EXCCODE_SYSCALL = 8u << 2,
    SYSCALL_ENTER_CRITICAL = 1,
    SYSCALL_EXIT_CRITICAL = 2,
    SYSCALL_CHANGE_THREAD = 3,
    EXCEPTION_VECTOR_RAM = 0x80000080,
    EXCEPTION_VECTOR_ROM = 0xBFC00180,
};

PsxSchedEscape g_sched_escape;
jmp_buf g_scheduler_jmpbuf;
uint32_t g_sched_return_tcb;
int32_t g_in_scheduler_run;
uint32_t g_pc0_reason;
int32_t g_psx_dispatch_depth;
int32_t g_call_unit_depth;

PsxSchedEscapeRecord g_sched_escape_ring[PSX_SCHED_RING_SIZE];
uint64_t g_sched_escape_seq;
PsxThreadCtxRecord g_thread_ctx_ring[PSX_SCHED_RING_SIZE];
uint64_t g_thread_ctx_seq;

static int32_t s_return_to_lobby_req;
static int32_t s_top_level_resume;  // the last entry was a resume at a PC
static int32_t s_hle_scheduler_default = 1;
static int32_t s_hle_scheduler_latched = -1;
static EnvSwitchCopy s_hle_scheduler_copy{&s_hle_scheduler_latched, -1};

/* ------------------------------------------------------------------------ fatal stops */

[[noreturn]] static void sched_fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static void sched_fatal(const char* fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    trap_crash(text);
}

/* ------------------------------------------------------------------------ diagnostic rings */

static uint32_t frame_number(void) { return uint32_t(s_frame_count); }

static void log_escape(const GuestCpuContext* ctx, uint32_t tcb, uint32_t target) {
    const uint64_t seq = g_sched_escape_seq++;
    g_sched_escape_ring[seq & (PSX_SCHED_RING_SIZE - 1)] = {
        uint32_t(seq), frame_number(), SCHED_ESCAPE_THREAD_SWITCH, tcb, target, 0,
        ctx->pc,       ctx->gpr[REG_RA], ctx->gpr[REG_SP]};
}

static void log_thread_ctx(const GuestCpuContext* ctx, uint8_t kind, uint32_t tcb, uint32_t pc) {
    const uint64_t seq = g_thread_ctx_seq++;
    g_thread_ctx_ring[seq & (PSX_SCHED_RING_SIZE - 1)] = {
        uint32_t(seq),    frame_number(),   kind, tcb, pc, ctx->gpr[REG_SP], ctx->gpr[REG_RA],
        ctx->cop0[COP0_SR], ctx->cop0[COP0_EPC]};
    g_diag_hooks->thread_ctx_note(ctx, kind, tcb, pc);
}

/* ------------------------------------------------------------------------ kernel thread tables */

uint32_t psx_sched_current_tcb(GuestCpuContext* ctx) {
    const uint32_t holder = ctx->read_word(PSX_KERNEL_CURRENT_TCB_HOLDER);
    return holder ? ctx->read_word(holder) : 0;
}

void psx_sched_set_current_tcb(GuestCpuContext* ctx, uint32_t tcb) {
    const uint32_t holder = ctx->read_word(PSX_KERNEL_CURRENT_TCB_HOLDER);
    if (holder) ctx->write_word(holder, tcb);
}

int psx_sched_tcb_valid(GuestCpuContext* ctx, uint32_t tcb) {
    const uint32_t base = ctx->read_word(PSX_KERNEL_TCB_ARRAY_BASE);
    const uint32_t size = ctx->read_word(PSX_KERNEL_TCB_ARRAY_SIZE);
    if (base == 0 || size == 0) return 0;
    const uint32_t off = tcb - base;  // unsigned: below base wraps past size
    return off < size && off % PSX_TCB_SIZE == 0;
}

int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != PSX_EXCEPTION_SENTINEL_PC; }

static uint32_t tcb_status(GuestCpuContext* ctx, uint32_t tcb) {
    return ctx->read_word(tcb + PSX_TCB_OFFSET_STATUS);
}

// The TCB keeps SR as an exception entry pushed it; restoring pops it (cop0_sr_pop).

/* ------------------------------------------------------------------------ saving and restoring */

void psx_save_context_to_tcb(GuestCpuContext* ctx, uint32_t tcb, uint32_t resume_pc) {
    if (resume_pc == PSX_EXCEPTION_SENTINEL_PC)
        sched_fatal("fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                    PSX_EXCEPTION_SENTINEL_PC, tcb, "save_context_to_tcb");
    for (uint32_t r = 1; r < 32; r++)
        if (r != REG_K0) ctx->write_word(tcb + PSX_TCB_OFFSET_GPR + 4 * r, ctx->gpr[r]);
    ctx->write_word(tcb + PSX_TCB_OFFSET_PC, resume_pc);
    ctx->write_word(tcb + PSX_TCB_OFFSET_HI, ctx->hi);
    ctx->write_word(tcb + PSX_TCB_OFFSET_LO, ctx->lo);
    ctx->write_word(tcb + PSX_TCB_OFFSET_SR, cop0_sr_push(ctx->cop0[COP0_SR]));
    ctx->write_word(tcb + PSX_TCB_OFFSET_CAUSE, ctx->cop0[COP0_CAUSE]);
    log_thread_ctx(ctx, THREAD_CTX_SAVE, tcb, resume_pc);
}

void psx_sched_save_context(GuestCpuContext* ctx, uint32_t tcb, uint32_t resume_pc) {
    psx_save_context_to_tcb(ctx, tcb, resume_pc);
}

uint32_t psx_restore_context_from_tcb(GuestCpuContext* ctx, uint32_t tcb) {
    const uint32_t resume_pc = ctx->read_word(tcb + PSX_TCB_OFFSET_PC);
    if (resume_pc == PSX_EXCEPTION_SENTINEL_PC)
        sched_fatal("fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                    PSX_EXCEPTION_SENTINEL_PC, tcb, "restore_context_from_tcb");
    for (uint32_t r = 1; r < 32; r++)
        if (r != REG_K0) ctx->gpr[r] = ctx->read_word(tcb + PSX_TCB_OFFSET_GPR + 4 * r);
    ctx->hi = ctx->read_word(tcb + PSX_TCB_OFFSET_HI);
    ctx->lo = ctx->read_word(tcb + PSX_TCB_OFFSET_LO);
    ctx->cop0[COP0_SR] = cop0_sr_pop(ctx->read_word(tcb + PSX_TCB_OFFSET_SR));
    ctx->cop0[COP0_CAUSE] = ctx->read_word(tcb + PSX_TCB_OFFSET_CAUSE);
    // The saved Cause is stale about the controller line; the controller knows it now.
    psx_irq_refresh_cause_ip2();
    ctx->gpr[REG_K0] = resume_pc;  // the kernel returns to a thread through k0
    log_thread_ctx(ctx, THREAD_CTX_RESTORE, tcb, resume_pc);
    return resume_pc;
}

/* ------------------------------------------------------------------------ switches and latches */

void psx_hle_scheduler_set_default(int enabled) { s_hle_scheduler_default = enabled ? 1 : 0; }

int psx_hle_scheduler_enabled(void) {
    if (s_hle_scheduler_latched < 0) {
        const EnvSwitchId id = EnvSwitchId::PSX_HLE_SCHEDULER;
        s_hle_scheduler_latched = env_switch_set(id) ? env_switch_on(id) : s_hle_scheduler_default;
    }
    return s_hle_scheduler_latched;
}

int psx_scheduler_top_level_resume_active(void) { return s_top_level_resume; }
void psx_scheduler_top_level_resume_clear(void) { s_top_level_resume = 0; }

/* ------------------------------------------------------------------------ escapes */

// A longjmp into a run loop that is not running would land in a dead frame.
void psx_scheduler_escape(uint32_t code, uint32_t tcb, uint32_t pc) {
    if (!g_in_scheduler_run) sched_fatal("scheduler: escape %u outside the run loop", code);
    g_sched_escape = {code, tcb, pc};
    std::longjmp(g_scheduler_jmpbuf, 1);
}

void psx_scheduler_resume_at(uint32_t pc) {
    if (!psx_is_dispatchable(pc)) sched_fatal("savestate restore: non-dispatchable resume PC 0x%08X", pc);
    s_top_level_resume = 1;
    psx_irq_arm_compiled_resume_pc(pc);
    psx_scheduler_escape(SCHED_ESCAPE_RESUME_AT, 0, pc);
}

void psx_request_return_to_lobby(void) {
    s_return_to_lobby_req = 1;
    if (g_in_scheduler_run) psx_scheduler_escape(SCHED_ESCAPE_LOBBY, 0, 0);
}

void psx_clear_return_to_lobby(void) { s_return_to_lobby_req = 0; }
int psx_return_to_lobby_requested(void) { return s_return_to_lobby_req; }

/* ------------------------------------------------------------------------ run loop */

// What the guest frames abandoned by an escape left behind.
static void escape_cleanup(void) {
    g_codecache_hooks->overlay_loader_shadow_scheduler_escape_fixup();
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    g_call_unit_depth = 0;
    psx_cycles_drop_pending();
}

// Points the context at the thread the holder names, or leaves its PC alone when there is none.
static void enter_current_thread(GuestCpuContext* ctx) {
    const uint32_t tcb = psx_sched_current_tcb(ctx);
    if (psx_sched_tcb_valid(ctx, tcb)) {
        // Checked before the restore so that both bad PCs name the run loop as the place.
        const uint32_t resume_pc = ctx->read_word(tcb + PSX_TCB_OFFSET_PC);
        if (!psx_is_dispatchable(resume_pc))
            sched_fatal("scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", tcb, resume_pc);
        ctx->pc = psx_restore_context_from_tcb(ctx, tcb);
    }
    g_sched_escape.code = SCHED_ESCAPE_FIRST_ENTRY;
}

void psx_boot_context_init(GuestCpuContext* ctx) {
    memory_cpu_context_init(ctx);  // zeroed, the six memory callbacks, no pending load
    ctx->pc = PSX_BOOT_PC;
    ctx->cop0[COP0_SR] = PSX_BOOT_STATUS;
    psx_icache_reset();
}

// Every escape code lands on the setjmp below and is handled in the switch that follows it, so
// no C++ object with a destructor and no C++ exception may be live in any frame from here down
// to the code that escapes: longjmp would skip their clean-up.
void psx_scheduler_run(GuestCpuContext* ctx) {
    g_in_scheduler_run = 1;
    s_top_level_resume = 0;  // a new session starts from its boot PC, not from a resume
    g_sched_escape = {SCHED_ESCAPE_FIRST_ENTRY, 0, 0};
    if (setjmp(g_scheduler_jmpbuf) != 0) escape_cleanup();

    switch (g_sched_escape.code) {
    case SCHED_ESCAPE_DONE:
    case SCHED_ESCAPE_LOBBY:
        g_in_scheduler_run = 0;
        return;
    case SCHED_ESCAPE_STRUCTURED_FATAL:
        g_in_scheduler_run = 0;
        sched_fatal("scheduler: structured FATAL escape");
    case SCHED_ESCAPE_RESUME_AT:
        if (g_sched_escape.pc != 0) {
            g_sched_escape.code = SCHED_ESCAPE_FIRST_ENTRY;
            ctx->pc = g_sched_escape.pc;
            psx_irq_arm_compiled_resume_pc(ctx->pc);
            break;
        }
        enter_current_thread(ctx);
        break;
    default:
        enter_current_thread(ctx);
        break;
    }

    psx_dispatch(ctx, ctx->pc);

    // The dispatched thread's code returned: go back to the thread that switched to it.
    const uint32_t back = g_sched_return_tcb;
    if (psx_sched_tcb_valid(ctx, back) && back != psx_sched_current_tcb(ctx)) {
        g_sched_return_tcb = 0;
        psx_sched_set_current_tcb(ctx, back);
        g_sched_escape = {SCHED_ESCAPE_THREAD_SWITCH, back, 0};
        log_escape(ctx, back, back);
        std::longjmp(g_scheduler_jmpbuf, 1);
    }
    uint32_t recovered = 0;
    if (g_machine_hooks->netplay_recover_null_pc(ctx, &recovered) && recovered != 0) {
        g_sched_escape = {SCHED_ESCAPE_RESUME_AT, 0, recovered};
        std::longjmp(g_scheduler_jmpbuf, 1);
    }
    g_sched_escape.code = SCHED_ESCAPE_DONE;
    g_in_scheduler_run = 0;
}

/* ------------------------------------------------------------------------ SYSCALL */

// ChangeThread that cannot switch: the running thread takes itself back from its TCB as if its
// exception returned. Inside a delivery this leaves for the delivery frame.
static int change_thread_return_from_exception(GuestCpuContext* ctx) {
    const uint32_t tcb = psx_sched_current_tcb(ctx);
    if (tcb == 0) {
        ctx->cop0[COP0_SR] = cop0_sr_rfe(ctx->cop0[COP0_SR]);
        ctx->pc = ctx->cop0[COP0_EPC];
        return 1;
    }
    for (uint32_t r = 1; r < 32; r++) ctx->gpr[r] = ctx->read_word(tcb + PSX_TCB_OFFSET_GPR + 4 * r);
    ctx->hi = ctx->read_word(tcb + PSX_TCB_OFFSET_HI);
    ctx->lo = ctx->read_word(tcb + PSX_TCB_OFFSET_LO);
    ctx->cop0[COP0_SR] = cop0_sr_pop(ctx->read_word(tcb + PSX_TCB_OFFSET_SR));
    ctx->pc = ctx->read_word(tcb + PSX_TCB_OFFSET_PC);
    if (psx_get_in_exception()) {
        g_exc_escape_reason = EXC_ESCAPE_RELOAD;
        g_rfe_escape_pending = 0;
        psx_exception_longjmp();
    }
    return 1;
}

static int change_thread(GuestCpuContext* ctx) {
    if (psx_get_in_exception()) return change_thread_return_from_exception(ctx);
    if (!psx_hle_scheduler_enabled()) {
        const int result = psx_fiber_change_thread(ctx);
        return result == FIBER_CHANGE_RETURN_FROM_EXCEPTION ? change_thread_return_from_exception(ctx) : result;
    }

    const uint32_t cur = psx_sched_current_tcb(ctx);
    const uint32_t next = ctx->gpr[REG_A1];
    if (!psx_sched_tcb_valid(ctx, cur) || !psx_sched_tcb_valid(ctx, next))
        return change_thread_return_from_exception(ctx);
    if (next == cur) return 0;
    if (tcb_status(ctx, next) != PSX_TCB_STATUS_RUNNABLE) return change_thread_return_from_exception(ctx);
    // The other thread's writes would land in a data-shard recording in progress, as on fibers.
    g_codecache_hooks->ds_note_thread_switch();
    if (g_codecache_hooks->overlay_loader_shadow_native_thread_switch_bail()) return 1;

    // The thread resumes by returning from the call that made the syscall.
    if (tcb_status(ctx, cur) == PSX_TCB_STATUS_RUNNABLE) psx_save_context_to_tcb(ctx, cur, ctx->gpr[REG_RA]);
    psx_sched_set_current_tcb(ctx, next);
    g_sched_return_tcb = cur;
    log_escape(ctx, cur, next);
    g_diag_hooks->parity_trace_event(DIAG_PARITY_KIND_YIELD, ctx->pc, ctx->gpr[REG_RA], ctx->gpr[REG_SP], next);
    psx_scheduler_escape(SCHED_ESCAPE_THREAD_SWITCH, next, 0);
}

// Any other syscall is the guest kernel's: raise the exception at its vector.
static int syscall_exception(GuestCpuContext* ctx, uint32_t function) {
    if (ctx->read_word(EXCEPTION_VECTOR_RAM) == 0)
        sched_fatal("SYSCALL %u with no handler @ PC=0x%08X", function, ctx->pc);
    const uint32_t sr = ctx->cop0[COP0_SR];
    ctx->cop0[COP0_EPC] = ctx->pc;
    ctx->cop0[COP0_CAUSE] = (ctx->cop0[COP0_CAUSE] & ~uint32_t(CAUSE_EXCCODE_MASK)) | CAUSE_EXCCODE_SYSCALL;
    ctx->cop0[COP0_SR] = cop0_sr_push(sr);
    psx_dispatch(ctx, (sr & SR_BEV) ? EXCEPTION_VECTOR_ROM : EXCEPTION_VECTOR_RAM);
    return 1;
}

int psx_syscall(GuestCpuContext* ctx) {
    const uint32_t function = ctx->gpr[REG_A0];
    switch (function) {
    case SYSCALL_ENTER_CRITICAL:
        ctx->gpr[REG_V0] = ctx->cop0[COP0_SR] & SR_IEC;
        ctx->cop0[COP0_SR] &= ~uint32_t(SR_IEC);
        ctx->pc = 0;
        g_pc0_reason = PC0_REASON_CRITICAL_SECTION;
        return 0;
    case SYSCALL_EXIT_CRITICAL:
        ctx->gpr[REG_V0] = 0;
        ctx->cop0[COP0_SR] |= SR_IM2 | SR_IEC;
        ctx->pc = 0;
        g_pc0_reason = PC0_REASON_CRITICAL_SECTION;
        return 0;
    case SYSCALL_CHANGE_THREAD:
        return change_thread(ctx);
    default:
        return syscall_exception(ctx, function);
    }
}
