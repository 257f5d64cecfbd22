// Interrupt check points and exception delivery.
//
// A check point first folds pending cycles, then takes the cheapest path that fits: interrupts
// disabled or nothing pending return after a counter bump (polling the state services only every
// 16,384th pass); a pending interrupt or a deferred thread switch gets a full check. Delivery runs
// the guest handler nested inside the check point: the handler's return longjmps back to the
// delivery frame (s_exception_jmpbuf), after which the interrupted registers may be put back, a
// cooldown keeps a handler that acknowledged nothing from being re-entered at once, and a thread
// switch made by the handler is completed now (escape to the run loop) or deferred.
//
// No C++ object with a destructor may be live between a delivery's setjmp and the guest code it
// dispatches: every jump back skips those frames.
#include "base/frame_count.h"
#include "core/interrupt_check.h"

#include <cstdio>
#include <cstring>

#include "audio_input/sio.h"
#include "base/cop0_sr.h"
#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "base/event_ring.h"
#include "base/host_fiber.h"
#include "base/lockstep.h"
#include "core/bios_backend.h"
#include "core/codecache_hooks.h"
#include "core/dirty_ram_interp.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "gpu/gpu.h"

// Divides two separate counters, the fast passes and the total checks, so the state services come
// round whichever path the check points take.
static constexpr uint32_t kPollInterval = CHECK_POLL_INTERVAL;
static constexpr uint32_t kCardPumpInterval = 256;
// Guest cycles added to the current count by set_cooldown. At cycle 1,000,000 the next delivery
// waits until 1,008,192 when the handler left I_STAT unchanged with a line still pending, or until
// 1,000,128 in the ordinary case.
static constexpr uint64_t kCooldownNothingAcknowledged = 8192;
static constexpr uint64_t kCooldownAcknowledged = 128;
// Compared whole, segment bits included, so only these exact KSEG0 addresses match; the same words
// reached through KUSEG or KSEG1 do not.
static constexpr uint32_t kNetplayVblankWaitPcs[] = {0x8006CD54, 0x800768C8};
static constexpr uint32_t kIrqCtxRingSize = IRQCTX_RING_SIZE;

// When nonzero it wins over the compiled latch in check_pc; 0 means it offers no resume PC.
uint32_t g_dirty_safe_resume_pc;
// Some bits mirror state held elsewhere: a handler running, a deferred switch, netplay. Change the
// first two through set_in_exception and set_defer_switch_pending, or the gate and the state it
// summarises drift apart.
uint32_t g_check_point_gate = CHECK_GATE_RESAMPLE | CHECK_GATE_UNSURE;
// The EPC handed to the latest handler, which may be the sentinel. deliver and its helpers read it
// after the handler to decide on restoring registers and on deferring a thread switch.
uint32_t g_exception_real_epc;
uint32_t g_exc_escape_reason;
int32_t g_rfe_escape_pending;
uint32_t g_async_rfe_resume_pc;
// The fiber whose stack holds the innermost delivery's jump buffer. deliver saves and puts back
// this and the pending code, so a nested delivery leaves the outer one's values intact.
PsxFiber* g_exception_owner_fiber;
int g_pending_exception_longjmp;

// 1 inside a first handler, 2 inside one that interrupted it. evaluate refuses at 2, so a third
// level is not entered.
static int32_t s_exception_nest_depth;
static uint64_t s_exception_entries_total;
static uint64_t s_exception_reentry_blocks;
// An absolute cycle count rather than a duration; 0 means no cooldown is running.
static uint64_t s_post_exception_cooldown_until;
static uint32_t s_compiled_interrupt_resume_pc;
uint32_t g_last_interrupt_check_pc;
// Starts at the largest value so that no real cycle count is taken for one already checked.
uint64_t g_last_interrupt_check_cycle = ~0ull;
static uint64_t s_total_checks;
static uint32_t s_defer_switch_pending;
// The thread that was interrupted and the one its handler chose, as TCB addresses. A 0 in either
// makes run_deferred_switch drop the request.
static uint32_t s_defer_switch_from;
static uint32_t s_defer_switch_target;
static uint64_t s_exc_setjmp_epoch;
static jmp_buf* s_exception_jmpbuf;  // the innermost delivery's frame, null outside deliveries
static uint16_t s_last_decision;
static uint32_t s_istat_at_last_full_check;

// Diagnostics.
uint64_t g_check_path_entries, g_check_fast_idle;
uint32_t g_check_fast_maintenance;
static uint64_t s_fast_disabled, s_evaluations;
static uint64_t s_deliveries, s_deliveries_vblank, s_deliveries_cdrom, s_call_bail_anomalies;
// Nest-gate refusals by cause, and psx_interrupt_delivery_needed by outcome.
static uint64_t s_nest_block_depth, s_nest_block_rfe, s_nest_block_reason, s_nest_block_iec;
static uint64_t s_need_defer, s_need_delivery, s_skip_none, s_skip_sr, s_skip_cooldown, s_skip_nested;


static IrqCtxEntry s_irqctx_ring[kIrqCtxRingSize];
// Entries opened so far, and so the number the next one gets; its slot is this modulo the ring
// size.
static uint64_t s_irqctx_seq;

/* ---------------------------------------------------------------------------------------------
 * Small helpers
 * ------------------------------------------------------------------------------------------- */


static inline uint32_t sr_of(const GuestCpuContext* ctx) { return ctx->cop0[COP0_SR]; }

// Changes one bit and leaves the others, which different owners set and clear independently.
static inline void gate_set(uint32_t bit, bool on) {
    g_check_point_gate = on ? (g_check_point_gate | bit) : (g_check_point_gate & ~bit);
}
static void set_in_exception(uint32_t on) {
    g_psx_in_exception = on;
    gate_set(CHECK_GATE_EXCEPTION, on != 0);
}
static void set_defer_switch_pending(uint32_t on) {
    s_defer_switch_pending = on;
    gate_set(CHECK_GATE_DEFERRED_SWITCH, on != 0);
}
// Returns 0 when neither latch is set, which callers treat as no known resume PC.
static inline uint32_t check_pc(void) {
    return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc;
}

static void set_decision(uint16_t code) {
    // Only a change of outcome reaches the ring, so a long run of equal decisions does not push
    // out older events. The ring gets the low byte of the code.
    if (code != s_last_decision) event_ring_record(EVENT_IRQ_GATE, uint8_t(code & 0xFF));
    s_last_decision = code;
}

static void note_last_check(void) {
    g_last_interrupt_check_pc = check_pc();
    g_last_interrupt_check_cycle = psx_get_cycle_count();
}

// Callers reach this only from branches that require g_psx_in_exception to be clear, so the
// services are not polled from inside a handler.
static void poll_state_services(GuestCpuContext* ctx, uint32_t pc) {
    g_machine_hooks->savestate_poll(ctx, pc);
    g_machine_hooks->netplay_poll_snap(ctx, pc);
    g_machine_hooks->selfcheck_poll(ctx, pc);
    g_machine_hooks->rewind_poll(ctx, pc);
}

// The interrupts-disabled and nothing-pending paths share one counter and its rare polls. The
// polls get the check PC, so that interpreted code, whose pumps leave their resume PC in
// g_dirty_safe_resume_pc rather than in the compiled latch, offers savestates a resume PC too.
static void fast_path_maintenance(GuestCpuContext* ctx) {
    psx_check_count_fast_pass();
    if (g_check_fast_maintenance % kPollInterval != 0) return;
    poll_state_services(ctx, check_pc());
    g_diag_hooks->debug_server_poll(nullptr, 0, 0);
}

static void note_istat_change(void) {
    // Compares the whole register with the value last recorded, so one event stands for any number
    // of checks that saw the same I_STAT.
    if (g_i_stat != s_istat_at_last_full_check) {
        event_ring_record_aux(EVENT_ISTAT_CHANGE, 0, g_i_stat);
        s_istat_at_last_full_check = g_i_stat;
    }
}

/* ---------------------------------------------------------------------------------------------
 * Jumps to the delivery frame
 * ------------------------------------------------------------------------------------------- */

// A jump buffer is valid only on the stack that set it: a jump asked for on another fiber is left
// pending and the owner fiber, switched to, performs it when its ChangeThread resumes.
[[noreturn]] static void deferred_exception_longjmp(int code) {
    g_codecache_hooks->overlay_loader_shadow_escape_fixup(s_exc_setjmp_epoch);
    // Outside a delivery there is no live frame, and a longjmp would have nothing to return to.
    if (s_exception_jmpbuf == nullptr) trap_crash("exception return with no delivery in progress");
    PsxFiber* const current = psx_fiber_current();
    if (g_exception_owner_fiber != nullptr && current != g_exception_owner_fiber) {
        // The code must be stored before the switch, because control leaves this fiber there. The
        // owner then leaves by its own longjmp, so coming back to the next line is fatal.
        g_pending_exception_longjmp = code;
        psx_fiber_switch(g_exception_owner_fiber);
        trap_crash("exception return handed to the owner fiber came back");
    }
    longjmp(*s_exception_jmpbuf, code);
}

void psx_exception_take_pending_longjmp(void) {
    // Does nothing unless a code is waiting and this is the fiber that owns the jump buffer, so it
    // can be called on every fiber resume.
    if (g_pending_exception_longjmp == 0 || psx_fiber_current() != g_exception_owner_fiber) return;
    const int code = g_pending_exception_longjmp;
    // Cleared before the jump, which does not come back here; left set, a later resume would jump
    // a second time.
    g_pending_exception_longjmp = 0;
    g_codecache_hooks->overlay_loader_shadow_escape_fixup(s_exc_setjmp_epoch);
    if (s_exception_jmpbuf == nullptr) trap_crash("exception return with no delivery in progress");
    longjmp(*s_exception_jmpbuf, code);
}

// Code 1 ends the delivery in run_handler; code 2, used for a state restore, starts another
// dispatch there.
void psx_exception_longjmp(void) { deferred_exception_longjmp(1); }

void psx_restore_state_escape(void) {
    // Outside a handler this returns to its caller, which must then carry on with the restored
    // state by itself. Inside one it does not return.
    if (g_psx_in_exception) deferred_exception_longjmp(2);
}

// Only marks the return; the jump is made later by psx_rfe_escape_check. The result is 1 when the
// RFE ended a delivered exception and 0 when it was an ordinary one.
int psx_rfe_mark_escape(void) {
    if (!g_psx_in_exception) return 0;
    g_rfe_escape_pending = 1;
    // A sentinel reason is kept, since it still tells that the handler was given no real return
    // address.
    if (g_exc_escape_reason != EXC_ESCAPE_SENTINEL) g_exc_escape_reason = EXC_ESCAPE_RFE;
    return 1;
}

void psx_rfe_escape_check(GuestCpuContext* ctx) {
    // While the PC is the sentinel the jump is held back and the mark stays set.
    if (!g_rfe_escape_pending || !g_psx_in_exception || ctx->pc == PSX_EXCEPTION_SENTINEL_PC) return;
    // Another fiber leaves the mark in place, so the owner can act on it at its own next check.
    if (g_exception_owner_fiber != nullptr && psx_fiber_current() != g_exception_owner_fiber) return;
    g_rfe_escape_pending = 0;
    // The handler has gone to a real PC, so the return counts as a plain RFE. deliver can still
    // tell that the sentinel was handed out from g_exception_real_epc.
    if (g_exc_escape_reason == EXC_ESCAPE_SENTINEL) g_exc_escape_reason = EXC_ESCAPE_RFE;
    deferred_exception_longjmp(1);
}

/* ---------------------------------------------------------------------------------------------
 * Delivery
 * ------------------------------------------------------------------------------------------- */

// The EPC the handler is given: the check PC, else a top-level resume's PC, if it is a place
// guest code can continue at; otherwise the sentinel, whose guest word becomes a no-op.
static uint32_t choose_epc(GuestCpuContext* ctx, uint32_t check, uint32_t* resume_candidate) {
    uint32_t candidate = check;
    if (candidate == 0 && psx_scheduler_top_level_resume_active() && ctx->pc != 0 && !(ctx->pc & 3))
        candidate = ctx->pc;
    *resume_candidate = candidate;
    // Dropping the segment bits lets one test cover every alias: 0x80012340 becomes 0x00012340 and
    // passes as RAM, 0xBFC00180 becomes 0x1FC00180 and falls in the ROM window. A ROM address must
    // also be dispatchable; a RAM address need not be.
    const uint32_t phys = candidate & 0x1FFFFFFF;
    const bool in_rom = phys >= 0x1FC00000 && phys < 0x1FC80000 && psx_is_dispatchable(candidate);
    if (candidate != 0 && !(candidate & 3) && (phys < PSX_RAM_SIZE || in_rom)) {
        g_exc_escape_reason = EXC_ESCAPE_NONE;
        return candidate;
    }
    ctx->write_word(PSX_EXCEPTION_SENTINEL_PC, 0);
    // evaluate refuses a nested delivery while the reason is nonzero, so a handler entered with
    // the sentinel cannot itself be interrupted.
    g_exc_escape_reason = EXC_ESCAPE_SENTINEL;
    return PSX_EXCEPTION_SENTINEL_PC;
}

// Handler entry: the boot vector with BEV set, else the LUI/ADDIU pair of the RAM vector.
static uint32_t handler_address(GuestCpuContext* ctx, uint32_t sr_before) {
    if (sr_before & SR_BEV) return 0xBFC00180;
    const uint32_t lui = psx_read_word(0x80000080);
    const uint32_t addiu = psx_read_word(0x80000084);
    // The shift pushes the LUI's opcode out and leaves its immediate in the upper half; the ADDIU
    // immediate is signed. With immediates 0x8001 and 0xF000 the sum is 0x80010000 - 0x1000 =
    // 0x8000F000.
    const uint32_t handler = (lui << 16) + uint32_t(int32_t(int16_t(addiu & 0xFFFF)));
    const uint32_t rt = (addiu >> 16) & 31;
    // The two instructions are computed here rather than executed, so the register the ADDIU
    // targets is loaded by hand. Register 0 is skipped because it must stay zero. deliver saves
    // the registers before this, so the write stays out of the saved copy.
    if (rt != 0) ctx->gpr[rt] = handler;
    return handler;
}

static int restore_policy(void) {
    int64_t policy = env_number(EnvSwitchId::PSX_SAME_THREAD_RESTORE, -1);
    // A value outside -1 to 3 counts as unset, and the choice then follows the mode: 3 under
    // netplay or the self-check, otherwise 1.
    if (policy < -1 || policy > 3) policy = -1;
    if (policy == -1) return (g_machine_hooks->netplay_active() || g_machine_hooks->selfcheck_enabled()) ? 3 : 1;
    return int(policy);
}

static bool should_restore_registers(GuestCpuContext* ctx, bool same, uint32_t reason) {
    const uint32_t epc = g_exception_real_epc;
    // Compares physical addresses, so an EPC of 0x80012340 matches a return to 0x00012340.
    const bool epc_match = epc != 0 && (epc & 0x1FFFFFFF) == (ctx->pc & 0x1FFFFFFF);
    const bool returned = reason == EXC_ESCAPE_RFE || reason == EXC_ESCAPE_RELOAD;
    // Tested ahead of the policy, so it holds even under policy 0.
    if (reason == EXC_ESCAPE_SENTINEL) return true;
    // Policy 1 asks whether the handler returned to the interrupted PC, 2 asks for the same thread
    // as well, and 3 asks for a real exception return on the same thread whatever the PC. On false
    // the registers stay as the handler left them, which is what a switch to another thread needs.
    switch (restore_policy()) {
    case 0: return false;
    case 1: return epc_match;
    case 2: return epc_match && same;
    default: return returned && same;
    }
}

// After a handler that was handed the sentinel came back: continue where compiled code resumes.
static void reaim_after_sentinel(GuestCpuContext* ctx) {
    // Without a top-level resume the PC becomes 0. With one, the compiled latch is preferred to
    // the last check PC, and when both are 0 the PC stays as the handler left it.
    if (!psx_scheduler_top_level_resume_active()) {
        ctx->pc = 0;
    } else if (s_compiled_interrupt_resume_pc != 0) {
        ctx->pc = s_compiled_interrupt_resume_pc;
    } else if (g_last_interrupt_check_pc != 0) {
        ctx->pc = g_last_interrupt_check_pc;
    }
}

static void set_cooldown(uint32_t istat_at_entry) {
    const uint64_t now = psx_get_cycle_count();
    const uint32_t pending = psx_irq_line_pending();
    // A line still pending with I_STAT unchanged would bring the same handler back at the next
    // check, hence the long wait.
    if (pending != 0 && g_i_stat == istat_at_entry) {
        s_post_exception_cooldown_until = now + kCooldownNothingAcknowledged;
        return;
    }
    // Bits set at entry and clear now: 0x9 going in and 0x8 coming out gives 0x1.
    const uint32_t acknowledged = istat_at_entry & ~g_i_stat;
    // Serial traffic raises interrupts in close succession, so an SIO bit that was acknowledged or
    // is still pending cancels the cooldown and the next check may deliver at once.
    if ((acknowledged | pending) & (1u << IRQ_SIO))
        s_post_exception_cooldown_until = 0;
    else
        s_post_exception_cooldown_until = now + kCooldownAcknowledged;
}

// Holds neither the PC nor COP0, so a caller that rolls a thread back must put SR and the PC back
// itself, as complete_thread_change does.
struct SavedRegisters {
    uint32_t gpr[32];
    uint32_t hi, lo;
};

static void save_registers(const GuestCpuContext* ctx, SavedRegisters* saved) {
    std::memcpy(saved->gpr, ctx->gpr, sizeof saved->gpr);
    saved->hi = ctx->hi;
    saved->lo = ctx->lo;
}

static void restore_registers(GuestCpuContext* ctx, const SavedRegisters* saved) {
    std::memcpy(ctx->gpr, saved->gpr, sizeof saved->gpr);
    ctx->hi = saved->hi;
    ctx->lo = saved->lo;
}

static IrqCtxEntry* irqctx_open(GuestCpuContext* ctx) {
    IrqCtxEntry* e = &s_irqctx_ring[s_irqctx_seq % kIrqCtxRingSize];
    // The slot may hold an older delivery; clearing it keeps that one's exit fields and re-entry
    // count out of the new entry.
    std::memset(e, 0, sizeof *e);
    e->seq = s_irqctx_seq++;
    e->cycle = psx_get_cycle_count();
    e->frame = uint32_t(s_frame_count);
    e->istat = g_i_stat;
    e->imask = g_i_mask;
    e->sr = sr_of(ctx);
    e->watch_word = psx_read_word(0x80000000 | MEMORY_WORD_WATCH_ADDRESS);
    e->cdrom_dma_active = uint32_t(dma_cdrom_transfer_active());
    e->vblank_pending = (g_i_stat >> IRQ_VBLANK) & 1;
    e->dma_depth = uint32_t(g_dma_exec_depth);
    e->sp = ctx->gpr[REG_SP];
    e->pump_site = g_cosim_dirty_pump_site;
    return e;
}

static void irqctx_close(IrqCtxEntry* e, const GuestCpuContext* ctx, const SavedRegisters* saved, bool same,
                         bool restored) {
    e->exit_pc = ctx->pc;
    e->exit_reason = g_exc_escape_reason;
    e->same_thread = same;
    e->restored = restored;
    e->v0_exit = ctx->gpr[REG_V0];
    e->v0_saved = saved->gpr[REG_V0];
    e->v1_exit = ctx->gpr[REG_V1];
    e->v1_saved = saved->gpr[REG_V1];
    e->ra_exit = ctx->gpr[REG_RA];
    e->ra_saved = saved->gpr[REG_RA];
}

// Runs the handler at `handler` until it returns to this frame. A state restore inside the
// handler (code 2) dispatches again at the restored PC.
static void run_handler(GuestCpuContext* ctx, uint32_t handler, IrqCtxEntry* entry) {
    jmp_buf frame;
    // The pointer leads into this function's own frame and is good only until it returns; deliver
    // puts the outer frame's pointer back straight afterwards.
    s_exception_jmpbuf = &frame;
    // An ordinary local changed after setjmp has no dependable value after a longjmp. This one is
    // rewritten on each restore, so it is volatile.
    volatile uint32_t target = handler;
    for (;;) {
        const int code = setjmp(frame);
        if (code == 0) {
            psx_dispatch(ctx, target);
            // The dispatch may also simply return, which ends the handler just as code 1 does.
            return;
        }
        // The jump skipped the frames that would have counted themselves out, so the depth goes
        // back to the 0 that deliver set before the handler.
        g_psx_dispatch_depth = 0;
        if (code != 2) return;
        entry->restore_reentries++;
        target = ctx->pc;
    }
}

// The handler switched BIOS threads: complete the switch now, or let the interrupted code go on
// and complete it at a later full check when it was interrupted below a dispatch.
static void complete_thread_change(GuestCpuContext* ctx, const SavedRegisters* saved, uint32_t sr_before,
                                   uint32_t tcb_entry, uint32_t tcb_now, int32_t depth_at_entry) {
    g_codecache_hooks->ds_note_thread_switch();
    if (g_codecache_hooks->overlay_loader_shadow_native_thread_switch_bail()) return;
    const uint32_t epc = g_exception_real_epc;
    // Excludes the sentinel, misaligned PCs, addresses that cannot be dispatched and the first 64
    // KiB of physical memory, where the BIOS kernel lives.
    const bool epc_usable = epc != 0 && !(epc & 3) && epc != PSX_EXCEPTION_SENTINEL_PC &&
                            psx_is_dispatchable(epc) && (epc & 0x1FFFFFFF) >= 0x10000;
    // Deferring matters only when the check point lies beneath a dispatch or a call unit, whose
    // host frames an escape would abandon. Otherwise the switch is made at once.
    if (env_switch_on(EnvSwitchId::PSX_DEFER_SWITCH) && epc_usable && (depth_at_entry != 0 || g_call_unit_depth != 0)) {
        // Rolls the machine back to the interrupted thread: its registers, SR, PC and current TCB.
        // The handler's choice survives only in s_defer_switch_target.
        restore_registers(ctx, saved);
        ctx->cop0[COP0_SR] = sr_before;
        ctx->pc = epc;
        psx_sched_set_current_tcb(ctx, tcb_entry);
        s_defer_switch_from = tcb_entry;
        s_defer_switch_target = tcb_now;
        set_defer_switch_pending(1);
        s_compiled_interrupt_resume_pc = 0;
        return;
    }
    g_dirty_interp_active = 0;
    // The escape skips psx_check_interrupts_at, which would have put the earlier latch back, so
    // the latch is cleared here.
    s_compiled_interrupt_resume_pc = 0;
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;  // the check point is left by the escape
    psx_scheduler_escape(SCHED_ESCAPE_THREAD_SWITCH, tcb_now, 0);
}

// Sets up the exception state in COP0, saves what the handler may disturb, runs it, then undoes
// the setup and settles registers, cooldown and thread. It can nest once, so values it replaces
// are kept in locals and put back.
static void deliver(GuestCpuContext* ctx, uint32_t check) {
    set_decision(IRQ_DECISION_DELIVERED);
    event_ring_record_aux(EVENT_IRQ_DELIVER, 0, check);
    s_deliveries++;
    if (psx_irq_line_pending() & (1u << IRQ_VBLANK)) s_deliveries_vblank++;
    if (psx_irq_line_pending() & (1u << IRQ_CDROM)) s_deliveries_cdrom++;
    IrqCtxEntry* entry = irqctx_open(ctx);
    ls_note_exception_entry();

    const uint32_t prev_in_exception = g_psx_in_exception;
    // Taken before the handler runs, so set_cooldown can tell which bits it acknowledged.
    const uint32_t istat_at_entry = g_i_stat;
    set_in_exception(1);
    s_exception_nest_depth++;
    s_exception_entries_total++;

    uint32_t& cause = ctx->cop0[COP0_CAUSE];
    // Clears the exception code field, bits 2 to 6; code 0 means an interrupt.
    cause &= ~0x7Cu;
    // Bit 10 reports the hardware interrupt line, and stays clear when only a software interrupt
    // caused the delivery.
    cause = psx_irq_line_pending() ? (cause | 0x400u) : (cause & ~0x400u);
    g_rfe_escape_pending = 0;
    const uint32_t sr_before = sr_of(ctx);
    // Pushes the interrupt-enable stack as the CPU does on an exception: low bits 0x01 become
    // 0x04, so the handler starts with interrupts off. The earlier value is kept for the vector
    // choice and for a deferred switch.
    ctx->cop0[COP0_SR] = cop0_sr_push(sr_before);

    const uint32_t epc = choose_epc(ctx, check, &entry->resume_candidate);
    ctx->cop0[COP0_EPC] = epc;
    g_exception_real_epc = epc;
    entry->epc = epc;

    SavedRegisters saved;
    // Must precede handler_address, which may load a register.
    save_registers(ctx, &saved);
    const uint32_t tcb_entry = psx_sched_current_tcb(ctx);
    const uint32_t handler = handler_address(ctx, sr_before);

    jmp_buf* const outer_frame = s_exception_jmpbuf;
    PsxFiber* const outer_owner = g_exception_owner_fiber;
    const int outer_pending = g_pending_exception_longjmp;
    // The jump buffer will be on this fiber's stack, so this is the one fiber that may jump to it.
    g_exception_owner_fiber = psx_fiber_current();
    g_pending_exception_longjmp = 0;
    if (g_psx_call_bail) {
        s_call_bail_anomalies++;
        g_psx_call_bail = 0;
    }
    const int32_t interp_active = g_dirty_interp_active;
    g_dirty_interp_active = 0;
    const bool clear_latch = env_number(EnvSwitchId::PSX_EXC_CLEAR_RESUME_LATCH, 1) != 0;
    const uint32_t saved_safe_resume = g_dirty_safe_resume_pc;
    // Left set, this PC would win in check_pc, and a check point inside the handler could report
    // the interrupted code's address as its own.
    if (clear_latch) g_dirty_safe_resume_pc = 0;
    const int32_t depth_at_entry = g_psx_dispatch_depth;
    const int32_t phase = g_exec_phase;
    g_exec_phase = 3;
    // The handler counts its dispatches from 0; the depth at entry returns afterwards and also
    // tells complete_thread_change whether frames lie below.
    g_psx_dispatch_depth = 0;
    s_exc_setjmp_epoch++;

    run_handler(ctx, handler, entry);

    // All of this is put back by hand because a jump out of the handler skips any frame that would
    // have done it.
    if (clear_latch) g_dirty_safe_resume_pc = saved_safe_resume;
    g_pending_exception_longjmp = outer_pending;
    g_exception_owner_fiber = outer_owner;
    s_exception_jmpbuf = outer_frame;
    g_exec_phase = phase;
    g_dirty_interp_active = interp_active;
    g_psx_dispatch_depth = depth_at_entry;

    const uint32_t tcb_now = psx_sched_current_tcb(ctx);
    // An unknown TCB of 0 at entry never counts as the same thread.
    const bool same = tcb_entry != 0 && tcb_entry == tcb_now;
    const uint32_t reason = g_exc_escape_reason;
    bool restore = should_restore_registers(ctx, same, reason);
    // Covers a handler that was given the sentinel but whose reason was later changed to a plain
    // return. On the same thread the registers are restored whatever the policy says, and the PC
    // is aimed again below.
    const bool sentinel_return = g_exception_real_epc == PSX_EXCEPTION_SENTINEL_PC &&
                                 (reason == EXC_ESCAPE_RFE || reason == EXC_ESCAPE_RELOAD) && same;
    if (sentinel_return) restore = true;
    // Closed before the restore, so the entry records the registers as the handler left them
    // beside the saved ones.
    irqctx_close(entry, ctx, &saved, same, restore);
    if (restore) restore_registers(ctx, &saved);
    if (sentinel_return) reaim_after_sentinel(ctx);

    g_rfe_escape_pending = 0;
    // A reason left nonzero would make evaluate refuse nested deliveries for an outer handler that
    // is still running.
    g_exc_escape_reason = EXC_ESCAPE_NONE;
    // Undoes the push only while interrupts are still off. When the handler's own RFE has enabled
    // them, a second pop would shift the stack one level too far.
    if (!(sr_of(ctx) & SR_IEC)) ctx->cop0[COP0_SR] = cop0_sr_pop(sr_of(ctx));
    if (s_exception_nest_depth > 0) s_exception_nest_depth--;
    set_in_exception(prev_in_exception);

    set_cooldown(istat_at_entry);

    // Comes last because the switch may escape and not return, so everything above has to be put
    // back first. Only the outermost delivery switches, and only to a different, known thread
    // marked runnable.
    if (!prev_in_exception && psx_hle_scheduler_enabled() && tcb_entry != 0 && tcb_now != 0 &&
        tcb_entry != tcb_now && psx_read_word(tcb_now) == PSX_TCB_STATUS_RUNNABLE)
        complete_thread_change(ctx, &saved, sr_before, tcb_entry, tcb_now, depth_at_entry);
}

/* ---------------------------------------------------------------------------------------------
 * Check points
 * ------------------------------------------------------------------------------------------- */

// The switch a handler left for later: done at a full check once the interrupted code stands
// at a PC the thread can be resumed at.
static void run_deferred_switch(GuestCpuContext* ctx) {
    if (!s_defer_switch_pending) return;
    // The current thread is no longer the interrupted one, or a TCB is missing, so the stored
    // switch no longer applies and is dropped.
    if (s_defer_switch_from == 0 || s_defer_switch_target == 0 ||
        psx_sched_current_tcb(ctx) != s_defer_switch_from) {
        set_defer_switch_pending(0);
        s_defer_switch_from = s_defer_switch_target = 0;
        return;
    }
    const uint32_t pc = g_last_interrupt_check_pc;
    // The request stays pending here, and a later full check tries again with its own PC.
    if (pc == 0 || (pc & 3) || g_cosim_dirty_pump_site != 0 || !psx_is_dispatchable(pc)) return;
    if (g_codecache_hooks->overlay_loader_shadow_native_thread_switch_bail()) return;
    const uint32_t from = s_defer_switch_from, target = s_defer_switch_target;
    set_defer_switch_pending(0);
    s_defer_switch_from = s_defer_switch_target = 0;
    // The context is saved while the registers still belong to the thread being left, with this
    // check PC as the place it will resume.
    psx_sched_save_context(ctx, from, pc);
    psx_sched_set_current_tcb(ctx, target);
    g_dirty_interp_active = 0;
    s_compiled_interrupt_resume_pc = 0;
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
    psx_scheduler_escape(SCHED_ESCAPE_THREAD_SWITCH, target, 0);
}

static void full_check(GuestCpuContext* ctx) {
    note_last_check();
    note_istat_change();
    // Raised here and not lowered: psx_check_interrupts brings it back to its entry value, and a
    // path that escapes lowers it by hand.
    g_ls_suppress_record++;
    s_total_checks++;
    if (s_total_checks % kPollInterval == 0) g_diag_hooks->debug_server_poll(nullptr, 0, 0);
    if (s_total_checks % kCardPumpInterval == 0) sio_owx_card_unstick_pump();
    interrupts_track_sio_progress();
    // Inside a handler no scheduled events are serviced, no state service is polled and no
    // deferred switch is run.
    if (g_psx_in_exception) {
        if (psx_irq_line_pending() == 0) psx_idle_note_check(ctx, g_last_interrupt_check_pc);
        return;
    }
    interrupts_service_scheduled_events();
    // Read after the scheduled events, which may just have raised an interrupt.
    if (psx_irq_line_pending() == 0) psx_idle_note_check(ctx, g_last_interrupt_check_pc);
    if (!g_psx_in_exception) {
        // Polled before the deferred switch, because that may escape and skip the rest of this
        // check.
        poll_state_services(ctx, g_last_interrupt_check_pc);
        run_deferred_switch(ctx);
        interrupts_count_dispatch();
    }
}

// Steps after the cheap paths: the gate, then the decision to deliver.
static void evaluate(GuestCpuContext* ctx) {
    s_evaluations++;
    // A software interrupt requested through COP0 counts even when no hardware line is pending.
    const uint32_t pending = psx_irq_line_pending() | cop0_software_pending(ctx);
    if (pending == 0) {
        set_decision(IRQ_DECISION_NONE);
        return;
    }
    const uint64_t now = psx_get_cycle_count();
    if (g_psx_in_exception) {
        const bool deep = s_exception_nest_depth >= 2;
        const bool iec_clear = !(sr_of(ctx) & SR_IEC);
        // A nested delivery needs the first handler to have enabled interrupts again and not to be
        // on its way out.
        if (deep || g_rfe_escape_pending || g_exc_escape_reason != 0 || iec_clear) {
            // A refusal is counted once, under the first cause that holds, so the four counters
            // add up to the number of blocks.
            if (deep)
                s_nest_block_depth++;
            else if (g_rfe_escape_pending)
                s_nest_block_rfe++;
            else if (g_exc_escape_reason != 0)
                s_nest_block_reason++;
            else
                s_nest_block_iec++;
            s_exception_reentry_blocks++;
            set_decision(IRQ_DECISION_NESTED);
            return;
        }
    }
    // The cooldown holds back software interrupts and nested deliveries too, since it is tested
    // before either is considered.
    if (s_post_exception_cooldown_until != 0) {
        if (now < s_post_exception_cooldown_until) {
            set_decision(IRQ_DECISION_COOLDOWN);
            return;
        }
        s_post_exception_cooldown_until = 0;
    }
    // Inside a handler this has already been tested above, so here only ordinary code is meant.
    if (!g_psx_in_exception && !(sr_of(ctx) & SR_IEC)) {
        set_decision(IRQ_DECISION_IEC_CLEAR);
        return;
    }
    // The hardware line also needs its mask bit IM2; a pending software interrupt is enough by
    // itself.
    if ((psx_irq_line_pending() != 0 && (sr_of(ctx) & SR_IM2)) || cop0_software_pending(ctx) != 0) {
        deliver(ctx, check_pc());
        return;
    }
    set_decision(IRQ_DECISION_NOT_ENABLED);
}

static bool netplay_vblank_waits(void) {
    // True only when VBlank is the sole pending interrupt; with any other beside it the check goes
    // on as usual.
    if (psx_irq_line_pending() != (1u << IRQ_VBLANK)) return false;
    for (uint32_t pc : kNetplayVblankWaitPcs)
        if (g_last_interrupt_check_pc == pc) return true;
    return false;
}

// Steps 2 to 12; returns whether a netplay present is to be flushed afterwards.
static bool check_point_body(GuestCpuContext* ctx) {
    bool present_after = false;
    if (g_machine_hooks->netplay_active()) {
        if (check_pc() != 0 || g_last_interrupt_check_pc != 0) g_last_interrupt_check_pc = check_pc();
        if (!g_psx_in_exception) {
            // The present is flushed before the check, and again after it when a delivery is due,
            // since the handler may produce another. With a switch deferred, neither happens here.
            if (!s_defer_switch_pending) {
                gpu_vblank_flush_present();
                present_after = psx_interrupt_delivery_needed(ctx) != 0;
            }
            // The VBlank stays pending and undelivered at these PCs, and the check ends before the
            // path counters move.
            if (netplay_vblank_waits()) return present_after;
        }
    }
    g_check_path_entries++;
    if (!g_psx_in_exception) {
        // A line is pending but SR does not accept it, so nothing can be delivered. A deferred
        // switch rules this path out, as it needs a full check.
        if (!s_defer_switch_pending && psx_irq_line_pending() != 0 && !cop0_sr_accepts_line(sr_of(ctx))) {
            s_fast_disabled++;
            fast_path_maintenance(ctx);
            return present_after;
        }
        if (psx_irq_line_pending() == 0 && cop0_software_pending(ctx) == 0 && !s_defer_switch_pending) {
            bool woke = false;
            if (psx_idle_skip_is_enabled()) {
                note_last_check();
                psx_idle_note_check(ctx, g_last_interrupt_check_pc);
                // Idle skipping may move the clock on until an interrupt is raised; that interrupt
                // is then handled in the next block instead of waiting for another check point.
                woke = psx_irq_line_pending() != 0;
            }
            if (!woke) {
                g_check_fast_idle++;
                fast_path_maintenance(ctx);
                return present_after;
            }
        }
        // A shorter form of full_check for an interrupt that can be taken now: no scheduled
        // events, SIO progress or card pump, and state services only at the poll interval.
        if (psx_irq_line_pending() != 0 && !s_defer_switch_pending && !g_psx_in_exception) {
            note_last_check();
            note_istat_change();
            g_ls_suppress_record++;
            s_total_checks++;
            if (s_total_checks % kPollInterval == 0) {
                poll_state_services(ctx, check_pc());
                g_diag_hooks->debug_server_poll(nullptr, 0, 0);
            }
            evaluate(ctx);
            return present_after;
        }
    }
    // A handler running with interrupts off could not be interrupted anyway, so the work is
    // skipped.
    if (g_psx_in_exception && !(sr_of(ctx) & SR_IEC)) return present_after;
    // Left for the full check are a deferred switch, a software interrupt without a hardware line,
    // and a handler that has enabled interrupts again.
    full_check(ctx);
    evaluate(ctx);
    return present_after;
}

void psx_check_interrupts(GuestCpuContext* ctx) {
    // The common case leaves here, before cycles are folded or any hook is called.
    if (psx_check_point_quiet(ctx)) {
        psx_check_point_quiet_pass();
        return;
    }
    // A delivery, a thread switch or a polled service may change anything the quiet test reads.
    psx_check_point_unsure();
    if (g_check_point_gate & CHECK_GATE_RESAMPLE) gate_set(CHECK_GATE_RESAMPLE, false);
    gate_set(CHECK_GATE_NETPLAY, g_machine_hooks->netplay_active() != 0);
    // Done before anything is decided, because cooldowns and interrupt timing are measured against
    // the cycle count.
    psx_cycles_commit_pending();
    // The body may raise this count without lowering it, so the value at entry is put back below
    // if it has grown.
    const int32_t suppression_at_entry = g_ls_suppress_record;
    const bool present_after = check_point_body(ctx);
    if (present_after && !s_defer_switch_pending) gpu_vblank_flush_present();
    if (g_ls_suppress_record > suppression_at_entry) g_ls_suppress_record = suppression_at_entry;
    psx_check_point_unsure();
}

void psx_check_interrupts_at(GuestCpuContext* ctx, uint32_t resume_pc) {
    // Put back after the check, so a check point reached inside a handler does not lose the latch
    // of the code it interrupted. An escape skips that, and the escaping paths clear the latch
    // themselves.
    const uint32_t previous = s_compiled_interrupt_resume_pc;
    s_compiled_interrupt_resume_pc = resume_pc;
    psx_check_interrupts(ctx);
    s_compiled_interrupt_resume_pc = previous;
}

void psx_check_interrupts_dispatch_entry(GuestCpuContext* ctx, uint32_t resume_pc) {
    if (psx_interrupts_checked_at_current_cycle(resume_pc)) return;
    psx_check_interrupts_at(ctx, resume_pc);
}

static int count_outcome(uint64_t* counter, int result) {
    (*counter)++;
    return result;
}

// Forecasts evaluate's answer for the hardware line without delivering or clearing an expired
// cooldown. Software interrupts are not considered, and a deferred switch counts as needed. The
// tests run in order and each call bumps exactly one outcome counter.
int psx_interrupt_delivery_needed(GuestCpuContext* ctx) {
    if (s_defer_switch_pending) return count_outcome(&s_need_defer, 1);
    if (psx_irq_line_pending() == 0) return count_outcome(&s_skip_none, 0);
    if (!cop0_sr_accepts_line(sr_of(ctx))) return count_outcome(&s_skip_sr, 0);
    if (s_post_exception_cooldown_until != 0 && psx_get_cycle_count() < s_post_exception_cooldown_until)
        return count_outcome(&s_skip_cooldown, 0);
    if (g_psx_in_exception && (s_exception_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason != 0))
        return count_outcome(&s_skip_nested, 0);
    return count_outcome(&s_need_delivery, 1);
}

void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_delivery, uint64_t* skip_none,
                                 uint64_t* skip_sr, uint64_t* skip_cooldown, uint64_t* skip_nested) {
    if (need_defer) *need_defer = s_need_defer;
    if (need_delivery) *need_delivery = s_need_delivery;
    if (skip_none) *skip_none = s_skip_none;
    if (skip_sr) *skip_sr = s_skip_sr;
    if (skip_cooldown) *skip_cooldown = s_skip_cooldown;
    if (skip_nested) *skip_nested = s_skip_nested;
}

void psx_interrupt_check_path_diag(PsxInterruptCheckPathDiag* out) {
    if (out == nullptr) return;
    *out = PsxInterruptCheckPathDiag{g_check_path_entries, s_fast_disabled,     g_check_fast_idle,   s_total_checks,
                                     s_evaluations,        s_deliveries,        s_deliveries_vblank, s_deliveries_cdrom,
                                     s_nest_block_depth,   s_nest_block_rfe,    s_nest_block_reason, s_nest_block_iec,
                                     s_last_decision};
}

void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
    // A zero or misaligned PC is ignored and leaves both latches as they were.
    if (pc == 0 || (pc & 3)) return;
    s_compiled_interrupt_resume_pc = pc;
    g_last_interrupt_check_pc = pc;
}

void psx_irq_clear_resume_latches(void) {
    s_compiled_interrupt_resume_pc = 0;
    g_last_interrupt_check_pc = 0;
    // With no cycle recorded, the next check point cannot pass for one already made.
    g_last_interrupt_check_cycle = ~0ull;
}

/* ---------------------------------------------------------------------------------------------
 * Lifecycle and getters
 * ------------------------------------------------------------------------------------------- */

void interrupt_check_reset(void) {
    // Both flags go through their setters so the gate bits follow. Delivery statistics, the setjmp
    // epoch and the context ring are left running across a reset.
    set_in_exception(0);
    s_exception_nest_depth = 0;
    s_post_exception_cooldown_until = 0;
    set_defer_switch_pending(0);
    s_defer_switch_from = s_defer_switch_target = 0;
    g_exception_real_epc = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    // With no frame set, a stray exception return traps instead of jumping to a dead stack.
    s_exception_jmpbuf = nullptr;
    psx_irq_clear_resume_latches();
    g_check_fast_maintenance = 0;
    gate_set(CHECK_GATE_POLL_DUE, false);
    gate_set(CHECK_GATE_RESAMPLE, true);
    psx_check_point_unsure();
    s_total_checks = 0;
    g_dirty_safe_resume_pc = 0;
    g_ls_suppress_record = 0;
    s_last_decision = IRQ_DECISION_NONE;
}

uint32_t psx_last_irq_check_pc(void) { return g_last_interrupt_check_pc; }
uint32_t psx_compiled_irq_resume_pc(void) { return s_compiled_interrupt_resume_pc; }
uint64_t psx_last_irq_check_cycle(void) { return g_last_interrupt_check_cycle; }
uint64_t psx_interrupt_total_checks(void) { return s_total_checks; }
uint32_t psx_interrupt_fast_maintenance(void) { return g_check_fast_maintenance; }
uint64_t psx_exception_setjmp_epoch(void) { return s_exc_setjmp_epoch; }
uint16_t psx_interrupt_last_decision(void) { return s_last_decision; }

void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, uint32_t* in_exception,
                         uint64_t* cooldown_cycles_left, uint64_t* exception_entries, uint64_t* reentry_blocks) {
    const uint64_t now = psx_get_cycle_count();
    if (total_checks) *total_checks = s_total_checks;
    if (dispatch_count) *dispatch_count = interrupts_dispatch_count();
    if (in_exception) *in_exception = g_psx_in_exception;
    // An expired or absent cooldown reads as 0 instead of wrapping: an end at 5,000 seen at 4,900
    // gives 100, seen at 5,100 gives 0.
    if (cooldown_cycles_left)
        *cooldown_cycles_left = s_post_exception_cooldown_until > now ? s_post_exception_cooldown_until - now : 0;
    if (exception_entries) *exception_entries = s_exception_entries_total;
    if (reentry_blocks) *reentry_blocks = s_exception_reentry_blocks;
}

uint64_t psx_irqctx_seq(void) { return s_irqctx_seq; }

// A number older than the ring yields the newer entry that took its slot; the copied seq field
// shows which one it is.
void psx_irqctx_get(uint64_t seq, IrqCtxEntry* out) { *out = s_irqctx_ring[seq % kIrqCtxRingSize]; }

void interrupts_log_last_vblank_irqctx(const char* tag) {
    // Limited to entries that were written, so the backward walk from the newest does not run
    // below entry 0.
    const uint64_t count = s_irqctx_seq < kIrqCtxRingSize ? s_irqctx_seq : kIrqCtxRingSize;
    for (uint64_t i = 0; i < count; i++) {
        const IrqCtxEntry& e = s_irqctx_ring[(s_irqctx_seq - 1 - i) % kIrqCtxRingSize];
        // Tests whether VBlank was pending at entry. The newest such delivery is printed and the
        // search stops; with none, nothing is printed.
        if (!e.vblank_pending) continue;
        std::fprintf(stderr,
                     "krovaneth: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                     "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     tag ? tag : "", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.restored,
                     e.same_thread, e.exit_reason, e.exit_pc, e.epc, e.v0_exit, e.v0_saved, e.v1_exit, e.v1_saved);
        return;
    }
}
