// GTE registers and command dispatch.
//
// The context's 64 words are the only register storage. Reads decode them; writes first put all
// of them into canonical form (compiled code may have stored words of its own) and then apply the
// one register's rule. A command goes word -> GTEState -> command -> word and then marks the GTE
// busy through the timing model, which is what makes an early MFC2/CFC2 stall.
#include "gpu/gte.h"

#include <cstddef>
#include <cstdio>
#include <initializer_list>

#include "base/diag_hooks.h"
#include "gpu/gte_state.h"
#include "gpu/pgxp.h"
#include "gpu/widescreen.h"

using namespace Krovaneth::GTE;

namespace {

// A power of two, so GTE_OP_COUNT - 1 is the mask that takes bits 0 to 5 of a command, and no
// masked index can leave the command table.
enum : uint32_t { GTE_OP_COUNT = 64 };

// Nonzero between gte_replay_side_effects_begin and its end. While it is set, moves and
// projections still change the registers but report nothing to the PGXP shadow or the widescreen
// count.
int s_gte_replay_sandbox;
// The guest return address of the running command; nothing tells it yet. A replay keeps the one
// it found and gives it back.
uint32_t s_gte_caller_ra;
uint32_t s_gte_replay_saved_caller_ra;

// 0x8000 becomes 0xFFFF8000 and 0x7FFF stays as it is; whatever bits 16-31 held is lost.
uint32_t sext16(uint32_t w) { return uint32_t(int32_t(int16_t(w))); }
uint32_t low16(uint32_t w) { return w & 0xFFFF; }

// The casts drop the upper halves, so the colour comes out right even from IR words that are not
// canonical yet.
uint32_t words_irgb(const uint32_t* data) {
    return gte_pack_irgb(int16_t(data[IR1]), int16_t(data[IR2]), int16_t(data[IR3]));
}

// The 16-bit registers: the unsigned depths read zero-extended, everything else (H included,
// though the divider takes it unsigned) sign-extended from bit 15.
constexpr uint32_t kDataZeroExtended[] = {OTZ, SZ0, SZ1, SZ2, SZ3};
// The reads and gte_cpu_canonicalize_backing both follow these lists, but the switch in
// words_write_data names the sign-extended registers itself, so a change here has to be made there
// too.
constexpr uint32_t kDataSignExtended[] = {VZ0, VZ1, VZ2, IR0, IR1, IR2, IR3};
constexpr uint32_t kCtrlSignExtended[] = {RT33, L33, LB3, H, DQA, ZSF3, ZSF4};

template <std::size_t N>
constexpr uint32_t register_mask(const uint32_t (&regs)[N]) {
    // One bit per register number, which fits 32 bits only because the numbers stay below 32.
    uint32_t m = 0;
    for (uint32_t r : regs) m |= 1u << r;
    return m;
}
// The shift binds tighter than the &, so this tests bit reg of the mask. Callers must have
// rejected numbers of 32 and above, for which the shift is undefined.
bool data_is_zero_extended(uint32_t reg) { return register_mask(kDataZeroExtended) >> reg & 1; }
bool data_is_sign_extended(uint32_t reg) { return register_mask(kDataSignExtended) >> reg & 1; }
bool ctrl_is_sign_extended(uint32_t reg) { return register_mask(kCtrlSignExtended) >> reg & 1; }

// FLAG as CTC2 leaves it: bits 12-30, and bit 31 summed up at once.
uint32_t flag_written(uint32_t value) {
    // Bit 31 of the written value is masked away and derived again, so the summary cannot disagree
    // with the error bits it stands for.
    const uint32_t flag = value & GTE_FLAG_WRITABLE;
    return flag & GTE_FLAG_ERROR_BITS ? flag | GTE_FLAG_ERROR : flag;
}

void shadow_written(uint32_t reg, uint32_t value) {
    if (!s_gte_replay_sandbox) pgxp_gte_reg_written(reg, value);
}

// Changes no word. SXYP, IRGB, ORGB and LZCR are worked out from SXY2, IR1-IR3 and LZCS instead of
// their own words, which may be stale after compiled code has stored a source register directly.
uint32_t words_read_data(const uint32_t* data, uint32_t reg) {
    if (reg >= GTE_REGS) return 0;
    if (data_is_zero_extended(reg)) return low16(data[reg]);
    if (data_is_sign_extended(reg)) return sext16(data[reg]);
    switch (reg) {
    case SXYP: return data[SXY2];
    case IRGB:
    case ORGB: return words_irgb(data);
    case LZCR: return uint32_t(gte_leading_sign_bits(int32_t(data[LZCS])));
    default: return data[reg];
    }
}

uint32_t words_read_ctrl(const uint32_t* ctrl, uint32_t reg) {
    if (reg >= GTE_REGS) return 0;
    if (ctrl_is_sign_extended(reg)) return sext16(ctrl[reg]);
    return ctrl[reg];
}

void words_write_data(uint32_t* data, uint32_t* ctrl, uint32_t reg, uint32_t value) {
    // Runs before the range check, so even an ignored register number leaves all the words
    // canonical.
    gte_cpu_canonicalize_backing(data, ctrl);
    if (reg >= GTE_REGS) return;
    if (data_is_zero_extended(reg)) {
        data[reg] = low16(value);
        return;
    }
    switch (reg) {
    case VZ0:
    case VZ1:
    case VZ2:
    case IR0: data[reg] = sext16(value); break;
    case IR1:
    case IR2:
    case IR3:
        data[reg] = sext16(value);
        // Both colour words depend on all three IR registers, so they are packed again after the
        // new value is in place.
        data[IRGB] = data[ORGB] = words_irgb(data);
        break;
    case SXY0:
    case SXY1:
        data[reg] = value;
        shadow_written(reg, value);
        break;
    case SXY2:
        // Replaces the newest entry without moving the FIFO; SXYP mirrors it.
        data[SXY2] = data[SXYP] = value;
        shadow_written(SXY2, value);
        shadow_written(SXYP, value);
        break;
    case SXYP:  // pushes the FIFO
        // The oldest entry is overwritten first. In the opposite order the new value would run
        // through all three entries.
        data[SXY0] = data[SXY1];
        data[SXY1] = data[SXY2];
        data[SXY2] = data[SXYP] = value;
        shadow_written(SXY2, value);
        shadow_written(SXYP, value);
        break;
    case IRGB:
        // Each 5-bit field becomes an IR value in steps of 0x80: 31 gives 0xF80, which packs back
        // to 31. The round trip is exact, so the colour words can take the value itself.
        data[IR1] = (value & 0x1F) << 7;
        data[IR2] = ((value >> 5) & 0x1F) << 7;
        data[IR3] = ((value >> 10) & 0x1F) << 7;
        data[IRGB] = data[ORGB] = value & 0x7FFF;
        break;
    case ORGB:  // derived from IR1-IR3, already canonical
    case LZCR:  // derived from LZCS, already canonical
        break;
    case LZCS:
        data[LZCS] = value;
        data[LZCR] = uint32_t(gte_leading_sign_bits(int32_t(value)));
        break;
    default: data[reg] = value; break;
    }
}

void words_write_ctrl(uint32_t* data, uint32_t* ctrl, uint32_t reg, uint32_t value) {
    gte_cpu_canonicalize_backing(data, ctrl);
    if (reg >= GTE_REGS) return;
    if (ctrl_is_sign_extended(reg)) {
        ctrl[reg] = sext16(value);
    } else if (reg == FLAG) {
        ctrl[reg] = flag_written(value);
    } else {
        ctrl[reg] = value;
    }
}

using GteCommandFn = void (*)(GTEState&, uint32_t);

// Built at compile time. Entries not assigned here stay null through t{}, and gte_execute takes
// null to mean an undefined command.
constexpr auto make_command_table() {
    struct Table {
        GteCommandFn fn[GTE_OP_COUNT];
    } t{};
    t.fn[0x01] = gte_rtps;
    t.fn[0x06] = gte_nclip;
    t.fn[0x0C] = gte_op;
    t.fn[0x10] = gte_dpcs;
    t.fn[0x11] = gte_intpl;
    t.fn[0x12] = gte_mvmva;
    t.fn[0x13] = gte_ncds;
    t.fn[0x14] = gte_cdp;
    t.fn[0x16] = gte_ncdt;
    t.fn[0x1B] = gte_nccs;
    t.fn[0x1C] = gte_cc;
    t.fn[0x1E] = gte_ncs;
    t.fn[0x20] = gte_nct;
    t.fn[0x28] = gte_sqr;
    t.fn[0x29] = gte_dpcl;
    t.fn[0x2A] = gte_dpct;
    t.fn[0x2D] = gte_avsz3;
    t.fn[0x2E] = gte_avsz4;
    t.fn[0x30] = gte_rtpt;
    t.fn[0x3D] = gte_gpf;
    t.fn[0x3E] = gte_gpl;
    t.fn[0x3F] = gte_ncct;
    return t;
}
constexpr auto s_gte_commands = make_command_table();

[[noreturn]] void undefined_command(uint32_t command) {
    char text[96];
    std::snprintf(text, sizeof text, "GTE: undefined command 0x%07X (function 0x%02X)", command & 0x1FFFFFFu,
                  command & 0x3Fu);
    diag_fatal_halt(text);
}

void split16(uint32_t w, int16_t& lo, int16_t& hi) {
    lo = int16_t(w);
    hi = int16_t(w >> 16);
}
// Each half goes through uint16_t first, or a negative low half would fill the upper one with
// ones: lo -1 and hi 2 give 0x0002FFFF.
uint32_t join16(int16_t lo, int16_t hi) { return uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16); }

// A 3x3 matrix lives in five words, two entries per word in row order, the last one alone.
void matrix_unpack(const uint32_t* w, int16_t m[3][3]) {
    int16_t* e = &m[0][0];
    // Pairs run across row ends: word 1 holds m[0][2] in its low half and m[1][0] in its high
    // half.
    for (int i = 0; i < 4; i++) split16(w[i], e[2 * i], e[2 * i + 1]);
    e[8] = int16_t(w[4]);
}
void matrix_pack(const int16_t m[3][3], uint32_t* w) {
    const int16_t* e = &m[0][0];
    for (int i = 0; i < 4; i++) w[i] = join16(e[2 * i], e[2 * i + 1]);
    // Sign-extended because RT33, L33 and LB3 are kept that way.
    w[4] = uint32_t(int32_t(e[8]));
}

}  // namespace

/* --------------------------------------------------------------- record and words */

namespace Krovaneth::GTE {

bool gte_replay_sandboxed(void) { return s_gte_replay_sandbox != 0; }
uint32_t gte_caller_word(void) { return s_gte_caller_ra; }

int32_t gte_leading_sign_bits(int32_t v) {
    // Inverting a negative value turns its leading ones into zeros, so one count serves both
    // signs: 0xFFFFFF00 becomes 0xFF and gives 24. Both 0 and -1 end up as 0, which needs its own
    // answer because __builtin_clz(0) is undefined.
    const uint32_t u = v < 0 ? ~uint32_t(v) : uint32_t(v);
    return u == 0 ? 32 : __builtin_clz(u);
}

uint32_t gte_pack_irgb(int32_t ir1, int32_t ir2, int32_t ir3) {
    // Negative values give 0 and large ones stop at 31: 0x1000 >> 7 is 32, so it packs as 31,
    // while 0x7F packs as 0.
    auto c = [](int32_t ir) -> uint32_t { return ir <= 0 ? 0 : uint32_t(ir >> 7 > 31 ? 31 : ir >> 7); };
    return c(ir1) | (c(ir2) << 5) | (c(ir3) << 10);
}

// Derived words are rebuilt from their sources, so a value stored only in SXYP, IRGB, ORGB or LZCR
// does not survive. Running it twice changes nothing more.
void gte_cpu_canonicalize_backing(uint32_t* data, uint32_t* ctrl) {
    for (uint32_t r : kDataZeroExtended) data[r] = low16(data[r]);
    for (uint32_t r : kDataSignExtended) data[r] = sext16(data[r]);
    for (uint32_t r : kCtrlSignExtended) ctrl[r] = sext16(ctrl[r]);
    data[SXYP] = data[SXY2];
    data[IRGB] = data[ORGB] = words_irgb(data);
    data[LZCR] = uint32_t(gte_leading_sign_bits(int32_t(data[LZCS])));
}

// Every 16-bit field is cut to its width here, so the words need not be canonical. The loops rely
// on register order: VXY and VZ alternate, and IR, MAC and the translation, background and far
// colour vectors are consecutive.
void gte_state_unpack(const uint32_t* d, const uint32_t* c, GTEState& s) {
    for (int i = 0; i < 3; i++) {
        split16(d[VXY0 + 2 * i], s.V[i].x, s.V[i].y);
        s.V[i].z = int16_t(d[VZ0 + 2 * i]);
    }
    s.RGBC = d[RGBC];
    s.RES1 = d[RES1];
    s.OTZ = uint16_t(d[OTZ]);
    for (int i = 0; i < 4; i++) s.IR[i] = int16_t(d[IR0 + i]);
    s.SXY0 = d[SXY0];
    s.SXY1 = d[SXY1];
    s.SXY2 = d[SXY2];
    s.SXYP = d[SXYP];
    s.SZ0 = uint16_t(d[SZ0]);
    s.SZ1 = uint16_t(d[SZ1]);
    s.SZ2 = uint16_t(d[SZ2]);
    s.SZ3 = uint16_t(d[SZ3]);
    s.RGB0 = d[RGB0];
    s.RGB1 = d[RGB1];
    s.RGB2 = d[RGB2];
    for (int i = 0; i < 4; i++) s.MAC[i] = int32_t(d[MAC0 + i]);
    s.LZCS = int32_t(d[LZCS]);
    s.LZCR = gte_leading_sign_bits(s.LZCS);

    matrix_unpack(c + RT11RT12, s.RT);
    matrix_unpack(c + L11L12, s.LLM);
    matrix_unpack(c + LR1LR2, s.LCM);
    for (int i = 0; i < 3; i++) {
        s.TR[i] = int32_t(c[TRX + i]);
        s.BK[i] = int32_t(c[RBK + i]);
        s.FC[i] = int32_t(c[RFC + i]);
    }
    s.OFX = int32_t(c[OFX]);
    s.OFY = int32_t(c[OFY]);
    // Taken unsigned for the divider: the canonical word 0xFFFF8000 gives 0x8000, and
    // gte_state_pack sign-extends it again.
    s.H = uint16_t(c[H]);
    s.DQA = int16_t(c[DQA]);
    s.DQB = int32_t(c[DQB]);
    s.ZSF3 = int16_t(c[ZSF3]);
    s.ZSF4 = int16_t(c[ZSF4]);
    s.FLAG = c[FLAG];
}

// Fills all 32 data and all 32 control words, in canonical form. The moves below depend on that,
// since they pass uninitialised arrays.
void gte_state_pack(const GTEState& s, uint32_t* d, uint32_t* c) {
    for (int i = 0; i < 3; i++) {
        d[VXY0 + 2 * i] = join16(s.V[i].x, s.V[i].y);
        d[VZ0 + 2 * i] = uint32_t(int32_t(s.V[i].z));
    }
    d[RGBC] = s.RGBC;
    d[OTZ] = s.OTZ;
    for (int i = 0; i < 4; i++) d[IR0 + i] = uint32_t(int32_t(s.IR[i]));
    d[SXY0] = s.SXY0;
    d[SXY1] = s.SXY1;
    // SXYP is taken from SXY2, not from the record's own SXYP, so the two words always agree.
    d[SXY2] = d[SXYP] = s.SXY2;
    d[SZ0] = s.SZ0;
    d[SZ1] = s.SZ1;
    d[SZ2] = s.SZ2;
    d[SZ3] = s.SZ3;
    d[RGB0] = s.RGB0;
    d[RGB1] = s.RGB1;
    d[RGB2] = s.RGB2;
    d[RES1] = s.RES1;
    for (int i = 0; i < 4; i++) d[MAC0 + i] = uint32_t(s.MAC[i]);
    d[IRGB] = d[ORGB] = gte_pack_irgb(s.IR[1], s.IR[2], s.IR[3]);
    d[LZCS] = uint32_t(s.LZCS);
    d[LZCR] = uint32_t(gte_leading_sign_bits(s.LZCS));

    matrix_pack(s.RT, c + RT11RT12);
    matrix_pack(s.LLM, c + L11L12);
    matrix_pack(s.LCM, c + LR1LR2);
    for (int i = 0; i < 3; i++) {
        c[TRX + i] = uint32_t(s.TR[i]);
        c[RBK + i] = uint32_t(s.BK[i]);
        c[RFC + i] = uint32_t(s.FC[i]);
    }
    c[OFX] = uint32_t(s.OFX);
    c[OFY] = uint32_t(s.OFY);
    c[H] = uint32_t(int32_t(int16_t(s.H)));
    c[DQA] = uint32_t(int32_t(s.DQA));
    c[DQB] = uint32_t(s.DQB);
    c[ZSF3] = uint32_t(int32_t(s.ZSF3));
    c[ZSF4] = uint32_t(int32_t(s.ZSF4));
    c[FLAG] = s.FLAG;
}

// The record's moves go through the same word rules as the context's.
uint32_t gte_mfc2(const GTEState& s, uint32_t reg) {
    uint32_t d[GTE_REGS], c[GTE_REGS];
    gte_state_pack(s, d, c);
    return words_read_data(d, reg);
}

uint32_t gte_cfc2(const GTEState& s, uint32_t reg) {
    uint32_t d[GTE_REGS], c[GTE_REGS];
    gte_state_pack(s, d, c);
    return words_read_ctrl(c, reg);
}

void gte_mtc2(GTEState& s, uint32_t reg, uint32_t value) {
    uint32_t d[GTE_REGS], c[GTE_REGS];
    gte_state_pack(s, d, c);
    // Both arrays are needed even for a data write, because the write canonicalises the control
    // words as well.
    words_write_data(d, c, reg, value);
    gte_state_unpack(d, c, s);
}

void gte_ctc2(GTEState& s, uint32_t reg, uint32_t value) {
    uint32_t d[GTE_REGS], c[GTE_REGS];
    gte_state_pack(s, d, c);
    words_write_ctrl(d, c, reg, value);
    gte_state_unpack(d, c, s);
}

}  // namespace Krovaneth::GTE

/* ------------------------------------------------------------------ entry points */

void gte_execute(GuestCpuContext* ctx, uint32_t command) {
    const uint32_t op = command & (GTE_OP_COUNT - 1);
    const GteCommandFn fn = s_gte_commands.fn[op];
    // The halt does not return, so fn is valid below and the context is still untouched when it
    // happens.
    if (fn == nullptr) undefined_command(command);
    // RTPS (0x01) projects one vertex, RTPT (0x30) three.
    if (!s_gte_replay_sandbox && (op == 0x01 || op == 0x30)) psx_ws_note_gte_project(op == 0x01 ? 1 : 3);

    // The command works on a private copy; its register results reach the context only through the
    // pack at the end.
    GTEState s;
    gte_state_unpack(ctx->gte_data, ctx->gte_ctrl, s);
    fn(s, command);
    gte_state_pack(s, ctx->gte_data, ctx->gte_ctrl);
}

uint32_t gte_read_data(GuestCpuContext* ctx, uint32_t reg) { return words_read_data(ctx->gte_data, reg); }
uint32_t gte_read_ctrl(GuestCpuContext* ctx, uint32_t reg) { return words_read_ctrl(ctx->gte_ctrl, reg); }

void gte_write_data(GuestCpuContext* ctx, uint32_t reg, uint32_t value) {
    words_write_data(ctx->gte_data, ctx->gte_ctrl, reg, value);
}

void gte_write_ctrl(GuestCpuContext* ctx, uint32_t reg, uint32_t value) {
    words_write_ctrl(ctx->gte_data, ctx->gte_ctrl, reg, value);
}

void gte_canonicalize_cpu_state(GuestCpuContext* ctx) {
    gte_cpu_canonicalize_backing(ctx->gte_data, ctx->gte_ctrl);
    // Ordinary register writes canonicalise too, but only this entry point also drops the
    // precision data, which belongs to the state before the load.
    gte_precision_timeline_invalidate();
}

int gte_replay_side_effects_begin(void) {
    // Brackets do not nest. Only the caller that got 1 may call the end function; an inner caller
    // doing so would lift the sandbox while the outer replay is still running.
    if (s_gte_replay_sandbox) return 0;
    s_gte_replay_saved_caller_ra = s_gte_caller_ra;
    s_gte_replay_sandbox = 1;
    return 1;
}

void gte_replay_side_effects_end(void) {
    s_gte_replay_sandbox = 0;
    // Restores what the matching begin saved, so without one it would bring back an old value.
    s_gte_caller_ra = s_gte_replay_saved_caller_ra;
}

uint64_t gte_get_exec_count(void) { return 0; }

