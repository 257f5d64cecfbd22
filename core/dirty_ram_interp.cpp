// Dirty-RAM interpreter core.
//
// exec_one_fetched_inner runs one R3000 instruction on the shared context: it notes the PC in the
// coverage bitmaps, asks the instruction cache for the fetch, takes the instruction's cycle step
// (loads take it inside their timed read), then executes. Branches and jumps run their delay
// slot through exec_delay_slot after reading their operands. exec_one_fetched adds the load
// delay of kernel and ROM code on top: one held value, committed one instruction late.
//
// Each word is decoded once per PC into a record of the decode cache (interp_decode_cache.h),
// checked against the freshly fetched word at every step. The common instructions have handlers
// of their own without the widescreen and PGXP probes; where a probe may apply (the shadow is
// kept, an automatic widescreen hook is on, or the PC's page holds a registered site) they run
// the full path, exec_full, which every other instruction takes too. interp_run_sequential runs
// the dispatcher's straight-line stretches in one loop here, taking straight-line runs whole
// where their bookkeeping done once equals it done per instruction (runs of register-only
// instructions also take their cycle charge once; runs with loads, stores or JALR calls take it
// once per register-only stretch and step each other instruction), and handing each transfer to
// the dispatcher's link instead of returning, which takes the runs that follow as a chain.
//
// Calls (JAL, JALR) are first offered to native shard code, then interpreted when the callee is
// in interpretable RAM, otherwise handed to the BIOS backend's dispatch-call entry. Whenever
// control comes back from native code the boundary pump gives interrupts their check point. A
// target the cache has no native code for and that was interpreted is remembered, so the next
// call there goes straight to it: the offer is not made again while the cache's answers, the
// dirty pages and the word at the target stay as they were.
//
// Guest code reached from here may leave by longjmp (check points, the run loop): nothing in
// this file holds an object with a destructor across a call into guest code.
#include "core/dirty_ram_interp.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/cop0_sr.h"
#include "base/diag_hooks.h"
#include "base/frame_count.h"
#include "base/irq_lines.h"
#include "base/lockstep.h"
#include "core/bios_backend.h"
#include "core/codecache_hooks.h"
#include "core/dirty_ram.h"
#include "core/dirty_ram_dispatch.h"
#include "core/interp_decode_cache.h"
#include "core/interrupt_check.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_timing.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "core/traps.h"
#include "gpu/gte.h"
#include "gpu/pgxp.h"
#include "gpu/widescreen.h"
#include "gpu/ws_config.h"
#include "gpu/ws_sites.h"

uint32_t g_dirty_ram_exec_page_bitmap[16];
uint32_t g_dirty_ram_exec_pc_bitmap[DIRTY_RAM_PC_BITMAP_WORDS];
uint32_t g_dirty_ram_dispatch_pc_bitmap[DIRTY_RAM_PC_BITMAP_WORDS];
int32_t g_precise_mode = 0;
int32_t g_dirty_interp_active = 0;
uint32_t g_cosim_dirty_pump_site = 0;

int32_t g_unsupported_seen = 0;
uint32_t g_unsupported_pc = 0;
uint32_t g_unsupported_insn = 0;
const char* g_unsupported_reason = nullptr;
uint64_t g_dirty_ram_aborts = 0;
uint64_t g_dirty_ram_insns_run = 0;
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_resolved = 0;
uint64_t g_psx_bail_flattened = 0;
uint64_t g_psx_bail_anomaly = 0;
uint32_t g_nl_exit_code = 0;
uint64_t g_async_rfe_fire_count = 0;

uint32_t g_callret_lo = 0;
uint32_t g_callret_hi = 0;
uint64_t g_callret_seq = 0;
CallRetRecord g_callret_ring[CALLRET_RING_SIZE];

/* Load delay: at most one value is held back at a time. */
static int s_ld_pend_armed;
static int s_ld_pend_age;  // 0 until the instruction in the load delay slot has run
static uint32_t s_ld_pend_rt;
static uint32_t s_ld_pend_val;

// The delay slot being executed (odd: none) and whether an address error was raised there; code
// nested inside the slot (an interrupt delivered by its check point) cannot set the flag unless
// it faults at that very PC.
static uint32_t s_slot_pc = 1;
static int s_exception_raised;

enum : uint32_t {
    COP0_BADVADDR = 8,
    CAUSE_BD = 0x80000000u,
    EXC_ADEL = 4,  // address error on a fetch target or load
    EXC_ADES = 5,  // address error on a store
    VECTOR_RAM = 0x80000080,
    VECTOR_ROM = 0xBFC00180,
    DIVIDE_LATENCY = 37,
};

enum : uint32_t {
    OP_SPECIAL = 0, OP_REGIMM = 1, OP_J = 2, OP_JAL = 3, OP_BEQ = 4, OP_BNE = 5, OP_BLEZ = 6,
    OP_BGTZ = 7, OP_ADDI = 8, OP_ADDIU = 9, OP_SLTI = 10, OP_SLTIU = 11, OP_ANDI = 12, OP_ORI = 13,
    OP_XORI = 14, OP_LUI = 15, OP_COP0 = 16, OP_COP2 = 18, OP_LB = 32, OP_LH = 33, OP_LWL = 34,
    OP_LW = 35, OP_LBU = 36, OP_LHU = 37, OP_LWR = 38, OP_SB = 40, OP_SH = 41, OP_SWL = 42,
    OP_SW = 43, OP_SWR = 46, OP_LWC0 = 48, OP_LWC2 = 50, OP_SWC0 = 56, OP_SWC2 = 58,
};

enum : uint32_t {
    FN_SLL = 0, FN_SRL = 2, FN_SRA = 3, FN_SLLV = 4, FN_SRLV = 6, FN_SRAV = 7, FN_JR = 8,
    FN_JALR = 9, FN_SYSCALL = 12, FN_BREAK = 13, FN_SYNC = 15, FN_MFHI = 16, FN_MTHI = 17,
    FN_MFLO = 18, FN_MTLO = 19, FN_MULT = 24, FN_MULTU = 25, FN_DIV = 26, FN_DIVU = 27,
    FN_ADD = 32, FN_ADDU = 33, FN_SUB = 34, FN_SUBU = 35, FN_AND = 36, FN_OR = 37, FN_XOR = 38,
    FN_NOR = 39, FN_SLT = 42, FN_SLTU = 43,
};

// Registers an instruction names, for the cycle step: bit 0 rs, bit 1 rt, bit 2 rd, bit 3 r31.
enum : uint8_t { R_S = 1, R_T = 2, R_D = 4, R_31 = 8 };
static constexpr uint8_t op_roles[64] = {
    0, R_S, 0, R_31, R_S | R_T, R_S | R_T, R_S, R_S,                                      // 0-7
    R_S | R_T, R_S | R_T, R_S | R_T, R_S | R_T, R_S | R_T, R_S | R_T, R_S | R_T, R_T,      // 8-15
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                       // 16-31
    R_S, R_S, R_S, R_S, R_S, R_S, R_S, 0,                                                 // 32-39
    R_S | R_T, R_S | R_T, R_S | R_T, R_S | R_T, 0, 0, R_S | R_T, 0,                       // 40-47
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                       // 48-63
};
static constexpr uint8_t special_roles[64] = {
    R_T | R_D, 0, R_T | R_D, R_T | R_D, R_S | R_T | R_D, 0, R_S | R_T | R_D, R_S | R_T | R_D,  // 0-7
    R_S | R_D, R_S | R_D, 0, 0, 0, 0, 0, 0,                                                    // 8-15
    R_D, R_S, R_D, R_S, 0, 0, 0, 0,                                                            // 16-23
    R_S | R_T, R_S | R_T, R_S | R_T, R_S | R_T, 0, 0, 0, 0,                                    // 24-31
    7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 7, 7, 0, 0, 0, 0,                                            // 32-47
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                            // 48-63
};

static uint8_t* s_ram;

static inline uint8_t* ram(void) {
    if (s_ram == nullptr) s_ram = memory_get_ram_ptr();
    return s_ram;
}

__attribute__((always_inline)) static inline uint32_t interp_fetch_word(uint32_t addr) {
    uint32_t w;
    std::memcpy(&w, ram() + (addr & (PSX_RAM_SIZE - 4)), 4);
    return w;
}

uint32_t fetch_word(uint32_t addr) { return interp_fetch_word(addr); }

int dirty_ram_word_looks_decodable(uint32_t word) {
    const uint32_t op = word >> 26;
    if (op == OP_SPECIAL) {
        // The 28 functions the R3000 defines (SYNC is not one of them).
        static constexpr uint64_t defined = (1ull << FN_SLL) | (1ull << FN_SRL) | (1ull << FN_SRA) |
            (1ull << FN_SLLV) | (1ull << FN_SRLV) | (1ull << FN_SRAV) | (1ull << FN_JR) | (1ull << FN_JALR) |
            (1ull << FN_SYSCALL) | (1ull << FN_BREAK) | (0xFull << FN_MFHI) | (0xFull << FN_MULT) |
            (0xFFull << FN_ADD) | (1ull << FN_SLT) | (1ull << FN_SLTU);
        return int((defined >> (word & 0x3F)) & 1);
    }
    if (op == OP_REGIMM) {
        const uint32_t rt = (word >> 16) & 0x1F;
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    if (op >= OP_J && op <= OP_LUI) return 1;
    if (op == OP_COP0 || op == OP_COP2) return 1;
    if (op >= OP_LB && op <= OP_LWR) return 1;
    if (op == OP_SB || op == OP_SH || op == OP_SWL || op == OP_SW || op == OP_SWR) return 1;
    return op == OP_LWC0 || op == OP_LWC2 || op == OP_SWC0 || op == OP_SWC2;
}

static int unsupported(uint32_t pc, uint32_t insn, const char* reason) {
    g_dirty_ram_aborts++;
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = insn;
    g_unsupported_reason = reason;
    return 1;
}

static int address_error(GuestCpuContext* c, uint32_t pc, uint32_t address, uint32_t code) {
    const uint32_t sr = c->cop0[COP0_SR];
    c->cop0[COP0_BADVADDR] = address;
    c->cop0[COP0_EPC] = pc;
    c->cop0[COP0_SR] = cop0_sr_push(sr);
    c->cop0[COP0_CAUSE] = (c->cop0[COP0_CAUSE] & 0x7FFFFF83u) | (code << 2);
    c->pc = (sr & SR_BEV) ? VECTOR_ROM : VECTOR_RAM;
    if (pc == s_slot_pc) s_exception_raised = 1;
    return 1;
}

// Runs the delay slot of the transfer at pc; true when the slot raised an exception. That
// exception wins over the transfer and is reported against the branch, as the R3000 does: EPC is
// the branch and Cause's branch-delay bit is set, so the handler's return re-runs the branch.
static bool delay_slot_raised(GuestCpuContext* c, uint32_t pc) {
    const uint32_t outer_slot = s_slot_pc;
    s_slot_pc = pc + 4;
    s_exception_raised = 0;
    exec_delay_slot(c, pc + 4);
    const int raised = s_exception_raised;
    s_exception_raised = 0;
    s_slot_pc = outer_slot;
    if (!raised) return false;
    c->cop0[COP0_EPC] = pc;
    c->cop0[COP0_CAUSE] |= CAUSE_BD;
    return true;
}

// A branch or jump: delay slot, then the target.
static int land(GuestCpuContext* c, uint32_t pc, uint32_t target) {
    if (!delay_slot_raised(c, pc)) c->pc = target;
    return 1;
}

// A jump through ra that reached its target is a guest return; the diagnostics hear of it only
// while their function trace is armed, so an unarmed run pays the one compare.
__attribute__((always_inline)) static inline void note_return(const GuestCpuContext* c, uint32_t rs, uint32_t target) {
    if (__builtin_expect(g_diag_fn_trace_armed != 0, 0) && rs == REG_RA) g_diag_hooks->fn_return_note(c, target);
}

// JR: delay slot, then the target, noted as a return when it went through ra.
static int jump_register(GuestCpuContext* c, uint32_t pc, uint32_t rs, uint32_t target) {
    if (delay_slot_raised(c, pc)) return 1;
    c->pc = target;
    note_return(c, rs, target);
    return 1;
}

int dispatch_nonlocal_call(GuestCpuContext* c, uint32_t target, uint32_t return_pc, uint32_t* next_pc_out) {
    const int32_t saved_phase = g_exec_phase;
    c->pc = 0;
    g_exec_phase = 3;
    // The call was reported as an entry already: the backend's dispatch of it is not a second one.
    g_diag_fn_entry_noted = g_diag_fn_entry_consumers != 0 ? target : 0;
    psx_dispatch_call(c, target, return_pc);
    g_diag_fn_entry_noted = 0;
    g_exec_phase = saved_phase;
    psx_check_point_unsure();  // the callee ran outside the interpreter
    if (g_psx_call_bail || c->pc != 0) {
        g_nl_exit_code = g_psx_call_bail ? 11 : 12;
        return 1;
    }
    c->pc = return_pc;
    g_nl_exit_code = 13;
    if (dirty_ram_pump_boundary(c, return_pc, INTERP_PUMP_SITE_CALL) != 0) return 1;
    c->pc = 0;
    *next_pc_out = return_pc;
    return 0;
}

// Set by call() when the call only moved to an interpretable target whose offer to native code
// ran nothing (a chain of linked runs goes on after such a call); left alone otherwise.
static uint32_t s_call_only_moved;

uint64_t g_call_no_native_hits;

// Call targets with no native code that were interpreted, each with what that answer read: the
// cache's generation, the dirty pages' generation and bounds, the word at the target, and
// whether the JAL's stricter test (outside the kernel area, a decodable word) passed. A store
// into the target changes its word; any other change to the pages or the cache moves a
// generation or a bound.
struct NoNativeTarget {
    uint32_t target = 0, word = 0;
    uint64_t cache_gen = ~uint64_t(0);  // none: the generation starts at 0
    uint32_t code_gen = 0, floor = 0, text_lo = 0, jal_ok = 0;
};
enum : uint32_t { NO_NATIVE_SLOTS = 64 };  // the hash below takes its top 6 bits
static NoNativeTarget s_no_native[NO_NATIVE_SLOTS];

// Hashed, so that functions aligned alike (at the starts of pages or blocks) spread out.
static inline NoNativeTarget& no_native_slot(uint32_t target) {
    return s_no_native[((target >> 2) * 0x9E3779B1u) >> 26];
}

static inline bool no_native_known(uint32_t target, uint32_t word, bool is_jal) {
    const NoNativeTarget& e = no_native_slot(target);
    return e.target == target && e.word == word && e.cache_gen == g_codecache_gen &&
           e.code_gen == g_dirty_ram_code_gen && e.floor == g_overlay_region_floor && e.text_lo == g_text_image_lo &&
           (e.jal_ok || !is_jal);
}

// call() past its quick answers: the offer to native code, then the interpreter or the backend.
static __attribute__((noinline)) int call_offered(GuestCpuContext* c, uint32_t pc, uint32_t target, bool is_jal,
                                                  bool checks_link, uint32_t* next_pc_out) {
    const uint32_t phys = target & 0x1FFFFFFF;
    uint32_t word;
    const uint32_t return_pc = pc + 8;
    const uint32_t sp_before = c->gpr[REG_SP];
    c->pc = 0;
    const uint64_t activity = g_codecache_activity;
    if (g_codecache_hooks->overlay_loader_call_native(c, target)) {
        s_call_only_moved = 0;  // after the callee, whose own calls may have set it
        psx_check_point_unsure();  // native code may have changed SR, Cause or the lines
        if (g_psx_call_bail || c->pc != 0) return 1;
        if (checks_link &&
            (c->gpr[REG_SP] != sp_before || ((c->gpr[REG_RA] ^ return_pc) & 0x1FFFFFFF) != 0)) {
            g_psx_bail_first++;
            g_psx_call_bail = 1;
            psx_bail_record(return_pc, sp_before, c->gpr[REG_RA], c->gpr[REG_SP]);
            c->pc = c->gpr[REG_RA];
            return 1;
        }
        c->pc = return_pc;
        if (dirty_ram_pump_boundary(c, return_pc, INTERP_PUMP_SITE_CALL) != 0) return 1;
        c->pc = 0;
        *next_pc_out = return_pc;
        return 0;
    }
    word = fetch_word(phys);  // after the offer: a native run that declined may have stored there
    const bool interpretable = is_jal ? phys > 0xFFFF && dirty_ram_is_dirty(phys) && dirty_ram_word_looks_decodable(word)
                                      : dirty_ram_is_dirty(phys) != 0;
    if (interpretable) {
        c->pc = target;
        // The target has no native code: nothing ran, nothing the cache answers has changed.
        s_call_only_moved = activity == g_codecache_activity;
        if (s_call_only_moved && g_codecache_hooks->overlay_loader_native_absent(target)) {
            const bool jal_ok = phys > 0xFFFF && dirty_ram_word_looks_decodable(word);
            no_native_slot(target) = NoNativeTarget{target, word, g_codecache_gen, g_dirty_ram_code_gen,
                                                    g_overlay_region_floor, g_text_image_lo, jal_ok};
        }
        return 1;
    }
    const int moved = dispatch_nonlocal_call(c, target, return_pc, next_pc_out);
    s_call_only_moved = 0;
    return moved;
}

// A function entered by a call, reported before the callee runs to whoever asked (PC probes, the
// function rings, translation, plugins). Out of line: the call path pays one test while nobody asks.
static __attribute__((noinline, cold)) void report_call_entry(GuestCpuContext* c, uint32_t target) {
    g_diag_hooks->fn_entry_note(c, target);
}

// JAL and JALR after their link and delay slot: native code first, then the interpreter when the
// callee is interpretable RAM, else the backend. checks_link: the call linked into r31, so a
// native callee must come back with sp and r31 intact. Inlined where calls are made, so that a
// call to a target remembered as having no native code costs its compares.
__attribute__((always_inline)) static inline int call(GuestCpuContext* c, uint32_t pc, uint32_t target, bool is_jal,
                                                      bool checks_link, uint32_t* next_pc_out) {
    if (__builtin_expect(g_diag_fn_entry_consumers != 0, 0)) report_call_entry(c, target);
    if (g_precise_mode || g_ls_replay_active) {
        c->pc = target;
        s_call_only_moved = 1;
        return 1;
    }
    if (no_native_known(target, interp_fetch_word(target), is_jal)) {
        g_call_no_native_hits++;
        c->pc = target;
        s_call_only_moved = 1;
        return 1;
    }
    return call_offered(c, pc, target, is_jal, checks_link, next_pc_out);
}

// A call made from inside the call/return window: the same call, recorded before it is made and
// completed when it comes back here (path 0: returned to the interpreter, 1: control moved). A
// call left by a longjmp keeps its before-half only.
static __attribute__((noinline)) int watched_call(GuestCpuContext* c, uint32_t pc, uint32_t target, bool checks_link,
                                                  uint32_t* next_pc_out) {
    uint32_t* r = c->gpr;
    CallRetRecord& rec = g_callret_ring[g_callret_seq++ % CALLRET_RING_SIZE];
    uint64_t exc_before = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &exc_before, nullptr);
    const uint64_t blocks_before = g_dirty_ram_blocks_run, static_before = g_dirty_ram_native_handoffs;
    rec = CallRetRecord{};
    rec.cycle = psx_get_cycle_count();
    rec.frame = uint32_t(s_frame_count);
    rec.pc = pc;
    rec.target = target;
    rec.sp_b = r[REG_SP];
    rec.ra_b = r[REG_RA];
    rec.s0_b = r[REG_S0];
    rec.s3_b = r[REG_S3];
    const int moved = call(c, pc, target, false, checks_link, next_pc_out);
    uint64_t exc_after = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &exc_after, nullptr);
    rec.path = uint32_t(moved);
    rec.pc_a = moved ? c->pc : *next_pc_out;
    rec.ra_a = r[REG_RA];
    rec.sp_a = r[REG_SP];
    rec.s0_a = r[REG_S0];
    rec.s3_a = r[REG_S3];
    rec.v0_a = r[REG_V0];
    rec.bail = uint32_t(g_psx_call_bail);
    rec.rfe = uint32_t(g_rfe_escape_pending);
    rec.esc = g_exc_escape_reason;
    rec.in_exc = psx_get_in_exception() ? 1 : 0;
    rec.dstatic = uint32_t(g_dirty_ram_native_handoffs - static_before);
    rec.dblocks = uint32_t(g_dirty_ram_blocks_run - blocks_before);
    rec.dexc = uint32_t(exc_after - exc_before);
    rec.last_func = g_debug_current_func_addr;
    return moved;
}

static inline uint32_t step_mask(uint32_t op, uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd) {
    uint32_t roles;
    if (op == OP_SPECIAL) {
        roles = special_roles[funct];
    } else {
        roles = op_roles[op];
        if (op == OP_REGIMM && (rt & 0x1E) == 16) roles |= R_31;
    }
    uint32_t mask = 0;
    if (roles & R_S) mask |= 1u << rs;
    if (roles & R_T) mask |= 1u << rt;
    if (roles & R_D) mask |= 1u << rd;
    if (roles & R_31) mask |= 1u << REG_RA;
    return mask;
}

static inline uint32_t step_mask_of(uint32_t w) {
    return step_mask(w >> 26, w & 0x3F, (w >> 21) & 0x1F, (w >> 16) & 0x1F, (w >> 11) & 0x1F);
}

static inline bool is_timed_load(uint32_t op) { return op >= OP_LB && op <= OP_LWR; }

// ADDI, ADDIU, ADDU and OR: the backdrop hook may replace the whole instruction.
static inline bool backdrop_replaces(GuestCpuContext* c, uint32_t pc, uint32_t insn) {
    return psx_ws_backdrop_preload() && ws_backdrop_hook(c, pc, insn);
}

enum class MulDiv { Mult, Multu, Div, Divu };

// HI and LO as the multiply/divide unit leaves them, a divide by zero and the one signed
// overflow included.
template <MulDiv K>
static inline void muldiv_results(GuestCpuContext* c, uint32_t a, uint32_t b) {
    if constexpr (K == MulDiv::Mult || K == MulDiv::Multu) {
        const uint64_t p = K == MulDiv::Mult ? uint64_t(int64_t(int32_t(a)) * int64_t(int32_t(b)))
                                             : uint64_t(a) * uint64_t(b);
        c->hi = uint32_t(p >> 32);
        c->lo = uint32_t(p);
    } else if constexpr (K == MulDiv::Div) {
        if (b == 0) {
            c->lo = int32_t(a) < 0 ? 1 : 0xFFFFFFFFu;
            c->hi = a;
        } else if (a == 0x80000000u && b == 0xFFFFFFFFu) {
            c->lo = 0x80000000u;
            c->hi = 0;
        } else {
            c->lo = uint32_t(int32_t(a) / int32_t(b));
            c->hi = uint32_t(int32_t(a) % int32_t(b));
        }
    } else if (b == 0) {
        c->lo = 0xFFFFFFFFu;
        c->hi = a;
    } else {
        c->lo = a / b;
        c->hi = a % b;
    }
}

static int exec_special(GuestCpuContext* c, uint32_t pc, uint32_t insn, uint32_t* next_pc_out) {
    uint32_t* r = c->gpr;
    const uint32_t rs = (insn >> 21) & 0x1F, rt = (insn >> 16) & 0x1F, rd = (insn >> 11) & 0x1F;
    const uint32_t sa = (insn >> 6) & 0x1F, funct = insn & 0x3F;
    const uint32_t a = r[rs], b = r[rt];
    uint32_t v;
    int32_t o;
    switch (funct) {
    case FN_SLL: v = b << sa; psx_pgxp_alu(c, insn, v, b, sa); break;
    case FN_SRL: v = b >> sa; psx_pgxp_alu(c, insn, v, b, sa); break;
    case FN_SRA: v = uint32_t(int32_t(b) >> sa); psx_pgxp_alu(c, insn, v, b, sa); break;
    case FN_SLLV: v = b << (a & 31); psx_pgxp_alu(c, insn, v, b, a); break;
    case FN_SRLV: v = b >> (a & 31); psx_pgxp_alu(c, insn, v, b, a); break;
    case FN_SRAV: v = uint32_t(int32_t(b) >> (a & 31)); psx_pgxp_alu(c, insn, v, b, a); break;
    case FN_JR:
        if (a & 3) return address_error(c, pc, a, EXC_ADEL);
        return jump_register(c, pc, rs, a);
    case FN_JALR: {
        if (a & 3) return address_error(c, pc, a, EXC_ADEL);
        const uint32_t link = rd != 0 ? rd : REG_RA;
        r[link] = pc + 8;
        if (delay_slot_raised(c, pc)) return 1;
        if (pc >= g_callret_lo && pc < g_callret_hi) return watched_call(c, pc, a, link == REG_RA, next_pc_out);
        return call(c, pc, a, false, link == REG_RA, next_pc_out);
    }
    case FN_SYSCALL:
        c->pc = pc;
        psx_syscall(c);
        psx_check_point_unsure();  // a thread switch restores SR and Cause
        return c->pc != 0 ? 1 : 0;
    case FN_BREAK:
        psx_break(c, (insn >> 6) & 0xFFFFF, pc);
    case FN_SYNC:
        return 0;
    case FN_MFHI: psx_muldiv_stall(c); v = c->hi; psx_pgxp_alu(c, insn, v, v, v); break;
    case FN_MFLO: psx_muldiv_stall(c); v = c->lo; psx_pgxp_alu(c, insn, v, v, v); break;
    case FN_MTHI: c->hi = a; psx_pgxp_alu(c, insn, a, a, a); return 0;
    case FN_MTLO: c->lo = a; psx_pgxp_alu(c, insn, a, a, a); return 0;
    case FN_MULT:
        muldiv_results<MulDiv::Mult>(c, a, b);
        psx_muldiv_set(c, psx_mult_latency_s(a));
        psx_pgxp_muldiv(c, insn, c->hi, c->lo);
        return 0;
    case FN_MULTU:
        muldiv_results<MulDiv::Multu>(c, a, b);
        psx_muldiv_set(c, psx_mult_latency_u(a));
        psx_pgxp_muldiv(c, insn, c->hi, c->lo);
        return 0;
    case FN_DIV:
        muldiv_results<MulDiv::Div>(c, a, b);
        psx_muldiv_set(c, DIVIDE_LATENCY);
        psx_pgxp_muldiv(c, insn, c->hi, c->lo);
        return 0;
    case FN_DIVU:
        muldiv_results<MulDiv::Divu>(c, a, b);
        psx_muldiv_set(c, DIVIDE_LATENCY);
        psx_pgxp_muldiv(c, insn, c->hi, c->lo);
        return 0;
    case FN_ADD:
    case FN_ADDU:
        if (funct == FN_ADDU && backdrop_replaces(c, pc, insn)) return 0;
        v = a + b;  // ADD never traps on overflow here
        psx_pgxp_alu(c, insn, v, a, b);
        break;
    case FN_SUB:
    case FN_SUBU:
        v = (rs == 0 && psx_ws_is_cull_negsub_site(pc)) ? uint32_t(-psx_ws_x_margin()) - b : a - b;
        psx_pgxp_alu(c, insn, v, a, b);
        break;
    case FN_AND: v = a & b; break;
    case FN_OR:
        if (backdrop_replaces(c, pc, insn)) return 0;
        v = a | b;
        psx_pgxp_alu(c, insn, v, a, b);
        break;
    case FN_XOR: v = a ^ b; break;
    case FN_NOR: v = ~(a | b); break;
    case FN_SLT:
        v = int32_t(a) < int32_t(b);
        if (psx_ws_aspect_cone_site(r, pc, insn, int32_t(v), &o) || psx_ws_cull_keep_site(pc, insn, int32_t(v), &o))
            v = uint32_t(o);
        break;
    case FN_SLTU:
        v = a < b;
        if (psx_ws_cull_keep_site(pc, insn, int32_t(v), &o)) v = uint32_t(o);
        break;
    default:
        return unsupported(pc, insn, "SPECIAL funct");
    }
    r[rd] = v;
    r[0] = 0;
    return 0;
}

static int exec_regimm(GuestCpuContext* c, uint32_t pc, uint32_t insn) {
    uint32_t* r = c->gpr;
    const uint32_t rs = (insn >> 21) & 0x1F, rt = (insn >> 16) & 0x1F;
    const int32_t v = int32_t(r[rs]);
    bool taken;
    switch (rt) {
    case 0:  // BLTZ
        taken = (psx_ws_auto_cull_on() && ws_bltz_cull_site(pc)) ? psx_ws_cull_bltz(v) != 0 : v < 0;
        break;
    case 1: taken = v >= 0; break;             // BGEZ
    case 16: taken = v < 0; r[REG_RA] = pc + 8; break;  // BLTZAL
    case 17: taken = v >= 0; r[REG_RA] = pc + 8; break;  // BGEZAL
    default: return unsupported(pc, insn, "REGIMM rt");
    }
    return land(c, pc, taken ? pc + 4 + (uint32_t(int32_t(int16_t(insn))) << 2) : pc + 8);
}

// SLTI and SLTIU with the widescreen probes that may replace the comparison.
static uint32_t set_less_immediate(GuestCpuContext* c, uint32_t pc, uint32_t insn, bool is_unsigned) {
    const uint32_t rs_value = c->gpr[(insn >> 21) & 0x1F];
    const int32_t simm = int16_t(insn);
    const uint32_t uimm = insn & 0xFFFF;
    const uint32_t plain = is_unsigned ? rs_value < uint32_t(simm) : int32_t(rs_value) < simm;
    int32_t o;
    if (is_unsigned) {
        if (psx_ws_cull_keep_site(pc, insn, int32_t(plain), &o)) return uint32_t(o);
        if (psx_ws_is_cull_depth_site(pc)) return rs_value < uint32_t(psx_ws_depth_bound(simm));
        if (psx_ws_is_cull_vxrange_site(pc)) return uint32_t(psx_ws_cull_vxrange(rs_value, uimm));
        if (psx_ws_is_cull_range_site(pc))
            return rs_value < uint32_t(simm) + 2u * uint32_t(psx_ws_activation_margin());
        if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(uimm) && ws_cull_site(pc))
            return uint32_t(psx_ws_cull_sltiu(rs_value, uimm));
        return plain;
    }
    if (psx_ws_aspect_cone_site(c->gpr, pc, insn, int32_t(plain), &o) ||
        psx_ws_cull_keep_site(pc, insn, int32_t(plain), &o))
        return uint32_t(o);
    if (psx_ws_is_cull_depth_site(pc)) return int32_t(rs_value) < psx_ws_depth_bound(simm);
    if (psx_ws_is_cull_slti_lower_site(pc)) return uint32_t(psx_ws_cull_slti_lower(int32_t(rs_value), uimm));
    if (psx_ws_is_cull_slti_site(pc)) return uint32_t(psx_ws_cull_slti(int32_t(rs_value), uimm));
    if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(uimm) && ws_cull_site(pc))
        return uint32_t(psx_ws_cull_slti(int32_t(rs_value), uimm));
    return plain;
}

static int exec_cop0(GuestCpuContext* c, uint32_t pc, uint32_t insn) {
    uint32_t* r = c->gpr;
    const uint32_t op = (insn >> 21) & 0x1F, rt = (insn >> 16) & 0x1F, rd = (insn >> 11) & 0x1F;
    switch (op) {
    case 0:  // MFC0
    case 2:  // CFC0
        r[rt] = c->cop0[rd];
        r[0] = 0;
        c->ld_absorb = 0;  // lands like a load with no latency
        c->ld_which = uint8_t(rt);
        return 0;
    case 4:  // MTC0
    case 6:  // CTC0
        psx_check_point_unsure();  // SR and Cause decide whether a software interrupt is pending
        if (rd == COP0_CAUSE)
            c->cop0[COP0_CAUSE] = (c->cop0[COP0_CAUSE] & ~0x300u) | (r[rt] & 0x300u);  // software bits only
        else
            c->cop0[rd] = r[rt];
        if ((rd == COP0_SR || rd == COP0_CAUSE) &&
            cop0_software_deliverable(c)) {
            const uint32_t resume = pc + 4;
            const uint32_t saved_resume = g_dirty_safe_resume_pc;
            c->pc = resume;
            g_dirty_safe_resume_pc = resume;
            psx_check_interrupts(c);
            g_dirty_safe_resume_pc = saved_resume;
            if (c->pc != 0 && c->pc != resume) return 1;
        }
        return 0;
    case 16:
        if ((insn & 0x3F) == 0x10) {  // RFE
            c->cop0[COP0_SR] = cop0_sr_rfe(c->cop0[COP0_SR]);
            psx_rfe_mark_escape();
            return 0;
        }
        break;
    default:
        break;
    }
    return unsupported(pc, insn, "COP0 op");
}

static int exec_cop2(GuestCpuContext* c, uint32_t pc, uint32_t insn) {
    uint32_t* r = c->gpr;
    const uint32_t rt = (insn >> 16) & 0x1F, rd = (insn >> 11) & 0x1F;
    if (insn & (1u << 25)) {
        psx_gte_command(c, insn & 0x1FFFFFF);
        psx_pgxp_cop2(c, insn, 0, 0);
        return 0;
    }
    uint32_t v;
    switch ((insn >> 21) & 0x1F) {
    case 0:  // MFC2
        psx_gte_read(c, rt);
        v = gte_read_data(c, rd);
        r[rt] = v;
        break;
    case 2:  // CFC2
        psx_gte_read(c, rt);
        v = gte_read_ctrl(c, rd);
        r[rt] = v;
        break;
    case 4:  // MTC2
        psx_gte_stall(c);
        v = r[rt];
        gte_write_data(c, rd, v);
        break;
    case 6:  // CTC2
        psx_gte_stall(c);
        v = r[rt];
        gte_write_ctrl(c, rd, v);
        break;
    default:
        return unsupported(pc, insn, "COP2 op");
    }
    r[0] = 0;
    psx_pgxp_cop2(c, insn, v, 0);
    return 0;
}

// Entry bookkeeping: the PC joins the decoded-PC maps.
static inline void note_executed_pc(uint32_t pc) {
    if ((pc & 0x1FE00003) != 0) return;
    const uint32_t word = (pc & 0x1FFFFF) >> 2;
    uint32_t& bits = g_dirty_ram_exec_pc_bitmap[word >> 5];
    const uint32_t bit = 1u << (word & 31);
    if ((bits & bit) == 0) {
        bits |= bit;
        const uint32_t page = (pc & 0x1FFFFF) >> 12;
        g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
    }
}

static inline void fetch_through_icache(GuestCpuContext* c, uint32_t pc) {
    if (g_ls_replay_active) return;
    if (g_psx_icache_active < 0)
        psx_icache_fetch(c, pc);
    else if (g_psx_icache_active != 0 && g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc)
        psx_icache_fetch_miss(c, pc);
}

// Executes insn after its fetch and cycle step, with every probe.
static int exec_full(GuestCpuContext* c, uint32_t pc, uint32_t insn, uint32_t* next_pc_out) {
    uint32_t* r = c->gpr;
    const uint32_t op = insn >> 26;
    const uint32_t rs = (insn >> 21) & 0x1F, rt = (insn >> 16) & 0x1F;
    const uint32_t simm = uint32_t(int32_t(int16_t(insn)));
    const uint32_t uimm = insn & 0xFFFF;

    const uint32_t a = r[rs];
    const uint32_t address = a + simm;
    uint32_t v;
    int32_t o;
    switch (op) {
    case OP_SPECIAL:
        return exec_special(c, pc, insn, next_pc_out);
    case OP_REGIMM:
        return exec_regimm(c, pc, insn);
    case OP_J:
        return land(c, pc, ((pc + 4) & 0xF0000000u) | ((insn & 0x3FFFFFF) << 2));
    case OP_JAL: {
        const uint32_t target = ((pc + 4) & 0xF0000000u) | ((insn & 0x3FFFFFF) << 2);
        r[REG_RA] = pc + 8;
        if (delay_slot_raised(c, pc)) return 1;
        return call(c, pc, target, true, true, next_pc_out);
    }
    case OP_BEQ: return land(c, pc, a == r[rt] ? pc + 4 + (simm << 2) : pc + 8);
    case OP_BNE: return land(c, pc, a != r[rt] ? pc + 4 + (simm << 2) : pc + 8);
    case OP_BLEZ: return land(c, pc, int32_t(a) <= 0 ? pc + 4 + (simm << 2) : pc + 8);
    case OP_BGTZ: return land(c, pc, int32_t(a) > 0 ? pc + 4 + (simm << 2) : pc + 8);
    case OP_ADDI:
    case OP_ADDIU:
        if (backdrop_replaces(c, pc, insn)) return 0;
        if (psx_ws_angle_site(pc, insn, &o)) {
            v = uint32_t(o);
        } else {
            v = a + simm;  // ADDI never traps on overflow here
            if (psx_ws_is_cull_bias_site(pc)) v += uint32_t(psx_ws_activation_margin());
        }
        psx_pgxp_alu(c, insn, v, a, simm);
        break;
    case OP_SLTI: v = set_less_immediate(c, pc, insn, false); break;
    case OP_SLTIU: v = set_less_immediate(c, pc, insn, true); break;
    case OP_ANDI: v = a & uimm; break;
    case OP_ORI: v = a | uimm; psx_pgxp_alu(c, insn, v, a, uimm); break;
    case OP_XORI: v = a ^ uimm; break;
    case OP_LUI:
        v = uimm << 16;
        if (psx_ws_is_signed_x_bound_site(pc, insn)) v = uint32_t(psx_ws_player_x_bound(int32_t(v)));
        psx_pgxp_alu(c, insn, v, 0, uimm);
        break;
    case OP_COP0:
        return exec_cop0(c, pc, insn);
    case OP_COP2:
        return exec_cop2(c, pc, insn);

    case OP_LB:
        v = uint32_t(int32_t(int8_t(psx_cyc_load_byte(c, address, rt, 1u << rs))));
        psx_pgxp_load(c, insn, address, v);
        break;
    case OP_LBU:
        v = psx_cyc_load_byte(c, address, rt, 1u << rs);
        psx_pgxp_load(c, insn, address, v);
        break;
    case OP_LH:
    case OP_LHU:
        if (address & 1) {
            psx_cyc_step(c, 1u << rs);
            return address_error(c, pc, address, EXC_ADEL);
        }
        v = psx_cyc_load_half_slow(c, address, rt, 1u << rs) & 0xFFFF;
        if (op == OP_LH) v = uint32_t(int32_t(int16_t(v)));
        psx_pgxp_load(c, insn, address, v);
        break;
    case OP_LW:
        if (address & 3) {
            psx_cyc_step(c, 1u << rs);
            return address_error(c, pc, address, EXC_ADEL);
        }
        v = psx_cyc_load_word(c, address, rt, 1u << rs);
        if (psx_ws_is_cull_plane_nx_site(pc))
            v = uint32_t(psx_ws_plane_nx(int32_t(v)));
        else if (psx_ws_is_cull_xclip_load_site(pc))
            v = uint32_t(psx_ws_xclip_bound(int32_t(v)));
        psx_pgxp_load(c, insn, address, v);
        break;
    case OP_LWL: {
        const uint32_t shift = (address & 3) * 8;
        const uint32_t word = psx_cyc_load_word(c, address & ~3u, rt, 1u << rs);
        v = (r[rt] & (0x00FFFFFFu >> shift)) | (word << (24 - shift));
        psx_pgxp_load(c, insn, address, v);
        break;
    }
    case OP_LWR: {
        const uint32_t shift = (address & 3) * 8;
        const uint32_t word = psx_cyc_load_word(c, address & ~3u, rt, 1u << rs);
        v = (r[rt] & ~(0xFFFFFFFFu >> shift)) | (word >> shift);
        psx_pgxp_load(c, insn, address, v);
        break;
    }

    case OP_SB:
        g_debug_last_store_pc = pc;
        c->write_byte(address, r[rt] & 0xFF);
        psx_pgxp_store(c, insn, address, r[rt]);
        return 0;
    case OP_SH: {
        if (address & 1) return address_error(c, pc, address, EXC_ADES);
        g_debug_last_store_pc = pc;
        uint32_t value = r[rt];
        if (psx_ws_is_backdrop_site(pc)) value = uint32_t(psx_ws_backdrop_x(int32_t(value)));
        c->write_half(address, value & 0xFFFF);
        psx_pgxp_store(c, insn, address, value);
        return 0;
    }
    case OP_SW:
        if (address & 3) return address_error(c, pc, address, EXC_ADES);
        g_debug_last_store_pc = pc;
        c->write_word(address, r[rt]);
        psx_pgxp_store(c, insn, address, r[rt]);
        return 0;
    case OP_SWL: {
        g_debug_last_store_pc = pc;
        const uint32_t shift = (address & 3) * 8;
        const uint32_t word = c->read_word(address & ~3u);
        const uint32_t merged = (word & ~(0xFFFFFFFFu >> (24 - shift))) | (r[rt] >> (24 - shift));
        c->write_word(address & ~3u, merged);
        psx_pgxp_store(c, insn, address, merged);
        return 0;
    }
    case OP_SWR: {
        g_debug_last_store_pc = pc;
        const uint32_t shift = (address & 3) * 8;
        const uint32_t word = c->read_word(address & ~3u);
        const uint32_t merged = (word & ~(0xFFFFFFFFu << shift)) | (r[rt] << shift);
        c->write_word(address & ~3u, merged);
        psx_pgxp_store(c, insn, address, merged);
        return 0;
    }
    case OP_LWC2:
        psx_gte_stall(c);
        v = psx_cyc_lwc2_read(c, address);
        gte_write_data(c, rt, v);
        psx_pgxp_cop2(c, insn, v, address);
        return 0;
    case OP_SWC2:
        psx_gte_stall(c);
        v = gte_read_data(c, rt);
        g_debug_last_store_pc = pc;
        c->write_word(address, v);
        gte_precision_store_word(address, rt);
        psx_pgxp_cop2(c, insn, v, address);
        return 0;
    default:
        return unsupported(pc, insn, "primary opcode");
    }
    r[rt] = v;
    r[0] = 0;
    return 0;
}

/* Decoded execution.
 *
 * The common instructions get handlers of their own that run without the probes; every other
 * word (and every probed instruction while a probe may apply at its PC) runs exec_full. A handler
 * reads its record's fields before it calls anything that may run guest code. */

// Whether a widescreen or PGXP probe may apply at pc: the shadow is kept, an automatic widescreen
// hook is on, or the PC's page holds a registered site (PCs outside RAM always count).
static inline bool probes_live(uint32_t pc) {
    if ((g_pgxp_active | ws_auto_cull_on_cfg | ws_auto_backdrop_on_cfg) != 0) return true;
    if ((pc & 0x1FE00000) != 0) return true;
    const uint32_t page = (pc & 0x1FFFFF) >> 12;
    return (g_ws_site_pages[page >> 5] >> (page & 31)) & 1;
}

static int run_full(GuestCpuContext* c, const InterpDecoded* d, uint32_t pc, uint32_t* next_pc_out) {
    return exec_full(c, pc, d->word, next_pc_out);
}

enum class Alu { Add, Sub, And, Or, Xor, Nor, Slt, Sltu, Sll, Srl, Sra, Lui };

template <Alu K>
static inline uint32_t alu(uint32_t a, uint32_t b) {
    if constexpr (K == Alu::Add) return a + b;
    if constexpr (K == Alu::Sub) return a - b;
    if constexpr (K == Alu::And) return a & b;
    if constexpr (K == Alu::Or) return a | b;
    if constexpr (K == Alu::Xor) return a ^ b;
    if constexpr (K == Alu::Nor) return ~(a | b);
    if constexpr (K == Alu::Slt) return int32_t(a) < int32_t(b);
    if constexpr (K == Alu::Sltu) return a < b;
    if constexpr (K == Alu::Sll) return a << (b & 31);
    if constexpr (K == Alu::Srl) return a >> (b & 31);
    if constexpr (K == Alu::Sra) return uint32_t(int32_t(a) >> (b & 31));
    return b;  // Lui: the immediate already holds the value
}

// rd = rs op rt.
template <Alu K>
static int run_alu_reg(GuestCpuContext* c, const InterpDecoded* d, uint32_t, uint32_t*) {
    uint32_t* r = c->gpr;
    r[d->rd] = alu<K>(r[d->rs], r[d->rt]);
    r[0] = 0;
    return 0;
}

// rd = rt shifted by the amount in the record (SLL, SRL, SRA) or by rs (the variable forms).
template <Alu K, bool Variable>
static int run_shift(GuestCpuContext* c, const InterpDecoded* d, uint32_t, uint32_t*) {
    uint32_t* r = c->gpr;
    r[d->rd] = alu<K>(r[d->rt], Variable ? r[d->rs] : d->imm);
    r[0] = 0;
    return 0;
}

// rt = rs op immediate.
template <Alu K>
static int run_alu_imm(GuestCpuContext* c, const InterpDecoded* d, uint32_t, uint32_t*) {
    uint32_t* r = c->gpr;
    r[d->rt] = alu<K>(r[d->rs], d->imm);
    r[0] = 0;
    return 0;
}

enum class Cond { Eq, Ne, Lez, Gtz, Ltz, Gez };

// Conditional branches: operands first, then the delay slot, then the target.
template <Cond K>
static int run_branch(GuestCpuContext* c, const InterpDecoded* d, uint32_t pc, uint32_t*) {
    const uint32_t a = c->gpr[d->rs], b = c->gpr[d->rt];
    bool taken;
    if constexpr (K == Cond::Eq) taken = a == b;
    if constexpr (K == Cond::Ne) taken = a != b;
    if constexpr (K == Cond::Lez) taken = int32_t(a) <= 0;
    if constexpr (K == Cond::Gtz) taken = int32_t(a) > 0;
    if constexpr (K == Cond::Ltz) taken = int32_t(a) < 0;
    if constexpr (K == Cond::Gez) taken = int32_t(a) >= 0;
    return land(c, pc, taken ? pc + 4 + d->imm : pc + 8);
}

static int run_j(GuestCpuContext* c, const InterpDecoded* d, uint32_t pc, uint32_t*) {
    return land(c, pc, ((pc + 4) & 0xF0000000u) | d->imm);
}

static int run_jr(GuestCpuContext* c, const InterpDecoded* d, uint32_t pc, uint32_t*) {
    const uint32_t target = c->gpr[d->rs];
    if (target & 3) return address_error(c, pc, target, EXC_ADEL);
    return jump_register(c, pc, d->rs, target);
}

static bool plain_delay_slot(GuestCpuContext* c, uint32_t pc);

// JAL and JALR: the link, the delay slot, then the call (native code, the interpreter or the
// backend), as exec_full does them.
static int run_jal(GuestCpuContext* c, const InterpDecoded* d, uint32_t pc, uint32_t* next_pc_out) {
    const uint32_t target = ((pc + 4) & 0xF0000000u) | d->imm;
    c->gpr[REG_RA] = pc + 8;
    if (!plain_delay_slot(c, pc + 4) && delay_slot_raised(c, pc)) return 1;
    return call(c, pc, target, true, true, next_pc_out);
}

static int run_jalr(GuestCpuContext* c, const InterpDecoded* d, uint32_t pc, uint32_t* next_pc_out) {
    const uint32_t target = c->gpr[d->rs];
    if (target & 3) return address_error(c, pc, target, EXC_ADEL);
    const uint32_t link = d->rd != 0 ? uint32_t(d->rd) : uint32_t(REG_RA);
    c->gpr[link] = pc + 8;
    if (!plain_delay_slot(c, pc + 4) && delay_slot_raised(c, pc)) return 1;
    if (pc >= g_callret_lo && pc < g_callret_hi) return watched_call(c, pc, target, link == REG_RA, next_pc_out);
    return call(c, pc, target, false, link == REG_RA, next_pc_out);
}

// COP2 register moves and commands, with the GTE's stalls and read latency.
static int run_cop2(GuestCpuContext* c, const InterpDecoded* d, uint32_t pc, uint32_t*) {
    return exec_cop2(c, pc, d->word);
}

// LWC2 and SWC2: the GTE's stall, then the word (LWC2's read carries its own timing).
static int run_lwc2(GuestCpuContext* c, const InterpDecoded* d, uint32_t, uint32_t*) {
    const uint32_t address = c->gpr[d->rs] + d->imm;
    const uint32_t rt = d->rt, word = d->word;
    psx_gte_stall(c);
    const uint32_t v = psx_cyc_lwc2_read(c, address);
    gte_write_data(c, rt, v);
    psx_pgxp_cop2(c, word, v, address);
    return 0;
}

static int run_swc2(GuestCpuContext* c, const InterpDecoded* d, uint32_t pc, uint32_t*) {
    const uint32_t address = c->gpr[d->rs] + d->imm;
    const uint32_t rt = d->rt, word = d->word;
    psx_gte_stall(c);
    const uint32_t v = gte_read_data(c, rt);
    g_debug_last_store_pc = pc;
    c->write_word(address, v);
    gte_precision_store_word(address, rt);
    psx_pgxp_cop2(c, word, v, address);
    return 0;
}

// The multiply/divide unit: HI and LO moves and the operations, with the interlock's timing as
// psx_muldiv_stall and psx_muldiv_set keep it (the clock read inline; a wait still goes through
// the stall, which charges it).
static inline uint64_t muldiv_clock(void) {
    uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    if (g_psx_cyc_local_acc != nullptr) now += *g_psx_cyc_local_acc;
    return now;
}

template <bool Hi>
static int run_move_from(GuestCpuContext* c, const InterpDecoded* d, uint32_t, uint32_t*) {
    const uint32_t rd = d->rd;
    if (muldiv_clock() < c->muldiv_busy_until) psx_muldiv_stall(c);
    c->gpr[rd] = Hi ? c->hi : c->lo;
    c->gpr[0] = 0;
    return 0;
}

template <bool Hi>
static int run_move_to(GuestCpuContext* c, const InterpDecoded* d, uint32_t, uint32_t*) {
    (Hi ? c->hi : c->lo) = c->gpr[d->rs];
    return 0;
}

template <MulDiv K>
static int run_muldiv(GuestCpuContext* c, const InterpDecoded* d, uint32_t, uint32_t*) {
    const uint32_t a = c->gpr[d->rs], b = c->gpr[d->rt];
    muldiv_results<K>(c, a, b);
    uint32_t latency = DIVIDE_LATENCY;
    if constexpr (K == MulDiv::Mult) latency = PSX_MULT_TAB24[__builtin_clz((a ^ uint32_t(int32_t(a) >> 31)) | 0x400)];
    else if constexpr (K == MulDiv::Multu) latency = PSX_MULT_TAB24[__builtin_clz(a | 0x400)];
    c->muldiv_busy_until = muldiv_clock() + latency;
    return 0;
}

enum class Load { Byte, ByteU, Half, HalfU, Word };

// Timed loads (their cycle step is inside the timed read). An aligned load from RAM, with no bus
// hook to hear of it (no recording, no read watch), is read from the RAM array with its timing
// charged inline.
template <Load K>
static int run_load(GuestCpuContext* c, const InterpDecoded* d, uint32_t pc, uint32_t*) {
    const uint32_t rs = d->rs, rt = d->rt;
    const uint32_t address = c->gpr[rs] + d->imm;
    constexpr uint32_t width = K == Load::Word ? 4 : (K == Load::Half || K == Load::HalfU) ? 2 : 1;
    uint32_t v;
    if ((address & (width - 1)) == 0 && psx_addr_is_ram(address) && address < 0xC0000000u &&
        (uint32_t(g_ls_mode) | g_ds_recording | g_ram_read_watch_active) == 0 &&
        psx_cyc_ram_load_charge(c, rt, 1u << rs, K != Load::Word)) {
        const uint8_t* at = ram() + (address & (PSX_RAM_SIZE - 1));
        if constexpr (K == Load::Word) {
            std::memcpy(&v, at, 4);
        } else if constexpr (K == Load::Half || K == Load::HalfU) {
            uint16_t h;
            std::memcpy(&h, at, 2);
            v = K == Load::Half ? uint32_t(int32_t(int16_t(h))) : h;
        } else {
            v = K == Load::Byte ? uint32_t(int32_t(int8_t(*at))) : *at;
        }
        c->gpr[rt] = v;
        c->gpr[0] = 0;
        return 0;
    }
    if constexpr (K == Load::Byte || K == Load::ByteU) {
        v = psx_cyc_load_byte(c, address, rt, 1u << rs);
        if constexpr (K == Load::Byte) v = uint32_t(int32_t(int8_t(v)));
    } else if constexpr (K == Load::Half || K == Load::HalfU) {
        if (address & 1) {
            psx_cyc_step(c, 1u << rs);
            return address_error(c, pc, address, EXC_ADEL);
        }
        v = psx_cyc_load_half_slow(c, address, rt, 1u << rs) & 0xFFFF;
        if constexpr (K == Load::Half) v = uint32_t(int32_t(int16_t(v)));
    } else {
        if (address & 3) {
            psx_cyc_step(c, 1u << rs);
            return address_error(c, pc, address, EXC_ADEL);
        }
        v = psx_cyc_load_word(c, address, rt, 1u << rs);
    }
    c->gpr[rt] = v;
    c->gpr[0] = 0;
    return 0;
}

enum class Store { Byte, Half, Word };

template <Store K>
static int run_store(GuestCpuContext* c, const InterpDecoded* d, uint32_t pc, uint32_t*) {
    const uint32_t address = c->gpr[d->rs] + d->imm;
    const uint32_t value = c->gpr[d->rt];
    if constexpr (K == Store::Half) {
        if (address & 1) return address_error(c, pc, address, EXC_ADES);
    } else if constexpr (K == Store::Word) {
        if (address & 3) return address_error(c, pc, address, EXC_ADES);
    }
    g_debug_last_store_pc = pc;
    if constexpr (K == Store::Byte) c->write_byte(address, value & 0xFF);
    if constexpr (K == Store::Half) c->write_half(address, value & 0xFFFF);
    if constexpr (K == Store::Word) c->write_word(address, value);
    return 0;
}

// The handler for a SPECIAL function; run_full for the rest.
static InterpHandler special_handler(uint32_t funct) {
    switch (funct) {
    case FN_SLL: return run_shift<Alu::Sll, false>;
    case FN_SRL: return run_shift<Alu::Srl, false>;
    case FN_SRA: return run_shift<Alu::Sra, false>;
    case FN_SLLV: return run_shift<Alu::Sll, true>;
    case FN_SRLV: return run_shift<Alu::Srl, true>;
    case FN_SRAV: return run_shift<Alu::Sra, true>;
    case FN_JR: return run_jr;
    case FN_JALR: return run_jalr;
    case FN_MFHI: return run_move_from<true>;
    case FN_MFLO: return run_move_from<false>;
    case FN_MTHI: return run_move_to<true>;
    case FN_MTLO: return run_move_to<false>;
    case FN_MULT: return run_muldiv<MulDiv::Mult>;
    case FN_MULTU: return run_muldiv<MulDiv::Multu>;
    case FN_DIV: return run_muldiv<MulDiv::Div>;
    case FN_DIVU: return run_muldiv<MulDiv::Divu>;
    case FN_ADD:
    case FN_ADDU: return run_alu_reg<Alu::Add>;
    case FN_SUB:
    case FN_SUBU: return run_alu_reg<Alu::Sub>;
    case FN_AND: return run_alu_reg<Alu::And>;
    case FN_OR: return run_alu_reg<Alu::Or>;
    case FN_XOR: return run_alu_reg<Alu::Xor>;
    case FN_NOR: return run_alu_reg<Alu::Nor>;
    case FN_SLT: return run_alu_reg<Alu::Slt>;
    case FN_SLTU: return run_alu_reg<Alu::Sltu>;
    default: return run_full;
    }
}

// Instructions whose plain execution has no probe at all.
static bool never_probed(uint32_t op, uint32_t funct, uint32_t rt) {
    if (op == OP_SPECIAL)
        return funct == FN_JR || funct == FN_JALR || funct == FN_AND || funct == FN_XOR || funct == FN_NOR;
    if (op == OP_REGIMM) return rt == 1;  // BGEZ (BLTZ may be an automatic cull test)
    return op == OP_J || op == OP_JAL || op == OP_BEQ || op == OP_BNE || op == OP_BLEZ || op == OP_BGTZ ||
           op == OP_ANDI || op == OP_XORI || op == OP_COP2 || op == OP_LWC2 || op == OP_SWC2;
}

// Whether a decoded handler touches only registers (ALU, shifts, LUI), is a transfer that may
// close a straight-line run (branches, J, JR) or is a plain load or store; 0 for the rest.
static uint8_t run_shape(uint32_t op, uint32_t funct, uint32_t rt) {
    if (op == OP_SPECIAL) {
        if (funct == FN_JR) return INTERP_DECODED_BRANCH;
        // HI and LO, and the operations that wait on or start the multiply/divide unit.
        if ((funct >= FN_MFHI && funct <= FN_MTLO) || (funct >= FN_MULT && funct <= FN_DIVU)) return INTERP_DECODED_TIMED;
        return funct <= FN_SRAV || funct >= FN_ADD ? INTERP_DECODED_PLAIN : 0;
    }
    if (op == OP_REGIMM) return rt <= 1 ? INTERP_DECODED_BRANCH : 0;
    if (op == OP_J || (op >= OP_BEQ && op <= OP_BGTZ)) return INTERP_DECODED_BRANCH;
    if (op == OP_COP2) return INTERP_DECODED_TIMED;
    if (op >= OP_LB) return INTERP_DECODED_MEMORY;  // the handlers exist only for LB..LW, SB..SW, LWC2, SWC2
    return op >= OP_ADDI && op <= OP_LUI ? INTERP_DECODED_PLAIN : 0;
}

__attribute__((noinline, cold)) static void decode_into(InterpDecoded* d, uint32_t pc, uint32_t insn) {
    const uint32_t op = insn >> 26;
    const uint32_t rs = (insn >> 21) & 0x1F, rt = (insn >> 16) & 0x1F, rd = (insn >> 11) & 0x1F;
    const uint32_t funct = insn & 0x3F;
    const uint32_t simm = uint32_t(int32_t(int16_t(insn)));
    const uint32_t uimm = insn & 0xFFFF;
    InterpHandler run = run_full;
    uint32_t imm = simm;
    switch (op) {
    case OP_SPECIAL:
        run = special_handler(funct);
        imm = (insn >> 6) & 0x1F;
        break;
    case OP_REGIMM:
        if (rt == 0) run = run_branch<Cond::Ltz>;
        if (rt == 1) run = run_branch<Cond::Gez>;
        imm = simm << 2;
        break;
    case OP_J:
        run = run_j;
        imm = (insn & 0x3FFFFFF) << 2;
        break;
    case OP_JAL:
        run = run_jal;
        imm = (insn & 0x3FFFFFF) << 2;
        break;
    case OP_BEQ: run = run_branch<Cond::Eq>; imm = simm << 2; break;
    case OP_BNE: run = run_branch<Cond::Ne>; imm = simm << 2; break;
    case OP_BLEZ: run = run_branch<Cond::Lez>; imm = simm << 2; break;
    case OP_BGTZ: run = run_branch<Cond::Gtz>; imm = simm << 2; break;
    case OP_ADDI:
    case OP_ADDIU: run = run_alu_imm<Alu::Add>; break;
    case OP_SLTI: run = run_alu_imm<Alu::Slt>; break;
    case OP_SLTIU: run = run_alu_imm<Alu::Sltu>; break;
    case OP_ANDI: run = run_alu_imm<Alu::And>; imm = uimm; break;
    case OP_ORI: run = run_alu_imm<Alu::Or>; imm = uimm; break;
    case OP_XORI: run = run_alu_imm<Alu::Xor>; imm = uimm; break;
    case OP_LUI: run = run_alu_imm<Alu::Lui>; imm = uimm << 16; break;
    case OP_LB: run = run_load<Load::Byte>; break;
    case OP_LBU: run = run_load<Load::ByteU>; break;
    case OP_LH: run = run_load<Load::Half>; break;
    case OP_LHU: run = run_load<Load::HalfU>; break;
    case OP_LW: run = run_load<Load::Word>; break;
    case OP_SB: run = run_store<Store::Byte>; break;
    case OP_SH: run = run_store<Store::Half>; break;
    case OP_SW: run = run_store<Store::Word>; break;
    case OP_LWC2: run = run_lwc2; break;
    case OP_SWC2: run = run_swc2; break;
    case OP_COP2: {
        const uint32_t sub = (insn >> 21) & 0x1F;
        if ((insn & (1u << 25)) || sub == 0 || sub == 2 || sub == 4 || sub == 6) run = run_cop2;
        break;
    }
    default: break;
    }
    uint8_t flags = 0;
    if (!is_timed_load(op)) flags |= INTERP_DECODED_STEP;
    if (run != run_full && !never_probed(op, funct, rt)) flags |= INTERP_DECODED_PROBED;
    if (run != run_full) flags |= run_shape(op, funct, rt);
    if (op == OP_JAL || (op == OP_SPECIAL && funct == FN_JALR)) flags |= INTERP_DECODED_CALL;
    *d = InterpDecoded{run, ~pc, insn, imm, psx_cyc_pack_named(step_mask(op, funct, rs, rt, rd)), uint8_t(rs), uint8_t(rt), uint8_t(rd),
                       flags, 0};
    interp_decode_cache_note_decode();
}

__attribute__((always_inline)) static inline int exec_decoded(GuestCpuContext* c, InterpDecoded* records,
                                                             uint32_t pc, uint32_t insn, uint32_t* next_pc_out) {
    InterpDecoded* d = interp_decoded_slot(records, pc);
    if (!interp_decoded_matches(d, pc, insn)) decode_into(d, pc, insn);
    const uint8_t flags = d->flags;
    if (flags & INTERP_DECODED_STEP) psx_cyc_step_named(c, d->named);
    if ((flags & INTERP_DECODED_PROBED) && probes_live(pc)) return exec_full(c, pc, insn, next_pc_out);
    return d->run(c, d, pc, next_pc_out);
}

// One instruction after its fetch: bookkeeping, instruction cache, cycle step, execution.
__attribute__((always_inline)) static inline int exec_body(GuestCpuContext* c, uint32_t pc, uint32_t insn,
                                                           uint32_t* next_pc_out) {
    *next_pc_out = pc + 4;
    note_executed_pc(pc);
    fetch_through_icache(c, pc);
    InterpDecoded* records = g_interp_decoded;
    if (records != nullptr || (records = interp_decode_cache_records()) != nullptr)
        return exec_decoded(c, records, pc, insn, next_pc_out);
    const uint32_t op = insn >> 26;
    if (!is_timed_load(op))
        psx_cyc_step(c, step_mask_of(insn));
    return exec_full(c, pc, insn, next_pc_out);
}

int exec_one_fetched_inner(GuestCpuContext* c, uint32_t pc, uint32_t insn, uint32_t* next_pc_out) {
    return exec_body(c, pc, insn, next_pc_out);
}

/* Load delay. */

static inline bool in_load_delay_region(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFF;
    return p < 0x10000 || (p >= 0x1FC00000 && p < 0x1FC80000);
}

static inline void commit_held(uint32_t* gpr) {
    if (s_ld_pend_rt != 0) gpr[s_ld_pend_rt] = s_ld_pend_val;
    gpr[0] = 0;
    s_ld_pend_armed = 0;
}

// The load-delay bookkeeping around an instruction: a held value lands, and a timed load in the
// load-delay region holds its own value back.
__attribute__((noinline)) static int exec_with_load_delay(GuestCpuContext* c, uint32_t pc, uint32_t insn,
                                                          uint32_t* next_pc_out) {
    uint32_t* r = c->gpr;
    const uint32_t op = insn >> 26;
    const uint32_t rt = (insn >> 16) & 0x1F;
    if (s_ld_pend_armed) {
        if (s_ld_pend_age == 1) {
            commit_held(r);
        } else if ((op == OP_LWL || op == OP_LWR) && rt == s_ld_pend_rt) {
            commit_held(r);  // the merge takes the value still in flight
        } else {
            s_ld_pend_age = 1;  // this instruction is the delay slot and sees the old value
        }
    }
    if (!is_timed_load(op) || rt == 0 || !in_load_delay_region(pc)) return exec_body(c, pc, insn, next_pc_out);

    const uint32_t old = r[rt];
    const int result = exec_body(c, pc, insn, next_pc_out);
    if (r[rt] != old) {
        if (s_ld_pend_armed && s_ld_pend_rt != rt) commit_held(r);
        s_ld_pend_rt = rt;
        s_ld_pend_val = r[rt];
        s_ld_pend_age = 0;
        s_ld_pend_armed = 1;
        r[rt] = old;
    }
    r[0] = 0;
    return result;
}

__attribute__((always_inline)) static inline int exec_one(GuestCpuContext* c, uint32_t pc, uint32_t insn,
                                                          uint32_t* next_pc_out) {
    // Outside the load-delay region a load lands at once, as every other result does.
    if (s_ld_pend_armed || (is_timed_load(insn >> 26) && in_load_delay_region(pc)))
        return exec_with_load_delay(c, pc, insn, next_pc_out);
    return exec_body(c, pc, insn, next_pc_out);
}

int exec_one_fetched(GuestCpuContext* c, uint32_t pc, uint32_t insn, uint32_t* next_pc_out) {
    return exec_one(c, pc, insn, next_pc_out);
}

/* Straight-line runs (interp_decode_cache.h).
 *
 * A run is taken whole only where doing its bookkeeping once gives what the instructions one by
 * one would: no held load value, no probe live on its page, every fetch an instruction-cache hit,
 * no load in flight, and a cycle charge that stays inside the open batch. Each instruction then
 * costs one cycle unless the latency left in read_absorb_which's register absorbs it, and the
 * timing fields end as after the last single step. A stepped run (loads, stores, calls) needs the
 * first three conditions, no exact clock mode and its PCs already in the decoded-PC maps; it takes
 * each instruction's own step (run_stepped). Otherwise its instructions take the
 * single-instruction path, and a start where no run can begin is remembered in its record. */

enum : uint8_t {  // how a run ends; a conditional branch is 1 + Cond
    RUN_OPEN = 0,
    RUN_CLOSED_BY_JR = 7,
    RUN_CLOSED_BY_J = 8,
    RUN_CLOSED_BY_JAL = 9,
    RUN_CLOSED_BY_JALR = 10,
};

// Whether every fetch of the run at pc hits: a line's filled words are always a tail of it, so a
// hit at the first word of each line the run touches covers the words after it.
static inline bool run_fetches_hit(const InterpStraightRun* r, uint32_t pc) {
    if (g_ls_replay_active) return true;  // fetches are not charged at all
    if (g_psx_icache_active <= 0) return g_psx_icache_active == 0;
    if (g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc) return false;
    uint32_t line = (pc | 0xF) + 1;
    for (uint32_t i = r->lines; i != 0; --i, line += 16)
        if (g_psx_icache_tv[(line >> 2) & 0x3FF] != line) return false;
    return true;
}

// Whether the run's span (span_word, span_lo, span_hi) is in the decoded-PC maps already.
static inline bool run_span_known(const InterpStraightRun* r) {
    const uint32_t* bits = &g_dirty_ram_exec_pc_bitmap[r->span_word];
    return (bits[0] & r->span_lo) == r->span_lo && (r->span_hi == 0 || (bits[1] & r->span_hi) == r->span_hi);
}

// The run's span joins the decoded-PC maps.
static inline void run_note_span(const InterpStraightRun* r, uint32_t pc) {
    if (run_span_known(r)) return;
    uint32_t* bits = &g_dirty_ram_exec_pc_bitmap[r->span_word];
    bits[0] |= r->span_lo;
    if (r->span_hi != 0) bits[1] |= r->span_hi;
    const uint32_t page = (pc & 0x1FFFFF) >> 12;
    g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
}

// The handlers a run executes in its own switch instead of calling them: the register-only ones
// and the plain loads and stores, whose bodies the switch inlines.
enum : uint8_t {
    RK_CALL = 0,
    RK_ADD, RK_SUB, RK_AND, RK_OR, RK_XOR, RK_NOR, RK_SLT, RK_SLTU,
    RK_SLL, RK_SRL, RK_SRA, RK_SLLV, RK_SRLV, RK_SRAV,
    RK_ADDI, RK_SLTI, RK_SLTIU, RK_ANDI, RK_ORI, RK_XORI, RK_LUI,
    RK_LB, RK_LBU, RK_LH, RK_LHU, RK_LW, RK_SB, RK_SH, RK_SW,
    RK_NOP,  // a register-only instruction whose result goes to r0
    RK_END,  // no instruction: the end of a run's body
};

static uint8_t run_kind_of(InterpHandler h) {
    struct Entry {
        InterpHandler handler;
        uint8_t kind;
    };
    static const Entry table[] = {
        {run_alu_reg<Alu::Add>, RK_ADD},      {run_alu_reg<Alu::Sub>, RK_SUB},     {run_alu_reg<Alu::And>, RK_AND},
        {run_alu_reg<Alu::Or>, RK_OR},        {run_alu_reg<Alu::Xor>, RK_XOR},     {run_alu_reg<Alu::Nor>, RK_NOR},
        {run_alu_reg<Alu::Slt>, RK_SLT},      {run_alu_reg<Alu::Sltu>, RK_SLTU},   {run_shift<Alu::Sll, false>, RK_SLL},
        {run_shift<Alu::Srl, false>, RK_SRL}, {run_shift<Alu::Sra, false>, RK_SRA}, {run_shift<Alu::Sll, true>, RK_SLLV},
        {run_shift<Alu::Srl, true>, RK_SRLV}, {run_shift<Alu::Sra, true>, RK_SRAV}, {run_alu_imm<Alu::Add>, RK_ADDI},
        {run_alu_imm<Alu::Slt>, RK_SLTI},     {run_alu_imm<Alu::Sltu>, RK_SLTIU},  {run_alu_imm<Alu::And>, RK_ANDI},
        {run_alu_imm<Alu::Or>, RK_ORI},       {run_alu_imm<Alu::Xor>, RK_XORI},    {run_alu_imm<Alu::Lui>, RK_LUI},
        {run_load<Load::Byte>, RK_LB},        {run_load<Load::ByteU>, RK_LBU},     {run_load<Load::Half>, RK_LH},
        {run_load<Load::HalfU>, RK_LHU},      {run_load<Load::Word>, RK_LW},       {run_store<Store::Byte>, RK_SB},
        {run_store<Store::Half>, RK_SH},      {run_store<Store::Word>, RK_SW},
    };
    for (const Entry& e : table)
        if (e.handler == h) return e.kind;
    return RK_CALL;
}

// One instruction of a run: the same as d->run, without the indirect call for the common kinds.
__attribute__((always_inline)) static inline int run_insn(GuestCpuContext* c, const InterpDecoded* d, uint8_t kind,
                                                         uint32_t pc) {
    uint32_t* r = c->gpr;
    switch (kind) {
    case RK_ADD: r[d->rd] = alu<Alu::Add>(r[d->rs], r[d->rt]); break;
    case RK_SUB: r[d->rd] = alu<Alu::Sub>(r[d->rs], r[d->rt]); break;
    case RK_AND: r[d->rd] = alu<Alu::And>(r[d->rs], r[d->rt]); break;
    case RK_OR: r[d->rd] = alu<Alu::Or>(r[d->rs], r[d->rt]); break;
    case RK_XOR: r[d->rd] = alu<Alu::Xor>(r[d->rs], r[d->rt]); break;
    case RK_NOR: r[d->rd] = alu<Alu::Nor>(r[d->rs], r[d->rt]); break;
    case RK_SLT: r[d->rd] = alu<Alu::Slt>(r[d->rs], r[d->rt]); break;
    case RK_SLTU: r[d->rd] = alu<Alu::Sltu>(r[d->rs], r[d->rt]); break;
    case RK_SLL: r[d->rd] = alu<Alu::Sll>(r[d->rt], d->imm); break;
    case RK_SRL: r[d->rd] = alu<Alu::Srl>(r[d->rt], d->imm); break;
    case RK_SRA: r[d->rd] = alu<Alu::Sra>(r[d->rt], d->imm); break;
    case RK_SLLV: r[d->rd] = alu<Alu::Sll>(r[d->rt], r[d->rs]); break;
    case RK_SRLV: r[d->rd] = alu<Alu::Srl>(r[d->rt], r[d->rs]); break;
    case RK_SRAV: r[d->rd] = alu<Alu::Sra>(r[d->rt], r[d->rs]); break;
    case RK_ADDI: r[d->rt] = alu<Alu::Add>(r[d->rs], d->imm); break;
    case RK_SLTI: r[d->rt] = alu<Alu::Slt>(r[d->rs], d->imm); break;
    case RK_SLTIU: r[d->rt] = alu<Alu::Sltu>(r[d->rs], d->imm); break;
    case RK_ANDI: r[d->rt] = alu<Alu::And>(r[d->rs], d->imm); break;
    case RK_ORI: r[d->rt] = alu<Alu::Or>(r[d->rs], d->imm); break;
    case RK_XORI: r[d->rt] = alu<Alu::Xor>(r[d->rs], d->imm); break;
    case RK_LUI: r[d->rt] = d->imm; break;
    case RK_NOP: break;
    case RK_LB: return run_load<Load::Byte>(c, d, pc, nullptr);
    case RK_LBU: return run_load<Load::ByteU>(c, d, pc, nullptr);
    case RK_LH: return run_load<Load::Half>(c, d, pc, nullptr);
    case RK_LHU: return run_load<Load::HalfU>(c, d, pc, nullptr);
    case RK_LW: return run_load<Load::Word>(c, d, pc, nullptr);
    case RK_SB: return run_store<Store::Byte>(c, d, pc, nullptr);
    case RK_SH: return run_store<Store::Half>(c, d, pc, nullptr);
    case RK_SW: return run_store<Store::Word>(c, d, pc, nullptr);
    default: return d->run(c, d, pc, nullptr);
    }
    r[0] = 0;
    return 0;
}

// Each case keeps its own fetch of the next case and its own indirect jump: merged into one, the
// jump is predicted far worse (a tenth slower on the ALU loop).
#if defined(__GNUC__) && !defined(__clang__)
#define RUN_OWN_TAILS __attribute__((optimize("no-crossjumping")))
#else
#define RUN_OWN_TAILS
#endif

// The body of a run of register-only instructions from d, kinds[i] being d[i]'s case, up to the
// first RK_END (answered with null) or the first instruction of kind RK_CALL (answered with it,
// not run): each case goes straight on to the next instruction's case, one indirect jump per
// instruction and no count around them. Results aimed at r0 were made RK_NOP when the run was
// built, so the cases keep r0 zero without storing it.
RUN_OWN_TAILS static const InterpDecoded* run_plain_cases(GuestCpuContext* c, const InterpDecoded* d,
                                                        const uint8_t* kinds) {
    static const void* const cases[] = {
        &&other, &&add, &&sub, &&and_, &&or_, &&xor_, &&nor, &&slt, &&sltu, &&sll, &&srl, &&sra, &&sllv, &&srlv,
        &&srav, &&addi, &&slti, &&sltiu, &&andi, &&ori, &&xori, &&lui, &&other, &&other, &&other, &&other, &&other,
        &&other, &&other, &&other, &&nop, &&end,
    };
    static_assert(sizeof cases / sizeof cases[0] == RK_END + 1, "one case per kind");
    uint32_t* const r = c->gpr;
#define RUN_NEXT()            \
    do {                      \
        ++d;                  \
        goto* cases[*++kinds]; \
    } while (0)
    goto* cases[*kinds];
add: r[d->rd] = alu<Alu::Add>(r[d->rs], r[d->rt]); RUN_NEXT();
sub: r[d->rd] = alu<Alu::Sub>(r[d->rs], r[d->rt]); RUN_NEXT();
and_: r[d->rd] = alu<Alu::And>(r[d->rs], r[d->rt]); RUN_NEXT();
or_: r[d->rd] = alu<Alu::Or>(r[d->rs], r[d->rt]); RUN_NEXT();
xor_: r[d->rd] = alu<Alu::Xor>(r[d->rs], r[d->rt]); RUN_NEXT();
nor: r[d->rd] = alu<Alu::Nor>(r[d->rs], r[d->rt]); RUN_NEXT();
slt: r[d->rd] = alu<Alu::Slt>(r[d->rs], r[d->rt]); RUN_NEXT();
sltu: r[d->rd] = alu<Alu::Sltu>(r[d->rs], r[d->rt]); RUN_NEXT();
sll: r[d->rd] = alu<Alu::Sll>(r[d->rt], d->imm); RUN_NEXT();
srl: r[d->rd] = alu<Alu::Srl>(r[d->rt], d->imm); RUN_NEXT();
sra: r[d->rd] = alu<Alu::Sra>(r[d->rt], d->imm); RUN_NEXT();
sllv: r[d->rd] = alu<Alu::Sll>(r[d->rt], r[d->rs]); RUN_NEXT();
srlv: r[d->rd] = alu<Alu::Srl>(r[d->rt], r[d->rs]); RUN_NEXT();
srav: r[d->rd] = alu<Alu::Sra>(r[d->rt], r[d->rs]); RUN_NEXT();
addi: r[d->rt] = alu<Alu::Add>(r[d->rs], d->imm); RUN_NEXT();
slti: r[d->rt] = alu<Alu::Slt>(r[d->rs], d->imm); RUN_NEXT();
sltiu: r[d->rt] = alu<Alu::Sltu>(r[d->rs], d->imm); RUN_NEXT();
andi: r[d->rt] = alu<Alu::And>(r[d->rs], d->imm); RUN_NEXT();
ori: r[d->rt] = alu<Alu::Or>(r[d->rs], d->imm); RUN_NEXT();
xori: r[d->rt] = alu<Alu::Xor>(r[d->rs], d->imm); RUN_NEXT();
lui: r[d->rt] = d->imm; RUN_NEXT();
nop: RUN_NEXT();
other: return d;
end: return nullptr;
#undef RUN_NEXT
}

// The body of a run: run_plain_cases, with the instructions it hands back (those it has no case
// for) run through run_insn. The cases call nothing, so they keep everything in scratch registers.
__attribute__((always_inline)) static inline void run_plain_body(GuestCpuContext* c, const InterpDecoded* insns, const uint8_t* kinds) {
    const InterpDecoded* d = insns;
    while ((d = run_plain_cases(c, d, kinds + (d - insns))) != nullptr) {
        run_insn(c, d, kinds[d - insns], ~d->tag);
        ++d;
    }
}

// Whether kind writes its result to a register and nothing else: with that register r0 it is RK_NOP.
static uint8_t run_kind_for_target(uint8_t kind, const InterpDecoded* d) {
    if (kind >= RK_ADD && kind <= RK_SRAV && d->rd == 0) return RK_NOP;
    if (kind >= RK_ADDI && kind <= RK_LUI && d->rt == 0) return RK_NOP;
    return kind;
}

static uint8_t run_closing_kind(uint32_t word) {
    const uint32_t op = word >> 26;
    if (op == OP_SPECIAL) return (word & 0x3F) == FN_JALR ? RUN_CLOSED_BY_JALR : RUN_CLOSED_BY_JR;
    if (op == OP_J) return RUN_CLOSED_BY_J;
    if (op == OP_JAL) return RUN_CLOSED_BY_JAL;
    if (op == OP_REGIMM) return uint8_t(1 + int(((word >> 16) & 1) ? Cond::Gez : Cond::Ltz));
    static constexpr Cond by_op[4] = {Cond::Eq, Cond::Ne, Cond::Lez, Cond::Gtz};
    return uint8_t(1 + int(by_op[op - OP_BEQ]));
}

// Whether an instruction of kind in a register-only run may write reg (any kind without a case
// of the run's own may).
static bool may_write(uint8_t kind, const InterpDecoded* d, uint32_t reg) {
    if (kind == RK_NOP) return false;
    if (kind >= RK_ADD && kind <= RK_SRAV) return d->rd == reg;
    if (kind >= RK_ADDI && kind <= RK_LUI) return d->rt == reg;
    return true;
}

// Whether a delay slot of kind may run inside its run's body, ahead of the transfer t that it
// follows: it leaves the registers the transfer reads alone.
static bool slot_may_join_body(uint8_t kind, const InterpDecoded* slot, const InterpDecoded* t) {
    return !may_write(kind, slot, t->rs) && !may_write(kind, slot, t->rt);
}

// Whether word is a store (SB to SWR, SWC0 to SWC2): opcodes 40 and up, with bit 3 set.
static inline bool is_store(uint32_t word) { return (word >> 26) >= OP_SB && ((word >> 29) & 1) != 0; }

static inline bool is_plain_kind(uint8_t kind) { return (kind >= RK_ADD && kind <= RK_LUI) || kind == RK_NOP; }

// A stepped run's register-only stretches (stretch_steps, stretch_named), its body and kinds built.
// A closing branch or J whose delay slot is register-only joins the stretch that reaches it: its
// operands are read after the stretch and its slot runs after it, as single steps do them.
static void note_stretches(InterpStraightRun* r, uint8_t closed) {
    const uint32_t body = r->body;
    const bool tail = closed != RUN_OPEN && closed != RUN_CLOSED_BY_JR && closed != RUN_CLOSED_BY_JAL &&
                      closed != RUN_CLOSED_BY_JALR && is_plain_kind(r->kinds[body + 1]);
    uint32_t steps = tail ? 2 : 0;
    uint32_t named = tail ? step_mask_of(r->words[body]) | step_mask_of(r->words[body + 1]) : 0;
    r->stretch_steps[body] = uint8_t(steps);
    r->stretch_named[body] = named & ~1u;
    for (uint32_t i = body; i-- > 0;) {
        if (!is_plain_kind(r->kinds[i])) {
            steps = 0;
            named = 0;
        } else {
            ++steps;
            named |= step_mask_of(r->words[i]);
        }
        r->stretch_steps[i] = uint8_t(steps);
        r->stretch_named[i] = named & ~1u;
    }
}

// Fills the run starting at pc from RAM through the decode records.
__attribute__((noinline, cold)) static void run_build(InterpStraightRun* r, InterpDecoded* records,
                                                     const uint8_t* ram_bytes, uint32_t pc) {
    const uint32_t room = (0x1000 - (pc & 0xFFF)) / 4;
    const uint32_t cap = room < INTERP_RUN_MAX_INSNS ? room : uint32_t(INTERP_RUN_MAX_INSNS);
    uint32_t n = 0, named = 0;
    uint8_t flags = 0, closed = RUN_OPEN;
    bool third_word_decided = false;  // a refusal that depends on more than the first two words
    for (; n < cap; ++n) {
        const uint32_t at = pc + 4 * n;
        uint32_t word;
        std::memcpy(&word, ram_bytes + (at & (PSX_RAM_SIZE - 4)), 4);
        InterpDecoded* d = interp_decoded_slot(records, at);
        if (!interp_decoded_matches(d, at, word)) decode_into(d, at, word);
        const uint8_t shape = d->flags & (INTERP_DECODED_PLAIN | INTERP_DECODED_BRANCH | INTERP_DECODED_MEMORY |
                                          INTERP_DECODED_CALL | INTERP_DECODED_TIMED);
        if (shape == 0) break;
        if (shape & (INTERP_DECODED_BRANCH | INTERP_DECODED_CALL)) {
            // Closes the run when its delay slot, on the same page, may sit in a run too. A JAL
            // (whose call needs no register) with a register-only slot makes a register-only run.
            const bool jal = (word >> 26) == OP_JAL;
            if (n + 1 >= cap || (n == 0 && shape == INTERP_DECODED_CALL && !jal)) break;
            uint32_t slot_word;
            std::memcpy(&slot_word, ram_bytes + ((at + 4) & (PSX_RAM_SIZE - 4)), 4);
            InterpDecoded* slot = interp_decoded_slot(records, at + 4);
            if (!interp_decoded_matches(slot, at + 4, slot_word)) decode_into(slot, at + 4, slot_word);
            if ((slot->flags & (INTERP_DECODED_PLAIN | INTERP_DECODED_MEMORY | INTERP_DECODED_TIMED)) == 0 ||
                (n == 0 && jal && (slot->flags & (INTERP_DECODED_MEMORY | INTERP_DECODED_TIMED)) != 0)) {
                third_word_decided = n == 1;
                break;
            }
            r->words[n] = word;
            r->insns[n] = *d;
            r->words[n + 1] = slot_word;
            r->insns[n + 1] = *slot;
            r->kinds[n] = RK_END;  // the closing transfer ends the body
            r->kinds[n + 1] = run_kind_for_target(run_kind_of(slot->run), slot);
            flags |= (d->flags | slot->flags) & INTERP_DECODED_PROBED;
            if (((shape | slot->flags) & (INTERP_DECODED_MEMORY | INTERP_DECODED_TIMED)) != 0 ||
                (shape == INTERP_DECODED_CALL && !jal))
                flags |= INTERP_RUN_STEPPED;
            if (shape == INTERP_DECODED_CALL || is_store(slot_word)) flags |= INTERP_RUN_WRITES;
            if (shape == INTERP_DECODED_CALL) flags |= INTERP_RUN_CALLS;
            if (is_store(slot_word)) flags |= INTERP_RUN_STORES;
            named |= step_mask_of(word);
            closed = run_closing_kind(word);
            // The slot's step joins the run's unless a JR may fault before the slot runs.
            if (closed != RUN_CLOSED_BY_JR)
                named |= step_mask_of(slot_word);
            n += 2;
            break;
        }
        r->words[n] = word;
        r->insns[n] = *d;
        r->kinds[n] = run_kind_for_target(run_kind_of(d->run), d);
        flags |= d->flags & INTERP_DECODED_PROBED;
        if (shape & (INTERP_DECODED_MEMORY | INTERP_DECODED_TIMED)) flags |= INTERP_RUN_STEPPED;
        if (is_store(word)) flags |= INTERP_RUN_WRITES | INTERP_RUN_STORES;
        named |= step_mask_of(word);
    }
    r->tag = ~pc;
    InterpDecoded* first = interp_decoded_slot(records, pc);  // current: the loop decoded it
    if (n < 2) {
        // No run starts here: the words that could make one are kept to notice a change, and the
        // start's record remembers the refusal with the word after it when those two decide it.
        const uint32_t keep = cap < 2 ? cap : 2;
        for (uint32_t i = 0; i < keep; ++i) std::memcpy(&r->words[i], ram_bytes + ((pc + 4 * i) & (PSX_RAM_SIZE - 4)), 4);
        r->len = 0;
        r->checked = uint8_t(keep);
        if (!third_word_decided) {
            std::memcpy(&first->refused_next, ram_bytes + ((pc + 4) & (PSX_RAM_SIZE - 4)), 4);
            first->flags |= INTERP_DECODED_NO_RUN;
        }
    } else {
        r->len = uint8_t(n);
        r->checked = uint8_t(n);
        first->flags &= uint8_t(~INTERP_DECODED_NO_RUN);
        if (closed == RUN_OPEN) r->kinds[n] = RK_END;
    }
    // A register-only run closed by a JR through a register its body leaves alone knows the target
    // at entry: it is taken only when the target is aligned, and the delay slot's step then joins
    // the run's steps as a branch's does.
    bool jr_known = n >= 2 && closed == RUN_CLOSED_BY_JR && !(flags & INTERP_RUN_STEPPED);
    for (uint32_t i = 0; jr_known && i + 2 < n; ++i)
        if (may_write(r->kinds[i], &r->insns[i], r->insns[n - 2].rs)) jr_known = false;
    if (jr_known) {
        const uint32_t w = r->words[n - 1];
        named |= step_mask_of(w);
        flags |= INTERP_RUN_JR_KNOWN;
    }
    if (n >= 2 && closed == RUN_CLOSED_BY_JAL && !(flags & INTERP_RUN_STEPPED)) {
        // The link is written in the body, ahead of the slot as the call does; the call follows it.
        InterpDecoded* link = &r->insns[n - 2];
        link->rt = REG_RA;
        link->imm = pc + 4 * (n - 2) + 8;
        r->kinds[n - 2] = RK_LUI;
        r->kinds[n] = RK_END;
        flags |= INTERP_RUN_SLOT_IN_BODY;
    } else if (n >= 2 && closed != RUN_OPEN && !(flags & INTERP_RUN_STEPPED) && (closed != RUN_CLOSED_BY_JR || jr_known) &&
        slot_may_join_body(r->kinds[n - 1], &r->insns[n - 1], &r->insns[n - 2])) {
        r->kinds[n - 2] = RK_NOP;  // the branch itself is taken after the body
        r->kinds[n] = RK_END;
        flags |= INTERP_RUN_SLOT_IN_BODY;
    }
    if (n >= 2 && (closed != RUN_OPEN || (flags & INTERP_RUN_STEPPED))) flags |= INTERP_RUN_LINKABLE;
    r->closed = closed;
    r->flags = flags;
    r->named = named & ~1u;
    r->seen_chain = 0;
    const uint32_t is_closed = closed != RUN_OPEN;
    r->body = uint8_t(n - 2 * is_closed);
    r->counted = uint8_t(n - is_closed);
    r->stepped = uint8_t(n - is_closed + (is_closed && (closed != RUN_CLOSED_BY_JR || jr_known)));
    if (flags & INTERP_RUN_STEPPED) note_stretches(r, closed);
    // The first line is checked at the start PC; these are the line starts after it.
    const uint32_t end_pc = pc + 4 * n;
    uint32_t lines = 0;
    for (uint32_t line = (pc | 0xF) + 1; line < end_pc; line += 16) ++lines;
    r->lines = uint8_t(lines);
    const uint32_t span = (flags & INTERP_RUN_STEPPED) ? n : r->stepped;
    const uint32_t first_word = (pc & 0x1FFFFF) >> 2;
    const uint64_t want = ((1ull << span) - 1) << (first_word & 31);
    r->span_word = first_word >> 5;
    r->span_lo = uint32_t(want);
    r->span_hi = uint32_t(want >> 32);
    interp_decode_cache_note_run_built();
}

static inline bool run_words_current(const InterpStraightRun* r, const uint8_t* ram_bytes, uint32_t pc) {
    const uint8_t* at = ram_bytes + (pc & (PSX_RAM_SIZE - 4));
    const uint8_t* kept = reinterpret_cast<const uint8_t*>(r->words);
    const uint32_t n = r->checked;
    // A run never crosses its page, so every read below stays inside RAM. The last compare of each
    // width ends at word n and may overlap the one before it.
#if defined(__SSE2__)
    if (n >= 4) {
        const auto differ = [&](uint32_t i) {
            return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 4 * i)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(kept + 4 * i)));
        };
        __m128i wide = differ(n - 4);
        for (uint32_t i = 0; i + 4 < n; i += 4) wide = _mm_or_si128(wide, differ(i));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(wide, _mm_setzero_si128())) == 0xFFFF;
    }
#endif
    if (n >= 2) {
        uint64_t w0, k0, w1, k1;
        std::memcpy(&w0, at, 8);
        std::memcpy(&k0, kept, 8);
        std::memcpy(&w1, at + 4 * (n - 2), 8);
        std::memcpy(&k1, kept + 4 * (n - 2), 8);
        uint64_t differ = (w0 ^ k0) | (w1 ^ k1);
#if !defined(__SSE2__)
        for (uint32_t i = 2; i + 2 < n; i += 2) {
            std::memcpy(&w0, at + 4 * i, 8);
            std::memcpy(&k0, kept + 4 * i, 8);
            differ |= w0 ^ k0;
        }
#endif
        return differ == 0;
    }
    if (n == 0) return true;
    uint32_t w;
    std::memcpy(&w, at, 4);
    return w == r->words[0];
}

// Whether a run may start with word: a register-only instruction, a plain load or store or a
// transfer (the decoder's run shapes; REGIMM's other forms are refused by the build). A JALR only
// closes runs: one alone with its delay slot costs more as a stepped run than singly. A JAL starts
// one when its delay slot is register-only (the build refuses it otherwise).
static inline bool word_may_start_run(uint32_t word) {
    const uint32_t op = word >> 26;
    if (op == OP_SPECIAL) {
        static constexpr uint64_t shapes = ((0xFFull << FN_SLL) & ~0x22ull) | (1ull << FN_JR) | (0xFull << FN_MFHI) |
                                           (0xFull << FN_MULT) | (0xFFull << FN_ADD) | (3ull << FN_SLT);
        return (shapes >> (word & 0x3F)) & 1;
    }
    // REGIMM, J, the branches through LUI, the loads and stores with handlers of their own, and the
    // GTE's operations.
    static constexpr uint64_t ops = (0xFFFFull & ~(1ull << OP_SPECIAL)) | (1ull << OP_LB) | (1ull << OP_LH) |
                                    (1ull << OP_LW) | (1ull << OP_LBU) | (1ull << OP_LHU) | (1ull << OP_SB) |
                                    (1ull << OP_SH) | (1ull << OP_SW) | (1ull << OP_COP2) | (1ull << OP_LWC2) |
                                    (1ull << OP_SWC2);
    return (ops >> op) & 1;
}

// Where the closing transfer at pc goes; false for a JR to a misaligned address.
static inline bool run_transfer_target(const GuestCpuContext* c, const InterpDecoded* d, uint8_t kind, uint32_t pc,
                                       uint32_t* target) {
    const uint32_t a = c->gpr[d->rs], b = c->gpr[d->rt];
    bool taken = false;
    switch (kind) {
    case RUN_CLOSED_BY_JR: *target = a; return (a & 3) == 0;
    case RUN_CLOSED_BY_J: *target = ((pc + 4) & 0xF0000000u) | d->imm; return true;
    case 1 + int(Cond::Eq): taken = a == b; break;
    case 1 + int(Cond::Ne): taken = a != b; break;
    case 1 + int(Cond::Lez): taken = int32_t(a) <= 0; break;
    case 1 + int(Cond::Gtz): taken = int32_t(a) > 0; break;
    case 1 + int(Cond::Ltz): taken = int32_t(a) < 0; break;
    default: taken = int32_t(a) >= 0; break;
    }
    *target = taken ? pc + 4 + d->imm : pc + 8;
    return true;
}

// Whether any register still has load latency to absorb.
static inline bool read_absorb_any(const GuestCpuContext* c) {
#if defined(__SSE2__)
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c->read_absorb));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c->read_absorb + 16));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(a, b), _mm_setzero_si128())) != 0xFFFF;
#else
    uint64_t a[4];
    std::memcpy(a, c->read_absorb, sizeof a);
    return (a[0] | a[1] | a[2] | a[3]) != 0;
#endif
}

// Whether a step's packed register names (psx_cyc_pack_named) include reg.
static inline bool names_register(uint32_t named, uint32_t reg) {
    if (named & PSX_CYC_NAMES_NONE) return false;
    return (named & 0xFF) == reg || ((named >> 8) & 0xFF) == reg || ((named >> 16) & 0xFF) == reg;
}

// The last instruction a straight run executed.
struct StraightEnd {
    uint32_t pc, insn, next;
    int moved;
};

// Whether a stepped run ends after a load or store at address: a store into the run's own page
// may have changed its words, and an access outside RAM and the scratchpad reaches a device (which
// may start a transfer into RAM or move the service point).
static inline bool access_ends_run(uint32_t address, uint32_t word, uint32_t pc) {
    if (address >= 0xC0000000u) return true;
    const uint32_t p = address & 0x1FFFFFFF;
    if (p < 0x00800000u) return ((word >> 29) & 1) != 0 && ((p ^ pc) & 0x1FF000u) == 0;  // RAM: stores only
    return p - 0x1F800000u >= 0x400u;
}

// What a device read may change besides the clock: the catch-ups made and the lines.
struct DeviceMarks {
    uint64_t catchups;
    uint32_t stat, mask;
};
static inline DeviceMarks device_marks(void) { return DeviceMarks{g_psx_device_catchups, g_i_stat, g_i_mask}; }

// A load of an event register that left everything but the clock alone (g_io_read_quiet), or of a
// root counter's count (a read that changes nothing) that caught no device up and moved no line
// (before: the marks taken ahead of it): the run's remaining words and fetches are as they were.
// (A service point the read moved ends the run as any step's does.)
static inline bool load_was_quiet_io(uint32_t address, uint32_t word, const DeviceMarks& before) {
    if (((word >> 29) & 1) != 0 || address >= 0xC0000000u) return false;
    const uint32_t p = address & 0x1FFFFFFF;
    if (psx_io_is_event_register(p)) return g_io_read_quiet != 0;
    return timers_is_count_register(p) && before.catchups == g_psx_device_catchups && before.stat == g_i_stat &&
           before.mask == g_i_mask;
}

// Whether one more instruction step cannot catch the devices up: even a charge that folds the
// open batch stays short of the service point (or charges are deferred to the block's end).
static inline bool transfer_step_is_quiet(void) {
    return g_psx_cyc_bb_defer > 0 || psx_cycle_count + g_psx_cyc_batch + 1 < psx_next_service_cycle;
}

// psx_cyc_charge_run's charge when the open batch, or the one its first cycle opens, takes all n
// cycles; 0, having charged nothing, otherwise. (Linked runs take only these cases: the one copy of
// the whole charge stays in the loop every other run takes.)
static inline int charge_joins_batch(uint32_t n) {
    if ((g_ls_replay_active | g_event_step_conservative | psx_in_device_service) != 0 || g_psx_cyc_local_acc != nullptr)
        return 0;
    const uint32_t b = g_psx_cyc_batch;
    if (b != 0) {
        if (uint64_t(b) + n >= g_psx_cyc_batch_limit) return 0;
        g_psx_cyc_batch = b + n;
        return 1;
    }
    if (g_psx_cyc_bb_defer > 0 || psx_cycle_count >= psx_next_service_cycle) return 0;
    const uint64_t d = psx_next_service_cycle - psx_cycle_count;
    const uint32_t limit = d < PSX_CYC_BATCH_MAX ? uint32_t(d) : PSX_CYC_BATCH_MAX;
    if (n >= limit) return 0;
    g_psx_cyc_batch = n;
    g_psx_cyc_batch_limit = limit;
    return 1;
}

// The steps of `steps` register-only instructions from insns on, naming the registers in named
// (bit r), charged together with no load in flight: the timing fields and the clock end as those
// single steps would leave them. Answers false, having done nothing, when the charge is not one
// charge_joins_batch (chained) or psx_cyc_charge_run takes.
// Of `pending` cycles of latency still absorbable in register reg, those that `steps`
// register-only steps from insns on absorb: one each, up to and including the first step that
// names reg (which clears the rest). *left gets what stays in reg. named holds (bit r) every
// register the steps name, or more: a register outside it is named by none of them.
__attribute__((always_inline)) static inline uint32_t absorbed_by_steps(const InterpDecoded* insns, uint32_t steps,
                                                                        uint32_t named, uint32_t reg,
                                                                        uint32_t pending, uint32_t* left) {
    uint32_t reach = steps;
    *left = pending;
    if ((named >> reg) & 1)
        for (uint32_t i = 0; i < steps; ++i)
            if (names_register(insns[i].named, reg)) {
                reach = i + 1;
                *left = 0;
                break;
            }
    const uint32_t absorbed = pending < reach ? pending : reach;
    if (*left != 0) *left -= absorbed;
    return absorbed;
}

// The timing fields after charged register-only steps naming the registers in named (bit r), the
// absorption already settled: what their single steps leave.
__attribute__((always_inline)) static inline void finish_plain_steps(GuestCpuContext* c, uint32_t named) {
    if (read_absorb_any(c))
        for (uint32_t m = named; m != 0; m &= m - 1) c->read_absorb[__builtin_ctz(m)] = 0;
    c->read_absorb[GUEST_NO_REGISTER] = uint8_t(c->ld_absorb);
    c->read_fudge = GUEST_NO_REGISTER;
}

__attribute__((always_inline)) static inline bool charge_plain_steps(GuestCpuContext* c, const InterpDecoded* insns,
                                                                     uint32_t steps, uint32_t named, bool chained) {
    // Latency still absorbable in the register read_absorb_which names.
    const uint32_t which = c->read_absorb_which;
    const uint32_t pending = c->read_absorb[which];
    uint32_t absorbed = 0, left = 0;
    if (pending != 0) absorbed = absorbed_by_steps(insns, steps, named, which, pending, &left);
    if (steps > absorbed && !(chained ? charge_joins_batch(steps - absorbed) : psx_cyc_charge_run(steps - absorbed)))
        return false;
    if (pending != 0) c->read_absorb[which] = uint8_t(left);
    finish_plain_steps(c, named);
    return true;
}

// charge_plain_steps for a stepped run's stretch from instruction i whose first step completes the
// load in flight, right after a RAM load taken inline (whose read left no absorption under way:
// read_absorb_which 0 with nothing in it). That step takes its cycle and its register names, then
// the load's latency becomes absorbable in its register for the steps after it, as the single steps
// would leave it. Answers false, having done nothing, when that state is not there or the open batch
// does not take the charge.
__attribute__((always_inline)) static inline bool charge_plain_steps_completing(GuestCpuContext* c,
                                                                                const InterpStraightRun* r,
                                                                                uint32_t i, uint32_t steps) {
    if (c->read_absorb_which != 0 || c->read_absorb[0] != 0) return false;
    const uint32_t loaded = c->ld_which;
    // The steps after the first, with read_absorb_which = loaded holding the latency.
    const uint32_t after = steps - 1;
    uint32_t left = 0;
    const uint32_t absorbed =
        absorbed_by_steps(&r->insns[i + 1], after, r->stretch_named[i + 1], loaded, c->ld_absorb, &left);
    if (!charge_joins_batch(1 + after - absorbed)) return false;
    const uint32_t first = r->insns[i].named;
    if ((first & PSX_CYC_NAMES_NONE) == 0) {
        c->read_absorb[first & 0xFF] = 0;
        c->read_absorb[(first >> 8) & 0xFF] = 0;
        c->read_absorb[(first >> 16) & 0xFF] = 0;
    }
    c->read_absorb_which = uint8_t(loaded);
    c->ld_which = GUEST_NO_REGISTER;
    c->read_absorb[loaded] = uint8_t(left);
    // finish_plain_steps without its look at the whole array, which would wait on the byte stores
    // just made: clearing the named registers' entries is the same when none is set.
    for (uint32_t m = r->stretch_named[i + 1]; m != 0; m &= m - 1) c->read_absorb[__builtin_ctz(m)] = 0;
    c->read_absorb[GUEST_NO_REGISTER] = uint8_t(c->ld_absorb);
    c->read_fudge = GUEST_NO_REGISTER;
    return true;
}

// A stepped run's load of kind (RK_LB to RK_LW) from RAM, below KSEG2 and aligned, with its timing
// inline (psx_cyc_ram_load_timing, whose conditions the run checked at entry); false, having done
// nothing, for any other address.
__attribute__((always_inline)) static inline bool stepped_ram_load(GuestCpuContext* c, const InterpDecoded* d,
                                                                   uint8_t kind) {
    const uint32_t address = c->gpr[d->rs] + d->imm;
    const uint32_t width = kind == RK_LW ? 4 : (kind == RK_LH || kind == RK_LHU) ? 2 : 1;
    if ((address & (width - 1)) != 0 || !psx_addr_is_ram(address) || address >= 0xC0000000u) return false;
    const uint32_t rt = d->rt;
    psx_cyc_ram_load_timing(c, rt, 1u << d->rs);
    const uint8_t* at = ram() + (address & (PSX_RAM_SIZE - 1));
    uint32_t v;
    if (kind == RK_LW) {
        std::memcpy(&v, at, 4);
    } else if (kind == RK_LH || kind == RK_LHU) {
        uint16_t h;
        std::memcpy(&h, at, 2);
        v = kind == RK_LH ? uint32_t(int32_t(int16_t(h))) : h;
    } else {
        v = kind == RK_LB ? uint32_t(int32_t(int8_t(*at))) : *at;
    }
    c->gpr[rt] = v;
    c->gpr[0] = 0;
    return true;
}

// A stepped run (one holding a load, a store, a multiply/divide or GTE operation or a JALR) from pc, its checks at
// entry passed. Its register-only stretches are charged together when the open batch takes them,
// its loads from RAM take their timing inline, and every other instruction takes its own cycle
// step, so timing is exactly that of single steps; a run ends early wherever RAM may have changed
// under its remaining words: after an access access_ends_run names (a quiet read of an event
// register or a count aside, load_was_quiet_io), an exception, or a step that
// caught the devices up (the service point moved). The closing transfer runs only when its own
// step cannot catch them up. A catch-up (or a
// device access) may also leave by a non-local exit, so the instruction count moves with each
// instruction and the run is taken only once its PCs are all in the decoded-PC maps (single steps
// put them there first; span_known: the caller knows they are). Answers as run_straight, with 2
// for a run that ended early.
__attribute__((always_inline)) static inline int run_stepped_inline(GuestCpuContext* c, const InterpStraightRun* r,
                                                                     uint32_t pc, uint64_t* insns, StraightEnd* end,
                                                                     uint32_t* slow, bool span_known) {
    if ((g_ls_replay_active | g_event_step_conservative | psx_in_device_service) != 0 || g_psx_cyc_local_acc != nullptr)
        return 0;
    if (!span_known && !run_span_known(r)) return 0;
    const uint32_t closed = r->closed != RUN_OPEN;
    const uint32_t body = r->body;
    if (body == 0 && !transfer_step_is_quiet()) return 0;
    g_interp_runs_taken++;
    g_interp_stepped_runs_taken++;
    *slow = 0;
    const uint64_t service = psx_next_service_cycle;
    // Whether its loads from RAM may take their timing inline (nothing the run does changes that).
    const bool inline_words = psx_cyc_ram_load_timing_applies(false) &&
                              (uint32_t(g_ls_mode) | g_ds_recording | g_ram_read_watch_active) == 0;
    const bool inline_narrow = inline_words && psx_cyc_ram_load_timing_applies(true);
    uint32_t done = 0;
    int raised = 0;
    bool cut = false;
    while (done < body) {
        const uint32_t steps = r->stretch_steps[done];
        if (steps >= 2 && (c->ld_which == GUEST_NO_REGISTER
                               ? charge_plain_steps(c, &r->insns[done], steps, r->stretch_named[done], true)
                               : charge_plain_steps_completing(c, r, done, steps))) {
            // A register-only stretch, its steps charged together when the batch takes them (else
            // they are stepped singly): no device catch-up among them.
            run_plain_cases(c, &r->insns[done], &r->kinds[done]);
            const uint32_t ran = steps < body - done ? steps : body - done;
            g_dirty_ram_insns_run += ran;
            done += ran;
            if (steps > ran) {
                // The stretch took the closing branch or J and its register-only slot too: operands
                // first, then the slot, then the target (none of them can fault), counted as the
                // transfer's end below counts them.
                const uint32_t last = pc + 4 * body;
                uint32_t target;
                run_transfer_target(c, &r->insns[body], r->closed, last, &target);
                const uint8_t slot_kind = r->kinds[body + 1];
                if (slot_kind != RK_NOP) run_insn(c, &r->insns[body + 1], slot_kind, last + 4);
                c->pc = target;
                g_dirty_ram_insns_run += 2;
                *insns += body + 1;
                end->pc = last;
                end->insn = r->words[body];
                end->next = last + 4;
                end->moved = 1;
                return 1;
            }
            continue;
        }
        const InterpDecoded* d = &r->insns[done];
        const uint8_t kind = r->kinds[done];
        if (kind >= RK_LB && kind <= RK_LW && (kind == RK_LW ? inline_words : inline_narrow) && stepped_ram_load(c, d, kind)) {
            ++done;
            g_dirty_ram_insns_run++;
            if (psx_next_service_cycle != service) {
                cut = true;
                break;
            }
            continue;
        }
        const uint32_t at = pc + 4 * done;
        if (d->flags & INTERP_DECODED_STEP) psx_cyc_step_named(c, d->named);
        ++done;
        if (d->flags & INTERP_DECODED_MEMORY) {
            const uint32_t address = c->gpr[d->rs] + d->imm;
            const DeviceMarks marks = device_marks();
            raised = d->run(c, d, at, nullptr);
            g_dirty_ram_insns_run++;
            if (raised != 0 || (access_ends_run(address, d->word, pc) && !load_was_quiet_io(address, d->word, marks))) {
                cut = true;
                break;
            }
        } else {
            if (kind != RK_CALL)
                run_insn(c, d, kind, at);
            else
                d->run(c, d, at, nullptr);
            g_dirty_ram_insns_run++;
        }
        if (psx_next_service_cycle != service) {
            cut = true;
            break;
        }
    }
    // The transfer's step must not catch the devices up: they could rewrite its delay slot.
    if (closed && !cut && body != 0 && !transfer_step_is_quiet()) cut = true;
    if (done != 0) {
        *insns += done;
        const uint32_t at = pc + 4 * (done - 1);
        end->pc = at;
        end->insn = r->words[done - 1];
        end->next = at + 4;
        end->moved = raised;
    }
    if (cut) return 2;
    if (!closed) return 1;

    // The closing transfer: its step and operands, then the delay slot, then the target or call.
    const uint32_t last = pc + 4 * body;
    const InterpDecoded* t = &r->insns[body];
    const InterpDecoded* slot = &r->insns[body + 1];
    const uint8_t kind = r->closed;
    const uint32_t word = r->words[body];
    end->pc = last;
    end->insn = word;
    end->next = last + 4;
    end->moved = 1;
    psx_cyc_step_named(c, t->named);
    uint32_t target, link = 0;
    bool aligned = true;
    if (kind == RUN_CLOSED_BY_JAL) {
        target = ((last + 4) & 0xF0000000u) | ((word & 0x3FFFFFF) << 2);
        link = REG_RA;
    } else if (kind == RUN_CLOSED_BY_JALR) {
        target = c->gpr[t->rs];
        aligned = (target & 3) == 0;
        link = t->rd != 0 ? uint32_t(t->rd) : uint32_t(REG_RA);
    } else {
        aligned = run_transfer_target(c, t, kind, last, &target);
    }
    if (!aligned) {
        address_error(c, last, target, EXC_ADEL);
    } else {
        if (link != 0) c->gpr[link] = last + 8;
        // The delay slot, counted as exec_delay_slot counts it: before its step, which may leave by
        // a non-local exit.
        g_dirty_ram_insns_run++;
        if (slot->flags & INTERP_DECODED_STEP) psx_cyc_step_named(c, slot->named);
        const uint8_t slot_kind = r->kinds[body + 1];
        if (slot_kind != RK_NOP && run_insn(c, slot, slot_kind, last + 4) != 0) {
            // The slot's exception wins over the transfer and is reported against it.
            c->cop0[COP0_EPC] = last;
            c->cop0[COP0_CAUSE] |= CAUSE_BD;
        } else if (kind == RUN_CLOSED_BY_JAL || kind == RUN_CLOSED_BY_JALR) {
            // r is not read past this point: the call may run code that rebuilds its slot.
            uint32_t next = last + 4;
            if (kind == RUN_CLOSED_BY_JALR && last >= g_callret_lo && last < g_callret_hi)
                end->moved = watched_call(c, last, target, link == REG_RA, &next);
            else
                end->moved = call(c, last, target, kind == RUN_CLOSED_BY_JAL, link == REG_RA, &next);
            end->next = next;
        } else {
            c->pc = target;
            if (kind == RUN_CLOSED_BY_JR) note_return(c, t->rs, target);
        }
    }
    if (g_unsupported_seen == 0) {
        g_dirty_ram_insns_run++;
        ++*insns;
    }
    return 1;
}

// The run loop's copy (the chain of linked runs keeps its own, inlined).
__attribute__((noinline)) static int run_stepped(GuestCpuContext* c, const InterpStraightRun* r, uint32_t pc,
                                                 uint64_t* insns, StraightEnd* end, uint32_t* slow) {
    return run_stepped_inline(c, r, pc, insns, end, slow, false);
}

// The end of a register-only run closed by a JAL at end->pc, its body having run the link and the
// delay slot (counted instructions with the JAL, already in *insns): the call, with the JAL itself
// counted after it as a single step counts it. (The run is not read here: the call may run code
// that rebuilds its slot.)
__attribute__((noinline, cold)) static void plain_run_call(GuestCpuContext* c, uint32_t counted, uint64_t* insns,
                                                     StraightEnd* end) {
    --*insns;
    g_dirty_ram_insns_run += counted;
    const uint32_t last = end->pc;
    const uint32_t target = ((last + 4) & 0xF0000000u) | ((end->insn & 0x3FFFFFF) << 2);
    uint32_t next = last + 4;
    end->moved = call(c, last, target, true, true, &next);
    end->next = next;
    if (g_unsupported_seen == 0) {
        g_dirty_ram_insns_run++;
        ++*insns;
    }
}

// A register-only run from pc, its checks at entry passed (*slow holds its length). Answers as
// run_straight; a chained one charges only what charge_joins_batch takes.
__attribute__((always_inline)) static inline int run_plain(GuestCpuContext* c, const InterpStraightRun* r, uint32_t pc,
                                               uint64_t* insns, StraightEnd* end, uint32_t* slow,
                                               bool chained = false, bool note_span = true) {
    if (c->ld_which != GUEST_NO_REGISTER) {
        *slow = 1;  // the first step completes a load; a run may start after it
        return 0;
    }
    if ((r->flags & INTERP_RUN_JR_KNOWN) && (c->gpr[r->insns[r->body].rs] & 3) != 0) return 0;
    if (!charge_plain_steps(c, r->insns, r->stepped, r->named, chained)) return 0;
    g_interp_runs_taken++;
    *slow = 0;
    if (note_span) run_note_span(r, pc);

    const uint32_t counted = r->counted;
    c->gpr[0] = 0;
    run_plain_body(c, r->insns, r->kinds);
    *insns += counted;
    const uint32_t last = pc + 4 * (counted - 1);
    end->pc = last;
    end->insn = r->words[counted - 1];
    end->next = last + 4;
    const uint8_t kind = r->closed;
    end->moved = kind != RUN_OPEN;
    if (r->flags & INTERP_RUN_SLOT_IN_BODY) {
        if (kind == RUN_CLOSED_BY_JAL) {
            plain_run_call(c, counted, insns, end);
            return 1;
        }
        // The body ran the delay slot (counted as exec_delay_slot counts it), which leaves the
        // transfer's operands alone.
        g_dirty_ram_insns_run += counted + 1;
        const InterpDecoded* t = &r->insns[r->body];
        uint32_t target;
        run_transfer_target(c, t, kind, last, &target);
        c->pc = target;
        if (kind == RUN_CLOSED_BY_JR) note_return(c, t->rs, target);
        return 1;
    }
    g_dirty_ram_insns_run += counted;
    if (kind == RUN_OPEN) return 1;

    // The closing transfer: operands first, then the delay slot, then the target.
    const uint32_t body = r->body;
    const InterpDecoded* t = &r->insns[body];
    uint32_t target;
    if (!run_transfer_target(c, t, kind, last, &target)) {
        address_error(c, last, target, EXC_ADEL);
        return 1;
    }
    const InterpDecoded* slot = &r->insns[body + 1];
    if (r->stepped == counted) {
        note_executed_pc(last + 4);
        psx_cyc_step_named(c, slot->named);
    }
    run_insn(c, slot, r->kinds[body + 1], last + 4);
    g_dirty_ram_insns_run++;
    c->pc = target;
    if (kind == RUN_CLOSED_BY_JR) note_return(c, t->rs, target);
    return 1;
}

// Runs the straight-line run at pc whole when the conditions above hold; counts its instructions
// (the delay slot only in g_dirty_ram_insns_run, as exec_delay_slot does). Answers 0 having done
// nothing, with *slow set to the instructions the single path should take before runs are tried
// again; else 1 with *end filled.
static int run_straight(GuestCpuContext* c, InterpStraightRun* runs, const uint8_t* ram_bytes, uint32_t pc,
                        const InterpRun* limits, uint64_t* insns, StraightEnd* end, uint32_t* slow) {
    *slow = 1;
    if (s_ld_pend_armed || ((pc & 0x1FFFFFFF) >> 12) != limits->page) return 0;
    InterpStraightRun* r = interp_run_slot(runs, pc);
    // A run (or a refused start) is only ever tagged with a PC that passed the first test below.
    if (r->tag != ~pc || !run_words_current(r, ram_bytes, pc)) {
        if ((pc & 0x1FE00003) != 0 || (pc & 0x1FFFFF) < 0x10000) return 0;
        InterpDecoded* records = g_interp_decoded;
        if (records == nullptr) return 0;
        run_build(r, records, ram_bytes, pc);
    }
    const uint32_t len = r->len;
    if (len < 2) return 0;
    *slow = len;
    if (*insns + r->counted > limits->insn_limit) return 0;
    // The stop on an instruction after the first; one just past the run is seen by the caller.
    if (limits->stop != 0 && limits->stop - (pc + 4) < 4 * (len - 1)) return 0;
    if ((r->flags & INTERP_DECODED_PROBED) && probes_live(pc)) return 0;
    if (!run_fetches_hit(r, pc)) return 0;
    if (r->flags & INTERP_RUN_STEPPED) return run_stepped(c, r, pc, insns, end, slow);
    return run_plain(c, r, pc, insns, end, slow);
}

// Whether the record at pc remembers that no run starts there while the word after it stays the
// one it was refused with (the runs come with the records, so these are there).
static inline bool run_refused(const uint8_t* ram_bytes, uint32_t pc, uint32_t insn) {
    const InterpDecoded* d = interp_decoded_slot(g_interp_decoded, pc);
    if ((d->flags & INTERP_DECODED_NO_RUN) == 0 || !interp_decoded_matches(d, pc, insn)) return false;
    uint32_t after;
    std::memcpy(&after, ram_bytes + ((pc + 4) & (PSX_RAM_SIZE - 4)), 4);
    return after == d->refused_next;
}

// Whether a run of two or more instructions was built at pc (its words are checked when taken): a
// start visited again goes to its run without the questions above.
static inline bool run_known(InterpStraightRun* runs, uint32_t pc) {
    const InterpStraightRun* r = interp_run_slot(runs, pc);
    return r->tag == ~pc && r->len >= 2;
}

int interp_run_sequential(GuestCpuContext* c, InterpRun* run) {
    uint32_t pc = run->pc;
    const uint32_t stop = run->stop, page = run->page;
    const uint64_t limit = run->insn_limit;
    uint64_t insns = run->insns;
    const uint8_t* const ram_bytes = ram();
    uint32_t slow = 0;  // instructions to take singly before trying a run again
    for (;;) {
        uint32_t insn;
        std::memcpy(&insn, ram_bytes + (pc & (PSX_RAM_SIZE - 4)), 4);
        InterpStraightRun* runs = g_interp_runs;
        if (runs != nullptr && slow == 0 &&
            (run_known(runs, pc) || (word_may_start_run(insn) && !run_refused(ram_bytes, pc, insn)))) {
            StraightEnd end;
            if (run_straight(c, runs, ram_bytes, pc, run, &insns, &end, &slow)) {
                if (insns < limit && !end.moved && !(stop != 0 && end.next == stop) &&
                    ((end.next & 0x1FFFFFFF) >> 12) == page && g_unsupported_seen == 0) {
                    pc = end.next;
                    continue;
                }
                run->pc = end.pc;
                run->next = end.next;
                run->insn = end.insn;
                run->insns = insns;
                if (end.moved && insns < limit && run->link != nullptr && g_unsupported_seen == 0) {
                    if (const int go = run->link(c, run); go != 1) return go == 0;
                    pc = run->resume;
                    insns = run->insns;  // the link may have taken linked runs
                    continue;
                }
                return end.moved;
            }
        }
        if (slow != 0) --slow;
        uint32_t next;
        const int moved = exec_one(c, pc, insn, &next);
        if (__builtin_expect(g_unsupported_seen == 0, 1)) {
            g_dirty_ram_insns_run++;
            ++insns;
            if (insns < limit && !moved && (insn >> 26) != OP_COP0 && !(stop != 0 && next == stop) &&
                ((next & 0x1FFFFFFF) >> 12) == page) {
                pc = next;
                continue;
            }
        }
        run->pc = pc;
        run->next = next;
        run->insn = insn;
        run->insns = insns;
        if (moved && insns < limit && run->link != nullptr && g_unsupported_seen == 0 && (insn >> 26) != OP_COP0) {
            if (const int go = run->link(c, run); go != 1) return go == 0;
            pc = run->resume;
            insns = run->insns;
            slow = 0;
            continue;
        }
        return moved;
    }
}

uint64_t g_interp_run_chain = 1;

// Kept apart from interp_run_sequential, so that the loop every unlinked entry takes is not
// touched. A run is taken here only when interp_run_sequential would take it whole at the same PC
// and state (a linkable run whose entry checks pass, a register-only one's charge one the batch
// takes), and its end is then handled as interp_run_sequential handles it: a transfer goes to the
// link, which is what follow then does, and a run that ends without one goes on after it. Anything
// else goes back to interp_run_sequential at the same PC, where nothing has been done yet.
int interp_run_chain(GuestCpuContext* c, InterpRun* run, int (*follow)(GuestCpuContext* ctx, InterpRun* run)) {
    const uint8_t* const ram_bytes = ram();
    const uint64_t limit = run->insn_limit;
    const uint32_t page = run->page, stop = run->stop;
    uint64_t insns = run->insns;
    interp_chain_break();
    uint64_t chain = g_interp_run_chain;
    for (;;) {
        const uint32_t pc = run->resume;
        if (s_ld_pend_armed || ((pc & 0x1FFFFFFF) >> 12) != page) break;
        InterpStraightRun* const runs = g_interp_runs;  // follow may have turned the cache off
        if (runs == nullptr) break;
        InterpStraightRun* r = interp_run_slot(runs, pc);
        if (r->tag != ~pc) break;
        const bool seen = r->seen_chain == chain;
        if (!seen && (!(r->flags & INTERP_RUN_LINKABLE) || !run_words_current(r, ram_bytes, pc))) break;
        // Strictly below the limit: the run's link follows it (at the limit the caller returns).
        if (insns + r->counted >= limit) break;
        if (!seen) {  // a run taken earlier in the chain passed these, and nothing they read has changed
            if (stop != 0 && stop - (pc + 4) < 4 * (uint32_t(r->len) - 1)) break;
            if ((r->flags & INTERP_DECODED_PROBED) && probes_live(pc)) break;
            if (!run_fetches_hit(r, pc)) break;
        }
        StraightEnd end;
        uint32_t slow;
        const uint8_t flags = r->flags;  // read first: a call may rebuild r
        s_call_only_moved = 0;
        const int ran = (flags & INTERP_RUN_STEPPED) ? run_stepped_inline(c, r, pc, &insns, &end, &slow, seen)
                                                     : run_plain(c, r, pc, &insns, &end, &slow, true, !seen);
        if (ran == 0) break;
        // A run that stores or calls is not trusted: a store may rewrite any run, a call may run
        // anything, even rebuild r. A call whose target has no native code and is interpreted
        // only moved the PC, as a branch does.
        const bool untrusted = (flags & INTERP_RUN_STORES) != 0 || ((flags & INTERP_RUN_CALLS) != 0 && s_call_only_moved == 0);
        if (!untrusted && ran == 1) r->seen_chain = chain;
        run->pc = end.pc;
        run->next = end.next;
        run->insn = end.insn;
        run->insns = insns;
        if (g_unsupported_seen != 0) return 0;
        // A stepped run that ended early met a device, an exception or a store into its page.
        if (untrusted || ran == 2) {
            interp_chain_break();
            chain = g_interp_run_chain;
        }
        if (!end.moved) {  // on after the run as interp_run_sequential goes on
            if (!(stop != 0 && end.next == stop) && ((end.next & 0x1FFFFFFF) >> 12) == page) {
                run->resume = end.next;
                continue;
            }
            return 2;
        }
        if (!follow(c, run)) return 0;
        // Anything beyond a quiet check point (nested chains included) starts a new chain.
        if (g_interp_run_chain != chain) {
            interp_chain_break();
            chain = g_interp_run_chain;
        }
    }
    run->insns = insns;
    return 1;
}

// A call's delay slot at pc when its decode record is current, register-only and no probe is live:
// what delay_slot_raised would do, without its questions (such a slot is no transfer, no timed load
// and cannot raise an exception). Answers false, having done nothing, for any other slot. (Only
// calls ask: a JAL always runs singly, while other transfers mostly close runs.)
static bool plain_delay_slot(GuestCpuContext* c, uint32_t pc) {
    InterpDecoded* records = g_interp_decoded;
    if (records == nullptr || s_ld_pend_armed) return false;
    InterpDecoded* d = interp_decoded_slot(records, pc);
    const uint8_t flags = d->flags;
    if ((flags & INTERP_DECODED_PLAIN) == 0 || ((flags & INTERP_DECODED_PROBED) && probes_live(pc))) return false;
    uint32_t insn;
    std::memcpy(&insn, ram() + (pc & (PSX_RAM_SIZE - 4)), 4);
    if (!interp_decoded_matches(d, pc, insn)) return false;
    g_dirty_ram_insns_run++;
    note_executed_pc(pc);
    fetch_through_icache(c, pc);
    if (flags & INTERP_DECODED_STEP) psx_cyc_step_named(c, d->named);
    uint32_t ignored;
    d->run(c, d, pc, &ignored);
    return true;
}

static inline bool is_control_transfer(uint32_t insn) {
    const uint32_t op = insn >> 26;
    return (op >= OP_REGIMM && op <= OP_BGTZ) ||
           (op == OP_SPECIAL && ((insn & 0x3F) == FN_JR || (insn & 0x3F) == FN_JALR));
}

void exec_delay_slot(GuestCpuContext* c, uint32_t pc) {
    uint32_t insn;
    std::memcpy(&insn, ram() + (pc & (PSX_RAM_SIZE - 4)), 4);
    if (is_control_transfer(insn)) {
        unsupported(pc, insn, "control-transfer in delay slot");
        return;
    }
    g_dirty_ram_insns_run++;
    uint32_t ignored;
    exec_one(c, pc, insn, &ignored);
}

int dirty_ram_ld_delay_held(uint32_t* rt, uint32_t* value) {
    if (!s_ld_pend_armed) return 0;
    if (rt) *rt = s_ld_pend_rt;
    if (value) *value = s_ld_pend_val;
    return 1;
}

int dirty_ram_ld_delay_flush(uint32_t* gpr) {
    if (!s_ld_pend_armed) return 0;
    const int reg = int(s_ld_pend_rt);
    commit_held(gpr);
    return reg;
}

void dirty_ram_ld_delay_discard(void) {
    s_ld_pend_armed = 0;
    s_ld_pend_age = 0;
    s_ld_pend_rt = 0;
    s_ld_pend_val = 0;
}

int callret_armed(void) { return g_callret_lo < g_callret_hi; }
