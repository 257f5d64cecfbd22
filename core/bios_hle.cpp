// BIOS HLE: the kernel's event functions done natively, the one-time boot shell skip, the call
// ring and the boot plan.
//
// The event functions work on the kernel's own EvCB table in guest RAM, through the bus, exactly
// as the compiled BIOS would, so the compiled functions and this layer can take turns on the same
// table. A table or handle that would take a read or write outside the table or outside RAM is
// declined and left to the compiled BIOS. Each handled call charges the cycles the BIOS routine
// would have taken.
#include "core/bios_hle.h"

#include "base/diag_hooks.h"
#include "base/guest_cpu_context.h"
#include "core/bios_backend.h"
#include "core/dirty_ram_interp.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"

// A call made from the dispatch phase of interpreted code, for the handler of DeliverEvent.
static constexpr int32_t kExecPhaseDispatch = 3;

static int s_call_hle_on;
static int s_boot_skip_on;
static int s_shell_skipped;
PsxBiosHleHook g_psx_bios_hle_hook = nullptr;

// Large but only touched as it fills; the sequence number picks the slot.
static PsxHleRingEntry s_ring[PSX_HLE_RING_SIZE];
static uint64_t s_ring_seq;

/* ------------------------------------------------------------------------ guest RAM */

// True when [address, address + bytes) is word-aligned and lies in the 2 MiB of RAM through the
// user, cached or uncached segment (mirrors past 2 MiB are not accepted).
static bool ram_span_ok(uint32_t address, uint32_t bytes) {
    const uint32_t segment = address >> 29;
    if (segment != 0 && segment != 4 && segment != 5) return false;
    if (address & 3) return false;
    const uint32_t phys = address & 0x1FFFFFFF;
    return phys < PSX_RAM_SIZE && bytes <= PSX_RAM_SIZE - phys;
}

// The running thread's TCB, or 0 when the kernel has no usable current-TCB holder.
static uint32_t current_tcb(void) {
    const uint32_t holder = psx_read_word(PSX_CURRENT_TCB_HOLDER_WORD);
    if (holder == 0 || !ram_span_ok(holder, 4)) return 0;
    return psx_read_word(holder);
}

/* ------------------------------------------------------------------------ call ring */

// A hooked call as it arrived; recorded once its result is known.
struct HleCall {
    uint64_t cycle;
    uint32_t vec, fn, a[4], ra, tcb;
    uint8_t exc;
};

static HleCall hle_call_capture(const GuestCpuContext* ctx, uint32_t vec, uint32_t fn) {
    HleCall c;
    c.cycle = psx_get_cycle_count();
    c.vec = vec;
    c.fn = fn;
    for (int i = 0; i < 4; i++) c.a[i] = ctx->gpr[REG_A0 + i];
    c.ra = ctx->gpr[REG_RA];
    c.tcb = current_tcb();
    c.exc = psx_get_in_exception() ? 1 : 0;
    return c;
}

static bool ring_entry_repeats(const PsxHleRingEntry& e, const HleCall& c, uint32_t v0, uint8_t route) {
    return e.vec == c.vec && e.fn == c.fn && e.route == route && e.a0 == c.a[0] && e.a1 == c.a[1] &&
           e.a2 == c.a[2] && e.a3 == c.a[3] && e.ra == c.ra && e.v0 == v0 && e.tcb == c.tcb &&
           e.exc == c.exc;
}

// Polling loops repeat the same few calls; one of the last eight entries absorbs a repeat.
static void hle_ring_record(const HleCall& c, uint32_t v0, uint8_t route) {
    for (uint64_t back = 1; back <= 8 && back <= s_ring_seq; back++) {
        PsxHleRingEntry& e = s_ring[(s_ring_seq - back) % PSX_HLE_RING_SIZE];
        if (!ring_entry_repeats(e, c, v0, route)) continue;
        if (e.repeat != UINT32_MAX) e.repeat++;
        e.cycle_last = c.cycle;
        return;
    }
    PsxHleRingEntry& e = s_ring[s_ring_seq % PSX_HLE_RING_SIZE];
    e = PsxHleRingEntry{s_ring_seq, c.cycle, c.cycle, c.vec, c.fn, c.a[0], c.a[1], c.a[2], c.a[3],
                        c.ra,       v0,      1,       c.tcb, route, c.exc};
    s_ring_seq++;
}

uint64_t psx_hle_ring_seq(void) { return s_ring_seq; }

const PsxHleRingEntry* psx_hle_ring_entry(uint64_t seq) {
    if (seq >= s_ring_seq || s_ring_seq - seq > PSX_HLE_RING_SIZE) return nullptr;
    return &s_ring[seq % PSX_HLE_RING_SIZE];
}

/* ------------------------------------------------------------------------ EvCB table */

struct EvcbTable {
    uint32_t base;
    uint32_t count;
};

// The kernel's table when every EvCB of it lies in RAM and it holds 1 to 4,096 of them.
static bool evcb_table_locate(EvcbTable* t) {
    t->base = psx_read_word(PSX_EVCB_TABLE_ADDR_WORD);
    t->count = psx_read_word(PSX_EVCB_TABLE_SIZE_WORD) / PSX_EVCB_BYTES;
    if (t->base == 0 || t->count == 0 || t->count > PSX_EVCB_MAX_ENTRIES) return false;
    return ram_span_ok(t->base, t->count * PSX_EVCB_BYTES);
}

static inline uint32_t evcb_field(const EvcbTable& t, uint32_t index, uint32_t field) {
    return t.base + index * PSX_EVCB_BYTES + field;
}
static inline uint32_t evcb_read(const EvcbTable& t, uint32_t index, uint32_t field) {
    return psx_read_word(evcb_field(t, index, field));
}
static inline void evcb_write(const EvcbTable& t, uint32_t index, uint32_t field, uint32_t value) {
    psx_write_word(evcb_field(t, index, field), value);
}

/* ------------------------------------------------------------------------ event functions */

// Each returns false to decline; otherwise it has done the work, charged its cycles and set *v0.

// Runs an event handler as the kernel does, returning into the BIOS's DeliverEvent. False when
// control left the handler for elsewhere (a PC was set or a bail is running): the walk must stop
// and leave that PC for the compiled caller.
static bool event_handler_call(GuestCpuContext* ctx, uint32_t handler) {
    const uint32_t ret = psx_bios_image.deliver_event_ret;
    const uint32_t saved_ra = ctx->gpr[REG_RA];
    const uint32_t saved_pc = ctx->pc;
    const int32_t saved_phase = g_exec_phase;
    ctx->gpr[REG_RA] = ret;
    g_exec_phase = kExecPhaseDispatch;
    ctx->pc = 0;
    psx_dispatch_call(ctx, handler, ret);
    const bool returned = ctx->pc == 0 && !g_psx_call_bail;
    ctx->gpr[REG_RA] = saved_ra;
    g_exec_phase = saved_phase;
    if (returned) ctx->pc = saved_pc;
    return returned;
}

static bool hle_deliver_event(GuestCpuContext* ctx, const EvcbTable& t, uint32_t* v0) {
    const uint32_t cls = ctx->gpr[REG_A0], spec = ctx->gpr[REG_A0 + 1];
    for (uint32_t i = 0; i < t.count; i++) {
        if (evcb_read(t, i, PSX_EVCB_STATUS) != PSX_EVENT_ENABLED) continue;
        if (evcb_read(t, i, PSX_EVCB_CLASS) != cls || evcb_read(t, i, PSX_EVCB_SPEC) != spec) continue;
        const uint32_t mode = evcb_read(t, i, PSX_EVCB_MODE);
        if (mode == PSX_EVENT_MODE_READY) {
            evcb_write(t, i, PSX_EVCB_STATUS, PSX_EVENT_READY);
        } else if (mode == PSX_EVENT_MODE_CALL) {
            const uint32_t handler = evcb_read(t, i, PSX_EVCB_HANDLER);
            if (handler != 0 && !event_handler_call(ctx, handler)) break;
        }
    }
    *v0 = 0;
    psx_advance_cycles(36 + 12 * t.count);
    return true;
}

static bool hle_open_event(GuestCpuContext* ctx, const EvcbTable& t, uint32_t* v0) {
    for (uint32_t i = 0; i < t.count; i++) {
        if (evcb_read(t, i, PSX_EVCB_STATUS) != PSX_EVENT_FREE) continue;
        evcb_write(t, i, PSX_EVCB_CLASS, ctx->gpr[REG_A0]);
        evcb_write(t, i, PSX_EVCB_SPEC, ctx->gpr[REG_A0 + 1]);
        evcb_write(t, i, PSX_EVCB_MODE, ctx->gpr[REG_A0 + 2]);
        evcb_write(t, i, PSX_EVCB_HANDLER, ctx->gpr[REG_A0 + 3]);
        evcb_write(t, i, PSX_EVCB_STATUS, PSX_EVENT_DISABLED);
        *v0 = PSX_EVENT_HANDLE_BASE | i;
        psx_advance_cycles(40 + 6 * (i + 1));
        return true;
    }
    *v0 = 0xFFFFFFFF;
    psx_advance_cycles(40 + 6 * t.count);
    return true;
}

// The EvCB index a handle names, when the table has one; other handles go to the compiled BIOS,
// which owns whatever a stray handle does.
static bool evcb_from_handle(const GuestCpuContext* ctx, const EvcbTable& t, uint32_t* index) {
    *index = ctx->gpr[REG_A0] & 0xFFFF;
    return *index < t.count;
}

static bool hle_close_event(GuestCpuContext* ctx, const EvcbTable& t, uint32_t* v0) {
    uint32_t i;
    if (!evcb_from_handle(ctx, t, &i)) return false;
    evcb_write(t, i, PSX_EVCB_STATUS, PSX_EVENT_FREE);
    *v0 = 1;
    psx_advance_cycles(36);
    return true;
}

static bool hle_test_event(GuestCpuContext* ctx, const EvcbTable& t, uint32_t* v0) {
    uint32_t i;
    if (!evcb_from_handle(ctx, t, &i)) return false;
    *v0 = 0;
    if (evcb_read(t, i, PSX_EVCB_STATUS) == PSX_EVENT_READY) {
        evcb_write(t, i, PSX_EVCB_STATUS, PSX_EVENT_ENABLED);
        *v0 = 1;
    }
    psx_advance_cycles(40);
    return true;
}

// Enable and Disable: an allocated EvCB takes the new status, a free one stays free.
static bool event_set_allocated_status(GuestCpuContext* ctx, const EvcbTable& t, uint32_t status,
                                       uint32_t* v0) {
    uint32_t i;
    if (!evcb_from_handle(ctx, t, &i)) return false;
    if (evcb_read(t, i, PSX_EVCB_STATUS) != PSX_EVENT_FREE) evcb_write(t, i, PSX_EVCB_STATUS, status);
    *v0 = 1;
    psx_advance_cycles(40);
    return true;
}

static bool hle_b_function(GuestCpuContext* ctx, uint32_t fn, const EvcbTable& t, uint32_t* v0) {
    switch (fn) {
        case PSX_B_DELIVER_EVENT: return hle_deliver_event(ctx, t, v0);
        case PSX_B_OPEN_EVENT: return hle_open_event(ctx, t, v0);
        case PSX_B_CLOSE_EVENT: return hle_close_event(ctx, t, v0);
        case PSX_B_TEST_EVENT: return hle_test_event(ctx, t, v0);
        case PSX_B_ENABLE_EVENT: return event_set_allocated_status(ctx, t, PSX_EVENT_ENABLED, v0);
        case PSX_B_DISABLE_EVENT: return event_set_allocated_status(ctx, t, PSX_EVENT_DISABLED, v0);
        default: return false;
    }
}

/* ------------------------------------------------------------------------ the hook */

static int hle_b_table(GuestCpuContext* ctx) {
    const uint32_t fn = ctx->gpr[REG_T1];
    const HleCall call = hle_call_capture(ctx, PSX_KERNEL_TABLE_B, fn);
    EvcbTable table;
    uint32_t v0 = 0;
    if (s_call_hle_on && evcb_table_locate(&table) && hle_b_function(ctx, fn, table, &v0)) {
        ctx->gpr[REG_V0] = v0;
        hle_ring_record(call, v0, PSX_HLE_HANDLED);
        return 1;
    }
    hle_ring_record(call, 0, PSX_HLE_DECLINED);
    return 0;
}

// The boot continues as if the shell had returned 0.
static int hle_shell_entry(GuestCpuContext* ctx) {
    if (!s_boot_skip_on || s_shell_skipped || g_fntrace_game_started) return 0;
    const HleCall call = hle_call_capture(ctx, psx_bios_image.shell_entry_phys, 0);
    ctx->gpr[REG_V0] = 0;
    s_shell_skipped = 1;
    hle_ring_record(call, 0, PSX_HLE_SHELL_SKIPPED);
    return 1;
}

int bios_hle_dispatch(GuestCpuContext* ctx, uint32_t called_phys) {
    if (called_phys == PSX_KERNEL_TABLE_B) return hle_b_table(ctx);
    if (called_phys == PSX_KERNEL_TABLE_A || called_phys == PSX_KERNEL_TABLE_C) {
        hle_ring_record(hle_call_capture(ctx, called_phys, ctx->gpr[REG_T1]), 0, PSX_HLE_DECLINED);
        return 0;
    }
    if (psx_bios_image.shell_entry_phys != 0 && called_phys == psx_bios_image.shell_entry_phys)
        return hle_shell_entry(ctx);
    return 0;
}

/* ------------------------------------------------------------------------ configuration */

PsxBiosHleHook psx_bios_hle_configure(int hle_wanted, int boot_skip_wanted) {
    s_call_hle_on = hle_wanted && psx_bios_image.deliver_event_ret != 0;
    s_boot_skip_on = boot_skip_wanted && psx_bios_image.shell_entry_phys != 0;
    s_shell_skipped = 0;
    g_psx_bios_hle_hook = (s_call_hle_on || s_boot_skip_on) ? bios_hle_dispatch : nullptr;
    return g_psx_bios_hle_hook;
}

int psx_bios_hle_enabled(void) { return s_call_hle_on; }
int psx_bios_hle_boot_skip_enabled(void) { return s_boot_skip_on; }
int psx_bios_hle_boot_turbo_active(void) { return s_boot_skip_on && !g_fntrace_game_started; }

const char* psx_bios_hle_backend_name(void) {
    return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)";
}

PsxBiosHlePlan psx_bios_hle_plan(PsxBiosHlePlanFlags f) {
    const bool hle = f.hle_wanted != 0, anchor = f.has_event_anchor != 0;
    const bool skip_considered = (hle && !f.keep_intro) || f.skip_wanted;
    const bool skip_possible = skip_considered && f.has_game_range;
    PsxBiosHlePlan plan;
    plan.hle_on = hle && anchor;
    plan.hle_unavailable = hle && !anchor;
    plan.boot_skip_on = skip_possible && f.has_shell_anchor;
    plan.boot_skip_unavailable = skip_possible && !f.has_shell_anchor;
    return plan;
}
