// MDEC arithmetic kernels: the inverse DCT of one 8 x 8 block and the colour conversion of one
// macroblock (Cr, Cb and four Y blocks) into 16 x 16 pixels, each in two forms.
//
// The reference forms compute the decoder's integer arithmetic one value at a time, exactly as
// the hardware does it (wrapping 16-bit intermediate rows, a 9-bit wrap and a clamp at the end).
// The fast forms compute the same results with SSE2 and are what the decoder uses. Both work
// from an MdecIdctPlan, the stored IDCT table plus the rearranged copy the fast form multiplies
// with; the plan is rebuilt whenever the table changes.
//
// At start-up the decoder runs mdec_selftest_or_halt on the fast forms: pseudo-random blocks and
// macroblocks are pushed through both forms and any difference stops the process with a message.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum : uint32_t {
    MDEC_BLOCK_VALUES = 64,         // an 8 x 8 block, indexed row x 8 + column
    MDEC_MACROBLOCK_BLOCKS = 6,     // Cr, Cb, Y1 (top left), Y2 (top right), Y3, Y4
    MDEC_MACROBLOCK_PIXELS = 256,   // 16 x 16
    MDEC_OUT24_BYTES = 768,         // three bytes R, G, B per pixel
    MDEC_OUT15_BYTES = 512,         // one little-endian halfword per pixel
};

// The IDCT table as the decoder stores it (row k holds column k of the uploaded table, divided
// by 8, so every entry lies in -4096..4095) and, for the fast form, pairs[j][h][i] = the two
// entries (2j, 2j + 1) of stored row 4h + i as one 32-bit lane.
struct MdecIdctPlan {
    int16_t scale[MDEC_BLOCK_VALUES];
    alignas(16) uint32_t pairs[4][2][4];
};

// Rebuilds plan->pairs from plan->scale.
void mdec_idct_plan_build(MdecIdctPlan* plan);

struct MdecKernels {
    // coeffs: the dequantised coefficients (each -0x4000..0x3FFF), row x 8 + column. diagonal
    // (0..14): every coefficient whose row + column is larger is 0 (0: only the DC term may not
    // be); the result must not depend on it. out: the pixels, -128..127, in row order.
    void (*idct)(const MdecIdctPlan* plan, const int16_t* coeffs, int diagonal, int8_t* out);
    // blocks: Cr, Cb, Y1..Y4. Writes MDEC_OUT24_BYTES.
    void (*color24)(const int8_t (*blocks)[MDEC_BLOCK_VALUES], int out_signed, uint8_t* out);
    // Writes MDEC_OUT15_BYTES; bit15 sets bit 15 of every pixel.
    void (*color15)(const int8_t (*blocks)[MDEC_BLOCK_VALUES], int out_signed, int bit15, uint8_t* out);
};

extern const MdecKernels g_mdec_kernels_reference;
extern const MdecKernels g_mdec_kernels_fast;

// The kernels the decoder uses; null selects the fast forms (the default). Tests and benchmarks
// switch to the reference forms to compare whole decodes.
void mdec_set_kernels(const MdecKernels* k);

// Compares k against the reference forms on the start-up sample: 512 coefficient blocks under a
// pseudo-random table (blocks 0 to 7 hold only a DC term of 100 x n; blocks up to 247 only
// coefficients up to anti-diagonal n % 15; the rest are dense), then pseudo-random macroblocks in
// both output depths, unsigned and signed. 0 when everything matches; otherwise
// -1 with the first difference described in why (why may be null).
int mdec_selftest(const MdecKernels* k, char* why, size_t why_size);
// The same, but a difference ends the process through diag_fatal_halt with that description.
void mdec_selftest_or_halt(const MdecKernels* k);

}  // extern "C"
