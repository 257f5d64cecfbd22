// Interrupt check points and exception delivery.
//
// Compiled code, shards and the interpreter call a check point at safe places with the PC they
// will resume at. The check point flushes pending cycles, polls the state services, performs a
// deferred thread switch and, when an enabled interrupt is pending and accepted, runs the guest's
// exception handler nested inside the check point; the handler's return (RFE, a jump to the
// resume address or to the sentinel PC) comes back here by a longjmp to the delivery frame.
//
// No C++ object with a destructor, and no C++ exception, may be live in any frame between a
// delivery and the guest code it dispatches.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "base/guest_cpu_context.h"
#include "base/irq_lines.h"
#include "core/psx_cycles.h"

extern "C" {

enum : uint32_t {
    EXC_ESCAPE_NONE = 0,
    EXC_ESCAPE_RFE = 1,
    EXC_ESCAPE_RELOAD = 2,    // a thread-table reload or state restore inside the handler
    EXC_ESCAPE_SENTINEL = 3,  // the handler was given the sentinel EPC
};

enum : uint16_t {
    IRQ_DECISION_NONE = 0,
    IRQ_DECISION_DELIVERED = 0x100,
    IRQ_DECISION_NESTED = 0x201,
    IRQ_DECISION_COOLDOWN = 0x202,
    IRQ_DECISION_IEC_CLEAR = 0x203,
    IRQ_DECISION_NOT_ENABLED = 0x204,
};

// The interpreter's resume PC; when nonzero it takes precedence over the compiled one.
extern uint32_t g_dirty_safe_resume_pc;
extern uint32_t g_exception_real_epc;
extern uint32_t g_exc_escape_reason;
extern int32_t g_rfe_escape_pending;
extern uint32_t g_async_rfe_resume_pc;
// The host fiber that runs the innermost delivery (null outside one or before fibers exist), and a
// jump to its frame that another fiber asked for (0: none).
struct PsxFiber;
extern PsxFiber* g_exception_owner_fiber;
extern int g_pending_exception_longjmp;

// Whether a check point has anything to do beyond folding the batch and counting itself. The
// reasons the check points own are kept in one word, g_check_point_gate: a delivery in progress,
// a deferred thread switch, a netplay session (sampled at the check points that are not quiet and
// asked again after every device catch-up, which is where a host frame can start one) and the
// next pass being a polling one. The reasons other modules write are read where they live: an
// enabled interrupt line, a software interrupt, idle skipping, the exact clock modes and a
// compiled block's local accumulator. With those all clear and the batch short of the service
// point, a check point is quiet: it folds the batch and counts the pass, as the full path would.
enum : uint32_t {
    CHECK_GATE_EXCEPTION = 1u << 0,
    CHECK_GATE_DEFERRED_SWITCH = 1u << 1,
    CHECK_GATE_NETPLAY = 1u << 2,
    CHECK_GATE_POLL_DUE = 1u << 3,
    CHECK_GATE_RESAMPLE = 1u << 4,  // ask the netplay hook again at the next check point
    CHECK_GATE_UNSURE = 1u << 5,    // no quiet answer is carried (see below)
};
extern uint32_t g_check_point_gate;

// The interpreter's check point after a transfer carries a quiet answer: it clears
// CHECK_GATE_UNSURE when the whole test below answered quiet, and while the gate then stays 0 the
// next one asks the clock alone. Whatever may change what the test reads sets the bit again: the
// bus after every I/O access, a COP0 move, a syscall, a check point that went past the quiet
// path, a return from native code or another executor, a debugger poll, and every dispatch's
// entry (so host code between dispatches needs no care). Device catch-ups set
// CHECK_GATE_RESAMPLE, which the check point that clears it turns into CHECK_GATE_UNSURE. The
// other inputs (the replay and stepping modes, idle skipping, a local accumulator, lines raised
// by host code) change only inside those, between dispatches or inside a catch-up.
static inline void psx_check_point_unsure(void) { g_check_point_gate |= CHECK_GATE_UNSURE; }

static inline int psx_check_point_quiet(const GuestCpuContext* ctx) {
    const uint32_t blockers = (g_check_point_gate & ~uint32_t(CHECK_GATE_UNSURE)) | g_ls_replay_active |
                              g_event_step_conservative | psx_in_device_service | uint32_t(g_idle_skip_enabled) | psx_irq_line_pending() |
                              (ctx->cop0[COP0_CAUSE] & ctx->cop0[COP0_SR] & 0x300u);  // software interrupts
    return (blockers == 0) & (g_psx_cyc_local_acc == nullptr) &
           (psx_cycle_count + g_psx_cyc_batch < psx_next_service_cycle);
}
// The fast paths' pass counters (diagnostics, read through psx_interrupt_check_path_diag) and
// the interval of their polling passes.
enum : uint32_t { CHECK_POLL_INTERVAL = 16384 };
extern uint64_t g_check_path_entries, g_check_fast_idle;
extern uint32_t g_check_fast_maintenance;
// Counts a pass of the fast paths; the next one is a polling pass when the count is one short of
// the interval.
static inline void psx_check_count_fast_pass(void) {
    const uint32_t passes = ++g_check_fast_maintenance;
    static_assert((CHECK_POLL_INTERVAL & (CHECK_POLL_INTERVAL - 1)) == 0, "the next-pass test masks");
    const uint32_t due = ((passes + 1) & (CHECK_POLL_INTERVAL - 1)) == 0 ? uint32_t(CHECK_GATE_POLL_DUE) : 0u;
    g_check_point_gate = (g_check_point_gate & ~uint32_t(CHECK_GATE_POLL_DUE)) | due;
}
// A quiet check point's whole work (only after psx_check_point_quiet answered 1): the batch folds
// and the pass is counted, exactly as the full path would.
static inline void psx_check_point_quiet_pass(void) {
    psx_cycle_count += g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_check_path_entries++;
    g_check_fast_idle++;
    psx_check_count_fast_pass();
}

void psx_check_interrupts(GuestCpuContext* context);
void psx_check_interrupts_at(GuestCpuContext* context, uint32_t resume_pc);
void psx_check_interrupts_dispatch_entry(GuestCpuContext* context, uint32_t resume_pc);
// The last check point that went past the quiet path: its PC and cycle (all ones: none).
extern uint32_t g_last_interrupt_check_pc;
extern uint64_t g_last_interrupt_check_cycle;
// Whether a check point at pc (low 29 bits) was already made at the current cycle.
static inline int psx_interrupts_checked_at_current_cycle(uint32_t pc) {
    uint64_t now = psx_cycle_count + g_psx_cyc_batch;  // psx_get_cycle_count, inline
    if (g_psx_cyc_local_acc != nullptr) now += *g_psx_cyc_local_acc;
    return now == g_last_interrupt_check_cycle &&
           ((pc ^ g_last_interrupt_check_pc) & 0x1FFFFFFF) == 0;
}
int psx_interrupt_delivery_needed(GuestCpuContext* context);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_irq_clear_resume_latches(void);

int psx_rfe_mark_escape(void);
void psx_rfe_escape_check(GuestCpuContext* context);
// Jumps to the innermost delivery frame: code 1 (return) or, for the second, 2 (state restore).
[[noreturn]] void psx_exception_longjmp(void);
void psx_restore_state_escape(void);
// On the owner fiber, performs the jump another fiber left pending; otherwise nothing.
void psx_exception_take_pending_longjmp(void);

uint32_t psx_last_irq_check_pc(void);
uint32_t psx_compiled_irq_resume_pc(void);
uint64_t psx_last_irq_check_cycle(void);
uint64_t psx_interrupt_total_checks(void);
uint32_t psx_interrupt_fast_maintenance(void);
uint64_t psx_exception_setjmp_epoch(void);
uint16_t psx_interrupt_last_decision(void);
void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, uint32_t* in_exception,
                         uint64_t* cooldown_cycles_left, uint64_t* exception_entries, uint64_t* reentry_blocks);

// psx_interrupt_delivery_needed by outcome: deferred switch, delivery, nothing pending, masked by
// SR, in cool-down, nested. Each pointer is optional.
void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_delivery, uint64_t* skip_none,
                                 uint64_t* skip_sr, uint64_t* skip_cooldown, uint64_t* skip_nested);

// The check points' path counters.
struct PsxInterruptCheckPathDiag {
    uint64_t entries;        // check points that reached the path choice
    uint64_t fast_sr;        // fast path: interrupts disabled
    uint64_t fast_none;      // fast path: nothing pending
    uint64_t total_checks;   // full and pending checks
    uint64_t evaluations;    // delivery decisions taken
    uint64_t deliveries, deliveries_vblank, deliveries_cdrom;
    uint64_t nest_block_depth, nest_block_rfe, nest_block_reason, nest_block_iec;  // nest-gate refusals
    uint16_t last_decision;  // 0x100 delivered, 0x201 nested, 0x202 cool-down, 0x203 IEc clear, 0x204 not enabled
};
void psx_interrupt_check_path_diag(PsxInterruptCheckPathDiag* out);

// The interrupt-context ring: one entry per interrupt delivered to the guest, completed as the
// handler runs. Entries ever written, and a copy of the entry with sequence seq (slot seq mod
// IRQCTX_RING_SIZE, so only the newest IRQCTX_RING_SIZE are still what they were).
enum : uint32_t { IRQCTX_RING_SIZE = 4096 };
struct IrqCtxEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t istat, imask, sr;
    uint32_t watch_word;
    uint32_t cdrom_dma_active;
    uint32_t vblank_pending;
    uint32_t dma_depth;
    uint32_t resume_candidate;
    uint32_t epc;
    uint32_t exit_pc;
    uint32_t exit_reason;
    uint32_t same_thread;
    uint32_t restored;
    uint32_t v0_exit, v0_saved, v1_exit, v1_saved, ra_exit, ra_saved;
    uint32_t restore_reentries;
    uint32_t sp;
    uint32_t pump_site;
};
uint64_t psx_irqctx_seq(void);
void psx_irqctx_get(uint64_t seq, IrqCtxEntry* out);

// Prints the newest delivery that had the VBlank pending (diagnostic).
void interrupts_log_last_vblank_irqctx(const char* tag);

// Called by the interrupt controller's init and restore: drops all check-point and exception state.
void interrupt_check_reset(void);

}  // extern "C"
