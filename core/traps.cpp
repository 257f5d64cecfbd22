// Traps of compiled code: unknown dispatch targets, BREAK, overflow, unaligned loads, and the bail
// ledger and ra tripwire that help diagnose wild jumps.
//
// The unknown-dispatch resolver follows the few stub shapes that need no compiled code of their
// own: J, JR, a constant loaded with ADDIU or LUI + ADDIU/ORI and jumped to, and a LUI-based jump
// table. A followed stub's instructions before its jump take effect on the registers as they
// would on the CPU, so the code at the resolved PC sees what it would have seen. Everything else
// is recorded in the debug server's unknown-dispatch ring and, by default, ends the run.
//
// Reports are built in static buffers: traps can fire on a fiber's small stack.
#include "base/frame_count.h"
#include "core/traps.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "base/guest_cpu_context.h"
#include "base/atomic_file.h"
#include "core/interrupt_check.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"

enum : uint32_t {
    OP_SPECIAL = 0x00, OP_J = 0x02, OP_ADDIU = 0x09, OP_ORI = 0x0D, OP_LUI = 0x0F, OP_LW = 0x23,
    FUNCT_SLL = 0x00, FUNCT_JR = 0x08, FUNCT_ADD = 0x20, FUNCT_ADDU = 0x21,
};

enum : uint32_t {
    STUB_MAX_WORDS = 7,
    PHYS_IO_BEGIN = 0x1F801000,
    PHYS_IO_END = 0x1F804000,
    FAIL_FAST_TEXT_CAP = 512,
    MISALIGNED_REPORT_CAP = 16384,
    MISALIGNED_TAIL_MAX = 32,
    RAM_SCAN_MAX_HITS = 16,
    ADEL_REPORT_CAP = 1024,
    ADEL_CALLBACK_TABLE = 0x800DFEE0,
    ADEL_CALLBACK_ENTRIES = 11,
    ADEL_MASK_WORD = 0x800DFF0C,
};


uint64_t g_trap_sentinel_reaches = 0;
uint64_t g_trap_async_rfe_resumes = 0;

static char s_fail_fast_text[FAIL_FAST_TEXT_CAP];
static char s_misaligned_report[MISALIGNED_REPORT_CAP];
static char s_adel_report[ADEL_REPORT_CAP];
static uint32_t s_adel_reports;

struct BailEntry {
    uint32_t site_ra, wild_pc, site_sp, guest_sp;
    uint64_t count;
    uint32_t frame;
    uint8_t used;
};
static BailEntry s_bail_ledger[TRAP_BAIL_LEDGER_SIZE];
static uint32_t s_bail_unique;
static PsxBailFirst s_bail_first;
static int s_bail_first_set;

static PsxRaTripwire s_ra_tripwire;
static int s_ra_tripwire_set;

/* ------------------------------------------------------------------------ crash file */

void trap_crash(const char* text) {
    // The runtime's own name: a link planted there is replaced, never followed.
    FILE* f = atomic_file_stream("psx_crash.txt", ATOMIC_FILE_OWN_NAME | ATOMIC_FILE_REGULAR_ONLY);
    if (f != nullptr) {
        const size_t len = std::strlen(text);
        std::fwrite(text, 1, len, f);
        // Reports that end in a newline already are not given an empty last line.
        if (len == 0 || text[len - 1] != '\n') std::fputc('\n', f);
        std::fclose(f);
    }
    diag_fatal_halt(text);
}

// A report in a fixed buffer; what does not fit is dropped.
struct Report {
    char* buf;
    size_t cap;
    size_t len;
};

__attribute__((format(printf, 2, 3))) static void report_add(Report* r, const char* fmt, ...) {
    if (r->len + 1 >= r->cap) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(r->buf + r->len, r->cap - r->len, fmt, ap);
    va_end(ap);
    if (n > 0) r->len = std::min(r->len + size_t(n), r->cap - 1);
}

uint32_t traps_parity_rw(GuestCpuContext* context, uint32_t address) {
    return context->read_word ? context->read_word(address) : psx_read_word(address);
}

/* ------------------------------------------------------------------ unknown dispatch */

static inline uint32_t insn_op(uint32_t w) { return w >> 26; }
static inline uint32_t insn_rs(uint32_t w) { return (w >> 21) & 31; }
static inline uint32_t insn_rt(uint32_t w) { return (w >> 16) & 31; }
static inline uint32_t insn_rd(uint32_t w) { return (w >> 11) & 31; }
static inline uint32_t insn_sa(uint32_t w) { return (w >> 6) & 31; }
static inline uint32_t insn_funct(uint32_t w) { return w & 63; }
static inline uint32_t insn_simm(uint32_t w) { return uint32_t(int32_t(int16_t(w & 0xFFFF))); }

static inline bool is_jr(uint32_t w, uint32_t reg) {
    return insn_op(w) == OP_SPECIAL && insn_funct(w) == FUNCT_JR && insn_rs(w) == reg;
}
// ADDIU rt, zero, imm with a real destination (a write to r0 loads nothing).
static inline bool is_li(uint32_t w) {
    return insn_op(w) == OP_ADDIU && insn_rs(w) == REG_ZERO && insn_rt(w) != REG_ZERO;
}

static inline void set_reg(GuestCpuContext* c, uint32_t reg, uint32_t value) {
    if (reg != REG_ZERO) c->gpr[reg] = value;
}

// The stub's words, read as far as a pattern needs them. The I/O window is never read as code:
// its reads act on the devices.
struct StubWords {
    GuestCpuContext* context;
    uint32_t target;
    uint32_t word[STUB_MAX_WORDS];
    uint32_t fetched;
};

static uint32_t stub_word(StubWords* s, uint32_t i) {
    while (s->fetched <= i) {
        const uint32_t address = s->target + 4 * s->fetched;
        const uint32_t phys = address & 0x1FFFFFFF;
        const bool io = phys >= PHYS_IO_BEGIN && phys < PHYS_IO_END;
        s->word[s->fetched++] = io ? 0 : traps_parity_rw(s->context, address);
    }
    return s->word[i];
}

// LUI rt, hi; ADDIU/ORI rt, rt, lo; then JR rt, or SLL rd, index, 2; ADD[U] rt, rt, rd;
// LW rt, off(rt); [NOP;] JR rt. Performs it and stores the PC; false when it does not match.
static bool follow_lui_stub(GuestCpuContext* c, StubWords* s, uint32_t* pc) {
    const uint32_t lui = stub_word(s, 0);
    const uint32_t rt = insn_rt(lui);
    if (insn_op(lui) != OP_LUI || rt == REG_ZERO) return false;
    const uint32_t low = stub_word(s, 1);
    if (insn_rs(low) != rt || insn_rt(low) != rt) return false;
    uint32_t value;
    if (insn_op(low) == OP_ADDIU)
        value = ((lui & 0xFFFF) << 16) + insn_simm(low);
    else if (insn_op(low) == OP_ORI)
        value = ((lui & 0xFFFF) << 16) | (low & 0xFFFF);
    else
        return false;

    const uint32_t third = stub_word(s, 2);
    if (is_jr(third, rt)) {
        set_reg(c, rt, value);
        *pc = value;
        return true;
    }

    const uint32_t sll = third;
    const uint32_t rd = insn_rd(sll), index = insn_rt(sll);
    if (insn_op(sll) != OP_SPECIAL || insn_funct(sll) != FUNCT_SLL || insn_rs(sll) != 0 || insn_sa(sll) != 2 ||
        rd == REG_ZERO)
        return false;
    const uint32_t add = stub_word(s, 3);
    const bool add_ok = insn_op(add) == OP_SPECIAL && (insn_funct(add) == FUNCT_ADD || insn_funct(add) == FUNCT_ADDU) &&
                        insn_sa(add) == 0 && insn_rd(add) == rt &&
                        ((insn_rs(add) == rt && insn_rt(add) == rd) || (insn_rs(add) == rd && insn_rt(add) == rt));
    if (!add_ok) return false;
    const uint32_t lw = stub_word(s, 4);
    if ((lw & 0xFFFF0000) != (OP_LW << 26 | rt << 21 | rt << 16)) return false;
    const uint32_t sixth = stub_word(s, 5);
    if (!is_jr(sixth, rt) && !(sixth == 0 && is_jr(stub_word(s, 6), rt))) return false;

    // In program order, as the CPU runs them.
    set_reg(c, rt, value);
    set_reg(c, rd, c->gpr[index] << 2);
    set_reg(c, rt, c->gpr[rt] + c->gpr[rd]);
    const uint32_t entry = traps_parity_rw(c, c->gpr[rt] + insn_simm(lw));
    set_reg(c, rt, entry);
    *pc = entry;
    return true;
}

// Follows a stub at target; false when none of the shapes match.
static bool follow_stub(GuestCpuContext* c, uint32_t target, uint32_t* pc) {
    StubWords s{c, target, {}, 0};
    const uint32_t first = stub_word(&s, 0);

    if (insn_op(first) == OP_J) {
        *pc = (target & 0xF0000000) | ((first & 0x03FFFFFF) << 2);
        return true;
    }
    if (insn_op(first) == OP_SPECIAL && insn_funct(first) == FUNCT_JR) {
        *pc = c->gpr[insn_rs(first)];
        return true;
    }
    if (is_li(first)) {
        const uint32_t rt = insn_rt(first);
        if (!is_jr(stub_word(&s, 1), rt)) return false;
        set_reg(c, rt, insn_simm(first));
        *pc = insn_simm(first);
        const uint32_t delay = stub_word(&s, 2);
        if (is_li(delay)) set_reg(c, insn_rt(delay), insn_simm(delay));
        return true;
    }
    return follow_lui_stub(c, &s, pc);
}

static void report_ram_scan(Report* r, uint32_t value) {
    report_add(r, "\n  RAM scan for 0x%08X:\n", value);
    const uint8_t* ram = memory_get_ram_ptr();
    uint32_t hits = 0;
    for (uint32_t off = 0; ram != nullptr && off + 4 <= PSX_RAM_SIZE && hits < RAM_SCAN_MAX_HITS; off += 4) {
        const uint32_t word = uint32_t(ram[off]) | uint32_t(ram[off + 1]) << 8 | uint32_t(ram[off + 2]) << 16 |
                              uint32_t(ram[off + 3]) << 24;
        if (word != value) continue;
        report_add(r, "    RAM[0x%08X] = 0x%08X\n", 0x80000000 + off, word);
        hits++;
    }
    if (hits == 0) report_add(r, "    (not found in 2MB PSX RAM)\n");
}

[[noreturn]] static void fail_misaligned_target(GuestCpuContext* c, uint32_t target, uint32_t physical) {
    Report r{s_misaligned_report, sizeof s_misaligned_report, 0};
    const uint32_t aligned = target & ~3u;
    report_add(&r,
               "DISPATCH FATAL: misaligned target 0x%08X (aligned 0x%08X) phys=0x%08X pc=0x%08X ra=0x%08X "
               "t9=0x%08X v0=0x%08X a0=0x%08X a1=0x%08X a2=0x%08X a3=0x%08X epc=0x%08X sr=0x%08X cause=0x%08X\n",
               target, aligned, physical, c->pc, c->gpr[REG_RA], c->gpr[REG_T9], c->gpr[REG_V0], c->gpr[REG_A0],
               c->gpr[REG_A1], c->gpr[REG_A2], c->gpr[REG_A3], c->cop0[COP0_EPC], c->cop0[COP0_SR],
               c->cop0[COP0_CAUSE]);

    const uint64_t total = g_diag_hooks->crash_trace_dispatch_seq_get();
    const uint32_t count = total < MISALIGNED_TAIL_MAX ? uint32_t(total) : MISALIGNED_TAIL_MAX;
    report_add(&r, "\n  dispatch_tail (last %d of %llu):\n", int(count), (unsigned long long)total);
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t slot = uint32_t(total - count + i) & (DISPATCH_RING_SIZE - 1);
        report_add(&r, "    [%3d] 0x%08X\n", int(i), g_diag_hooks->crash_trace_dispatch_ring_get(slot));
    }

    report_ram_scan(&r, target);
    report_ram_scan(&r, aligned);

    std::fputs(s_misaligned_report, stderr);
    trap_crash(s_misaligned_report);
}

// What a stop on an unknown target most likely means: in the product, code the recompiler did not
// find. A program that runs guest code some other way says what it was doing instead.
static const char* s_unknown_dispatch_hint =
    "recompiler discovery gap: if addr is BIOS ROM, seed it — recompiler/seeds/ — and regen; "
    "PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead";

void trap_set_unknown_dispatch_hint(const char* hint) {
    if (hint) s_unknown_dispatch_hint = hint;
}

[[noreturn]] static void fail_fast_unknown_dispatch(uint32_t target, uint32_t physical, uint32_t ra, uint32_t a0,
                                                    uint32_t a1) {
    g_diag_hooks->crash_trace_dump("fail_fast_unknown_dispatch");
    std::snprintf(s_fail_fast_text, sizeof s_fail_fast_text,
                  "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X — see "
                  "psx_last_run_report.json\n(%s)\n",
                  target, physical, ra, a0, a1, s_unknown_dispatch_hint);
    trap_crash(s_fail_fast_text);
}

void psx_unknown_dispatch(GuestCpuContext* context, uint32_t target, uint32_t physical) {
    if (target == 0) {
        g_pc0_reason = PC0_REASON_UNRESOLVED_DISPATCH;
        context->pc = 0;
        return;
    }

    if (target == PSX_EXCEPTION_SENTINEL_PC) {
        if (psx_get_in_exception()) {
            context->pc = 0;
            psx_exception_longjmp();
        }
        g_trap_sentinel_reaches++;
        if (g_async_rfe_resume_pc != 0) {
            g_trap_async_rfe_resumes++;
            context->pc = g_async_rfe_resume_pc;
            return;
        }
    }
    if (physical == TRAP_DISPATCH_PHYS_RETURN) {
        context->pc = 0;
        return;
    }
    if (target & 3) fail_misaligned_target(context, target, physical);

    uint32_t pc;
    if (follow_stub(context, target, &pc)) {
        context->pc = pc;
        return;
    }

    const uint32_t ra = context->gpr[REG_RA], a0 = context->gpr[REG_A0], a1 = context->gpr[REG_A1];
    g_diag_hooks->psx_unknown_dispatch_record(target, physical, ra, a0, a1);
    if (env_switch_on(EnvSwitchId::PSX_FAIL_FAST_UNKNOWN_DISPATCH)) fail_fast_unknown_dispatch(target, physical, ra, a0, a1);
    g_pc0_reason = PC0_REASON_UNRESOLVED_DISPATCH;
    context->pc = 0;
}

/* ------------------------------------------------------------------------ fatal traps */

void psx_break(GuestCpuContext*, uint32_t code, uint32_t pc) {
    char text[64];
    std::snprintf(text, sizeof text, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    trap_crash(text);
}

void psx_arith_overflow(GuestCpuContext* context) {
    char text[64];
    std::snprintf(text, sizeof text, "OVERFLOW @ PC=0x%08X", context->pc);
    trap_crash(text);
}

void psx_unaligned_access(GuestCpuContext* context, uint32_t address, uint32_t pc) {
    if (s_adel_reports >= TRAP_ADEL_REPORT_LIMIT) return;
    const uint32_t hit = ++s_adel_reports;
    const uint32_t* g = context->gpr;
    Report r{s_adel_report, sizeof s_adel_report, 0};
    report_add(&r, "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n", address, pc,
               g[REG_RA], g[REG_V0], g[REG_A0], g[REG_T9], int(hit));
    report_add(&r, "  Callback table at 0x%08X:", uint32_t(ADEL_CALLBACK_TABLE));
    for (uint32_t i = 0; i < ADEL_CALLBACK_ENTRIES; i++)
        report_add(&r, " [%d]=0x%08X", int(i), traps_parity_rw(context, ADEL_CALLBACK_TABLE + 4 * i));
    report_add(&r, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X", traps_parity_rw(context, ADEL_MASK_WORD),
               g[REG_S0], g[REG_S1], g[REG_S2]);
    trap_crash(s_adel_report);
}

/* ------------------------------------------------------------------------ bail ledger */

void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp) {
    const uint32_t frame = uint32_t(s_frame_count);
    if (!s_bail_first_set) {
        s_bail_first_set = 1;
        const uint8_t in_exception = psx_get_in_exception() ? 1 : 0;
        s_bail_first = PsxBailFirst{site_ra, wild_pc, site_sp, guest_sp, frame, in_exception};
    }
    const uint32_t h = ((site_ra * 0x9E3779B1u) ^ (wild_pc * 0x9E37u)) & (TRAP_BAIL_LEDGER_SIZE - 1);
    for (uint32_t i = 0; i < TRAP_BAIL_PROBE_LIMIT; i++) {
        BailEntry& e = s_bail_ledger[(h + i) & (TRAP_BAIL_LEDGER_SIZE - 1)];
        if (!e.used) {
            e = BailEntry{site_ra, wild_pc, site_sp, guest_sp, 1, frame, 1};
            s_bail_unique++;
            return;
        }
        if (e.site_ra == site_ra && e.wild_pc == wild_pc) {
            e.count++;
            return;
        }
    }
    // The neighbourhood is full: the home slot absorbs the count.
    s_bail_ledger[h].count++;
}

void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp,
                         uint64_t* count, uint32_t* unique_count) {
    const BailEntry* top = nullptr;
    for (const BailEntry& e : s_bail_ledger)
        if (e.used && (top == nullptr || e.count > top->count)) top = &e;
    const BailEntry none{};
    if (top == nullptr) top = &none;
    if (site_ra) *site_ra = top->site_ra;
    if (wild_pc) *wild_pc = top->wild_pc;
    if (site_sp) *site_sp = top->site_sp;
    if (guest_sp) *guest_sp = top->guest_sp;
    if (count) *count = top->count;
    if (unique_count) *unique_count = s_bail_unique;
}

int psx_bail_first(PsxBailFirst* out) {
    if (!s_bail_first_set) return 0;
    *out = s_bail_first;
    return 1;
}

/* ------------------------------------------------------------------------ ra tripwire */

void psx_ra_tripwire(GuestCpuContext* context, uint32_t previous_ra, uint32_t pc, uint32_t site) {
    if (s_ra_tripwire_set || context->gpr[REG_RA] != 1 || previous_ra == 1) return;
    s_ra_tripwire_set = 1;
    s_ra_tripwire = PsxRaTripwire{site, pc, previous_ra, uint32_t(s_frame_count),
                                  uint8_t(psx_get_in_exception() ? 1 : 0), context->gpr[REG_SP]};
}

int psx_ra_tripwire_get(PsxRaTripwire* out) {
    if (!s_ra_tripwire_set) return 0;
    *out = s_ra_tripwire;
    return 1;
}

void psx_trap_ledgers_reset_for_test(void) {
    for (BailEntry& e : s_bail_ledger) e = BailEntry{};
    s_bail_unique = 0;
    s_bail_first = PsxBailFirst{};
    s_bail_first_set = 0;
    s_ra_tripwire = PsxRaTripwire{};
    s_ra_tripwire_set = 0;
}
