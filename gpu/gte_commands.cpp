// GTE command arithmetic on a GTEState.
//
// Everything is integer. MAC1-MAC3 are each built as a chain of additions (translation << 12 plus
// three products, the far-colour steps, the colour multiply), and like the console's 44-bit
// accumulator the running value is checked after every single addition (bits 30-25) and carries
// on as its low 44 bits. That value is then shifted by sf * 12 and stored to the 32-bit MAC, and
// IR saturation reads the 32-bit MAC. The screen sums of RTPS, NCLIP and AVSZ are MAC0 results,
// checked against 32 bits. Out-of-range results are clamped and reported only through FLAG.
#include <algorithm>

#include "gpu/gte_state.h"
#include "gpu/pgxp.h"
#include "gpu/ws_config.h"

namespace Krovaneth::GTE {

namespace {

constexpr int64_t IR_MAX = 0x7FFF;
constexpr int64_t MAC0_MAX = 0x7FFFFFFF;
constexpr int64_t MAC0_MIN = -0x80000000LL;
constexpr int MAC_WIDE_BITS = 44;  // the MAC1-MAC3 accumulator
constexpr int64_t MAC_WIDE_MAX = (1LL << (MAC_WIDE_BITS - 1)) - 1;
constexpr int64_t MAC_WIDE_MIN = -(1LL << (MAC_WIDE_BITS - 1));
constexpr int64_t SCREEN_MIN = -0x400, SCREEN_MAX = 0x3FF;
constexpr uint32_t DIVIDE_OVERFLOW = 0x1FFFF;
constexpr int GTE_DIV_TABLE_SIZE = 257;

// Reciprocal seeds for the division, one per step of the normalised divisor's top bits:
// max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101), the last entry repeated.
constexpr auto make_div_table() {
    struct Table {
        uint8_t v[GTE_DIV_TABLE_SIZE];
    } t{};
    for (int i = 0; i < 256; i++) t.v[i] = uint8_t(std::max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101));
    t.v[256] = t.v[255];
    return t;
}
constexpr auto s_gte_div_table = make_div_table();

int shift_of(uint32_t command) { return (command >> 19) & 1 ? 12 : 0; }
bool lm_of(uint32_t command) { return (command >> 10) & 1; }

// Every command starts from FLAG 0 and ends with the error summary in bit 31.
template <typename Work>
void run_command(GTEState& s, Work&& work) {
    s.FLAG = 0;
    work();
    if (s.FLAG & GTE_FLAG_ERROR_BITS) s.FLAG |= GTE_FLAG_ERROR;
}

// IR1..IR3 (i = 1..3) from a value, clamped to [lm ? 0 : -0x8000, 0x7FFF].
int16_t sat_ir(GTEState& s, int i, int64_t v, bool lm) {
    const int64_t lo = lm ? 0 : -0x8000;
    if (v < lo || v > IR_MAX) {
        s.FLAG |= GTE_FLAG_IR1 >> (i - 1);
        return int16_t(v < lo ? lo : IR_MAX);
    }
    return int16_t(v);
}

// One addition of MAC_i's chain: the sum is checked against 44 bits and carries on wrapped.
int64_t mac_add(GTEState& s, int i, int64_t acc, int64_t term) {
    const int64_t v = acc + term;
    if (v > MAC_WIDE_MAX) s.FLAG |= GTE_FLAG_MAC1_POS >> (i - 1);
    if (v < MAC_WIDE_MIN) s.FLAG |= GTE_FLAG_MAC1_NEG >> (i - 1);
    return int64_t(uint64_t(v) << (64 - MAC_WIDE_BITS)) >> (64 - MAC_WIDE_BITS);
}

[[gnu::noinline, gnu::cold]] int64_t mac_dot_checked(GTEState& s, int i, int64_t start, const int16_t row[3],
                                                     int64_t x, int64_t y, int64_t z) {
    int64_t acc = mac_add(s, i, start, row[0] * x);
    acc = mac_add(s, i, acc, row[1] * y);
    return mac_add(s, i, acc, row[2] * z);
}

// start + row . (x, y, z), one addition at a time. Each product of two 16-bit values is at most
// 2^30 in size, so from a start that far inside the range no partial sum can leave it.
inline int64_t mac_dot(GTEState& s, int i, int64_t start, const int16_t row[3], int64_t x, int64_t y, int64_t z) {
    constexpr int64_t PRODUCTS_MAX = 3LL << 30;
    if (__builtin_expect(start >= MAC_WIDE_MIN + PRODUCTS_MAX && start <= MAC_WIDE_MAX - PRODUCTS_MAX, 1))
        return start + row[0] * x + row[1] * y + row[2] * z;
    return mac_dot_checked(s, i, start, row, x, y, z);
}

// The wide value shifted into the 32-bit MAC_i, and IR_i saturated from that register.
void set_mac_ir(GTEState& s, int i, int64_t wide, int shift, bool lm) {
    s.MAC[i] = int32_t(wide >> shift);
    s.IR[i] = sat_ir(s, i, s.MAC[i], lm);
}

uint32_t color_component(GTEState& s, int i, int32_t mac) {
    const int32_t c = mac >> 4;
    if (c < 0 || c > 0xFF) {
        s.FLAG |= GTE_FLAG_COLOR_R >> (i - 1);
        return c < 0 ? 0 : 0xFF;
    }
    return uint32_t(c);
}

// MAC1..MAC3 >> 4 into the colour FIFO, with RGBC's code byte.
void color_push(GTEState& s) {
    const uint32_t r = color_component(s, 1, s.MAC[1]);
    const uint32_t g = color_component(s, 2, s.MAC[2]);
    const uint32_t b = color_component(s, 3, s.MAC[3]);
    s.RGB0 = s.RGB1;
    s.RGB1 = s.RGB2;
    s.RGB2 = r | (g << 8) | (b << 16) | (s.RGBC & 0xFF000000u);
}

int64_t color_byte(uint32_t rgb, int i) { return (rgb >> (8 * (i - 1))) & 0xFF; }

// The colour multiply before any shift: (C_i * IR_i) << 4, C the RGBC colour, as one step.
void color_products(GTEState& s, int64_t wide[3]) {
    for (int i = 1; i <= 3; i++) wide[i - 1] = mac_add(s, i, 0, (color_byte(s.RGBC, i) * s.IR[i]) << 4);
}

// Moves the unshifted colour values m towards the far colour by IR0:
// IR = sat((FC << 12 - m) >> sf, lm 0) through MAC, then MAC = (IR * IR0 + m) >> sf, IR = sat(MAC).
void interpolate_far_color(GTEState& s, const int64_t m[3], int shift, bool lm) {
    for (int i = 1; i <= 3; i++) {
        set_mac_ir(s, i, mac_add(s, i, int64_t(s.FC[i - 1]) << 12, -m[i - 1]), shift, false);
        set_mac_ir(s, i, mac_add(s, i, int64_t(s.IR[i]) * s.IR[0], m[i - 1]), shift, lm);
    }
}

void dpcs_from(GTEState& s, uint32_t rgb, uint32_t command) {
    const int64_t m[3] = {color_byte(rgb, 1) << 16, color_byte(rgb, 2) << 16, color_byte(rgb, 3) << 16};
    interpolate_far_color(s, m, shift_of(command), lm_of(command));
    color_push(s);
}

int64_t clamp_flag(GTEState& s, int64_t v, int64_t lo, int64_t hi, uint32_t flag) {
    if (v < lo || v > hi) {
        s.FLAG |= flag;
        return v < lo ? lo : hi;
    }
    return v;
}

// MAC0 from a 64-bit value: its overflow bits, the low 32 bits kept.
void set_mac0(GTEState& s, int64_t v) {
    if (v > MAC0_MAX) s.FLAG |= GTE_FLAG_MAC0_POS;
    if (v < MAC0_MIN) s.FLAG |= GTE_FLAG_MAC0_NEG;
    s.MAC[0] = int32_t(v);
}

void average_z(GTEState& s, int16_t scale, uint32_t z_sum) {
    const int64_t mac0 = int64_t(scale) * z_sum;
    set_mac0(s, mac0);
    s.OTZ = uint16_t(clamp_flag(s, mac0 >> 12, 0, 0xFFFF, GTE_FLAG_SZ3_OTZ));
}

}  // namespace

/* ------------------------------------------------------------------------- stages */

uint32_t gte_divide(GTEState& s) {
    if (uint32_t(s.H) >= 2u * s.SZ3) {
        s.FLAG |= GTE_FLAG_DIVIDE;
        return DIVIDE_OVERFLOW;
    }
    // SZ3 > H / 2 >= 0 here, so the normalised divisor has its top bit set.
    const int z = __builtin_clz(uint32_t(s.SZ3)) - 16;
    uint64_t d = uint64_t(s.SZ3) << z;
    const uint64_t n = uint64_t(s.H) << z;
    const uint64_t u = s_gte_div_table.v[(d - 0x7FC0) >> 7] + 0x101u;
    d = (0x2000080u - d * u) >> 8;
    d = (0x80u + d * u) >> 8;
    return uint32_t(std::min<uint64_t>(DIVIDE_OVERFLOW, (n * d + 0x8000u) >> 16));
}

void light_transform(GTEState& s, const GTEVector& v, int shift, bool lm) {
    for (int i = 1; i <= 3; i++) set_mac_ir(s, i, mac_dot(s, i, 0, s.LLM[i - 1], v.x, v.y, v.z), shift, lm);
}

void light_color(GTEState& s, int shift, bool lm) {
    const int64_t ir1 = s.IR[1], ir2 = s.IR[2], ir3 = s.IR[3];
    for (int i = 1; i <= 3; i++) {
        set_mac_ir(s, i, mac_dot(s, i, int64_t(s.BK[i - 1]) << 12, s.LCM[i - 1], ir1, ir2, ir3), shift, lm);
    }
}

void color_output(GTEState& s, int shift, bool lm) {
    int64_t wide[3];
    color_products(s, wide);
    for (int i = 1; i <= 3; i++) set_mac_ir(s, i, wide[i - 1], shift, lm);
    color_push(s);
}

void depth_cue_from_ir(GTEState& s, int shift, bool lm) {
    const int64_t m[3] = {int64_t(s.IR[1]) << 12, int64_t(s.IR[2]) << 12, int64_t(s.IR[3]) << 12};
    interpolate_far_color(s, m, shift, lm);
}

void depth_cue_color(GTEState& s, int shift, bool lm) {
    int64_t wide[3];
    color_products(s, wide);
    interpolate_far_color(s, wide, shift, lm);
    color_push(s);
}

void gte_rtps_internal(GTEState& s, const GTEVector& v, bool last, uint32_t command) {
    const int shift = shift_of(command);
    const bool lm = lm_of(command);
    int64_t wide[3];
    for (int i = 0; i < 3; i++) {
        wide[i] = mac_dot(s, i + 1, int64_t(s.TR[i]) << 12, s.RT[i], v.x, v.y, v.z);
        s.MAC[i + 1] = int32_t(wide[i] >> shift);
    }
    s.IR[1] = sat_ir(s, 1, s.MAC[1], lm);
    s.IR[2] = sat_ir(s, 2, s.MAC[2], lm);
    // IR3 clamps MAC3 but reports saturation of the depth before the sf shift.
    const int64_t z = wide[2] >> 12;
    const int64_t ir3_lo = lm ? 0 : -0x8000;
    s.IR[3] = int16_t(std::clamp<int64_t>(s.MAC[3], ir3_lo, IR_MAX));
    if (z < -0x8000 || z > IR_MAX) s.FLAG |= GTE_FLAG_IR1 >> 2;

    s.SZ0 = s.SZ1;
    s.SZ1 = s.SZ2;
    s.SZ2 = s.SZ3;
    s.SZ3 = uint16_t(clamp_flag(s, z, 0, 0xFFFF, GTE_FLAG_SZ3_OTZ));

    // The screen sums pass through MAC0; SX and SY come from the whole sum.
    const int64_t q = gte_divide(s);
    const int64_t x = gte_ws_adjust_x(int64_t(s.IR[1]) * q, s.SZ3) + s.OFX;
    set_mac0(s, x);
    const int64_t y = int64_t(s.IR[2]) * q + s.OFY;
    set_mac0(s, y);
    const int64_t sx = clamp_flag(s, x >> 16, SCREEN_MIN, SCREEN_MAX, GTE_FLAG_SX2);
    const int64_t sy = clamp_flag(s, y >> 16, SCREEN_MIN, SCREEN_MAX, GTE_FLAG_SY2);
    const uint32_t word = uint32_t(uint16_t(sx)) | (uint32_t(uint16_t(sy)) << 16);
    s.SXY0 = s.SXY1;
    s.SXY1 = s.SXY2;
    s.SXY2 = s.SXYP = word;
    if (!gte_replay_sandboxed()) {
        pgxp_gte_push_sxy(int32_t(x), int32_t(y), s.SZ3, word);
        gte_geometry_record(word, x, y);
    }

    if (last) {
        const int64_t mac0 = q * s.DQA + s.DQB;
        set_mac0(s, mac0);
        if (mac0 > MAC0_MAX) {
            s.FLAG |= GTE_FLAG_IR0;
            s.IR[0] = 0x1000;
        } else if (mac0 < MAC0_MIN) {
            s.FLAG |= GTE_FLAG_IR0;
            s.IR[0] = 0;
        } else {
            s.IR[0] = int16_t(clamp_flag(s, mac0 >> 12, 0, 0x1000, GTE_FLAG_IR0));
        }
    }
}

void gte_ncs_internal(GTEState& s, const GTEVector& v, uint32_t command) {
    const int shift = shift_of(command);
    const bool lm = lm_of(command);
    light_transform(s, v, shift, lm);
    light_color(s, shift, lm);
    color_push(s);
}

void gte_nccs_internal(GTEState& s, const GTEVector& v, uint32_t command) {
    const int shift = shift_of(command);
    const bool lm = lm_of(command);
    light_transform(s, v, shift, lm);
    light_color(s, shift, lm);
    color_output(s, shift, lm);
}

void gte_ncds_internal(GTEState& s, const GTEVector& v, uint32_t command) {
    const int shift = shift_of(command);
    const bool lm = lm_of(command);
    light_transform(s, v, shift, lm);
    light_color(s, shift, lm);
    depth_cue_color(s, shift, lm);
}

/* ----------------------------------------------------------------------- commands */

void gte_rtps(GTEState& s, uint32_t c) {
    run_command(s, [&] { gte_rtps_internal(s, s.V[0], true, c); });
}

void gte_rtpt(GTEState& s, uint32_t c) {
    run_command(s, [&] {
        for (int i = 0; i < 3; i++) gte_rtps_internal(s, s.V[i], i == 2, c);
    });
}

// The three screen points NCLIP works on: the FIFO's integers, or, while widened frames ask for
// precise NCLIP and the shadow holds all three, the integer parts of their precise positions.
static void nclip_points(const GTEState& s, int64_t px[3], int64_t py[3]) {
    const uint32_t fifo[3] = {s.SXY0, s.SXY1, s.SXY2};
    for (int i = 0; i < 3; i++) {
        px[i] = int16_t(fifo[i]);
        py[i] = int16_t(fifo[i] >> 16);
    }
    if (!gpu_ws_precise_nclip_enabled()) return;
    int32_t x[3], y[3];
    for (uint32_t i = 0; i < 3; i++)
        if (!pgxp_get_gte_sxy(i, &x[i], &y[i])) return;
    for (int i = 0; i < 3; i++) {
        px[i] = x[i] >> 16;
        py[i] = y[i] >> 16;
    }
}

void gte_nclip(GTEState& s, uint32_t) {
    run_command(s, [&] {
        int64_t x[3], y[3];
        nclip_points(s, x, y);
        set_mac0(s, x[0] * (y[1] - y[2]) + x[1] * (y[2] - y[0]) + x[2] * (y[0] - y[1]));
    });
}

void gte_avsz3(GTEState& s, uint32_t) {
    run_command(s, [&] { average_z(s, s.ZSF3, uint32_t(s.SZ1) + s.SZ2 + s.SZ3); });
}

void gte_avsz4(GTEState& s, uint32_t) {
    run_command(s, [&] { average_z(s, s.ZSF4, uint32_t(s.SZ0) + s.SZ1 + s.SZ2 + s.SZ3); });
}

void gte_ncs(GTEState& s, uint32_t c) {
    run_command(s, [&] { gte_ncs_internal(s, s.V[0], c); });
}

void gte_nct(GTEState& s, uint32_t c) {
    run_command(s, [&] {
        for (const GTEVector& v : s.V) gte_ncs_internal(s, v, c);
    });
}

void gte_nccs(GTEState& s, uint32_t c) {
    run_command(s, [&] { gte_nccs_internal(s, s.V[0], c); });
}

void gte_ncct(GTEState& s, uint32_t c) {
    run_command(s, [&] {
        for (const GTEVector& v : s.V) gte_nccs_internal(s, v, c);
    });
}

void gte_ncds(GTEState& s, uint32_t c) {
    run_command(s, [&] { gte_ncds_internal(s, s.V[0], c); });
}

void gte_ncdt(GTEState& s, uint32_t c) {
    run_command(s, [&] {
        for (const GTEVector& v : s.V) gte_ncds_internal(s, v, c);
    });
}

void gte_cc(GTEState& s, uint32_t c) {
    run_command(s, [&] {
        light_color(s, shift_of(c), lm_of(c));
        color_output(s, shift_of(c), lm_of(c));
    });
}

void gte_cdp(GTEState& s, uint32_t c) {
    run_command(s, [&] {
        light_color(s, shift_of(c), lm_of(c));
        depth_cue_color(s, shift_of(c), lm_of(c));
    });
}

void gte_dpcs(GTEState& s, uint32_t c) {
    run_command(s, [&] { dpcs_from(s, s.RGBC, c); });
}

// Each pass takes the head of the colour FIFO, which the previous pass advanced.
void gte_dpct(GTEState& s, uint32_t c) {
    run_command(s, [&] {
        for (int i = 0; i < 3; i++) dpcs_from(s, s.RGB0, c);
    });
}

void gte_dpcl(GTEState& s, uint32_t c) {
    run_command(s, [&] { depth_cue_color(s, shift_of(c), lm_of(c)); });
}

void gte_intpl(GTEState& s, uint32_t c) {
    run_command(s, [&] {
        depth_cue_from_ir(s, shift_of(c), lm_of(c));
        color_push(s);
    });
}

// The fourth matrix is what the console's matrix selector yields for it: (-R << 4, R << 4, IR0),
// RT13 three times and RT22 three times, R the red byte of RGBC.
static void mvmva_garbage_matrix(const GTEState& s, int16_t m[3][3]) {
    const int16_t r = int16_t(color_byte(s.RGBC, 1) << 4);
    const int16_t row1[3] = {int16_t(-r), r, s.IR[0]};
    for (int j = 0; j < 3; j++) {
        m[0][j] = row1[j];
        m[1][j] = s.RT[0][2];
        m[2][j] = s.RT[1][1];
    }
}

void gte_mvmva(GTEState& s, uint32_t c) {
    static const int32_t zero_translation[3] = {};
    run_command(s, [&] {
        int16_t garbage[3][3];
        const int16_t(*m)[3] = garbage;
        switch ((c >> 17) & 3) {
        case 0: m = s.RT; break;
        case 1: m = s.LLM; break;
        case 2: m = s.LCM; break;
        default: mvmva_garbage_matrix(s, garbage); break;
        }
        int64_t vx, vy, vz;
        const uint32_t vsel = (c >> 15) & 3;
        if (vsel == 3) {
            vx = s.IR[1], vy = s.IR[2], vz = s.IR[3];
        } else {
            vx = s.V[vsel].x, vy = s.V[vsel].y, vz = s.V[vsel].z;
        }
        const uint32_t cv = (c >> 13) & 3;
        const int32_t* t = zero_translation;
        if (cv == 0) t = s.TR;
        if (cv == 1) t = s.BK;
        const int shift = shift_of(c);
        const bool lm = lm_of(c);
        for (int i = 1; i <= 3; i++) {
            const int16_t* row = m[i - 1];
            if (cv == 2) {
                // The far colour and the first column only raise flags; the result is the rest.
                const int64_t first = mac_add(s, i, int64_t(s.FC[i - 1]) << 12, row[0] * vx);
                sat_ir(s, i, int32_t(first >> shift), false);
                set_mac_ir(s, i, mac_add(s, i, mac_add(s, i, 0, row[1] * vy), row[2] * vz), shift, lm);
            } else {
                set_mac_ir(s, i, mac_dot(s, i, int64_t(t[i - 1]) << 12, row, vx, vy, vz), shift, lm);
            }
        }
    });
}

void gte_op(GTEState& s, uint32_t c) {
    run_command(s, [&] {
        const int shift = shift_of(c);
        const bool lm = lm_of(c);
        const int64_t d1 = s.RT[0][0], d2 = s.RT[1][1], d3 = s.RT[2][2];
        const int64_t ir1 = s.IR[1], ir2 = s.IR[2], ir3 = s.IR[3];
        set_mac_ir(s, 1, ir3 * d2 - d3 * ir2, shift, lm);
        set_mac_ir(s, 2, d3 * ir1 - ir3 * d1, shift, lm);
        set_mac_ir(s, 3, d1 * ir2 - ir1 * d2, shift, lm);
    });
}

void gte_sqr(GTEState& s, uint32_t c) {
    run_command(s, [&] {
        for (int i = 1; i <= 3; i++) set_mac_ir(s, i, int64_t(s.IR[i]) * s.IR[i], shift_of(c), lm_of(c));
    });
}

void gte_gpf(GTEState& s, uint32_t c) {
    run_command(s, [&] {
        for (int i = 1; i <= 3; i++) set_mac_ir(s, i, int64_t(s.IR[0]) * s.IR[i], shift_of(c), lm_of(c));
        color_push(s);
    });
}

void gte_gpl(GTEState& s, uint32_t c) {
    run_command(s, [&] {
        for (int i = 1; i <= 3; i++) {
            set_mac_ir(s, i, int64_t(s.MAC[i]) + ((int64_t(s.IR[0]) * s.IR[i]) >> shift_of(c)), 0, lm_of(c));
        }
        color_push(s);
    });
}

}  // namespace Krovaneth::GTE
