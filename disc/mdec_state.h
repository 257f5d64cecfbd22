// The MDEC's state record, shared by the decoder (mdec.cpp) and its snapshot, activity and
// debug accessors (mdec_snapshot.cpp). Nothing outside disc/mdec* includes it.
#pragma once

#include <cstdint>

#include "disc/mdec_kernels.h"

extern "C" {

enum : uint32_t {
    MDEC_INPUT_FIRST_CAPACITY = 256,    // halfwords
    MDEC_OUTPUT_FIRST_CAPACITY = 4096,  // bytes
    MDEC_DEPTH_4BIT = 0,
    MDEC_DEPTH_8BIT = 1,
    MDEC_DEPTH_24BIT = 2,
    MDEC_DEPTH_15BIT = 3,
    MDEC_MAX_PARAMETER_HALFWORDS = 0xFFFF * 2,  // a decode of 0xFFFF words
    // How the last decode ended: 1 at the end of the input (or of a whole macroblock); 3 to 7
    // when the input ran out after 1 to 5 blocks of a macroblock.
    MDEC_STOP_END_OF_INPUT = 1,
    MDEC_STOP_PARTIAL_BASE = 2,
};

// mdec_last_color_decode_cycle before the first colour decode.
constexpr uint64_t MDEC_NO_COLOR_DECODE = uint64_t(0) - 1000;

struct MdecState {
    uint32_t command;             // the last command word
    uint32_t expected_halfwords;  // parameter halfwords the command needs
    uint32_t input_count;         // parameter halfwords received
    uint16_t* input;              // grows, never shrinks
    uint32_t input_capacity;      // halfwords
    uint8_t* output;              // decoded bytes
    uint32_t output_size;
    uint32_t output_pos;          // next byte to read
    uint32_t output_capacity;
    uint8_t luma_quant[64];       // zigzag order
    uint8_t chroma_quant[64];
    MdecIdctPlan idct;            // the stored IDCT table (scale) and its fast form
    uint8_t output_bit15;         // command bit 25
    uint8_t output_signed;        // command bit 26
    uint8_t output_depth;         // command bits 28-27
    uint8_t current_block;        // status bits 18-16
    uint8_t busy;                 // a command is collecting parameters
    uint8_t input_full;           // cleared by every command word; nothing sets it
    uint8_t enable_dma_in;        // control bit 30
    uint8_t enable_dma_out;       // control bit 29
    uint32_t last_status;
    uint32_t decode_macroblocks;  // macroblocks (colour) or blocks (mono) output by the last decode
    uint32_t decode_blocks;       // blocks run-length decoded by the last decode
    uint32_t decode_stop_reason;
    uint32_t decode_input_pos;    // parameter halfwords the last decode consumed
    uint32_t decode_input_end;    // ... and had
    uint32_t dma_in_words;
    uint32_t dma_out_words;       // output words read since the last decode
    uint32_t dma_read_underflows; // reads that found nothing since the last decode
};

extern MdecState g_mdec;
extern uint32_t g_mdec_decode_count;
// Guest cycle count at the end of the last colour decode; MDEC_NO_COLOR_DECODE before one.
extern uint64_t mdec_last_color_decode_cycle;

// Grow the buffers (never shrinking) to hold at least the given amount: input from 256 halfwords,
// output from 4096 bytes, doubling. 0 on success, -1 when the memory cannot be had (the buffer
// and its contents are then unchanged).
int mdec_input_reserve(uint32_t halfwords);
int mdec_output_reserve(uint32_t bytes);

// Run-length decodes and dequantises one block from in[*pos..end) into coeffs (zeroed first) with
// quantisation table qt, advancing *pos and counting the block; returns the largest row + column
// of the coefficients it wrote (0 when it wrote only the DC term), as the IDCT kernels take.
int mdec_rle_decode_block(const uint16_t* in, uint32_t* pos, uint32_t end, const uint8_t* qt, int16_t* coeffs);

extern const uint8_t zigzag_to_linear[64];

// Whether decoded output is waiting to be read.
static inline bool mdec_output_waiting(void) { return g_mdec.output_pos < g_mdec.output_size; }

}  // extern "C"
