// Interpreter dispatch.
//
// A dispatch runs from its entry PC until something else should take over: a control transfer
// to clean code (compiled code runs it), to the kernel area, to the stop PC, or to a PC that a
// shard runs natively; a sequential step into a clean page; an unsupported instruction; or the
// instruction guard. At each of those places the interrupt controller gets a check point (a
// "pump") with the resume PC set, so a delivered exception returns exactly there.
//
// Guest code reached from here may leave by longjmp (check points, the run loop): nothing in
// this file holds an object with a destructor across a call into guest code.
#include "core/dirty_ram_dispatch.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/cop0_sr.h"
#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "base/frame_count.h"
#include "base/text_append.h"
#include "core/bios_backend.h"
#include "core/codecache_hooks.h"
#include "core/dirty_ram.h"
#include "core/dirty_ram_interp.h"
#include "core/interp_decode_cache.h"
#include "core/interrupt_check.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/run_status.h"
#include "core/scheduler.h"

DirtyRamSiteCounter g_site_interp = {{}, 0, 0, 0xFFFFFFFF, 0};
DirtyRamSiteCounter g_site_dd954 = {{}, 0, 0, 0xFFFFFFFF, 0};
DirtyRamSiteCounter g_site_dd264 = {{}, 0, 0, 0xFFFFFFFF, 0};
DirtyRamMarkerRecord g_dirty_ram_insn_log;
uint64_t g_dirty_ram_insn_log_seq;
DirtyRamBlockRecord g_dirty_ram_block_log;
uint64_t g_dirty_ram_block_log_seq;

uint32_t g_dirty_interp_chain_target;
uint64_t g_dirty_window_dispatches, g_dirty_ram_blocks_run, g_dirty_ram_native_handoffs;
uint64_t g_dirty_ram_guard_yields, g_dirty_ram_unsupported_midblock, g_dirty_pump_count;
uint64_t g_dirty_quiet_pumps;
uint64_t g_dirty_pump_max_gap_insns;

uint32_t g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra;
uint32_t g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_pc;
uint32_t g_dirty_ram_last_unsupported_insn;
uint64_t g_dirty_ram_last_unsupported_insns;
const char* g_dirty_ram_last_unsupported_reason;

uint64_t g_pczero_count;
uint32_t g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe, g_pczero_dirty_safe;
uint64_t g_sentinel_reach_dirty, g_sentinel_reach_traps, g_sentinel_reach_async;

uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count;
int32_t g_insn_log_frozen;

static uint64_t s_last_dirty_irq_pump_insns;
static uint64_t s_interp_entry_poll;
static uint32_t s_guard_yield_pc;  // where the instruction guard last ended a run (0: none pending)

// 8 MiB, allocated by the first dispatch: a process that never interprets does not pay for it.
static DirtyRamPcEntry* s_pc_table;

enum : uint32_t {
    KERNEL_AREA_END = 0x10000,
    NO_PAGE = 0xFFFFFFFF,
    OP_COP0 = 0x10,
    COP0_MT = 4,
};

static inline uint32_t phys_of(uint32_t pc) { return pc & 0x1FFFFFFF; }
static inline bool in_kernel_area(uint32_t pc) { return phys_of(pc) < KERNEL_AREA_END; }

static int recursion_limit(void) {
    const int64_t v = env_number(EnvSwitchId::PSX_RECURSION_LIMIT, DIRTY_RAM_RECURSION_DEFAULT);
    return v < DIRTY_RAM_RECURSION_MIN ? int(DIRTY_RAM_RECURSION_MIN) : int(v > INT32_MAX ? INT32_MAX : v);
}

/* ------------------------------------------------------------------------ statistics */

static DirtyRamPcEntry* pc_table_slot(uint32_t physical, bool create) {
    if (!s_pc_table) {
        if (!create) return nullptr;
        s_pc_table = static_cast<DirtyRamPcEntry*>(std::calloc(DIRTY_RAM_PC_TABLE_SIZE, sizeof(DirtyRamPcEntry)));
        if (!s_pc_table) return nullptr;
    }
    uint32_t slot = (physical * 0x9E3779B1u) & (DIRTY_RAM_PC_TABLE_SIZE - 1);
    for (uint32_t i = 0; i < DIRTY_RAM_PC_TABLE_PROBES; i++) {
        DirtyRamPcEntry* e = &s_pc_table[slot];
        if (e->used && e->pc == physical) return e;
        if (!e->used) {
            if (!create) return nullptr;
            e->used = 1;
            e->pc = physical;
            return e;
        }
        slot = (slot + 1) & (DIRTY_RAM_PC_TABLE_SIZE - 1);
    }
    return nullptr;  // a full probe counts nothing
}

const DirtyRamPcEntry* dirty_ram_pc_table_slot(uint32_t index) {
    return s_pc_table && index < DIRTY_RAM_PC_TABLE_SIZE ? &s_pc_table[index] : nullptr;
}

const DirtyRamPcEntry* dirty_ram_pc_table_find(uint32_t physical) { return pc_table_slot(physical, false); }

static void site_count(DirtyRamSiteCounter* s) {
    const uint32_t frame = uint32_t(s_frame_count);
    if (s->cur_frame != frame) {
        if (s->cur_frame != 0xFFFFFFFF) {
            s->ring[s->writes % DIRTY_RAM_SITE_RING] = {s->cur_frame, s->cur_count, psx_get_cycle_count()};
            s->writes++;
            if (s->cur_count > s->max_per_frame) s->max_per_frame = s->cur_count;
        }
        s->cur_frame = frame;
        s->cur_count = 0;
    }
    s->cur_count++;
}

void dirty_ram_dispatch_reset_stats(void) {
    if (s_pc_table) std::memset(s_pc_table, 0, sizeof(DirtyRamPcEntry) * DIRTY_RAM_PC_TABLE_SIZE);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof(g_dirty_ram_dispatch_pc_bitmap));
    for (DirtyRamSiteCounter* s : {&g_site_interp, &g_site_dd954, &g_site_dd264}) *s = {{}, 0, 0, 0xFFFFFFFF, 0};
    g_dirty_window_dispatches = g_dirty_ram_blocks_run = g_dirty_ram_native_handoffs = 0;
    g_dirty_ram_guard_yields = g_dirty_ram_unsupported_midblock = g_dirty_pump_count = g_dirty_quiet_pumps = 0;
    g_dirty_pump_max_gap_insns = 0;
    g_dirty_ram_last_unsupported_reason = nullptr;
    g_pczero_count = 0;
    g_sentinel_reach_dirty = g_sentinel_reach_traps = g_sentinel_reach_async = 0;
    g_dirty_interp_chain_target = 0;
}

void dirty_ram_log_marker(uint32_t pc, uint32_t value, uint32_t kind) {
    if (g_insn_log_frozen) return;
    g_dirty_ram_insn_log = {};
    g_dirty_ram_insn_log.seq = ++g_dirty_ram_insn_log_seq;
    g_dirty_ram_insn_log.pc = pc;
    g_dirty_ram_insn_log.value = value;
    g_dirty_ram_insn_log.frame = uint32_t(s_frame_count);
    g_dirty_ram_insn_log.kind = uint8_t(kind - 56);
}


size_t dirty_ram_re954_json(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    struct Named {
        const char* name;
        const DirtyRamSiteCounter* site;
    };
    const Named sites[] = {{"reentry_interp_8001A954", &g_site_interp},
                           {"dispatch_8001A954", &g_site_dd954},
                           {"dispatch_80046264", &g_site_dd264}};
    size_t len = 0;
    for (const Named& n : sites) {
        const DirtyRamSiteCounter* s = n.site;
        len = text_appendf(buf, size, len, "  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[",
                     n.name, s->max_per_frame, s->cur_frame, s->cur_count);
        const uint64_t count = s->writes < uint64_t(DIRTY_RAM_SITE_RING) ? s->writes : uint64_t(DIRTY_RAM_SITE_RING);
        for (uint64_t i = 0; i < count && size - len >= 96; i++) {
            const DirtyRamSiteEntry& e = s->ring[(s->writes - count + i) % DIRTY_RAM_SITE_RING];
            len = text_appendf(buf, size, len, "%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", i ? "," : "", e.frame, e.count,
                         (unsigned long long)e.cycle);
        }
        len = text_appendf(buf, size, len, "]},\n");
    }
    return len;
}

/* ------------------------------------------------------------------------ pumps */

// Where execution goes after a check point made for resume_pc: 1 when a bail or a delivered
// exception moved control; otherwise 0 with ctx->pc = resume_pc (a PC the check cleared means the
// handler returned asynchronously).
static int settle_after_check(GuestCpuContext* ctx, uint32_t resume_pc) {
    if (g_psx_call_bail) return 1;
    if (ctx->pc == 0 && resume_pc != 0) {
        g_async_rfe_fire_count++;
        ctx->pc = resume_pc;
        return 0;
    }
    if (phys_of(ctx->pc ^ resume_pc) != 0) return 1;
    ctx->pc = resume_pc;
    return 0;
}

// One check point at resume_pc, with ctx->pc already there. The guard and exit pumps leave no
// resume PC behind them.
// Returns 1 when a bail or a delivered exception moved control, else 0 with ctx->pc = resume_pc.
static int pump(GuestCpuContext* ctx, uint32_t resume_pc, uint32_t site, bool clear_resume_after) {
    const uint64_t gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
    if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    g_dirty_pump_count++;
    const uint32_t saved_resume = g_dirty_safe_resume_pc;
    const uint32_t saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = resume_pc;
    g_cosim_dirty_pump_site = site;
    psx_check_interrupts(ctx);
    g_dirty_safe_resume_pc = clear_resume_after ? 0 : saved_resume;
    g_cosim_dirty_pump_site = saved_site;
    return settle_after_check(ctx, resume_pc);
}

// A check point with nothing to do (psx_check_point_quiet answered 1), taken inline when the
// decode cache is on: the pump's bookkeeping and the pass the check point would count, nothing
// else. (Without the cache the same pass goes through the whole pump, which the differential
// tests compare against.)
static inline void pump_quiet_pass(void) {
    const uint64_t gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
    if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    g_dirty_pump_count++;
    g_dirty_quiet_pumps++;
    psx_check_point_quiet_pass();
}

int dirty_ram_pump(GuestCpuContext* ctx, uint32_t resume_pc, uint32_t site) {
    return pump(ctx, resume_pc, site, false);
}

int dirty_ram_pump_boundary(GuestCpuContext* ctx, uint32_t resume_pc, uint32_t site) {
    if (!psx_interrupts_checked_at_current_cycle(resume_pc)) return pump(ctx, resume_pc, site, false);
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    return settle_after_check(ctx, resume_pc);
}

void dirty_ram_irq_ambient_resync_after_restore(void) {
    s_interp_entry_poll = 0;
    s_guard_yield_pc = 0;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
}

// Whether the entry poll calls the check point at once: only the controller's line, outside an
// exception, when SR takes it. Software interrupts are raised by an MTC0 to SR or Cause, which
// the run loop checks right after that instruction; everything else waits for the periodic poll.
static bool entry_poll_line_deliverable(const GuestCpuContext* ctx) {
    return psx_irq_line_pending() != 0 && !psx_get_in_exception() && cop0_sr_accepts_line(ctx->cop0[COP0_SR]);
}

/* ------------------------------------------------------------------------ dispatch */

int dirty_ram_interp_is_active(void) { return g_dirty_interp_active; }
int psx_exec_phase(void) { return g_exec_phase; }

static void recursion_guard(void) {
    static int s_tripped;
    if (g_psx_dispatch_depth > recursion_limit() && !s_tripped) {
        s_tripped = 1;
        diag_fatal_halt(
            "dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + dirty_block "
            "cycle for the recursing PC)");
    }
}

// The native attempt; with the first-pass fingerprint log on, only exact shard candidates are
// offered from code that is always interpreted.
static bool try_native(GuestCpuContext* ctx, uint32_t pc) {
    if (!g_codecache_hooks->overlay_fp_enabled()) return g_codecache_hooks->overlay_loader_dispatch(ctx, pc) != 0;
    const uint32_t p = phys_of(pc);
    if (!(p < KERNEL_AREA_END || p >= g_overlay_region_floor || dirty_ram_is_dirty(p)))
        return g_codecache_hooks->overlay_loader_dispatch(ctx, pc) != 0;
    if (!g_codecache_hooks->overlay_loader_is_candidate(pc)) return false;
    uint32_t before[34];  // r0..r31, HI, LO for the fingerprint of a native run
    std::memcpy(before, ctx->gpr, sizeof ctx->gpr);
    before[32] = ctx->hi;
    before[33] = ctx->lo;
    if (g_insn_freeze_addr != 0 && g_insn_freeze_addr == p && ++g_insn_freeze_count >= g_insn_freeze_nth)
        g_insn_log_frozen = 1;
    if (g_codecache_hooks->overlay_loader_dispatch(ctx, pc) == 0) return false;
    g_codecache_hooks->overlay_fp_log_words(pc, before, ctx, 1);
    return true;
}

// Code nobody marked dirty is still run here when it sits where compiled code cannot exist and
// its first word looks like an instruction; the word is then marked as code.
static bool adopt_clean_pc(uint32_t pc) {
    const uint32_t p = phys_of(pc);
    if ((pc & 0x1FE00000) != 0) return false;
    if (!(p >= g_overlay_region_floor || (p >= KERNEL_AREA_END && p < g_text_image_lo))) return false;
    const uint32_t word = fetch_word(p);
    if (word == 0xFFFFFFFF || word == 0xFFFFFFFD || !dirty_ram_word_looks_decodable(word)) return false;
    dirty_ram_mark_executable_range(p, 4);
    return true;
}

static void note_pc_zero(const GuestCpuContext* ctx, uint32_t last_pc) {
    if (g_pczero_count++ != 0) return;
    g_pczero_addr = last_pc;
    g_pczero_ra = ctx->gpr[REG_RA];
    g_pczero_in_exc = uint32_t(psx_get_in_exception());
    g_pczero_async_rfe = g_async_rfe_resume_pc;
    g_pczero_dirty_safe = g_dirty_safe_resume_pc;
}

static void note_dispatch_entry(uint32_t pc) {
    const uint32_t p = phys_of(pc);
    if (p < KERNEL_AREA_END || p >= g_overlay_region_floor || dirty_ram_is_dirty(p)) g_dirty_window_dispatches++;
    g_unsupported_seen = 0;
    run_stop_clear();
    if (DirtyRamPcEntry* e = pc_table_slot(p, true)) {
        e->dispatches++;
        if (g_dirty_interp_chain_target != pc) e->fresh_dispatches++;
    }
    if ((pc & 0x1FE00000) == 0) {
        const uint32_t word_index = (p & (PSX_RAM_SIZE - 1)) >> 2;
        g_dirty_ram_dispatch_pc_bitmap[word_index >> 5] |= 1u << (word_index & 31);
    }
    g_dirty_interp_chain_target = 0;
}

// The poll made on entry: an enabled pending interrupt is taken before the first instruction,
// and every 64th entry checks regardless. Returns 1 when delivery moved control.
static int entry_poll(GuestCpuContext* ctx, uint32_t pc) {
    // The guard ends a run after a count of instructions that starts wherever the run loop last
    // entered (a restore re-enters it at the loaded PC): the entry that continues such a run is no
    // place of the guest's, and an interrupt taken there would land where a machine entered
    // elsewhere takes none.
    const bool guard_continuation = pc != 0 && pc == s_guard_yield_pc;
    s_guard_yield_pc = 0;
    if (guard_continuation) return 0;
    if (!env_switch_on(EnvSwitchId::PSX_DIRTY_ENTRY_POLL)) return 0;
    const bool periodic = (++s_interp_entry_poll % DIRTY_RAM_ENTRY_POLL_EVERY) == 0;
    if (!entry_poll_line_deliverable(ctx) && !periodic) return 0;
    const uint32_t saved_resume = g_dirty_safe_resume_pc;
    g_dirty_safe_resume_pc = pc;
    ctx->pc = pc;
    psx_check_interrupts(ctx);
    g_dirty_safe_resume_pc = saved_resume;
    if (ctx->pc == 0) {
        ctx->pc = pc;
        return 0;
    }
    if (phys_of(ctx->pc ^ pc) == 0) return 0;
    dirty_ram_ld_delay_flush(ctx->gpr);
    return 1;
}

static bool is_mtc0_to_sr_or_cause(uint32_t insn) {
    if ((insn >> 26) != OP_COP0 || ((insn >> 21) & 0x1F) != COP0_MT) return false;
    const uint32_t rd = (insn >> 11) & 0x1F;
    return rd == COP0_SR || rd == COP0_CAUSE;
}

static void record_midrun_unsupported(const GuestCpuContext* ctx, uint32_t entry, uint64_t insns, uint32_t pc,
                                      uint32_t insn, const char* reason) {
    g_dirty_ram_last_unsupported_entry = entry;
    g_dirty_ram_last_unsupported_entry_ra = ctx->gpr[REG_RA];
    g_dirty_ram_last_unsupported_entry_sp = ctx->gpr[REG_SP];
    g_dirty_ram_last_unsupported_insns = insns;
    g_dirty_ram_last_unsupported_pc = pc;
    g_dirty_ram_last_unsupported_insn = insn;
    g_dirty_ram_last_unsupported_reason = reason;
}

enum class RunEnd { Stopped, Declined };

// The last page a run found dirty, remembered while nothing its answer depends on changed
// (every change to the dirty pages bumps g_dirty_ram_code_gen), so a loop's branches, calls and
// returns within a page cost compares instead of the full question. The answer holds for the
// whole page unless the overlay floor or the text image's start falls inside it (its other
// boundaries are page-aligned); such a page is not remembered.
struct DirtyMemo {
    uint32_t page = NO_PAGE;
    uint32_t gen = 0, floor = 0, text_lo = 0;
};

static inline bool splits_page(uint32_t boundary, uint32_t page) {
    return (boundary >> 12) == page && (boundary & 0xFFF) != 0;
}

__attribute__((always_inline)) static inline bool run_finds_dirty(DirtyMemo* memo, uint32_t phys) {
    const uint32_t page = phys >> 12;
    if (memo->page == page && memo->gen == g_dirty_ram_code_gen && memo->floor == g_overlay_region_floor &&
        memo->text_lo == g_text_image_lo)
        return true;
    if (!dirty_ram_is_dirty(phys)) return false;
    if (!splits_page(g_overlay_region_floor, page) && !splits_page(g_text_image_lo, page))
        *memo = {page, g_dirty_ram_code_gen, g_overlay_region_floor, g_text_image_lo};
    return true;
}

enum : uint32_t { DISPATCH_ADMITTED_KEPT = 4 };

// One dispatch's instruction loop; run comes first so that the interpreter's link call can find
// the rest.
struct DispatchRun {
    InterpRun run;
    bool started_low;
    DirtyMemo dirty_memo;
    // The last targets the questions after a check point let interpretation go on at, and the
    // chain of linked runs (g_interp_run_chain) they were admitted in: within that chain nothing
    // the questions read can have changed, so those targets are admitted again without them. A
    // few are kept, so that a loop that calls a function (its head, the callee, the return
    // point) goes round without the questions. 0 is never a target here.
    alignas(16) uint32_t admitted[DISPATCH_ADMITTED_KEPT] = {};
    uint32_t admitted_next = 0;
    uint64_t admitted_chain = 0;
};

// Whether target was admitted in the current chain of linked runs.
__attribute__((always_inline)) static inline bool admitted_in_chain(const DispatchRun* d, uint32_t target) {
    if (d->admitted_chain != g_interp_run_chain) return false;
#if defined(__SSE2__)
    static_assert(DISPATCH_ADMITTED_KEPT == 4, "one 128-bit compare holds the targets");
    const __m128i kept = _mm_load_si128(reinterpret_cast<const __m128i*>(d->admitted));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(kept, _mm_set1_epi32(int(target)))) != 0;
#else
    bool hit = false;
    for (uint32_t a : d->admitted) hit |= a == target;
    return hit;
#endif
}

static inline void admit(DispatchRun* d, uint32_t target) {
    if (d->admitted_chain != g_interp_run_chain) {
        for (uint32_t& a : d->admitted) a = 0;
        d->admitted_next = 0;
        d->admitted_chain = g_interp_run_chain;
    }
    d->admitted[d->admitted_next++ % DISPATCH_ADMITTED_KEPT] = target;
}

// The whole quiet test; a quiet answer is carried to the next check point after a transfer.
static inline bool quiet_answered(const GuestCpuContext* ctx) {
    if (!psx_check_point_quiet(ctx)) return false;
    g_check_point_gate &= ~uint32_t(CHECK_GATE_UNSURE);
    return true;
}

// After a transfer to ctx->pc: its check point (anything beyond a quiet one's count ends the
// interpreter's chain of linked runs first), then whether interpretation goes on at that
// target (1, with the target in d->run.resume; a failed native attempt may have cleared ctx->pc)
// or the dispatch ends (0, ctx->pc holding the PC to continue at).
__attribute__((always_inline)) static inline int follow_transfer(GuestCpuContext* ctx, DispatchRun* d) {
    if (g_psx_call_bail) return 0;
    if (g_rfe_escape_pending) {
        interp_chain_break();
        psx_rfe_escape_check(ctx);
        if (g_psx_call_bail) return 0;
    }
    if (ctx->pc == 0) return 0;
    const uint32_t target = ctx->pc;
    // With the gate clear, the last check point here was quiet and nothing it read has changed
    // since (see CHECK_GATE_UNSURE): only the clock is asked again.
    if (g_check_point_gate == 0 ? psx_cycle_count + g_psx_cyc_batch < psx_next_service_cycle
                                : g_interp_decoded != nullptr && quiet_answered(ctx)) {
        // A check point already made at this PC and cycle is not made again.
        if (!psx_interrupts_checked_at_current_cycle(target)) pump_quiet_pass();
    } else if (!psx_interrupts_checked_at_current_cycle(target)) {
        interp_chain_break();
        if (pump(ctx, target, INTERP_PUMP_SITE_TRANSFER, false) != 0) return 0;
        // A handler the interrupt took may have stopped on an instruction the interpreter refused.
        if (g_psx_call_bail || ctx->pc != target) return 0;
    }
    if (run_stop_failed()) return 0;
    if (!admitted_in_chain(d, target)) {
        if (target == d->run.stop || d->started_low || in_kernel_area(target)) return 0;
        if (!run_finds_dirty(&d->dirty_memo, phys_of(target))) return 0;
        if (g_codecache_hooks->overlay_loader_is_candidate(target)) {
            interp_chain_break();
            const int ran = g_codecache_hooks->overlay_loader_dispatch(ctx, target);
            psx_check_point_unsure();
            if (ran) {
                g_dirty_ram_native_handoffs++;
                return 0;
            }
        }
        admit(d, target);
    }
    if (d->run.insns % DIRTY_RAM_DEBUG_POLL_INSNS == 0) {
        interp_chain_break();
        g_diag_hooks->debug_server_poll(nullptr, 0, 0);
        g_diag_hooks->debug_server_wait_if_paused();
        psx_check_point_unsure();  // a debugger may change anything
    }
    d->run.resume = target;
    return 1;
}

__attribute__((noinline)) static int follow_link_whole(GuestCpuContext* ctx, InterpRun* run) {
    if (follow_transfer(ctx, reinterpret_cast<DispatchRun*>(run))) return 1;
    run->stopped = 1;
    return 0;
}

// A transfer's check point for the interpreter: 1 when interpretation goes on at run->resume. The
// commonest case, a quiet check point towards a target admitted earlier in the same chain of
// linked runs (a loop going round), is follow_transfer's answer without its other questions.
static int follow_link(GuestCpuContext* ctx, InterpRun* run) {
    DispatchRun* d = reinterpret_cast<DispatchRun*>(run);
    const uint32_t target = ctx->pc;
    if (target != 0 && admitted_in_chain(d, target) &&
        (g_psx_call_bail | g_rfe_escape_pending | g_check_point_gate) == 0 &&
        psx_cycle_count + g_psx_cyc_batch < psx_next_service_cycle && run->insns % DIRTY_RAM_DEBUG_POLL_INSNS != 0 &&
        !run_stop_failed()) {
        if (!psx_interrupts_checked_at_current_cycle(target)) pump_quiet_pass();
        run->resume = target;
        return 1;
    }
    return follow_link_whole(ctx, run);
}

// The interpreter's link: transfers it meets go on without leaving interp_run_sequential, and the
// register-only runs that follow each other are taken as a chain.
static int link_transfer(GuestCpuContext* ctx, InterpRun* run) {
    interp_chain_break();  // what ran since the last chain ended may have changed anything
    if (!follow_link(ctx, run)) return 0;
    return interp_run_chain(ctx, run, follow_link);
}

// The instruction loop. On Stopped, ctx->pc holds the PC to continue at (0: none).
static RunEnd run_instructions(GuestCpuContext* ctx, uint32_t entry, uint32_t stop, uint64_t* insns_out) {
    uint32_t cur = entry;
    uint32_t last_page = NO_PAGE;
    uint64_t run_insns = 0;
    DispatchRun d{};
    d.started_low = in_kernel_area(entry);
    psx_check_point_unsure();  // host code may have changed anything since the last dispatch
    InterpRun& run = d.run;
    run.stop = stop;
    run.insn_limit = DIRTY_RAM_GUARD_INSNS;
    run.link = link_transfer;
    for (;;) {
        run.pc = cur;
        run.page = last_page;
        const int moved = interp_run_sequential(ctx, &run);
        cur = run.pc;
        const uint32_t insn = run.insn;
        uint32_t next = run.next;
        run_insns = run.insns;
        if (g_unsupported_seen) {
            *insns_out = run_insns;
            // Either way no PC is left to go on at unless someone else can run this one: the
            // stop is remembered until a later dispatch shows that the guest went on.
            run_stop_record_unsupported(g_unsupported_pc, g_unsupported_insn, g_unsupported_reason);
            if (run_insns == 0) return RunEnd::Declined;
            g_dirty_ram_unsupported_midblock++;
            record_midrun_unsupported(ctx, entry, run_insns, g_unsupported_pc, g_unsupported_insn,
                                      g_unsupported_reason);
            ctx->pc = 0;
            dirty_ram_ld_delay_flush(ctx->gpr);
            return RunEnd::Stopped;
        }
        *insns_out = run_insns;
        if (run.stopped) return RunEnd::Stopped;

        if (is_mtc0_to_sr_or_cause(insn) && cop0_software_deliverable(ctx)) {
            const uint32_t resume = moved ? ctx->pc : next;
            dirty_ram_ld_delay_flush(ctx->gpr);
            ctx->pc = resume;
            if (resume != 0 && pump(ctx, resume, INTERP_PUMP_SITE_TRANSFER, false) != 0) return RunEnd::Stopped;
            if (resume == 0) return RunEnd::Stopped;
            if (!moved) next = resume;
        }

        if (moved) {
            interp_chain_break();
            if (!follow_transfer(ctx, &d)) return RunEnd::Stopped;
            cur = run.resume;
        } else {
            if (stop != 0 && next == stop) {
                ctx->pc = next;
                pump(ctx, next, INTERP_PUMP_SITE_STOP_PC, false);
                return RunEnd::Stopped;
            }
            const uint32_t page = phys_of(next) >> 12;
            if (page != last_page) {
                last_page = page;
                if (!dirty_ram_is_dirty(phys_of(next))) {
                    ctx->pc = next;
                    pump(ctx, next, INTERP_PUMP_SITE_PAGE, false);
                    return RunEnd::Stopped;
                }
            }
            cur = next;
        }

        if (run_insns >= DIRTY_RAM_GUARD_INSNS) {
            record_midrun_unsupported(ctx, entry, run_insns, cur, fetch_word(phys_of(cur)), "instruction guard");
            g_dirty_ram_guard_yields++;
            ctx->pc = cur;
            s_guard_yield_pc = cur;
            if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns >= DIRTY_RAM_PUMP_GAP_INSNS) {
                dirty_ram_ld_delay_flush(ctx->gpr);
                pump(ctx, cur, INTERP_PUMP_SITE_GUARD, true);
            }
            return RunEnd::Stopped;
        }
    }
}

static int finish(GuestCpuContext* ctx, uint32_t last_pc, int32_t saved_phase, int32_t saved_active) {
    if (ctx->pc == 0) note_pc_zero(ctx, last_pc);
    const uint64_t gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
    if (gap >= DIRTY_RAM_PUMP_GAP_INSNS && ctx->pc != 0) pump(ctx, ctx->pc, INTERP_PUMP_SITE_EXIT, true);
    g_exec_phase = saved_phase;
    g_dirty_interp_active = saved_active;
    return 1;
}

// The sentinel PC that an exception handler returns through: back to the delivery frame inside
// an exception, else to a latched asynchronous resume PC.
static void reach_sentinel(GuestCpuContext* ctx) {
    g_sentinel_reach_dirty++;
    ctx->pc = 0;
    if (psx_get_in_exception()) psx_exception_longjmp();
    g_sentinel_reach_async++;
    if (g_async_rfe_resume_pc != 0) {
        ctx->pc = g_async_rfe_resume_pc;
        g_async_rfe_fire_count++;
    }
}

int dirty_ram_dispatch(GuestCpuContext* ctx, uint32_t pc, uint32_t stop) {
    recursion_guard();
    g_diag_hooks->fntrace_maybe_mark_game_started(ctx, pc);
    const bool watched_site = pc == DIRTY_RAM_SITE_PC_954 || pc == DIRTY_RAM_SITE_PC_264;
    if (watched_site) site_count(pc == DIRTY_RAM_SITE_PC_954 ? &g_site_dd954 : &g_site_dd264);

    const int32_t saved_phase = g_exec_phase;
    const int32_t saved_active = g_dirty_interp_active;
    g_exec_phase = 1;
    g_dirty_interp_active = 1;

    if (pc == PSX_EXCEPTION_SENTINEL_PC) {
        reach_sentinel(ctx);
        return finish(ctx, pc, saved_phase, saved_active);
    }
    if (try_native(ctx, watched_site ? phys_of(pc) : pc)) return finish(ctx, pc, saved_phase, saved_active);

    if (!dirty_ram_is_dirty(phys_of(pc)) && !adopt_clean_pc(pc)) {
        g_exec_phase = saved_phase;
        g_dirty_interp_active = saved_active;
        return 0;
    }
    note_dispatch_entry(pc);
    if (entry_poll(ctx, pc)) return finish(ctx, pc, saved_phase, saved_active);

    uint64_t insns = 0;
    if (run_instructions(ctx, pc, stop, &insns) == RunEnd::Declined) {
        g_exec_phase = saved_phase;
        g_dirty_interp_active = saved_active;
        return 0;
    }
    g_dirty_ram_blocks_run++;
    if (DirtyRamPcEntry* e = pc_table_slot(phys_of(pc), true)) e->insns += insns;
    g_dirty_interp_chain_target = ctx->pc;
    dirty_ram_ld_delay_flush(ctx->gpr);
    return finish(ctx, pc, saved_phase, saved_active);
}
