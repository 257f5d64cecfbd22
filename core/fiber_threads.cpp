// Fiber-mode ChangeThread and the entry of a thread fiber.
#include "core/fiber_threads.h"

#include <cstdio>

#include "base/env_switch.h"
#include "base/host_fiber.h"
#include "core/bios_backend.h"
#include "core/codecache_hooks.h"
#include "core/interrupt_check.h"
#include "core/scheduler.h"
#include "core/traps.h"

enum : uint32_t { DEFAULT_STACK_KB = 1024, MIN_STACK_KB = 256 };

// Ties a guest TCB address to the host fiber running it. owned marks a fiber other than the main
// one, which may be destroyed; finished means the fiber must not be resumed, so the next switch to
// that TCB builds a new one.
struct HostThreadSlot {
    uint32_t tcb;
    PsxFiber* fiber;
    PsxFiber* ret_fiber;  // where the thread's code returns to (null: nowhere)
    uint32_t ret_tcb;     // the TCB current again at that return
    GuestCpuContext* ctx;
    uint32_t in_use, owned, finished;
};

static HostThreadSlot s_host_threads[HOST_THREAD_SLOTS];
// Null until the first real switch converts the calling host thread into a fiber.
static PsxFiber* s_main_fiber;
static size_t s_stack_bytes;

size_t psx_fiber_stack_bytes(void) {
    // Zero can stand for "not computed yet" because the minimum keeps the result above it: a
    // setting of 100 is raised to 256, giving 262144 bytes.
    if (s_stack_bytes == 0) {
        int64_t kb = env_number(EnvSwitchId::PSX_FIBER_STACK_KB, DEFAULT_STACK_KB);
        if (kb < MIN_STACK_KB) kb = MIN_STACK_KB;
        s_stack_bytes = size_t(kb) * 1024;
    }
    return s_stack_bytes;
}

static uint32_t tcb_status(GuestCpuContext* ctx, uint32_t tcb) { return ctx->read_word(tcb + PSX_TCB_OFFSET_STATUS); }

static HostThreadSlot* slot_of(uint32_t tcb) {
    for (HostThreadSlot& s : s_host_threads)
        if (s.in_use && s.tcb == tcb) return &s;
    return nullptr;
}

// The slot comes back zeroed and already claimed. Slots are released only by
// psx_fiber_threads_reset, so a 33rd distinct TCB before then is fatal.
static HostThreadSlot* free_slot(void) {
    for (HostThreadSlot& s : s_host_threads)
        if (!s.in_use) {
            s = HostThreadSlot{};
            s.in_use = 1;
            return &s;
        }
    trap_crash("BIOS thread fiber table full");
}

[[noreturn]] static void fiber_thread_returned_nowhere(void) {
    trap_crash("BIOS thread fiber returned with no scheduler target");
}

// Runs a thread from its TCB's saved PC until its guest code returns, then hands control to the
// fiber that last switched to it. A thread resumed later continues inside psx_fiber_change_thread
// instead of coming through here.
static void psx_thread_fiber_entry(void* argument, PsxFiber*) {
    HostThreadSlot* slot = static_cast<HostThreadSlot*>(argument);
    GuestCpuContext* ctx = slot->ctx;
    psx_sched_set_current_tcb(ctx, slot->tcb);
    const uint32_t resume = ctx->read_word(slot->tcb + PSX_TCB_OFFSET_PC);
    if (resume == PSX_EXCEPTION_SENTINEL_PC) {
        char text[160];
        std::snprintf(text, sizeof text, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                      PSX_EXCEPTION_SENTINEL_PC, slot->tcb, "thread_fiber_entry dispatch");
        trap_crash(text);
    }
    ctx->pc = psx_restore_context_from_tcb(ctx, slot->tcb);
    if (ctx->pc != 0) psx_dispatch(ctx, ctx->pc);

    // Set before switching away, since this fiber cannot free the stack it is running on. A later
    // ChangeThread to the same TCB sees the flag and destroys the fiber from another one.
    slot->finished = 1;
    if (slot->ret_fiber != nullptr) {
        // If the return TCB is no longer valid, the guest registers are left as they are, but the
        // host switch still takes place.
        if (psx_sched_tcb_valid(ctx, slot->ret_tcb)) {
            psx_sched_set_current_tcb(ctx, slot->ret_tcb);
            ctx->pc = psx_restore_context_from_tcb(ctx, slot->ret_tcb);
        }
        psx_fiber_switch(slot->ret_fiber);
    }
    fiber_thread_returned_nowhere();
}

// The slot itself is the fiber's argument, so it must stay at a fixed address; the static table
// ensures that. The return link starts empty and the caller fills it before switching.
static void create_fiber(HostThreadSlot* slot, GuestCpuContext* ctx, uint32_t tcb) {
    slot->tcb = tcb;
    slot->ctx = ctx;
    slot->ret_fiber = nullptr;
    slot->ret_tcb = 0;
    slot->owned = 1;
    slot->finished = 0;
    slot->fiber = psx_fiber_create(psx_fiber_stack_bytes(), psx_thread_fiber_entry, slot);
    if (slot->fiber == nullptr) trap_crash("psx_fiber_create failed for BIOS thread");
}

// Records the calling thread in a slot, saves its registers, finds or builds the target's fiber,
// links it back to the caller and switches. The call then stays suspended at the switch until some
// fiber switches back.
int psx_fiber_change_thread(GuestCpuContext* ctx) {
    const uint32_t cur = psx_sched_current_tcb(ctx);
    const uint32_t next = ctx->gpr[REG_A1];
    g_codecache_hooks->ds_note_thread_switch();
    if (!psx_sched_tcb_valid(ctx, cur) || !psx_sched_tcb_valid(ctx, next)) return FIBER_CHANGE_RETURN_FROM_EXCEPTION;
    if (next == cur) {
        ctx->pc = 0;
        g_pc0_reason = PC0_REASON_FIBER_SAME_THREAD;
        return 0;
    }
    // Bails out before any slot or TCB has been changed.
    if (g_codecache_hooks->overlay_loader_shadow_native_thread_switch_bail()) return 1;
    if (s_main_fiber == nullptr) {
        s_main_fiber = psx_fiber_convert_thread();
        if (s_main_fiber == nullptr) trap_crash("psx_fiber_convert_thread failed");
    }

    PsxFiber* const here = psx_fiber_current();
    HostThreadSlot* cur_slot = slot_of(cur);
    if (cur_slot == nullptr) cur_slot = free_slot();
    // Refreshed on every call, because the first thread reaches this point without ever having had
    // a slot. Running on the main fiber makes owned 0, which protects that fiber from being
    // destroyed.
    cur_slot->fiber = here;
    cur_slot->tcb = cur;
    cur_slot->ctx = ctx;
    cur_slot->owned = here != s_main_fiber;
    cur_slot->finished = 0;

    bool saved = false;
    const uint32_t cur_status = tcb_status(ctx, cur);
    // A runnable caller is saved with RA as its resume PC. A closed one is marked finished, so
    // reopening its TCB starts on a new fiber. Any other status leaves both the TCB and the flag
    // alone.
    if (cur_status == PSX_TCB_STATUS_RUNNABLE) {
        psx_save_context_to_tcb(ctx, cur, ctx->gpr[REG_RA]);
        saved = true;
    } else if (cur_status == PSX_TCB_STATUS_CLOSED) {
        cur_slot->finished = 1;
    }

    if (tcb_status(ctx, next) != PSX_TCB_STATUS_RUNNABLE) return FIBER_CHANGE_RETURN_FROM_EXCEPTION;
    HostThreadSlot* next_slot = slot_of(next);
    if (next_slot == nullptr) {
        next_slot = free_slot();
        create_fiber(next_slot, ctx, next);
    } else if (next_slot->fiber == nullptr || next_slot->finished) {
        // The fiber now executing must not be destroyed, even if the target's slot still points to
        // it.
        if (next_slot->fiber != nullptr && next_slot->owned && next_slot->fiber != here)
            psx_fiber_destroy(next_slot->fiber);
        create_fiber(next_slot, ctx, next);
    }

    // Rewritten on each switch, so a thread that ends returns to whichever thread switched to it
    // last, not to the one that first started it.
    next_slot->ret_tcb = cur;
    next_slot->ret_fiber = cur_slot->fiber;
    // The current TCB and registers must be in place before the host switch, because a parked
    // target carries on at once from its own switch call.
    psx_sched_set_current_tcb(ctx, next);
    ctx->pc = psx_restore_context_from_tcb(ctx, next);
    psx_fiber_switch(next_slot->fiber);

    // Some fiber switched back: this thread continues after its SYSCALL.
    if (saved && psx_sched_tcb_valid(ctx, cur)) {
        // Other threads have run since the switch, so the registers are reloaded from the TCB. The
        // restored PC is dropped in favour of 0, which continues after the SYSCALL.
        psx_sched_set_current_tcb(ctx, cur);
        psx_restore_context_from_tcb(ctx, cur);
    }
    psx_exception_take_pending_longjmp();
    ctx->pc = 0;
    g_pc0_reason = PC0_REASON_FIBER_SWITCH_DONE;
    return 0;
}

// Every slot is cleared, including those whose fiber is spared; the main fiber and the latched
// stack size are kept for the next session.
void psx_fiber_threads_reset(void) {
    PsxFiber* const current = psx_fiber_current();
    for (HostThreadSlot& s : s_host_threads) {
        if (s.in_use && s.owned && s.fiber != nullptr && s.fiber != current && s.fiber != s_main_fiber)
            psx_fiber_destroy(s.fiber);
        s = HostThreadSlot{};
    }
}

uint32_t psx_fiber_threads_in_use(void) {
    uint32_t n = 0;
    for (const HostThreadSlot& s : s_host_threads) n += s.in_use;
    return n;
}

// Gives 1 for a fiber of its own, 0 for the main fiber and -1 when the TCB has no slot.
int psx_fiber_thread_slot_owned(uint32_t tcb) {
    const HostThreadSlot* s = slot_of(tcb);
    return s ? int(s->owned) : -1;
}
