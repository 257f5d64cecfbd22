// PGXP precise-vertex shadow.
//
// Four shadow arrays sit beside the guest's integer state: every word of RAM (allocated on the
// first enable), every word of the scratchpad, the general registers with HI and LO, and the GTE
// data registers. The GTE pushes a precise position into the SXY FIFO's shadow when it projects;
// the instruction hooks copy entries along with the words the game moves (SWC2, LW, SW, MFC2 ...)
// and, in CPU mode, derive new ones from simple arithmetic on them; the GPU reads the entry of the
// word it draws from. Staleness is one generation compare, so invalidating everything is one
// increment, and only a wrapping generation clears the arrays.
#include "gpu/pgxp.h"

#include <cstdlib>
#include <cstring>

#include "gpu/gte.h"

int32_t g_pgxp_active = 0;

namespace {

enum : uint32_t {
    RAM_WORDS = 524288,  // 2 MiB
    SCRATCH_WORDS = 256,  // 1 KiB
    GPR_ENTRIES = 34,    // r0..r31, HI, LO
    GTE_ENTRIES = 32,
    REG_HI = 32,
    REG_LO = 33,
    GTE_SXY0 = 12,
    GTE_SXY2 = 14,
    GTE_SXYP = 15,
};

constexpr uint16_t VALID_XY = PGXP_VALID_X | PGXP_VALID_Y;

PGXPValue* s_ram;
PGXPValue s_scratch[SCRATCH_WORDS];
PGXPValue s_gpr[GPR_ENTRIES];
PGXPValue s_gte[GTE_ENTRIES];

int s_enabled;
int s_cpu_mode;
float s_tolerance = 0.5f;
uint32_t s_gen = 1;
int s_suppress;
int s_deferred_invalidate;
PgxpStats s_stats;

/* Entries */

// The shadow of a guest word: RAM, the scratchpad, or none (every other region).
PGXPValue* word_entry(uint32_t address) {
    if ((address & 0x1F800000u) == 0) return s_ram ? &s_ram[(address >> 2) & (RAM_WORDS - 1)] : nullptr;
    if ((address & 0x1FFFFC00u) == 0x1F800000u) return &s_scratch[(address >> 2) & (SCRATCH_WORDS - 1)];
    return nullptr;
}

bool is_current(const PGXPValue& e) { return e.generation == s_gen; }

void entry_clear(PGXPValue* e, uint32_t raw) {
    e->x = e->y = 0;
    e->z = e->flags = 0;
    e->raw = raw;
    e->generation = s_gen;
}

uint32_t low_half(uint32_t w) { return w & 0xFFFFu; }
uint32_t high_half(uint32_t w) { return w >> 16; }

// The guest now holds w where the entry described raw: a half that changed loses its value (and
// the depth with it).
void entry_validate(PGXPValue* e, uint32_t w) {
    if ((e->flags & PGXP_VALID_X) && low_half(w) != low_half(e->raw)) e->flags &= ~(PGXP_VALID_X | PGXP_VALID_Z);
    if ((e->flags & PGXP_VALID_Y) && high_half(w) != high_half(e->raw)) e->flags &= ~(PGXP_VALID_Y | PGXP_VALID_Z);
    e->raw = w;
}

// dst follows src, which the guest holds as w: validated and copied when current, else cleared.
void entry_follow(PGXPValue* dst, PGXPValue* src, uint32_t w) {
    if (src != nullptr && is_current(*src)) {
        entry_validate(src, w);
        *dst = *src;
    } else {
        entry_clear(dst, w);
    }
}

void entry_set(PGXPValue* e, int32_t x, int32_t y, uint16_t flags, uint32_t raw) {
    e->x = x;
    e->y = y;
    e->z = 0;
    e->flags = flags;
    e->raw = raw;
    e->generation = s_gen;
}

// An integer half as a 16.16 value (wrapping: the half is a signed screen coordinate).
int32_t half_fixed(uint32_t half) { return int32_t(half << 16); }

// A register's entry as an operand of CPU-mode arithmetic: current, validated against the value
// the register holds, and which of its halves still hold a precise value.
struct Operand {
    uint32_t value;
    const PGXPValue* e;  // null when not current
    bool x_ok, y_ok;
};

Operand operand_of(uint32_t reg, uint32_t value) {
    Operand o{value, nullptr, false, false};
    if (reg == 0 || !is_current(s_gpr[reg])) return o;
    PGXPValue* e = &s_gpr[reg];
    entry_validate(e, value);
    o.e = e;
    o.x_ok = (e->flags & PGXP_VALID_X) != 0;
    o.y_ok = (e->flags & PGXP_VALID_Y) != 0;
    return o;
}

int32_t operand_x(const Operand& o) { return o.x_ok ? o.e->x : half_fixed(low_half(o.value)); }
int32_t operand_y(const Operand& o) { return o.y_ok ? o.e->y : half_fixed(high_half(o.value)); }

void generation_advance(void) {
    if (s_gen == 0xFFFFFFFFu) {
        if (s_ram) std::memset(s_ram, 0, sizeof(PGXPValue) * RAM_WORDS);
        std::memset(s_scratch, 0, sizeof s_scratch);
        std::memset(s_gpr, 0, sizeof s_gpr);
        std::memset(s_gte, 0, sizeof s_gte);
        s_gen = 1;
    } else {
        ++s_gen;
    }
}

/* CPU-mode arithmetic (psx_pgxp_alu). Each answers true when it wrote the destination. */

enum : uint32_t {
    OP_SPECIAL = 0, OP_ADDI = 8, OP_ADDIU = 9, OP_ORI = 13, OP_LUI = 15,
    FN_SLL = 0, FN_SRL = 2, FN_SRA = 3, FN_SLLV = 4, FN_SRLV = 6, FN_SRAV = 7,
    FN_MFHI = 0x10, FN_MTHI = 0x11, FN_MFLO = 0x12, FN_MTLO = 0x13,
    FN_ADD = 0x20, FN_ADDU = 0x21, FN_SUB = 0x22, FN_SUBU = 0x23, FN_OR = 0x25,
};

// ORI with a nonzero immediate on a value whose low half is 0: the low half is exactly the immediate.
bool alu_ori_merge(PGXPValue* d, uint32_t rs, uint32_t result, uint32_t a, uint32_t imm) {
    if (low_half(a) != 0) return false;
    const Operand s = operand_of(rs, a);
    const bool y_ok = s.y_ok;
    entry_set(d, half_fixed(imm), y_ok ? s.e->y : 0, uint16_t(PGXP_VALID_X | (y_ok ? PGXP_VALID_Y : 0)), result);
    return true;
}

// ADDI/ADDIU with a nonzero immediate that neither carries out of nor borrows from the low half.
bool alu_add_immediate(PGXPValue* d, uint32_t rs, uint32_t result, uint32_t a, int32_t imm) {
    const int32_t low = int32_t(low_half(a)) + imm;
    if (result != a + uint32_t(imm) || low < 0 || low > 0xFFFF) return false;
    const Operand s = operand_of(rs, a);
    if (!s.x_ok && !s.y_ok) return false;
    const int32_t x = s.x_ok ? int32_t(uint32_t(s.e->x) + (uint32_t(imm) << 16)) : half_fixed(uint32_t(low));
    entry_set(d, x, operand_y(s), VALID_XY, result);
    return true;
}

// Shifts by exactly 16 move one half into the other.
bool alu_shift16(PGXPValue* d, uint32_t rt, uint32_t funct, uint32_t result, uint32_t value, uint32_t amount) {
    const bool variable = funct >= FN_SLLV;
    if ((variable ? (amount & 31) : amount) != 16) return false;
    const Operand s = operand_of(rt, value);
    if (s.e == nullptr) return false;
    if (funct == FN_SLL || funct == FN_SLLV)
        entry_set(d, 0, s.x_ok ? s.e->x : 0, uint16_t(PGXP_VALID_X | (s.x_ok ? PGXP_VALID_Y : 0)), result);
    else
        entry_set(d, s.y_ok ? s.e->y : 0, half_fixed(high_half(result)),
                  uint16_t(PGXP_VALID_Y | (s.y_ok ? PGXP_VALID_X : 0)), result);
    return true;
}

// Two registers added or subtracted whose low halves combine without carry or borrow.
bool alu_add_registers(PGXPValue* d, uint32_t rs, uint32_t rt, bool subtract, uint32_t result, uint32_t a,
                       uint32_t b) {
    const int32_t low = subtract ? int32_t(low_half(a)) - int32_t(low_half(b)) : int32_t(low_half(a) + low_half(b));
    if (result != (subtract ? a - b : a + b) || low < 0 || low > 0xFFFF) return false;
    const Operand p = operand_of(rs, a), q = operand_of(rt, b);
    if (!p.x_ok && !p.y_ok && !q.x_ok && !q.y_ok) return false;
    const uint32_t x = subtract ? uint32_t(operand_x(p)) - uint32_t(operand_x(q))
                                : uint32_t(operand_x(p)) + uint32_t(operand_x(q));
    const uint32_t y = subtract ? uint32_t(operand_y(p)) - uint32_t(operand_y(q))
                                : uint32_t(operand_y(p)) + uint32_t(operand_y(q));
    entry_set(d, int32_t(x), int32_t(y), VALID_XY, result);
    return true;
}

// OR of two registers with no common bits: each half comes from the operand that supplies it.
bool alu_or_merge(PGXPValue* d, uint32_t rs, uint32_t rt, uint32_t result, uint32_t a, uint32_t b) {
    if ((a & b) != 0) return false;
    const Operand p = operand_of(rs, a), q = operand_of(rt, b);
    const Operand& lo = low_half(a) != 0 ? p : q;
    const Operand& hi = high_half(a) != 0 ? p : q;
    uint16_t flags = 0;
    int32_t x = 0, y = 0;
    if (lo.x_ok) {
        x = lo.e->x;
        flags |= PGXP_VALID_X;
    } else if (low_half(result) == 0) {
        flags |= PGXP_VALID_X;
    }
    if (hi.y_ok) {
        y = hi.e->y;
        flags |= PGXP_VALID_Y;
    } else if (result <= 0xFFFFu) {
        flags |= PGXP_VALID_Y;
    }
    entry_set(d, x, y, flags, result);
    return true;
}

// The instructions that copy a register unchanged: ADDI/ADDIU/ORI with 0, ADD/ADDU/OR with r0.
bool alu_move_source(uint32_t insn, uint32_t a, uint32_t b, uint32_t* src, uint32_t* value) {
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    if (op == OP_ADDI || op == OP_ADDIU || op == OP_ORI) {
        if ((insn & 0xFFFF) != 0) return false;
        *src = rs;
        *value = a;
        return true;
    }
    const uint32_t funct = insn & 0x3F;
    if (op != OP_SPECIAL || (funct != FN_ADD && funct != FN_ADDU && funct != FN_OR)) return false;
    if (rs != 0 && rt != 0) return false;
    *src = rs != 0 ? rs : rt;
    *value = rs != 0 ? a : b;
    return true;
}

// Writes the destination of a tracked ALU instruction; false leaves it to be cleared.
bool alu_track(PGXPValue* d, uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
    uint32_t src, value;
    if (alu_move_source(insn, a, b, &src, &value)) {
        if (src == 0) return false;
        entry_follow(d, &s_gpr[src], value);
        return true;
    }
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, funct = insn & 0x3F;
    if (op == OP_LUI) {
        entry_set(d, 0, int32_t(result & 0xFFFF0000u), VALID_XY, result);
        return true;
    }
    if (!s_cpu_mode) return false;
    switch (op) {
    case OP_ORI: return alu_ori_merge(d, rs, result, a, insn & 0xFFFF);
    case OP_ADDI:
    case OP_ADDIU: return alu_add_immediate(d, rs, result, a, int16_t(insn));
    case OP_SPECIAL: break;
    default: return false;
    }
    switch (funct) {
    case FN_MTHI:
    case FN_MTLO:
        if (rs == 0) return false;
        entry_follow(d, &s_gpr[rs], a);
        return true;
    case FN_MFHI:
    case FN_MFLO: entry_follow(d, &s_gpr[funct == FN_MFHI ? REG_HI : REG_LO], a); return true;
    case FN_SLL:
    case FN_SRL:
    case FN_SRA:
    case FN_SLLV:
    case FN_SRLV:
    case FN_SRAV: return alu_shift16(d, rt, funct, result, a, b);
    case FN_ADD:
    case FN_ADDU:
    case FN_SUB:
    case FN_SUBU: return alu_add_registers(d, rs, rt, funct >= FN_SUB, result, a, b);
    case FN_OR: return alu_or_merge(d, rs, rt, result, a, b);
    default: return false;
    }
}

// The register an ALU instruction writes (HI or LO for MTHI and MTLO); 0 for none.
uint32_t alu_destination(uint32_t insn) {
    if ((insn >> 26) != OP_SPECIAL) return (insn >> 16) & 31;
    switch (insn & 0x3F) {
    case FN_MTHI: return REG_HI;
    case FN_MTLO: return REG_LO;
    default: return (insn >> 11) & 31;
    }
}

}  // namespace

/* ------------------------------------------------------------------------- settings */

void pgxp_set_enabled(int on) {
    if (on && s_ram == nullptr) s_ram = static_cast<PGXPValue*>(std::calloc(RAM_WORDS, sizeof(PGXPValue)));
    s_enabled = on && s_ram != nullptr;
    if (s_suppress > 0) {
        s_deferred_invalidate = 1;
        g_pgxp_active = 0;
        return;
    }
    pgxp_invalidate_all();
    g_pgxp_active = s_enabled;
}

int pgxp_enabled(void) { return s_enabled; }
void pgxp_set_cpu_mode(int on) { s_cpu_mode = on != 0; }
int pgxp_cpu_mode(void) { return s_cpu_mode; }
void pgxp_set_tolerance(float tolerance) { s_tolerance = tolerance; }
float pgxp_tolerance(void) { return s_tolerance; }

void pgxp_suppress_begin(void) {
    ++s_suppress;
    g_pgxp_active = 0;
}

void pgxp_suppress_end(void) {
    if (s_suppress == 0) return;
    if (--s_suppress > 0) return;
    if (s_deferred_invalidate) {
        s_deferred_invalidate = 0;
        generation_advance();
    }
    g_pgxp_active = s_enabled;
}

void pgxp_invalidate_all(void) {
    if (s_suppress > 0) {
        s_deferred_invalidate = 1;
        return;
    }
    generation_advance();
}

void pgxp_get_stats(PgxpStats* out) {
    if (out) *out = s_stats;
}

/* -------------------------------------------------------------------- instruction hooks */

void psx_pgxp_load(GuestCpuContext*, uint32_t insn, uint32_t address, uint32_t value) {
    if (!g_pgxp_active) return;
    const uint32_t rt = (insn >> 16) & 31;
    if (rt == 0) return;
    PGXPValue* d = &s_gpr[rt];
    PGXPValue* e = word_entry(address);
    switch (insn >> 26) {
    case 35:  // LW
        entry_follow(d, e, value);
        return;
    case 33:    // LH
    case 37: {  // LHU: the upper half is an exact integer; the loaded half may be precise
        entry_set(d, 0, int32_t(value & 0xFFFF0000u), PGXP_VALID_Y, value);
        if (e == nullptr || !is_current(*e)) return;
        const bool high = (address & 2) != 0;
        const uint16_t bit = high ? PGXP_VALID_Y : PGXP_VALID_X;
        const uint32_t half = high ? high_half(e->raw) : low_half(e->raw);
        if ((e->flags & bit) && half == low_half(value)) {
            d->x = high ? e->y : e->x;
            d->flags = VALID_XY;
        }
        return;
    }
    default: entry_clear(d, value); return;
    }
}

void psx_pgxp_store(GuestCpuContext*, uint32_t insn, uint32_t address, uint32_t value) {
    if (!g_pgxp_active) return;
    PGXPValue* e = word_entry(address);
    if (e == nullptr) return;
    const uint32_t rt = (insn >> 16) & 31;
    switch (insn >> 26) {
    case 43:  // SW
        if (rt != 0)
            entry_follow(e, &s_gpr[rt], value);
        else
            entry_clear(e, value);
        return;
    case 41: {  // SH
        const bool high = (address & 2) != 0;
        const uint32_t half = low_half(value);
        if (!is_current(*e)) {
            entry_clear(e, high ? half << 16 : half);
        } else {
            e->raw = high ? (e->raw & 0xFFFFu) | (half << 16) : (e->raw & 0xFFFF0000u) | half;
            e->flags &= ~((high ? PGXP_VALID_Y : PGXP_VALID_X) | PGXP_VALID_Z);
        }
        e->z = 0;
        const PGXPValue& r = s_gpr[rt];
        if (rt != 0 && is_current(r) && (r.flags & PGXP_VALID_X) && low_half(r.raw) == half) {
            (high ? e->y : e->x) = r.x;
            e->flags |= high ? PGXP_VALID_Y : PGXP_VALID_X;
        }
        return;
    }
    case 40: {  // SB
        if (!is_current(*e)) return;
        const uint32_t shift = (address & 3) * 8;
        e->raw = (e->raw & ~(0xFFu << shift)) | ((value & 0xFFu) << shift);
        e->flags &= ~((shift < 16 ? PGXP_VALID_X : PGXP_VALID_Y) | PGXP_VALID_Z);
        e->z = 0;
        return;
    }
    case 42:  // SWL
    case 46:  // SWR
        e->generation = 0;
        return;
    default: return;
    }
}

void psx_pgxp_alu(GuestCpuContext*, uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
    if (!g_pgxp_active) return;
    const uint32_t dest = alu_destination(insn);
    if (dest == 0) return;
    PGXPValue tracked;
    if (alu_track(&tracked, insn, result, a, b))
        s_gpr[dest] = tracked;
    else
        entry_clear(&s_gpr[dest], result);
}

void psx_pgxp_muldiv(GuestCpuContext*, uint32_t, uint32_t hi, uint32_t lo) {
    if (!g_pgxp_active) return;
    entry_clear(&s_gpr[REG_HI], hi);
    entry_clear(&s_gpr[REG_LO], lo);
}

void psx_pgxp_cop2(GuestCpuContext*, uint32_t insn, uint32_t value, uint32_t address) {
    if (!g_pgxp_active) return;
    const uint32_t rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    switch (insn >> 26) {
    case 50:  // LWC2
        entry_follow(&s_gte[rt], word_entry(address), value);
        return;
    case 58:  // SWC2
        if (PGXPValue* e = word_entry(address)) entry_follow(e, &s_gte[rt], value);
        return;
    case 18:  // COP2
        break;
    default: return;
    }
    if (insn & (1u << 25)) return;  // a command
    switch ((insn >> 21) & 31) {
    case 0:  // MFC2
        if (rt != 0) entry_follow(&s_gpr[rt], &s_gte[rd], value);
        return;
    case 2:  // CFC2
        if (rt != 0) entry_clear(&s_gpr[rt], value);
        return;
    case 4:  // MTC2
        entry_follow(&s_gte[rd], rt != 0 ? &s_gpr[rt] : nullptr, value);
        return;
    default: return;
    }
}

/* --------------------------------------------------------------------------- GTE side */

void pgxp_gte_push_sxy(int32_t x, int32_t y, uint32_t z, uint32_t raw) {
    s_gte[GTE_SXY0] = s_gte[GTE_SXY0 + 1];
    s_gte[GTE_SXY0 + 1] = s_gte[GTE_SXY2];
    PGXPValue& e = s_gte[GTE_SXY2];
    entry_set(&e, x, y, uint16_t(VALID_XY | (z != 0 ? PGXP_VALID_Z : 0)), raw);
    e.z = uint16_t(z);
    s_gte[GTE_SXYP] = e;
    ++s_stats.produced;
}

int pgxp_get_gte_sxy(uint32_t index, int32_t* x, int32_t* y) {
    if (index > 3) return 0;
    const PGXPValue& e = s_gte[GTE_SXY0 + index];
    if (!is_current(e) || (e.flags & VALID_XY) != VALID_XY) return 0;
    *x = e.x;
    *y = e.y;
    return 1;
}

void pgxp_gte_reg_written(uint32_t reg, uint32_t value) {
    if (s_suppress > 0 || reg >= GTE_ENTRIES) return;
    entry_clear(&s_gte[reg], value);
}

void pgxp_store_gte_reg(uint32_t address, uint32_t reg) {
    if (!g_pgxp_active || reg >= GTE_ENTRIES || !is_current(s_gte[reg])) return;
    PGXPValue* e = word_entry(address);
    if (e == nullptr) return;
    *e = s_gte[reg];
    ++s_stats.swc2_stores;
}

int pgxp_load_precise_word(uint32_t address, uint32_t raw, int32_t* x, int32_t* y, uint32_t* z) {
    if (!s_enabled) return 0;
    const PGXPValue* e = word_entry(address);
    if (e == nullptr || !is_current(*e) || e->raw != raw || (e->flags & VALID_XY) != VALID_XY) return 0;
    if (x) *x = e->x;
    if (y) *y = e->y;
    const bool z_ok = (e->flags & PGXP_VALID_Z) != 0;
    if (z) *z = z_ok ? e->z : 0;
    return z_ok && e->z != 0;
}

/* -------------------------------------------------------------------- the GPU's question */

namespace {

bool within_tolerance(int32_t fixed, int32_t integer) {
    const double fraction = double(int64_t(fixed) - int64_t(integer) * 65536) / 65536.0;
    return fraction <= double(s_tolerance);
}

}  // namespace

int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t ix, int32_t iy, int32_t* x, int32_t* y,
                            uint32_t* z) {
    ++s_stats.lookups;
    int source = PGXP_VERTEX_INTEGER;
    int32_t cx = 0, cy = 0;
    uint32_t cz = 0;
    if (s_enabled && address != PGXP_ADDRESS_UNKNOWN) {
        const PGXPValue* e = word_entry(address);
        if (e != nullptr && is_current(*e) && (e->flags & VALID_XY) != 0) {
            if (e->raw == word && (e->flags & VALID_XY) == VALID_XY) {
                cx = e->x;
                cy = e->y;
                cz = (e->flags & PGXP_VALID_Z) ? e->z : 0;
                source = PGXP_VERTEX_SHADOW;
            } else {
                ++s_stats.value_mismatch;
            }
        }
    }
    if (source == PGXP_VERTEX_INTEGER && gte_geometry_correction_lookup(word, &cx, &cy)) {
        cz = 0;
        source = PGXP_VERTEX_GEOMETRY_CACHE;
    }
    bool accepted = source != PGXP_VERTEX_INTEGER;
    if (accepted && ((cx >> 16) != ix || (cy >> 16) != iy)) {
        ++s_stats.trunc_reject;
        accepted = false;
    }
    if (accepted && s_tolerance >= 0 && (!within_tolerance(cx, ix) || !within_tolerance(cy, iy))) {
        ++s_stats.tolerance_reject;
        accepted = false;
    }
    if (!accepted) {
        ++s_stats.native;
        *x = int32_t(uint32_t(ix) << 16);
        *y = int32_t(uint32_t(iy) << 16);
        *z = 0;
        return PGXP_VERTEX_INTEGER;
    }
    ++(source == PGXP_VERTEX_SHADOW ? s_stats.dataflow_hit : s_stats.fallback_hit);
    if (cz != 0) ++s_stats.w_valid;
    *x = cx;
    *y = cy;
    *z = cz;
    return source;
}

/* -------------------------------------------------------------------------- inspection */

void pgxp_test_seed_gte_sxy(uint32_t index, uint32_t raw, int32_t x, int32_t y, uint32_t z, int current) {
    if (index > 3) return;
    PGXPValue& e = s_gte[GTE_SXY0 + index];
    entry_set(&e, x, y, uint16_t(z != 0 ? VALID_XY | PGXP_VALID_Z : VALID_XY), raw);
    e.z = uint16_t(z);
    e.generation = current ? s_gen : 0;
}

void pgxp_test_get_gte_sxy(uint32_t index, uint32_t* raw, int32_t* x, int32_t* y, uint32_t* z, int* valid) {
    if (index > 3) return;
    const PGXPValue& e = s_gte[GTE_SXY0 + index];
    if (raw) *raw = e.raw;
    if (x) *x = e.x;
    if (y) *y = e.y;
    if (z) *z = e.z;
    if (valid) *valid = is_current(e) && (e.flags & VALID_XY) != 0;
}

uint32_t pgxp_test_generation(void) { return s_gen; }
void pgxp_test_set_generation(uint32_t generation) { s_gen = generation; }
int pgxp_test_suppress_depth(void) { return s_suppress; }
int pgxp_test_active(void) { return g_pgxp_active; }
