// MDEC arithmetic kernels: reference and SSE2 forms of the IDCT and the colour conversion, and
// the start-up check that the two agree.
//
// IDCT, with S the stored table and C the coefficients:
//   first pass   T[k][r] = (sum over c of C[r][c] x S[k][c] + 0x4000) >> 15, wrapped to 16 bits
//   second pass  out[t][k] = (sum over r of T[t][r] x S[k][r] + 0x4000) >> 15, wrapped to a
//                signed 9-bit value and clamped to -128..127.
// Coefficients lie in -0x4000..0x3FFF and table entries in -4096..4095, so every sum fits in 32
// bits and the SSE2 form (pairs of products summed by PMADDWD) is exact. The fast form takes a
// row of C (or of T) two values at a time, broadcasts the pair and multiplies it with the matching
// pair of every table row at once; the plan holds those table pairs ready.
//
// Colour: R = Y + ((359 Cr + 128) >> 8), G = Y + ((((-88 Cb) & ~31) + ((-183 Cr) & ~7) + 128) >> 8),
// B = Y + ((454 Cb + 128) >> 8), each wrapped to 9 bits and clamped; chroma is shared by 2 x 2
// pixels. The fast form computes the chroma terms once per chroma row and widens them.
#include "disc/mdec_kernels.h"

#include <emmintrin.h>

#include <cstdio>
#include <cstring>

#include "base/diag_hooks.h"

static inline int32_t wrap9(int32_t v) { return int32_t(uint32_t(v) << 23) >> 23; }
static inline int32_t clamp_s8(int32_t v) { return v < -128 ? -128 : v > 127 ? 127 : v; }

void mdec_idct_plan_build(MdecIdctPlan* plan) {
    for (uint32_t j = 0; j < 4; j++)
        for (uint32_t h = 0; h < 2; h++)
            for (uint32_t i = 0; i < 4; i++) {
                const uint32_t row = 4 * h + i;
                plan->pairs[j][h][i] = uint32_t(uint16_t(plan->scale[row * 8 + 2 * j])) |
                                       uint32_t(uint16_t(plan->scale[row * 8 + 2 * j + 1])) << 16;
            }
}

/* ------------------------------------------------------------------------ reference forms */

static void idct_reference(const MdecIdctPlan* plan, const int16_t* coeffs, int, int8_t* out) {
    const int16_t* s = plan->scale;
    int16_t t[8][8];  // t[k][r]
    for (int k = 0; k < 8; k++)
        for (int r = 0; r < 8; r++) {
            int32_t sum = 0;
            for (int c = 0; c < 8; c++) sum += int32_t(coeffs[r * 8 + c]) * s[k * 8 + c];
            t[k][r] = int16_t((sum + 0x4000) >> 15);
        }
    for (int row = 0; row < 8; row++)
        for (int k = 0; k < 8; k++) {
            int32_t sum = 0;
            for (int r = 0; r < 8; r++) sum += int32_t(t[row][r]) * s[k * 8 + r];
            out[row * 8 + k] = int8_t(clamp_s8(wrap9((sum + 0x4000) >> 15)));
        }
}

// One pixel's channels, -128..127, in the order R, G, B.
static void pixel_rgb(int32_t y, int32_t cb, int32_t cr, int32_t rgb[3]) {
    rgb[0] = clamp_s8(wrap9(y + ((359 * cr + 128) >> 8)));
    rgb[1] = clamp_s8(wrap9(y + ((((-88 * cb) & ~31) + ((-183 * cr) & ~7) + 128) >> 8)));
    rgb[2] = clamp_s8(wrap9(y + ((454 * cb + 128) >> 8)));
}

static void macroblock_pixel(const int8_t (*blocks)[MDEC_BLOCK_VALUES], uint32_t x, uint32_t y, int32_t rgb[3]) {
    const uint32_t yblock = 2 + (y >= 8 ? 2 : 0) + (x >= 8 ? 1 : 0);
    const uint32_t chroma = (y / 2) * 8 + x / 2;
    pixel_rgb(blocks[yblock][(y & 7) * 8 + (x & 7)], blocks[1][chroma], blocks[0][chroma], rgb);
}

static void color24_reference(const int8_t (*blocks)[MDEC_BLOCK_VALUES], int out_signed, uint8_t* out) {
    const uint8_t flip = out_signed ? 0 : 0x80;
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < 16; x++) {
            int32_t rgb[3];
            macroblock_pixel(blocks, x, y, rgb);
            for (int ch = 0; ch < 3; ch++) *out++ = uint8_t(rgb[ch]) ^ flip;
        }
}

static uint32_t channel5(int32_t v) {
    const uint32_t u = uint32_t(v + 128);
    return (u + 4) >> 3 < 31 ? (u + 4) >> 3 : 31;
}

static void color15_reference(const int8_t (*blocks)[MDEC_BLOCK_VALUES], int out_signed, int bit15, uint8_t* out) {
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < 16; x++) {
            int32_t rgb[3];
            macroblock_pixel(blocks, x, y, rgb);
            uint32_t h = channel5(rgb[0]) | channel5(rgb[1]) << 5 | channel5(rgb[2]) << 10;
            if (out_signed) h ^= 0x4210;
            if (bit15) h |= 0x8000;
            *out++ = uint8_t(h);
            *out++ = uint8_t(h >> 8);
        }
}

const MdecKernels g_mdec_kernels_reference = {idct_reference, color24_reference, color15_reference};

/* ------------------------------------------------------------------------ SSE2 forms */

// Lane l of x copied into all four lanes.
#define MDEC_LANE(x, l) _mm_shuffle_epi32((x), (l) * 0x55)

// One row times the table: lanes k = 0..3 in *lo and 4..7 in *hi, given the row's four value
// pairs already broadcast.
static inline void row_times_table(const __m128i* pairs, const __m128i b[4], int npairs, __m128i* lo, __m128i* hi) {
    __m128i l = _mm_madd_epi16(b[0], pairs[0]);
    __m128i h = _mm_madd_epi16(b[0], pairs[1]);
#pragma GCC unroll 4
    for (int j = 1; j < npairs; j++) {
        l = _mm_add_epi32(l, _mm_madd_epi16(b[j], pairs[2 * j]));
        h = _mm_add_epi32(h, _mm_madd_epi16(b[j], pairs[2 * j + 1]));
    }
    *lo = l;
    *hi = h;
}

// (v + 0x4000) >> 15 wrapped to a signed Bits-bit value: bits 15 .. 14 + Bits of the sum, moved to
// the top and shifted back down, which takes one shift fewer than shifting down first.
template <int Bits>
static inline __m128i round_shift15_wrap(__m128i v) {
    return _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(v, _mm_set1_epi32(0x4000)), 17 - Bits), 32 - Bits);
}

// Coefficients whose row + column passes Diagonal are 0: run-length decoding fills them in zigzag
// order, which walks those diagonals one after the other, and movie blocks keep their few
// coefficients at the low frequencies. Row r of C then holds values only in its first Diagonal - r
// + 1 columns, so the first pass takes only their pairs and skips the rows past Diagonal; a zero
// row of C gives a zero row of T ((0 + 0x4000) >> 15 = 0), so the second pass takes only the pairs
// of T's columns that can be non-zero. Skipped products are exactly 0: the result is the same.
template <int Diagonal>
static void idct_sse2(const MdecIdctPlan* plan, const int16_t* coeffs, int8_t* out) {
    const __m128i* pairs = reinterpret_cast<const __m128i*>(plan->pairs);
    constexpr int kRows = Diagonal < 7 ? Diagonal + 1 : 8;
    constexpr int kPairs = (kRows + 1) / 2;  // second pass: pairs of T's columns
    __m128i v[8];  // v[r] lane k = T[k][r]
    // Every loop is unrolled whole (-O2 does not), so the vectors stay in registers.
#pragma GCC unroll 8
    for (int r = 0; r < kRows; r++) {
        const int row_pairs = (Diagonal - r) / 2 + 1 < 4 ? (Diagonal - r) / 2 + 1 : 4;
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + r * 8));
        __m128i b[4] = {MDEC_LANE(row, 0), MDEC_LANE(row, 1), MDEC_LANE(row, 2), MDEC_LANE(row, 3)};
        __m128i lo, hi;
        row_times_table(pairs, b, row_pairs, &lo, &hi);
        lo = round_shift15_wrap<16>(lo);
        hi = round_shift15_wrap<16>(hi);
        v[r] = _mm_packs_epi32(lo, hi);
    }
#pragma GCC unroll 8
    for (int r = kRows; r < 8; r++) v[r] = _mm_setzero_si128();
    // x_lo[j] lane t = (T[t][2j], T[t][2j + 1]) for t = 0..3; x_hi for t = 4..7.
    __m128i x_lo[4], x_hi[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; j++) {
        x_lo[j] = _mm_unpacklo_epi16(v[2 * j], v[2 * j + 1]);
        x_hi[j] = _mm_unpackhi_epi16(v[2 * j], v[2 * j + 1]);
    }
    __m128i rows16[8];
#pragma GCC unroll 8
    for (int t = 0; t < 8; t++) {
        const __m128i* x = t < 4 ? x_lo : x_hi;
        __m128i b[4];
#pragma GCC unroll 4
        for (int j = 0; j < kPairs; j++) {
            switch (t & 3) {
            case 0: b[j] = MDEC_LANE(x[j], 0); break;
            case 1: b[j] = MDEC_LANE(x[j], 1); break;
            case 2: b[j] = MDEC_LANE(x[j], 2); break;
            default: b[j] = MDEC_LANE(x[j], 3); break;
            }
        }
        __m128i lo, hi;
        row_times_table(pairs, b, kPairs, &lo, &hi);
        lo = round_shift15_wrap<9>(lo);
        hi = round_shift15_wrap<9>(hi);
        rows16[t] = _mm_packs_epi32(lo, hi);
    }
#pragma GCC unroll 4
    for (int t = 0; t < 8; t += 2)  // the signed saturation to bytes is the clamp
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t * 8), _mm_packs_epi16(rows16[t], rows16[t + 1]));
}

static void idct_fast(const MdecIdctPlan* plan, const int16_t* coeffs, int diagonal, int8_t* out) {
    using Form = void (*)(const MdecIdctPlan*, const int16_t*, int8_t*);
    static constexpr Form kForms[15] = {
        idct_sse2<0>, idct_sse2<1>, idct_sse2<2>,  idct_sse2<3>,  idct_sse2<4>,  idct_sse2<5>,  idct_sse2<6>, idct_sse2<7>,
        idct_sse2<8>, idct_sse2<9>, idct_sse2<10>, idct_sse2<11>, idct_sse2<12>, idct_sse2<13>, idct_sse2<14>,
    };
    kForms[uint32_t(diagonal) < 15 ? diagonal : 14](plan, coeffs, out);
}

static inline __m128i widen_s8(const int8_t* p) {
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_srai_epi16(_mm_unpacklo_epi8(b, b), 8);
}

// The channels are summed as value x 128 in 16 bits: the sum wraps exactly where the 9-bit sum
// does, and one arithmetic shift by 7 gives it back wrapped. The Y side is exact; each chroma term
// is (k x c + 128) >> 1, its value x 128 plus bits 0..6, which add no carry to the exact Y side
// and which that shift drops.

// (a + b) >> 1 for eight s16 pairs whose sum may leave 16 bits; b carries the rounding term.
static inline __m128i sum_scaled(__m128i a, __m128i b) {
    const __m128i ones = _mm_set1_epi32(0x00010001);
    const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), ones), 1);
    const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), ones), 1);
    return _mm_packs_epi32(lo, hi);  // at most 0x4400 in size: no saturation
}

// (k x c + 128) >> 1 for eight chroma values.
static inline __m128i chroma_term_scaled(__m128i c, int16_t k) {
    const __m128i coef = _mm_set1_epi32(uint16_t(k) | 128u << 16);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(c, one), coef), 1);
    const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(c, one), coef), 1);
    return _mm_packs_epi32(lo, hi);  // at most 454 x 128 / 2 + 64 in size: no saturation
}

// The chroma terms of one chroma row, scaled, each widened to the 16 pixels it covers: pixels
// 0..7 in [0], 8..15 in [1].
struct ChromaRow {
    __m128i r[2], g[2], b[2];
};

static inline ChromaRow chroma_row(const int8_t (*blocks)[MDEC_BLOCK_VALUES], uint32_t cy) {
    const __m128i cr = widen_s8(blocks[0] + cy * 8);
    const __m128i cb = widen_s8(blocks[1] + cy * 8);
    const __m128i g_cb = _mm_and_si128(_mm_mullo_epi16(cb, _mm_set1_epi16(-88)), _mm_set1_epi16(~31));
    const __m128i g_cr = _mm_and_si128(_mm_mullo_epi16(cr, _mm_set1_epi16(-183)), _mm_set1_epi16(~7));
    const __m128i r = chroma_term_scaled(cr, 359);
    const __m128i g = sum_scaled(g_cb, _mm_add_epi16(g_cr, _mm_set1_epi16(128)));
    const __m128i b = chroma_term_scaled(cb, 454);
    return {{_mm_unpacklo_epi16(r, r), _mm_unpackhi_epi16(r, r)},
            {_mm_unpacklo_epi16(g, g), _mm_unpackhi_epi16(g, g)},
            {_mm_unpacklo_epi16(b, b), _mm_unpackhi_epi16(b, b)}};
}

// Eight Y values x 128.
static inline __m128i luma_scaled(const int8_t* p) {
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_srai_epi16(_mm_unpacklo_epi8(_mm_setzero_si128(), b), 1);
}

static inline __m128i channel_wrapped(__m128i y_scaled, __m128i term_scaled) {
    return _mm_srai_epi16(_mm_add_epi16(y_scaled, term_scaled), 7);
}

// The 16 pixels of macroblock row y: channel values (wrapped to 9 bits, not yet clamped) for
// pixels 0..7 in [c][0] and 8..15 in [c][1], channels R, G, B.
static inline void pixel_row(const int8_t (*blocks)[MDEC_BLOCK_VALUES], const ChromaRow& c, uint32_t y,
                             __m128i out[3][2]) {
    const uint32_t yb = y >= 8 ? 4 : 2;
    const __m128i yl = luma_scaled(blocks[yb] + (y & 7) * 8);
    const __m128i yr = luma_scaled(blocks[yb + 1] + (y & 7) * 8);
    out[0][0] = channel_wrapped(yl, c.r[0]);
    out[0][1] = channel_wrapped(yr, c.r[1]);
    out[1][0] = channel_wrapped(yl, c.g[0]);
    out[1][1] = channel_wrapped(yr, c.g[1]);
    out[2][0] = channel_wrapped(yl, c.b[0]);
    out[2][1] = channel_wrapped(yr, c.b[1]);
}

// Four pixels as bytes R, G, B, 0 in each 32-bit lane: each 64-bit half packed to its pair's six
// bytes at the bottom (the second pixel moves down one byte onto the first one's pad).
static inline __m128i rgb0_pairs_to_rgb(__m128i x) {
    const __m128i first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i second = _mm_set_epi32(0x0000FFFF, int32_t(0xFF000000), 0x0000FFFF, int32_t(0xFF000000));
    return _mm_or_si128(_mm_and_si128(x, first), _mm_and_si128(_mm_srli_epi64(x, 8), second));
}

// Stores the two pairs of rgb0_pairs_to_rgb at out and out + 6, eight bytes each: the last two
// bytes of each are the next pair's, which a later store writes. Both go through the unaligned
// 64-bit store: out + 6 is never 8-byte aligned, so a store through a double pointer would not do.
static inline void store_pairs(uint8_t* out, __m128i pairs) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), pairs);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6), _mm_unpackhi_epi64(pairs, pairs));
}

static void color24_fast(const int8_t (*blocks)[MDEC_BLOCK_VALUES], int out_signed, uint8_t* out) {
    const __m128i flip = _mm_set1_epi8(out_signed ? 0 : int8_t(0x80));
    const __m128i zero = _mm_setzero_si128();
    ChromaRow c;
    for (uint32_t y = 0; y < 16; y++) {
        if ((y & 1) == 0) c = chroma_row(blocks, y / 2);  // shared by two pixel rows
        __m128i px[3][2];
        pixel_row(blocks, c, y, px);
        // The signed saturation to bytes is the clamp.
        const __m128i r = _mm_xor_si128(_mm_packs_epi16(px[0][0], px[0][1]), flip);
        const __m128i g = _mm_xor_si128(_mm_packs_epi16(px[1][0], px[1][1]), flip);
        const __m128i b = _mm_xor_si128(_mm_packs_epi16(px[2][0], px[2][1]), flip);
        const __m128i rg_lo = _mm_unpacklo_epi8(r, g), rg_hi = _mm_unpackhi_epi8(r, g);
        const __m128i b0_lo = _mm_unpacklo_epi8(b, zero), b0_hi = _mm_unpackhi_epi8(b, zero);
        store_pairs(out, rgb0_pairs_to_rgb(_mm_unpacklo_epi16(rg_lo, b0_lo)));
        store_pairs(out + 12, rgb0_pairs_to_rgb(_mm_unpackhi_epi16(rg_lo, b0_lo)));
        store_pairs(out + 24, rgb0_pairs_to_rgb(_mm_unpacklo_epi16(rg_hi, b0_hi)));
        const __m128i last = rgb0_pairs_to_rgb(_mm_unpackhi_epi16(rg_hi, b0_hi));
        if (y < 15) {
            store_pairs(out + 36, last);  // its last two bytes land on the next row's first
        } else {  // the macroblock's last pair: six bytes exactly
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 36), last);
            const __m128i high = _mm_unpackhi_epi64(last, last);
            const int32_t four = _mm_cvtsi128_si32(high);
            const uint16_t two = uint16_t(_mm_extract_epi16(high, 2));
            std::memcpy(out + 42, &four, 4);
            std::memcpy(out + 46, &two, 2);
        }
        out += 48;
    }
}

static inline __m128i channel5_sse2(__m128i v) {
    const __m128i clamped = _mm_max_epi16(_mm_min_epi16(v, _mm_set1_epi16(127)), _mm_set1_epi16(-128));
    const __m128i u = _mm_add_epi16(clamped, _mm_set1_epi16(128 + 4));
    return _mm_min_epi16(_mm_srli_epi16(u, 3), _mm_set1_epi16(31));
}

static void color15_fast(const int8_t (*blocks)[MDEC_BLOCK_VALUES], int out_signed, int bit15, uint8_t* out) {
    const __m128i flip = _mm_set1_epi16(out_signed ? 0x4210 : 0);
    const __m128i top = _mm_set1_epi16(bit15 ? int16_t(0x8000) : 0);
    ChromaRow c;
    for (uint32_t y = 0; y < 16; y++) {
        if ((y & 1) == 0) c = chroma_row(blocks, y / 2);  // shared by two pixel rows
        __m128i px[3][2];
        pixel_row(blocks, c, y, px);
        for (int half = 0; half < 2; half++) {
            __m128i h = _mm_or_si128(channel5_sse2(px[0][half]),
                                     _mm_or_si128(_mm_slli_epi16(channel5_sse2(px[1][half]), 5),
                                                  _mm_slli_epi16(channel5_sse2(px[2][half]), 10)));
            h = _mm_or_si128(_mm_xor_si128(h, flip), top);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * half), h);
        }
        out += 32;
    }
}

const MdecKernels g_mdec_kernels_fast = {idct_fast, color24_fast, color15_fast};

/* ------------------------------------------------------------------------ start-up check */

enum : uint32_t {
    SELFTEST_IDCT_BLOCKS = 512,
    SELFTEST_DC_ONLY_BLOCKS = 8,
    SELFTEST_DIAGONAL_BLOCKS = 8 + 15 * 16,  // blocks below this one stop at diagonal n % 15
    SELFTEST_MACROBLOCKS = 32,
    SELFTEST_IDCT_SEED = 0xC0FFEE,
    SELFTEST_COLOR_SEED = 0xBADC0DEE,
};

static uint32_t lcg_next(uint32_t* s) {
    *s = *s * 1664525u + 1013904223u;
    return *s;
}

// The largest row + column of a non-zero coefficient, 0 when there is none.
static int block_diagonal(const int16_t* coeffs) {
    int diagonal = 0;
    for (int i = 0; i < int(MDEC_BLOCK_VALUES); i++)
        if (coeffs[i] != 0 && i / 8 + i % 8 > diagonal) diagonal = i / 8 + i % 8;
    return diagonal;
}

static int selftest_idct(const MdecKernels* k, char* why, size_t why_size) {
    uint32_t seed = SELFTEST_IDCT_SEED;
    MdecIdctPlan plan;
    for (uint32_t i = 0; i < MDEC_BLOCK_VALUES; i++) plan.scale[i] = int16_t(lcg_next(&seed) >> 16) >> 3;
    mdec_idct_plan_build(&plan);
    for (uint32_t n = 0; n < SELFTEST_IDCT_BLOCKS; n++) {
        int16_t coeffs[MDEC_BLOCK_VALUES] = {};
        if (n < SELFTEST_DC_ONLY_BLOCKS) {
            coeffs[0] = int16_t(100 * n);
        } else {
            // Up to the last anti-diagonal in turn, the one after it left empty; then dense blocks.
            const uint32_t limit = n < SELFTEST_DIAGONAL_BLOCKS ? n % 15 : 14;
            for (uint32_t i = 0; i < MDEC_BLOCK_VALUES; i++) {
                const uint32_t r = lcg_next(&seed);
                if ((r & 3) == 0 && i / 8 + i % 8 <= limit) coeffs[i] = int16_t(int32_t((r >> 8) % 0x8000) - 0x4000);
            }
        }
        const int diagonal = block_diagonal(coeffs);
        int8_t want[MDEC_BLOCK_VALUES], got[MDEC_BLOCK_VALUES];
        g_mdec_kernels_reference.idct(&plan, coeffs, diagonal, want);
        k->idct(&plan, coeffs, diagonal, got);
        for (uint32_t i = 0; i < MDEC_BLOCK_VALUES; i++)
            if (want[i] != got[i]) {
                if (why)
                    std::snprintf(why, why_size, "IDCT block %u value %u is %d, the reference gives %d", n, i,
                                  int(got[i]), int(want[i]));
                return -1;
            }
    }
    return 0;
}

static int selftest_color(const MdecKernels* k, char* why, size_t why_size) {
    uint32_t seed = SELFTEST_COLOR_SEED;
    for (uint32_t n = 0; n < SELFTEST_MACROBLOCKS; n++) {
        int8_t blocks[MDEC_MACROBLOCK_BLOCKS][MDEC_BLOCK_VALUES];
        for (auto& block : blocks)
            for (int8_t& v : block) v = int8_t(lcg_next(&seed) >> 24);
        for (int out_signed = 0; out_signed < 2; out_signed++) {
            uint8_t want[MDEC_OUT24_BYTES], got[MDEC_OUT24_BYTES];
            g_mdec_kernels_reference.color24(blocks, out_signed, want);
            k->color24(blocks, out_signed, got);
            uint32_t bytes = MDEC_OUT24_BYTES;
            const char* form = "24-bit";
            if (std::memcmp(want, got, bytes) == 0) {
                const int bit15 = int(n & 1);
                g_mdec_kernels_reference.color15(blocks, out_signed, bit15, want);
                k->color15(blocks, out_signed, bit15, got);
                bytes = MDEC_OUT15_BYTES;
                form = "15-bit";
            }
            for (uint32_t i = 0; i < bytes; i++)
                if (want[i] != got[i]) {
                    if (why)
                        std::snprintf(why, why_size, "%s %s colour macroblock %u byte %u is 0x%02X, the reference gives 0x%02X",
                                      out_signed ? "signed" : "unsigned", form, n, i, got[i], want[i]);
                    return -1;
                }
        }
    }
    return 0;
}

int mdec_selftest(const MdecKernels* k, char* why, size_t why_size) {
    if (why && why_size) why[0] = '\0';
    if (selftest_idct(k, why, why_size)) return -1;
    return selftest_color(k, why, why_size);
}

void mdec_selftest_or_halt(const MdecKernels* k) {
    char why[160];
    if (mdec_selftest(k, why, sizeof why) == 0) return;
    char text[200];
    std::snprintf(text, sizeof text, "MDEC self-test failed: %s", why);
    diag_fatal_halt(text);
}
