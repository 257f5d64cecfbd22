// Native/interpreter shadow diff (see shadow_diff.h).
//
// A run: enter (save what the native part may disturb, copy the entry context), record the
// interpreted run, replay the native run on the copy, compare, leave. The native part runs with
// the lockstep replay, the replay clock (started at the entry cycle, so the native cycle count is
// its end value minus the start), the instruction-cache replay and the GTE sandbox active; after
// its function returns, calls it left pending (a PC other than the return address) are followed
// through the backend. Interrupt checks from native code are refused while a shadow runs (the
// dispatcher's gate asks shadow_diff_in_shadow). Escapes: a non-local jump out of either part
// reaches shadow_escape_cleanup through the loader's fix-ups, which undo everything a run set up;
// an escape from the native part makes the candidate interpret-only.
#include "codecache/shadow_diff.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "base/exec_state.h"
#include "base/irq_lines.h"
#include "base/lockstep.h"
#include "base/text_append.h"
#include "codecache/overlay_dispatch.h"
#include "codecache/overlay_loader_internal.h"
#include "codecache/shard_candidates.h"
#include "core/bios_backend.h"
#include "core/codecache_hooks.h"
#include "core/dirty_ram_dispatch.h"
#include "core/interrupt_check.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "gpu/gte.h"

// Values put in g_exec_phase during the native part: the first while the candidate's own function
// runs, the second before each pending call that is handed to the backend.
enum : int32_t { EXEC_PHASE_NATIVE = 2, EXEC_PHASE_DISPATCH = 3 };
// Bytes kept free in the JSON buffers. The first stops the record loop once little space is left,
// and the second keeps room for the HI/LO tail of the detail dump.
enum : size_t { SHADOW_RECORD_ROOM = 200, DETAIL_TAIL_ROOM = 110 };

// The mode is held as 0 or 1. The address is kept as given and reduced to its physical form only
// when candidates are compared with it.
static int32_t s_diff_mode;
static uint32_t s_diff_addr;

// A run is in progress from the first line of run_shadow_diff until leave() or an escape. The
// candidate index is set only while native code or its follow-up calls execute, so an index of 0
// or more is how an escape or a thread switch is attributed to the native part.
static int32_t s_in_shadow;
static int32_t s_shadow_cand = -1;
// The exception setjmp epoch in force when the run began. shadow_diff_escape_fixup compares it
// with the epoch of the escape.
static uint64_t s_shadow_epoch;
// Set when the native part asked for a guest thread switch. It outlives the native part, because
// run_shadow_diff reads it after the comparison.
static int32_t s_shadow_scheduler_bail;
static int32_t s_shadow_gte_on, s_shadow_cycle_on;  // sandboxes of the native part that are open

// What a run saves on entry and puts back on leaving (or on an escape).
static OverlayIrqState s_shadow_saved_irq;
// Both leave() and restore_state() put this back, since native execution is switched off for the
// whole run.
static int32_t s_shadow_saved_native_exec;
static uint32_t s_shadow_saved_mmio_watch;
static int32_t s_shadow_saved_exec_phase;
static int32_t s_shadow_saved_call_bail;
static uint32_t s_shadow_saved_debug_func;
// Only an escape from the native part uses this saved copy. On the normal path native_part
// restores the hook from its own local variable.
static void (*s_shadow_saved_flush)(void);

// Each skipped run is also counted as a call, so calls minus skipped gives the runs that went on
// to the native part. A run whose interpreted part escapes is not counted as a call, because the
// count is raised after the interpreter returns.
static uint64_t s_shadow_calls, s_shadow_divs, s_shadow_skipped_dev;
static uint32_t s_shadow_escapes, s_shadow_escapes_native;

// Holds the registers of the first divergence since start or reset. Later divergences leave it
// alone, so the detail always belongs to s_detail_addr.
static int32_t s_detail_captured;
static uint32_t s_detail_addr;
static uint32_t s_detail_nat_gpr[32], s_detail_int_gpr[32];
static uint32_t s_detail_nat_hi, s_detail_nat_lo, s_detail_int_hi, s_detail_int_lo;

// Filled from the front and never overwritten when full, so the earliest divergences are the ones
// kept. Entries at or above s_sdiv_n have no meaning.
static ShadowDivRecord s_sdiv[SHADOW_DIV_CAP];
static uint32_t s_sdiv_n;

/* ------------------------------------------------------------------ selection */

static bool ranges_overlap(const OverlayCandidate& a, const OverlayCandidate& b) {
    // The ranges are half-open and the ends are computed in 64 bits, so a range reaching the top
    // of the address space does not wrap. Ranges 0x100 and 0x110, each 0x10 long, only touch:
    // 0x110 < 0x110 fails, so they do not overlap.
    for (int32_t i = 0; i < a.nranges; i++)
        for (int32_t k = 0; k < b.nranges; k++)
            if (uint64_t(a.start[i]) < uint64_t(b.start[k]) + b.size[k] &&
                uint64_t(b.start[k]) < uint64_t(a.start[i]) + a.size[i])
                return true;
    return false;
}

int cand_selected_for_diff(int32_t i) {
    if (s_diff_addr == 0) return 1;
    const OverlayCandidate& c = g_cand[i];
    // Drops the segment bits so that any mirror of an address selects the same code: 0x80012340
    // and 0xA0012340 both become 0x00012340.
    const uint32_t a = s_diff_addr % 0x20000000;
    if (a == c.pc) return 1;
    // Subtracting after the lower-bound test avoids forming start + size, which could wrap. With
    // start 0x1000 and size 0x20, 0x101F is inside and 0x1020 is not.
    for (int32_t k = 0; k < c.nranges; k++)
        if (a >= c.start[k] && a - c.start[k] < c.size[k]) return 1;
    // Lets an address that names one candidate also select the others built over the same bytes,
    // even when the address itself lies outside their ranges.
    for (int32_t j = 0; j < g_cand_n; j++)
        if (j != i && g_cand[j].pc == a && ranges_overlap(c, g_cand[j])) return 1;
    return 0;
}

int shadow_diff_wants(int32_t i, uint32_t pc) {
    // Refusing while a shadow is active keeps runs from nesting. The saved state exists only once,
    // so a nested run would overwrite what the outer one has to put back.
    if (!s_diff_mode || s_in_shadow || pc <= 0xFFFF) return 0;
    // The pass limit applies only without a diff address. A candidate picked by address goes on
    // being compared however often it has agreed.
    if (s_diff_addr == 0 && g_cand[i].diff_passes >= CAND_DIFF_PASSES_MAX) return 0;
    return cand_selected_for_diff(i);
}

int shadow_diff_in_shadow(void) { return s_in_shadow; }

/* ------------------------------------------------------------------ comparison */

struct Difference {
    // The index is the register or array slot that differed, or -1 for a kind with a single value.
    // print_demotion relies on this sign to decide whether to print a number.
    int32_t kind, index;
    uint32_t native, interp;
};

// The comparison uses the full width of T, but the reported values are cut to 32 bits. Cycle
// counts 0x100000005 and 5 therefore differ although both are reported as 5; the record keeps the
// full counts in cycle_native and cycle_interp.
template <typename T>
static bool differs(int32_t kind, int32_t index, T native, T interp, Difference* d) {
    if (native == interp) return false;
    *d = Difference{kind, index, uint32_t(native), uint32_t(interp)};
    return true;
}

// Kinds 1 to 15 in order; false when everything agrees.
static bool first_difference(const GuestCpuContext& n, const GuestCpuContext& i, uint32_t ra, uint64_t native_cycles,
                             uint64_t interp_cycles, Difference* d) {
    // A function that returned leaves PC 0 natively and the return address interpreted.
    const uint32_t npc = (n.pc == 0 ? ra : n.pc) & 0x1FFFFFFF, ipc = (i.pc == 0 ? ra : i.pc) & 0x1FFFFFFF;
    // Segment bits are ignored here. With a return address of 0x80012348, a native PC of 0 and an
    // interpreted PC of 0x00012348 both come out as 0x00012348 and agree.
    if (differs(SDIV_PC, -1, npc, ipc, d)) return true;
    // Since the first difference ends the comparison, the order decides which kind is reported. A
    // wrong register that also changes the timing is reported as the register, not as the cycles.
    for (int32_t r = 0; r < 32; r++)
        if (differs(SDIV_GPR, r, n.gpr[r], i.gpr[r], d)) return true;
    if (differs(SDIV_HI, -1, n.hi, i.hi, d) || differs(SDIV_LO, -1, n.lo, i.lo, d)) return true;
    for (int32_t r = 0; r < 32; r++)
        if (differs(SDIV_COP0, r, n.cop0[r], i.cop0[r], d)) return true;
    for (int32_t r = 0; r < 32; r++)
        if (differs(SDIV_GTE_DATA, r, n.gte_data[r], i.gte_data[r], d)) return true;
    for (int32_t r = 0; r < 32; r++)
        if (differs(SDIV_GTE_CTRL, r, n.gte_ctrl[r], i.gte_ctrl[r], d)) return true;
    if (differs(SDIV_MULDIV_BUSY, -1, n.muldiv_busy_until, i.muldiv_busy_until, d)) return true;
    if (differs(SDIV_GTE_BUSY, -1, n.gte_busy_until, i.gte_busy_until, d)) return true;
    for (int32_t r = 0; r < 33; r++)
        if (differs(SDIV_READ_ABSORB, r, n.read_absorb[r], i.read_absorb[r], d)) return true;
    if (differs(SDIV_READ_ABSORB_WHICH, -1, n.read_absorb_which, i.read_absorb_which, d)) return true;
    if (differs(SDIV_READ_FUDGE, -1, n.read_fudge, i.read_fudge, d)) return true;
    if (differs(SDIV_LD_WHICH, -1, n.ld_which, i.ld_which, d)) return true;
    if (differs(SDIV_LD_ABSORB, -1, n.ld_absorb, i.ld_absorb, d)) return true;
    // Cycles come last, so a cycle divergence means that every field compared above agreed.
    return differs(SDIV_CYCLES, -1, native_cycles, interp_cycles, d);
}

struct ReplayOutcome {
    // The operation counts come from the recorded trace and from the replay; the other fields are
    // what ls_shadow_replay_end reports. If the lockstep replay never started, those other fields
    // and replay_ops stay zero.
    uint32_t trace_ops, replay_ops;
    int32_t kind;
    uint32_t pc, addr, expected, actual;
};

// What differed first, for the demotion line.
static const char* divergence_name(int32_t kind) {
    // The default covers the four kinds from SDIV_READ_ABSORB_WHICH to SDIV_LD_ABSORB. A new kind
    // needs its own case, or it will be printed as load-delay state.
    switch (kind) {
    case SDIV_PC: return "the PC after the call";
    case SDIV_GPR: return "register";
    case SDIV_HI: return "HI";
    case SDIV_LO: return "LO";
    case SDIV_COP0: return "COP0 register";
    case SDIV_GTE_DATA: return "GTE data register";
    case SDIV_GTE_CTRL: return "GTE control register";
    case SDIV_MULDIV_BUSY: return "the multiply/divide busy time";
    case SDIV_GTE_BUSY: return "the GTE busy time";
    case SDIV_READ_ABSORB: return "read absorb entry";
    case SDIV_CYCLES: return "the cycles used";
    case SDIV_REPLAY_FAILED: return "the native replay did not complete";
    case SDIV_THREAD_SWITCH: return "a guest thread switch in the native part";
    default: return "load-delay state";
    }
}

// A demotion is permanent for the process, so it is said once, where a user reads the log; the
// records and the detail stay for the debug interface.
static void print_demotion(uint32_t pc, const char* why, int32_t index) {
    if (index >= 0)
        std::printf("krovaneth: shadow diff: native 0x%08X disagrees with the interpreter (%s %d); interpreted from "
                    "now on\n",
                    unsigned(pc), why, int(index));
    else
        std::printf("krovaneth: shadow diff: native 0x%08X disagrees with the interpreter (%s); interpreted from now "
                    "on\n",
                    unsigned(pc), why);
}

static void record_divergence(int32_t i, const Difference& d, uint64_t native_cycles, uint64_t interp_cycles,
                              const ReplayOutcome& r, const GuestCpuContext& n, const GuestCpuContext& in) {
    OverlayCandidate& c = g_cand[i];
    // Counting and demotion come before the table limits below, so a divergence still takes effect
    // when no record can be stored for it.
    s_shadow_divs++;
    c.diff_passes = 0;
    // The flag is tested before it is set, which is what limits the message to one per candidate.
    if (!c.device_touch) print_demotion(c.pc, divergence_name(d.kind), d.index);
    c.device_touch = 1;
    // A thread switch goes further than the demotion and also asks for the candidate to be
    // blacklisted. The log line appears only when candidate_blacklist answers nonzero.
    if (d.kind == SDIV_THREAD_SWITCH && candidate_blacklist(i))
        loader_log("blacklist shadow scheduler divergence 0x%08X", unsigned(c.pc));
    if (!s_detail_captured) {
        s_detail_captured = 1;
        s_detail_addr = c.pc;
        // The whole register set is copied whatever kind diverged, so for a cycle divergence, for
        // example, the two sets are equal and the detail dump lists no register.
        std::memcpy(s_detail_nat_gpr, n.gpr, sizeof s_detail_nat_gpr);
        std::memcpy(s_detail_int_gpr, in.gpr, sizeof s_detail_int_gpr);
        s_detail_nat_hi = n.hi;
        s_detail_nat_lo = n.lo;
        s_detail_int_hi = in.hi;
        s_detail_int_lo = in.lo;
    }
    if (s_sdiv_n >= SHADOW_DIV_CAP) return;
    uint32_t same = 0;
    // Limits each address to SHADOW_DIV_PER_ADDR records, so one candidate that keeps diverging
    // cannot fill the table. With 16 stored, the seventeenth is counted in s_shadow_divs but not
    // recorded.
    for (uint32_t k = 0; k < s_sdiv_n; k++) same += s_sdiv[k].addr == c.pc;
    if (same >= SHADOW_DIV_PER_ADDR) return;
    ShadowDivRecord& rec = s_sdiv[s_sdiv_n++];
    rec = ShadowDivRecord{};
    // The call count was already raised for this run, so the first run has sequence number 1.
    rec.seq = s_shadow_calls;
    rec.addr = c.pc;
    rec.kind = d.kind;
    rec.index = d.index;
    rec.cycle_native = native_cycles;
    rec.cycle_interp = interp_cycles;
    rec.trace_ops = r.trace_ops;
    rec.replay_ops = r.replay_ops;
    rec.trace_kind = r.kind;
    rec.trace_pc = r.pc;
    rec.trace_addr = r.addr;
    rec.trace_expected = r.expected;
    rec.trace_actual = r.actual;
    rec.reg = d.kind == SDIV_GPR ? d.index : -1;
    rec.reg_native = d.native;
    rec.reg_interp = d.interp;
    rec.hi = d.kind == SDIV_HI;
    rec.lo = d.kind == SDIV_LO;
    // The comparison covers registers and timing, not RAM contents, so the RAM offset is -1 and
    // the two RAM values stay zero.
    rec.ram_off = -1;
}

/* ------------------------------------------------------------------ a run */

static void save_state(void) {
    overlay_dispatch_irq_state_get(&s_shadow_saved_irq);
    s_shadow_saved_native_exec = overlay_loader_get_native_exec();
    s_shadow_saved_mmio_watch = g_shadow_mmio_watch;
    s_shadow_saved_exec_phase = g_exec_phase;
    s_shadow_saved_call_bail = g_psx_call_bail;
    s_shadow_saved_debug_func = g_debug_current_func_addr;
    s_shadow_saved_flush = g_overlay_flush_pending_cycles;
}

static void restore_state(void) {
    // Used only after an escape, when the run may have stopped at any point. The flush hook is
    // left out because shadow_escape_cleanup must first call it and then put it back.
    overlay_dispatch_irq_state_set(&s_shadow_saved_irq);
    overlay_loader_set_native_exec(s_shadow_saved_native_exec);
    g_shadow_mmio_watch = s_shadow_saved_mmio_watch;
    g_exec_phase = s_shadow_saved_exec_phase;
    g_psx_call_bail = s_shadow_saved_call_bail;
    g_debug_current_func_addr = s_shadow_saved_debug_func;
}

// The native part on the copy; answers whether all four replays started (cycles: the native count).
static bool native_part(GuestCpuContext* copy, int32_t i, uint32_t ra, uint64_t start_cycle, uint64_t* cycles,
                        ReplayOutcome* r, int* complete) {
    // The instruction-cache and cycle replays are tried only when the lockstep replay has started.
    // Each result is kept, because the closing steps below must end just those that began.
    const int ls_ok = ls_shadow_replay_begin();
    const int ic_ok = ls_ok ? psx_icache_shadow_replay_begin() : 0;
    s_shadow_cycle_on = ls_ok ? psx_cycle_replay_begin(start_cycle) : 0;
    // The two sandbox flags are file-level rather than local so that shadow_escape_cleanup can
    // close them when a jump abandons this function.
    s_shadow_gte_on = gte_replay_side_effects_begin();
    // These copies undo what the native part does to shared state. The interrupt state returns to
    // its value at entry, while the debug address and the call bail return to what the interpreted
    // run left, since that run is the one whose result stands.
    const OverlayIrqState irq = s_shadow_saved_irq;
    const uint32_t debug_func = g_debug_current_func_addr;
    const int32_t call_bail = g_psx_call_bail;
    const bool started = ls_ok && ic_ok && s_shadow_cycle_on && s_shadow_gte_on;
    if (started) {
        const OverlayCandidate& c = g_cand[i];
        // Set before any native code runs, so that a jump out of it is charged to this candidate.
        s_shadow_cand = i;
        void (*const outer)(void) = g_overlay_flush_pending_cycles;
        if (outer) outer();
        // Each owner has its own flush for cycles it has counted but not yet handed to the clock,
        // so the hook must match the candidate about to run.
        g_overlay_flush_pending_cycles = candidate_owner_flush(c.owner);
        g_exec_phase = EXEC_PHASE_NATIVE;
        // Zero means returned. Anything else left here by the function is a call or jump still to
        // be carried out.
        copy->pc = 0;
        c.fn(copy);
        // Must come before the replay clock ends, or cycles still pending in the native code would
        // be missing from its count and show up as a false cycle divergence.
        if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
        g_overlay_flush_pending_cycles = outer;
        // Stops when the PC is 0 or the return address in any segment, when a bail is raised, or
        // after SHADOW_FOLLOWUP_CAP calls, which bounds a chain that never returns. Whatever PC is
        // left then goes into the comparison.
        for (uint32_t n = 0; copy->pc != 0 && ((copy->pc ^ ra) & 0x1FFFFFFF) != 0 && !g_psx_call_bail &&
                             n < SHADOW_FOLLOWUP_CAP;
             n++) {
            const uint32_t target = copy->pc;
            // Cleared first so that a nonzero PC after the call can only be a new target, not the
            // one just dispatched.
            copy->pc = 0;
            g_exec_phase = EXEC_PHASE_DISPATCH;
            psx_dispatch_call(copy, target, ra);
        }
        s_shadow_cand = -1;
    }
    if (s_shadow_gte_on) gte_replay_side_effects_end();
    s_shadow_gte_on = 0;
    // Without a replay clock the end equals the start and the count is 0. With a start of 1000 and
    // an end of 1040 the native part used 40 cycles, measured from the same start as the
    // interpreted count.
    const uint64_t end = s_shadow_cycle_on ? psx_cycle_replay_end() : start_cycle;
    s_shadow_cycle_on = 0;
    *cycles = end - start_cycle;
    if (ic_ok) psx_icache_shadow_replay_end();
    *complete = ls_ok ? ls_shadow_replay_end(&r->replay_ops, &r->kind, &r->pc, &r->addr, &r->expected, &r->actual) : 0;
    // Read before the abort below, and even when the replay failed, so a failure record still
    // shows how many operations were traced.
    ls_trace(&r->trace_ops);
    if (!ls_ok) ls_shadow_abort();
    psx_icache_shadow_abort();
    g_debug_current_func_addr = debug_func;
    overlay_dispatch_irq_state_set(&irq);
    g_psx_call_bail = call_bail;
    return started;
}

static void leave(void) {
    // The normal way out. It restores only what is still changed at that point: the MMIO watch and
    // execution phase are put back by run_shadow_diff itself, and the call bail keeps the value
    // from the interpreted run.
    s_in_shadow = 0;
    overlay_loader_set_native_exec(s_shadow_saved_native_exec);
    overlay_dispatch_irq_state_set(&s_shadow_saved_irq);
}

void run_shadow_diff(GuestCpuContext* ctx, int32_t i, uint32_t pc) {
    s_in_shadow = 1;
    s_shadow_epoch = psx_exception_setjmp_epoch();
    // Cleared for every run; a bail left from an earlier one would turn an agreeing candidate into
    // a thread-switch divergence.
    s_shadow_scheduler_bail = 0;
    save_state();
    const uint32_t ra = ctx->gpr[31];
    // Must be taken before the interpreter runs, because the interpreter changes *ctx and the
    // native part has to start from the same registers.
    GuestCpuContext copy = *ctx;
    overlay_loader_set_native_exec(0);
    // The common zero point of both cycle counts: the interpreted count is measured from it and
    // the replay clock starts at it.
    const uint64_t start_cycle = psx_get_cycle_count();

    const int ic_ok = psx_icache_shadow_record_begin();
    const int ls_ok = ic_ok ? ls_shadow_record_begin() : 0;
    // The guest call must still happen when recording cannot start, so it is interpreted once
    // without a comparison.
    if (!ic_ok || !ls_ok) {
        dirty_ram_dispatch(ctx, pc, ra);
        s_shadow_calls++;
        s_shadow_skipped_dev++;
        psx_icache_shadow_abort();
        return leave();
    }
    g_shadow_mmio_watch = 1;
    // Only a change in the hit counter matters, not its value, so hits from before this run do not
    // cause a skip.
    const uint64_t mmio_before = g_shadow_mmio_hits;
    dirty_ram_dispatch(ctx, pc, ra);
    g_shadow_mmio_watch = s_shadow_saved_mmio_watch;
    int saw_exception = 0;
    const int recorded = ls_shadow_record_end(nullptr, &saw_exception);
    s_shadow_calls++;
    if (((ctx->pc ^ ra) & 0x1FFFFFFF) == 0) ctx->pc = 0;  // returned, as a native call leaves it
    // Taken after the PC is normalised. From here on the native part works only on its copy, so
    // the guest continues with the interpreted result whatever the comparison says.
    const GuestCpuContext interp = *ctx;
    const uint64_t interp_cycles = psx_get_cycle_count() - start_cycle;
    // A device access cannot be replayed, nor can an exception whose accesses were not recorded.
    if (!recorded || saw_exception || g_shadow_mmio_hits != mmio_before) {
        s_shadow_skipped_dev++;
        psx_icache_shadow_abort();
        return leave();
    }

    uint64_t native_cycles = 0;
    ReplayOutcome r{};
    int complete = 0;
    const bool started = native_part(&copy, i, ra, start_cycle, &native_cycles, &r, &complete);
    Difference d{};
    bool diverged = true;
    // A failed replay is reported before any field is compared, because the copy is then
    // incomplete. A thread switch is reported only when all fields agree; if one differs, that
    // field's kind is kept.
    if (!started || !complete)
        d = Difference{SDIV_REPLAY_FAILED, -1, 0, 0};
    else if (!first_difference(copy, interp, ra, native_cycles, interp_cycles, &d) && s_shadow_scheduler_bail)
        d = Difference{SDIV_THREAD_SWITCH, -1, 0, 0};
    else
        diverged = d.kind != 0;
    if (!diverged) {
        // Stops at the limit, which candidates selected by address can reach while they are still
        // being compared.
        if (g_cand[i].diff_passes < CAND_DIFF_PASSES_MAX) g_cand[i].diff_passes++;
    } else {
        record_divergence(i, d, native_cycles, interp_cycles, r, copy, interp);
    }
    // native_part changes the phase and leave() does not restore it, so it is put back here.
    g_exec_phase = s_shadow_saved_exec_phase;
    leave();
}

/* ------------------------------------------------------------------ escapes */

static void shadow_escape_cleanup(void) {
    // Escapes from the interpreted part take the same path, but they say nothing about the native
    // code, so the candidate is demoted only when the index is set.
    const bool native = s_shadow_cand >= 0;
    if (native) {
        OverlayCandidate& c = g_cand[s_shadow_cand];
        c.diff_passes = 0;
        if (!c.device_touch)
            std::printf("krovaneth: shadow diff: native 0x%08X left its shadow run non-locally; interpreted from now "
                        "on\n",
                        unsigned(c.pc));
        c.device_touch = 1;
        // The shard's pending cycles belong to the replay clock, which is dropped next.
        if (g_overlay_flush_pending_cycles && g_overlay_flush_pending_cycles != s_shadow_saved_flush)
            g_overlay_flush_pending_cycles();
        // Needed only in the native case, because native_part is the only place in a run that
        // replaces the hook.
        g_overlay_flush_pending_cycles = s_shadow_saved_flush;
    }
    // The flags tell which sandboxes were open when the jump happened, so one that was never begun
    // or has already ended is not ended again.
    if (s_shadow_gte_on) gte_replay_side_effects_end();
    if (s_shadow_cycle_on) psx_cycle_replay_end();
    s_shadow_gte_on = s_shadow_cycle_on = 0;
    psx_icache_shadow_abort();
    ls_shadow_abort();
    // An escape is counted here alone; it adds no divergence and no record.
    s_shadow_escapes++;
    if (native) {
        s_shadow_escapes_native++;
        gte_precision_speculative_end();
    }
    s_in_shadow = 0;
    s_shadow_cand = -1;
    restore_state();
}

void shadow_diff_escape_fixup(uint64_t epoch) {
    // Undoes the run only if it began at or after the epoch being returned to. A run begun at
    // epoch 5 is undone by an escape with epoch 4, but stays active for one with epoch 6.
    if (s_in_shadow && s_shadow_epoch >= epoch) shadow_escape_cleanup();
}

void shadow_diff_scheduler_escape_fixup(void) {
    // Takes no epoch, so a shadow run in progress is undone whatever its depth.
    if (s_in_shadow) shadow_escape_cleanup();
}

int overlay_loader_shadow_native_thread_switch_bail(void) {
    // Answers 0 in the interpreted part, where the switch belongs to the real execution and must
    // go ahead.
    if (!s_in_shadow || s_shadow_cand < 0) return 0;
    s_shadow_scheduler_bail = 1;
    // The bail ends the follow-up loop in native_part, which then puts back the earlier value so
    // the request does not reach the real call chain.
    g_psx_call_bail = 1;
    return 1;
}

/* ------------------------------------------------------------------ settings and reports */

void overlay_loader_set_diff_mode(int on) { s_diff_mode = on ? 1 : 0; }
void overlay_loader_set_diff_addr(uint32_t address) { s_diff_addr = address; }
int overlay_loader_get_diff_mode(void) { return s_diff_mode; }

void shadow_diff_read_switches(void) {
    if (env_switch_on(EnvSwitchId::PSX_OVERLAY_DIFF)) {
        s_diff_mode = 1;
        loader_log("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    const char* addr = env_text(EnvSwitchId::PSX_OVERLAY_DIFF_ADDR);
    if (addr && addr[0] != '\0') {
        // Base 0 accepts 0x for hexadecimal and a leading 0 for octal. Text that is not a number
        // gives 0, which selects every candidate. The address alone does not turn the diff on.
        s_diff_addr = uint32_t(std::strtoul(addr, nullptr, 0));
        loader_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", unsigned(s_diff_addr));
    }
}

void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* address) {
    // Each output may be null. The address is that of the first captured divergence, or 0 if there
    // is none.
    if (calls) *calls = s_shadow_calls;
    if (divergences) *divergences = s_shadow_divs;
    if (address) *address = s_detail_captured ? s_detail_addr : 0;
}

void shadow_diff_counters(ShadowDiffCounters* out) {
    *out = ShadowDiffCounters{s_shadow_calls, s_shadow_divs, s_shadow_skipped_dev, s_shadow_escapes,
                              s_shadow_escapes_native};
}

int shadow_diff_records(const ShadowDivRecord** out) {
    // The caller gets a pointer into the static table, not a copy: it must not be freed, and later
    // runs can add entries behind the returned count.
    if (out) *out = s_sdiv;
    return int(s_sdiv_n);
}

int overlay_loader_dump_shadow(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    OverlayDispatchCounters dc;
    overlay_loader_dispatch_counters(&dc);
    size_t len = text_appendf(buf, size, 0,
                              "{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,"
                              "\"interior_gated\":%llu,\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,"
                              "\"escapes_native\":%u,\"records\":[",
                              int(s_diff_mode), (unsigned long long)s_shadow_calls, (unsigned long long)s_shadow_divs,
                              (unsigned long long)s_shadow_skipped_dev, (unsigned long long)dc.diffgate_interp,
                              int(s_in_shadow), overlay_loader_get_native_exec(), unsigned(s_shadow_escapes),
                              unsigned(s_shadow_escapes_native));
    for (uint32_t k = 0; k < s_sdiv_n && len + SHADOW_RECORD_ROOM < size; k++) {
        const ShadowDivRecord& r = s_sdiv[k];
        // A record is added whole or not at all, so the list always parses.
        const size_t before = len;
        // The 3 bytes kept free are for the closing bracket, brace and terminator.
        len = text_append_whole(
            buf, size, len, 3,
            "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
            "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
            "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,\"replay_ops\":%u,"
            "\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\",\"trace_expected\":\"0x%08X\","
            "\"trace_actual\":\"0x%08X\"}",
            k ? "," : "", (unsigned long long)r.seq, unsigned(r.addr), int(r.kind), int(r.index), int(r.reg),
            unsigned(r.reg_native), unsigned(r.reg_interp), int(r.hi), int(r.lo), (long long)r.ram_off,
            unsigned(r.ram_native), unsigned(r.ram_interp), (unsigned long long)r.cycle_native,
            (unsigned long long)r.cycle_interp, unsigned(r.trace_ops), unsigned(r.replay_ops), int(r.trace_kind),
            unsigned(r.trace_pc), unsigned(r.trace_addr), unsigned(r.trace_expected), unsigned(r.trace_actual));
        // An unchanged length means the record did not fit, so the list ends here and can hold
        // fewer entries than s_sdiv_n.
        if (len == before) break;
    }
    return int(text_appendf(buf, size, len, "]}"));
}

static const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                          "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                          "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

int overlay_loader_dump_shadow_detail(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    size_t len = text_appendf(buf, size, 0, "{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", int(s_detail_captured),
                              unsigned(s_detail_captured ? s_detail_addr : 0));
    // Counts the registers written, not those examined, so the comma is right even when the first
    // difference is at register 4.
    int n = 0;
    // Each register whole, leaving room for the HI/LO tail.
    for (int r = 0; r < 32 && s_detail_captured; r++) {
        if (s_detail_nat_gpr[r] == s_detail_int_gpr[r]) continue;
        const size_t before = len;
        len = text_append_whole(buf, size, len, DETAIL_TAIL_ROOM,
                                "%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}",
                                n ? "," : "", r, kRegNames[r], unsigned(s_detail_nat_gpr[r]), unsigned(s_detail_int_gpr[r]));
        if (len == before) break;
        n++;
    }
    // The tail is 104 characters, 105 with its terminator, and so fits in the 110 bytes kept free
    // by DETAIL_TAIL_ROOM. HI and LO are written even when they agree.
    return int(text_appendf(buf, size, len,
                            "],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\","
                            "\"interp\":\"0x%08X\"}}",
                            unsigned(s_detail_nat_hi), unsigned(s_detail_int_hi), unsigned(s_detail_nat_lo),
                            unsigned(s_detail_int_lo)));
}

void shadow_diff_reset(void) {
    // Clears flags and counts only. It ends no open replay, so it belongs between runs, and the
    // pass counts and demotions kept in g_cand remain.
    s_diff_mode = 0;
    s_diff_addr = 0;
    s_in_shadow = 0;
    s_shadow_cand = -1;
    s_shadow_scheduler_bail = 0;
    s_shadow_gte_on = s_shadow_cycle_on = 0;
    s_shadow_calls = s_shadow_divs = s_shadow_skipped_dev = 0;
    s_shadow_escapes = s_shadow_escapes_native = 0;
    s_detail_captured = 0;
    s_detail_addr = 0;
    s_sdiv_n = 0;
}
