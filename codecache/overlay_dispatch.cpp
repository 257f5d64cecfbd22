// Native dispatch: deciding between a shard candidate and the interpreter, running the
// candidate, and the entry points running shard code calls back.
//
// A dispatch first answers remembered misses from the loader's miss cache, then walks the exact
// index chain of the PC (best compiler first) and runs the first candidate that validates. With
// none, the lazy loader is asked once per call. Around a native run the dispatcher saves and
// restores what nests on the host stack (the in-progress PC, the installed cycle flush, the
// execution phase, the active stack); nothing here holds an object with a destructor, because
// exception delivery and run-loop escapes leave native code with a non-local jump.
//
// Interrupt checks made by native code go through gates (call-unit deferral, suppression or a
// rate limit, a cycle budget, nothing pending, interrupts masked in SR, nothing deliverable)
// whose counters explain where checks went.
#include "codecache/overlay_dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "codecache/overlay_loader.h"
#include "codecache/overlay_diag.h"
#include "codecache/overlay_loader_internal.h"
#include "codecache/shadow_diff.h"
#include "codecache/shard_candidates.h"
#include "core/bios_backend.h"
#include "core/codecache_hooks.h"
#include "core/dirty_ram.h"
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_xprobe.h"
#include "core/interrupt_check.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/scheduler.h"

// Raised by psx_native_bad_entry while shard code runs and consumed by run_native once the
// candidate returns. It has to be 0 when a run starts, or that run would be reported as a failed
// entry.
int32_t g_native_bad_entry;
// Nonzero lets a dispatch without a valid exact entry fall back to candidates whose ranges cover
// the address.
uint32_t g_psx_cps_mode;

enum : int32_t { EXEC_PHASE_NATIVE = 2, EXEC_PHASE_DISPATCH = 3 };
enum : uint32_t { CDROM_IRQ_BIT = 1u << 2, SR_IEC = 1u << 0, SR_IM2 = 1u << 10 };

// At 0, dispatches still look up and validate candidates, then count them in s_would_run_native
// and answer 0, so the interpreter takes the call.
static int32_t s_native_exec = 1;
static uint32_t s_native_block[NATIVE_BLOCK_CAP];
static int32_t s_native_block_n;
static uint64_t s_native_block_hits;

// Indices into g_cand of the native runs now nested, innermost last. Code writes are tested
// against this list, and the top entry tells whether a resume address lies in the running code.
static int32_t s_active_stack[ACTIVE_STACK_CAP];
static int32_t s_active_depth;  // may exceed the cap: pushes beyond it are not recorded
static uint32_t s_native_inprogress;

static int32_t s_suppress_irq;
// Matters only while s_suppress_irq is set: 0 refuses every check, N lets each Nth one through.
static uint32_t s_irq_ratelimit;
static uint64_t s_irq_callcount, s_irq_suppressed;
static uint32_t s_irq_budget_cycles;
// All ones means no check has been allowed yet, so the first one passes whatever the cycle count
// is.
static uint64_t s_irq_last_check_cycle = ~uint64_t(0);
static int32_t s_irq_suppress_cdrom_only, s_irq_defer_cdrom, s_irq_post_dispatch_pump;
static uint64_t s_ci_skip_unit, s_ci_skip_supp, s_ci_skip_none, s_ci_skip_sr, s_ci_skip_deliv, s_ci_enter;

static uint64_t s_disp_native, s_disp_interp, s_would_run_native, s_diffgate_interp, s_native_calls_total;
static uint64_t s_bad_entry_count;
static int32_t s_bad_entry_owner;
static uint32_t s_bad_entry_pc;
static uint64_t s_selfmod;
static uint32_t s_last_write_pc, s_last_write_addr, s_last_write_size;
static int32_t s_perf_diag;
static int32_t s_unit_defer = -1;  // -1: not read yet

// Record of the latest range lookup for a single watched address. Only dispatch_by_range fills it;
// calls answered by an exact entry, an image address or the miss cache leave it unchanged.
struct CpsProbe {
    uint32_t address;
    int32_t armed;
    uint64_t lookups;
    int32_t found, cand, nranges, matched, outcome, in_range;
};
static CpsProbe s_cps;
enum : int32_t {
    CPS_NO_CANDIDATE = 0,
    CPS_CHECKSUM_MISMATCH = 1,
    CPS_RAN_NATIVE = 2,
    CPS_INTERPRET_ONLY = 3,
    CPS_NATIVE_OFF = 4,
    CPS_DIFF_GATE = 5,
};

/* ------------------------------------------------------------------ running a candidate */

static bool native_blocked(uint32_t physical) {
    for (int32_t i = 0; i < s_native_block_n; i++) {
        if (s_native_block[i] == physical) {
            s_native_block_hits++;
            return true;
        }
    }
    return false;
}

// entry_pc is the context's PC inside the native function: 0 for an exact entry (a guest function
// that returns leaves it 0, as a dispatch call expects), the PC as passed in range mode.
static int run_native(GuestCpuContext* ctx, int32_t i, uint32_t entry_pc) {
    const OverlayCandidate& c = g_cand[i];
    // This total is never taken back. A run that ends in a bad entry stays counted here, while
    // s_disp_native gives it up to s_disp_interp below.
    s_native_calls_total++;
    g_codecache_activity++;
    // The record is written before the call and marked after it, so a run left by a non-local jump
    // stays in the ring as not returned.
    const uint32_t ring_slot = native_ring_record(c.pc, c.crc);
    const uint32_t saved_inprogress = s_native_inprogress;
    s_native_inprogress = c.pc;
    native_hot_note(c.pc);
    // The index is stored only while there is room, but the depth grows regardless, so each pop
    // below matches its push even past the cap. Readers must therefore clamp or check the depth
    // before indexing.
    if (s_active_depth < int32_t(ACTIVE_STACK_CAP)) s_active_stack[s_active_depth] = i;
    s_active_depth++;
    void (*const saved_flush)(void) = g_overlay_flush_pending_cycles;
    const int32_t saved_phase = g_exec_phase;
    s_disp_native++;
    // The enclosing shard's cycles are charged before the inner one starts counting its own.
    if (saved_flush) saved_flush();
    g_overlay_flush_pending_cycles = candidate_owner_flush(c.owner);
    g_exec_phase = EXEC_PHASE_NATIVE;
    ctx->pc = entry_pc;
    c.fn(ctx);
    // The inner shard's remaining cycles are charged while its own flush is still installed. After
    // the restore two lines down, the pointer would name the enclosing shard's flush, and the
    // inner cycles would be missed. The pointer may be null, hence the test.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_exec_phase = saved_phase;
    g_overlay_flush_pending_cycles = saved_flush;
    // The pump runs with the caller's phase and flush back in place but with this candidate still
    // on the active stack, so a write to its code during the check can still be matched to it.
    overlay_post_dispatch_irq_pump(ctx);
    if (s_active_depth > 0) s_active_depth--;
    native_ring_mark_returned(ring_slot);
    s_native_inprogress = saved_inprogress;
    // The shard refused the entry PC. The flag is cleared for the next run, the dispatch moves
    // from the native to the interpreted count, and 0 sends the caller to the interpreter.
    if (g_native_bad_entry) {
        g_native_bad_entry = 0;
        s_disp_native--;
        s_disp_interp++;
        return 0;
    }
    return 1;
}

// Step 4 of a dispatch for a valid candidate: the gates, then the native run.
static int run_valid_candidate(GuestCpuContext* ctx, int32_t i, uint32_t pc, uint32_t entry_pc, int32_t* cps_outcome) {
    // This gate comes first, so a candidate marked device_touch is neither run natively nor
    // compared by the shadow diff.
    if (g_cand[i].device_touch) {
        *cps_outcome = CPS_INTERPRET_ONLY;
        s_disp_interp++;
        return 0;
    }
    if (shadow_diff_wants(i, pc)) {
        *cps_outcome = CPS_DIFF_GATE;
        // No comparison is started inside an exception; the call is interpreted and counted apart.
        // Otherwise run_shadow_diff carries out the call itself, and 1 reports it as handled.
        if (psx_get_in_exception()) {
            s_diffgate_interp++;
            s_disp_interp++;
            return 0;
        }
        g_codecache_activity++;
        run_shadow_diff(ctx, i, pc);
        return 1;
    }
    // The block list is compared with the candidate's own pc, not the called address, so in range
    // mode blocking an entry also blocks calls into its middle. With native execution off the list
    // isn't consulted and its hit count stands still.
    if (!s_native_exec || native_blocked(g_cand[i].pc)) {
        *cps_outcome = CPS_NATIVE_OFF;
        s_would_run_native++;
        s_disp_interp++;
        return 0;
    }
    *cps_outcome = CPS_RAN_NATIVE;
    return run_native(ctx, i, entry_pc);
}

// Walks the chain of candidates that start exactly at the physical address a and answers the first
// that validates, or -1. Chain order therefore decides which of several valid ones runs.
static int32_t exact_valid_candidate(uint32_t a) {
    for (int32_t i = candidate_exact_head(a); i >= 0; i = g_cand[i].next)
        if (candidate_validate(i, 1)) return i;
    return -1;
}

// Counts candidates covering a whether or not they validate, which lets the probe tell a checksum
// mismatch from no candidate at all. The break counts a candidate once even if several of its
// ranges cover a.
static int32_t candidates_containing(uint32_t a) {
    int32_t n = 0;
    for (int32_t i = 0; i < g_cand_n; i++) {
        for (int32_t k = 0; k < g_cand[i].nranges; k++) {
            // Subtracting after the lower-bound test avoids a start + size that could wrap. With
            // start 0x10000 and size 0x100, 0x100FF gives 0xFF and is inside; 0x10100 gives 0x100
            // and is outside.
            if (a >= g_cand[i].start[k] && a - g_cand[i].start[k] < g_cand[i].size[k]) {
                n++;
                break;
            }
        }
    }
    return n;
}

// Range mode: the best valid candidate covering a runs with the context's PC as passed.
static int dispatch_by_range(GuestCpuContext* ctx, uint32_t pc, uint32_t a, int* handled) {
    const bool probed = s_cps.armed && s_cps.address == a;
    const int32_t i = overlay_find_by_range(a);
    if (probed) {
        s_cps.lookups++;
        s_cps.found = i;
        s_cps.cand = i;
        s_cps.nranges = i >= 0 ? g_cand[i].nranges : -1;
        s_cps.matched = i >= 0 ? 1 : 0;
        s_cps.in_range = candidates_containing(a);
        // Provisional when a candidate was found: the outcome of the gates replaces it after the
        // run. For a failed lookup it is final, because the function returns just below.
        s_cps.outcome = i >= 0 ? CPS_RAN_NATIVE : (s_cps.in_range > 0 ? CPS_CHECKSUM_MISMATCH : CPS_NO_CANDIDATE);
    }
    if (i < 0) return 0;
    *handled = 1;
    int32_t outcome = CPS_NO_CANDIDATE;
    const uint32_t saved_pc = ctx->pc;
    ctx->pc = pc;
    const int r = run_valid_candidate(ctx, i, pc, pc, &outcome);
    // The PC is put back only when a gate refused before any native code ran. After a native run,
    // even one that answered 0, the context keeps the PC that run left.
    if (!r && outcome != CPS_RAN_NATIVE) ctx->pc = saved_pc;
    if (probed) s_cps.outcome = outcome;
    return r;
}

// Answers 1 when the call was carried out here and 0 when the caller must interpret it. The lookup
// uses the physical address, so 0x80010000 and 0xA0010000 both become 0x00010000 and find the same
// candidates.
int overlay_loader_dispatch(GuestCpuContext* ctx, uint32_t pc) {
    if (!g_overlay_loader_active) return 0;
    const uint32_t a = pc & 0x1FFFFFFF;
    // A clean address from 0x10000 up to the region floor can use only an exact candidate: it
    // bypasses the miss cache, the lazy loader and range mode. The test is repeated on each call
    // because the address may become dirty later.
    const bool image = a >= 0x10000 && a < g_overlay_region_floor && !dirty_ram_is_dirty(a);
    if (!image && overlay_loader_miss_cached(a)) {
        s_disp_interp++;
        return 0;
    }
    bool loaded = false;
    // Runs at most twice. The second pass happens only after try_load_region reported success, to
    // search the exact chain again with the new shard; if that fails too, the loaded flag ends the
    // loop.
    for (;;) {
        const int32_t i = exact_valid_candidate(a);
        if (i >= 0) {
            int32_t outcome;
            return run_valid_candidate(ctx, i, pc, 0, &outcome);
        }
        if (loaded) break;
        if (image) {
            s_disp_interp++;
            return 0;
        }
        if (!try_load_region(a)) break;
        loaded = true;
    }
    if (!loaded && g_psx_cps_mode) {
        int handled = 0;
        const int r = dispatch_by_range(ctx, pc, a, &handled);
        if (handled) return r;
    }
    // Remembers the failure so that the next call to this address can be answered at the top.
    // Image addresses are left out because the loader was never asked about them.
    if (!image) overlay_loader_miss_record(a);
    s_disp_interp++;
    return 0;
}

int overlay_unit_defer_enabled(void) {
    // The switch is read on first use and kept until overlay_dispatch_reset puts -1 back. Unset
    // means on; a value starting with 0, n or N turns it off, so "no" gives 0 and "1" gives 1.
    if (s_unit_defer < 0) {
        const char* v = env_text(EnvSwitchId::PSX_OVERLAY_UNIT_DEFER);
        s_unit_defer = !(v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N'));
    }
    return s_unit_defer;
}

// A quick test for targets that cannot run natively. An answer of 0 is no promise: an entry in the
// index may still fail validation or a gate, and the dispatch then answers 0.
int overlay_loader_native_absent(uint32_t target) {
    if (!g_overlay_loader_active || !s_native_exec) return 1;
    const uint32_t a = target & 0x1FFFFFFF;
    return candidate_exact_head(a) < 0 && !overlay_loader_lazy_has_entry(a);
}

int overlay_loader_call_native(GuestCpuContext* ctx, uint32_t target) {
    if (overlay_loader_native_absent(target)) return 0;
    OverlayRegSnap before;
    const bool fp = overlay_fp_enabled() != 0;
    if (fp) overlay_regs_snap(&before, ctx);
    // With deferral on, the raised depth makes the first gate in ci_gates_pass refuse checks made
    // by the callee. The saved value is restored instead of decremented, so an imbalance left by
    // nested code doesn't carry over.
    const int32_t saved_depth = g_call_unit_depth;
    if (overlay_unit_defer_enabled()) g_call_unit_depth++;
    const int r = overlay_loader_dispatch(ctx, target);
    g_call_unit_depth = saved_depth;
    // Only calls carried out here are logged. The snapshot is filled only when fp was set, so both
    // places must use the same stored answer.
    if (r && fp) overlay_fp_log(target, &before, ctx, 1);
    return r;
}

/* ------------------------------------------------------------------ code writes */

void overlay_loader_active_write_check(uint32_t address, uint32_t size) {
    const int32_t depth = s_active_depth < int32_t(ACTIVE_STACK_CAP) ? s_active_depth : int32_t(ACTIVE_STACK_CAP);
    if (depth == 0) return;
    // The 64-bit ends keep address + size from wrapping, and both intervals exclude their end. For
    // a range at 0x10000 of size 0x100, a 4-byte write at 0x100FE hits (0x100FE < 0x10100 and
    // 0x10000 < 0x10102), while one at 0x10100 misses.
    const uint64_t lo = address & 0x1FFFFFFF, hi = lo + size;
    for (int32_t d = 0; d < depth; d++) {
        const int32_t i = s_active_stack[d];
        const OverlayCandidate& c = g_cand[i];
        bool hit = false;
        for (int32_t k = 0; k < c.nranges && !hit; k++) hit = lo < uint64_t(c.start[k]) + c.size[k] && c.start[k] < hi;
        // The walk continues after a hit because an outer run may cover the same address. When
        // candidate_blacklist answers false, neither the count nor the last-write details change.
        if (!hit || !candidate_blacklist(i)) continue;
        s_selfmod++;
        s_last_write_pc = g_debug_last_store_pc;
        s_last_write_addr = address;
        s_last_write_size = size;
        loader_log("blacklist self-mod entry 0x%08X (write 0x%08X)", unsigned(c.pc), unsigned(address));
    }
}

/* ------------------------------------------------------------------ callback slots */

void overlay_dispatch_call_probed(GuestCpuContext* ctx, uint32_t target, uint32_t resume_pc) {
    // The probe is told before (0) and after (1) the call, and the phase reads as dispatch in
    // between. If the call leaves by a non-local jump, neither the second note nor the phase
    // restore happens.
    dirty_ram_xprobe_call_note(ctx, target, resume_pc, 0);
    const int32_t saved_phase = g_exec_phase;
    g_exec_phase = EXEC_PHASE_DISPATCH;
    psx_dispatch_call(ctx, target, resume_pc);
    g_exec_phase = saved_phase;
    dirty_ram_xprobe_call_note(ctx, target, resume_pc, 1);
}

// The cycle budget: at most one check per s_irq_budget_cycles guest cycles (a refusal counts as
// suppressed); the check it allows remembers its cycle.
static bool irq_budget_allows(void) {
    if (s_irq_budget_cycles == 0) return true;
    const uint64_t now = psx_get_cycle_count();
    // With a budget of 1000 and the last check at cycle 5000, cycle 5999 is refused and 6000 is
    // allowed. A refusal leaves the remembered cycle alone, so frequent attempts don't postpone
    // the next check.
    if (s_irq_last_check_cycle != ~uint64_t(0) && now - s_irq_last_check_cycle < s_irq_budget_cycles) {
        s_irq_suppressed++;
        return false;
    }
    s_irq_last_check_cycle = now;
    return true;
}

// The gates of a check made from native code; true when the check should run.
static bool ci_gates_pass(GuestCpuContext* ctx) {
    // Gate order matters for the counters: each refused check is charged to the first gate that
    // stops it, and the later gates don't see it.
    if (g_call_unit_depth >= 1) {
        s_ci_skip_unit++;
        return false;
    }
    const uint32_t pending = g_i_stat & g_i_mask;
    bool suppressed = shadow_diff_in_shadow() != 0;
    // With a rate of 4, calls 1 to 3 are refused and the 4th passes. Checks made in a shadow run
    // are already suppressed here and don't advance the call count.
    if (!suppressed && s_suppress_irq) suppressed = s_irq_ratelimit == 0 || (++s_irq_callcount % s_irq_ratelimit) != 0;
    // Applies only when the CD-ROM line is the sole pending one; together with another enabled
    // line the check goes ahead.
    if (!suppressed && s_irq_suppress_cdrom_only && (pending & IRQ_LINE_MASK) == CDROM_IRQ_BIT) suppressed = true;
    if (suppressed) {
        s_ci_skip_supp++;
        s_irq_suppressed++;
        return false;
    }
    // Passing here spends the budget even if a later gate refuses the check. On refusal only the
    // skip counter is raised, because irq_budget_allows has already counted the suppression.
    if (!irq_budget_allows()) {
        s_ci_skip_supp++;
        return false;
    }
    if ((pending & IRQ_LINE_MASK) == 0) {
        s_ci_skip_none++;
        return false;
    }
    const uint32_t sr = ctx->cop0[COP0_SR];
    if ((sr & SR_IEC) == 0 || (sr & SR_IM2) == 0) {
        s_ci_skip_sr++;
        return false;
    }
    if (!psx_interrupt_delivery_needed(ctx)) {
        s_ci_skip_deliv++;
        return false;
    }
    s_ci_enter++;
    return true;
}

// With CD-ROM deferral on, the CD-ROM line is hidden for the duration of the check.
static bool cdrom_hide_begin(void) {
    // Answers true only if it cleared the bit itself, so cdrom_hide_end never raises a line that
    // wasn't up. The gates have run before this and still saw the CD-ROM line.
    if (!s_irq_defer_cdrom || (g_i_stat & CDROM_IRQ_BIT) == 0) return false;
    g_i_stat &= ~CDROM_IRQ_BIT;
    return true;
}
static void cdrom_hide_end(bool hidden) {
    if (hidden) g_i_stat |= CDROM_IRQ_BIT;
}

void overlay_ci_wrapper(GuestCpuContext* ctx) {
    if (!ci_gates_pass(ctx)) return;
    const bool hidden = cdrom_hide_begin();
    psx_check_interrupts(ctx);
    cdrom_hide_end(hidden);
}

static bool resume_inside_running_code(GuestCpuContext* ctx, uint32_t resume_pc) {
    const uint32_t a = resume_pc & 0x1FFFFFFF;
    // A resume address equal to the return address register counts as inside, whatever the active
    // stack holds.
    if (a == (ctx->gpr[REG_RA] & 0x1FFFFFFF)) return true;
    // Beyond the cap the innermost run was not recorded, so the top entry would belong to another
    // candidate; the answer is then false.
    if (s_active_depth <= 0 || s_active_depth > int32_t(ACTIVE_STACK_CAP)) return false;
    const OverlayCandidate& c = g_cand[s_active_stack[s_active_depth - 1]];
    for (int32_t k = 0; k < c.nranges; k++)
        if (a >= c.start[k] && a - c.start[k] < c.size[k]) return true;
    return false;
}

void overlay_ci_at_wrapper(GuestCpuContext* ctx, uint32_t resume_pc) {
    if (!ci_gates_pass(ctx)) return;
    const bool hidden = cdrom_hide_begin();
    // Decided before the check and kept in a local, so the decrement matches the increment even if
    // the check changes registers or the active stack. The suppression is a counter, which lets
    // such checks nest.
    const bool quiet = resume_inside_running_code(ctx, resume_pc);
    if (quiet) g_idle_note_suppress++;
    psx_check_interrupts_at(ctx, resume_pc);
    if (quiet) g_idle_note_suppress--;
    cdrom_hide_end(hidden);
}

void overlay_advance_cycles(uint32_t cycles) { psx_advance_cycles(cycles); }

// Only notes the failure and returns to the shard; run_native acts on the flag after the candidate
// returns. The count is cumulative, while owner and PC describe the latest failure.
void psx_native_bad_entry(GuestCpuContext*, int32_t owner, uint32_t pc) {
    s_bad_entry_count++;
    s_bad_entry_owner = owner;
    s_bad_entry_pc = pc;
    g_native_bad_entry = 1;
}

void overlay_post_dispatch_irq_pump(GuestCpuContext* ctx) {
    if (!s_irq_post_dispatch_pump || shadow_diff_in_shadow()) return;
    if (!irq_budget_allows()) return;
    // A PC of 0 means the function returned normally, leaving no address to resume at, so the
    // plain check is used. Of the gates, only the shadow test and the cycle budget apply to the
    // pump.
    if (ctx->pc != 0)
        psx_check_interrupts_at(ctx, ctx->pc);
    else
        psx_check_interrupts(ctx);
}

/* ------------------------------------------------------------------ switches */

void overlay_loader_set_native_exec(int on) {
    s_native_exec = on ? 1 : 0;
    g_codecache_gen++;  // absence remembered while it was off ends
}
int overlay_loader_get_native_exec(void) { return s_native_exec; }

// Answers the list length after the call, or -1 when the list is full. A repeated address leaves
// the length unchanged, so a caller must compare it with the earlier length to learn whether
// something was added.
int overlay_loader_native_block_add(uint32_t address) {
    const uint32_t a = address & 0x1FFFFFFF;
    for (int32_t i = 0; i < s_native_block_n; i++)
        if (s_native_block[i] == a) return s_native_block_n;
    if (s_native_block_n >= int32_t(NATIVE_BLOCK_CAP)) return -1;
    s_native_block[s_native_block_n++] = a;
    return s_native_block_n;
}

void overlay_loader_native_block_clear(void) {
    s_native_block_n = 0;
    s_native_block_hits = 0;
}

// Answers the full length, not the number copied. A result above n means the output was cut short,
// and with n = 0 nothing is written to out.
int overlay_loader_native_block_list(uint32_t* out, int n) {
    for (int32_t i = 0; i < s_native_block_n && i < n; i++) out[i] = s_native_block[i];
    return s_native_block_n;
}

uint64_t overlay_loader_native_block_hits(void) { return s_native_block_hits; }

void overlay_loader_set_irq_suppress(int on, uint32_t rate) {
    s_suppress_irq = on ? 1 : 0;
    s_irq_ratelimit = rate;
    // Restarting the call count makes the new rate count from its first call. The suppressed total
    // restarts too, including the refusals of the cycle budget.
    s_irq_callcount = 0;
    s_irq_suppressed = 0;
}

void overlay_loader_get_irq_suppress(int* on, uint32_t* rate, uint64_t* suppressed) {
    if (on) *on = s_suppress_irq;
    if (rate) *rate = s_irq_ratelimit;
    if (suppressed) *suppressed = s_irq_suppressed;
}

void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* suppressed, uint64_t* none, uint64_t* sr,
                                     uint64_t* delivery, uint64_t* entered) {
    if (unit) *unit = s_ci_skip_unit;
    if (suppressed) *suppressed = s_ci_skip_supp;
    if (none) *none = s_ci_skip_none;
    if (sr) *sr = s_ci_skip_sr;
    if (delivery) *delivery = s_ci_skip_deliv;
    if (entered) *entered = s_ci_enter;
}

int32_t overlay_loader_call_unit_depth(void) { return g_call_unit_depth; }

void overlay_loader_bad_entry_stats(int32_t* owner, uint32_t* pc, uint64_t* count) {
    if (owner) *owner = s_bad_entry_owner;
    if (pc) *pc = s_bad_entry_pc;
    if (count) *count = s_bad_entry_count;
}

uint32_t overlay_loader_native_inprogress(void) { return s_native_inprogress; }
uint32_t overlay_loader_get_inprogress(void) { return s_native_inprogress; }

uint32_t overlay_loader_selfmod_store_pc(void) { return s_last_write_pc; }

void overlay_loader_selfmod_stats(uint64_t* count, uint32_t* address, uint32_t* size) {
    if (count) *count = s_selfmod;
    if (address) *address = s_last_write_addr;
    if (size) *size = s_last_write_size;
}

void overlay_dispatch_irq_state_get(OverlayIrqState* out) {
    *out = OverlayIrqState{s_suppress_irq, s_irq_callcount, s_irq_suppressed};
}

// Puts back the position within the rate limit: with rate 4 and a stored count of 2, the second
// check from here passes. The rate itself and the budget's last cycle are not part of the state.
void overlay_dispatch_irq_state_set(const OverlayIrqState* in) {
    s_suppress_irq = in->suppress;
    s_irq_callcount = in->callcount;
    s_irq_suppressed = in->suppressed;
}

void overlay_loader_dispatch_counters(OverlayDispatchCounters* out) {
    *out = OverlayDispatchCounters{s_disp_native, s_disp_interp, s_would_run_native, s_diffgate_interp,
                                   s_native_calls_total};
}

// Arms the probe and forgets earlier results. A cand of -2 and an outcome of -1 mean no lookup
// yet, since a lookup stores -1 or more in cand and 0 or more in outcome.
void overlay_loader_cps_probe_set(uint32_t address) {
    s_cps = CpsProbe{address & 0x1FFFFFFF, 1, 0, 0, -2, -1, -1, -1, 0};
}

void overlay_loader_cps_probe_get(uint32_t* address, uint64_t* lookups, int32_t* found, int32_t* cand,
                                  int32_t* nranges, int32_t* matched, int32_t* outcome, int32_t* in_range) {
    if (address) *address = s_cps.address;
    if (lookups) *lookups = s_cps.lookups;
    if (found) *found = s_cps.found;
    if (cand) *cand = s_cps.cand;
    if (nranges) *nranges = s_cps.nranges;
    if (matched) *matched = s_cps.matched;
    if (outcome) *outcome = s_cps.outcome;
    if (in_range) *in_range = s_cps.in_range;
}

/* ------------------------------------------------------------------ initialisation */

void overlay_dispatch_latch_perf_diag(void) { s_perf_diag = env_switch_on(EnvSwitchId::PSX_RUNTIME_PERF_DIAG); }
int overlay_dispatch_perf_diag(void) { return s_perf_diag; }

static bool env_nonempty(EnvSwitchId id) {
    const char* v = env_text(id);
    return v != nullptr && v[0] != '\0';
}

// Call only after env_nonempty, because strtoul needs a real string. Base 0 follows the prefix:
// "0x10" is 16 and "010" is 8; text without a number gives 0.
static uint32_t env_unsigned(EnvSwitchId id) { return uint32_t(std::strtoul(env_text(id), nullptr, 0)); }

// PSX_NATIVE_BLOCK: addresses separated by commas, blanks or tabs, each with its base prefix.
static void seed_native_block(const char* list) {
    int32_t seeded = 0;
    for (const char* s = list; *s;) {
        while (*s == ',' || *s == ' ' || *s == '\t') s++;
        if (*s == '\0') break;
        char* end = nullptr;
        const unsigned long v = std::strtoul(s, &end, 0);
        if (end == s) {  // not a number: skip the token
            while (*s && *s != ',' && *s != ' ' && *s != '\t') s++;
            continue;
        }
        s = end;
        if (v == 0) continue;
        const int32_t before = s_native_block_n;
        // A duplicate returns the old length and a full list returns -1, so neither counts as
        // seeded. "0x80010000,0x10000" seeds one entry, as both have the same physical address.
        if (overlay_loader_native_block_add(uint32_t(v)) > before) seeded++;
    }
    loader_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", int(seeded), seeded == 1 ? "y" : "ies", list);
}

void overlay_dispatch_read_switches(void) {
    if (env_nonempty(EnvSwitchId::PSX_NATIVE_BLOCK)) seed_native_block(env_text(EnvSwitchId::PSX_NATIVE_BLOCK));
    if (env_switch_on(EnvSwitchId::PSX_OVERLAY_NATIVE_OFF)) {
        s_native_exec = 0;
        loader_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    // Full suppression wins: the rate limit is read only when this switch is off.
    if (env_switch_on(EnvSwitchId::PSX_OVERLAY_IRQ_SUPPRESS)) {
        overlay_loader_set_irq_suppress(1, 0);
        loader_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (env_nonempty(EnvSwitchId::PSX_OVERLAY_IRQ_RATELIMIT)) {
        uint32_t rate = env_unsigned(EnvSwitchId::PSX_OVERLAY_IRQ_RATELIMIT);
        // A stored rate of 0 would refuse every check, so a zero or non-numeric value becomes 1,
        // which lets each check through this gate.
        if (rate == 0) rate = 1;
        overlay_loader_set_irq_suppress(1, rate);
        loader_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", unsigned(rate));
    }
    if (env_nonempty(EnvSwitchId::PSX_OVERLAY_IRQ_BUDGET)) {
        s_irq_budget_cycles = env_unsigned(EnvSwitchId::PSX_OVERLAY_IRQ_BUDGET);
        loader_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)",
                   unsigned(s_irq_budget_cycles));
    }
    if (env_switch_on(EnvSwitchId::PSX_OVERLAY_IRQ_NO_CDROM)) {
        s_irq_suppress_cdrom_only = 1;
        loader_log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (env_switch_on(EnvSwitchId::PSX_OVERLAY_IRQ_DEFER_CDROM)) {
        s_irq_defer_cdrom = 1;
        loader_log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    shadow_diff_read_switches();
    if (env_switch_on(EnvSwitchId::PSX_OVERLAY_IRQ_POST_PUMP)) {
        s_irq_post_dispatch_pump = 1;
        loader_log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
}

// Clears what the tail of run_native would have undone in frames that were jumped over. A stale
// depth would let later writes blacklist candidates that are no longer running, and a stale flag
// would fail the next native run.
void overlay_dispatch_unwind_all(void) {
    s_active_depth = 0;
    s_native_inprogress = 0;
    g_native_bad_entry = 0;
}

// Returns switches and counters to their defaults; the environment switches take effect again only
// through overlay_dispatch_read_switches. The latched s_perf_diag is kept.
void overlay_dispatch_reset(void) {
    s_native_exec = 1;
    g_codecache_gen++;
    s_native_block_n = 0;
    s_native_block_hits = 0;
    s_active_depth = 0;
    s_native_inprogress = 0;
    g_native_bad_entry = 0;
    g_call_unit_depth = 0;
    g_psx_cps_mode = 0;
    s_suppress_irq = 0;
    s_irq_ratelimit = 0;
    s_irq_callcount = s_irq_suppressed = 0;
    s_irq_budget_cycles = 0;
    s_irq_last_check_cycle = ~uint64_t(0);
    s_irq_suppress_cdrom_only = s_irq_defer_cdrom = s_irq_post_dispatch_pump = 0;
    s_ci_skip_unit = s_ci_skip_supp = s_ci_skip_none = s_ci_skip_sr = s_ci_skip_deliv = s_ci_enter = 0;
    s_disp_native = s_disp_interp = s_would_run_native = s_diffgate_interp = s_native_calls_total = 0;
    s_bad_entry_count = 0;
    s_bad_entry_owner = 0;
    s_bad_entry_pc = 0;
    s_selfmod = 0;
    s_last_write_pc = s_last_write_addr = s_last_write_size = 0;
    s_unit_defer = -1;
    s_cps = CpsProbe{};
    shadow_diff_reset();
    overlay_diag_reset();
}
