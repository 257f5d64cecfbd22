// MDEC decoder: the two ports, the command words, run-length decoding and the decode loop.
//
// A word written to the data port (or fed by DMA channel 0) is either a command word, when the
// decoder is idle, or two parameter halfwords for the command in progress. The command runs the
// moment its last halfword arrives: the table commands copy their parameters, a decode turns
// them into blocks (run-length decoding, dequantisation, IDCT through the kernels of
// mdec_kernels) and appends either 64 bytes per mono block or one 16 x 16 pixel macroblock per
// six blocks to the output, which then waits to be read from the data port or by DMA channel 1.
// A new decode throws away output nobody read. The status port tells where in that cycle the
// decoder is.
#include "disc/mdec.h"

#include <emmintrin.h>

#include <bit>
#include <cstdlib>
#include <cstring>

#include "base/cycle_clock.h"
#include "disc/mdec_state.h"

MdecState g_mdec;
uint32_t g_mdec_decode_count = 0;
uint64_t mdec_last_color_decode_cycle = MDEC_NO_COLOR_DECODE;

// Zigzag position -> linear index row x 8 + column.
extern "C" const uint8_t zigzag_to_linear[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

static const MdecKernels* s_kernels = &g_mdec_kernels_fast;

// Data port words move to and from the buffers as host words, low byte first.
static_assert(std::endian::native == std::endian::little, "MDEC data words are copied as host words");

void mdec_set_kernels(const MdecKernels* k) { s_kernels = k ? k : &g_mdec_kernels_fast; }

enum : uint32_t {
    PORT_DATA_MASK = 7,  // low three bits 0: the data port
    CMD_DECODE = 1,
    CMD_QUANT = 2,
    CMD_IDCT = 3,
    BLOCK_END = 0xFE00,  // ends a block; skipped as padding before one
    COEFF_MIN = 0xFFFFC000,
    COEFF_MAX = 0x3FFF,
};

/* ------------------------------------------------------------------------ buffers */

// Doubles from first until it reaches need; 0 when that does not fit in 32 bits.
static uint32_t grown_capacity(uint32_t current, uint32_t first, uint32_t need) {
    uint64_t c = current ? current : first;
    while (c < need) c *= 2;
    return c > 0xFFFFFFFFu ? 0 : uint32_t(c);
}

template <typename T>
static int reserve(T** buffer, uint32_t* capacity, uint32_t first, uint32_t need) {
    if (need <= *capacity && *buffer) return 0;
    const uint32_t c = grown_capacity(*capacity, first, need);
    if (c == 0) return -1;
    void* p = std::realloc(*buffer, size_t(c) * sizeof(T));
    if (!p) return -1;
    *buffer = static_cast<T*>(p);
    *capacity = c;
    return 0;
}

int mdec_input_reserve(uint32_t halfwords) {
    return reserve(&g_mdec.input, &g_mdec.input_capacity, MDEC_INPUT_FIRST_CAPACITY, halfwords);
}

int mdec_output_reserve(uint32_t bytes) {
    return reserve(&g_mdec.output, &g_mdec.output_capacity, MDEC_OUTPUT_FIRST_CAPACITY, bytes);
}

// Room for n more output bytes at the end of the output, or null when the buffer cannot grow.
static uint8_t* output_append(uint32_t n) {
    MdecState& m = g_mdec;
    if (m.output_size > 0xFFFFFFFFu - n || mdec_output_reserve(m.output_size + n) != 0) return nullptr;
    uint8_t* at = m.output + m.output_size;
    m.output_size += n;
    return at;
}

/* ------------------------------------------------------------------------ reset and status */

// Every field but the buffers and the tables back to its start value.
static void reset_fields(void) {
    MdecState& m = g_mdec;
    MdecState kept = m;
    m = MdecState{};
    m.input = kept.input;
    m.input_capacity = kept.input_capacity;
    m.output = kept.output;
    m.output_capacity = kept.output_capacity;
    std::memcpy(m.luma_quant, kept.luma_quant, sizeof m.luma_quant);
    std::memcpy(m.chroma_quant, kept.chroma_quant, sizeof m.chroma_quant);
    m.idct = kept.idct;
    m.output_depth = MDEC_DEPTH_4BIT;  // the console's status reads 0x80040000 after a reset
    m.current_block = 4;
}

void mdec_init(void) {
    reset_fields();
    std::memset(g_mdec.luma_quant, 1, sizeof g_mdec.luma_quant);
    std::memset(g_mdec.chroma_quant, 1, sizeof g_mdec.chroma_quant);
    mdec_last_color_decode_cycle = MDEC_NO_COLOR_DECODE;
    mdec_debug_clear();
    mdec_selftest_or_halt(&g_mdec_kernels_fast);
    std::memset(g_mdec.idct.scale, 0, sizeof g_mdec.idct.scale);
    mdec_idct_plan_build(&g_mdec.idct);
}

static bool parameters_expected(void) { return g_mdec.busy && g_mdec.input_count < g_mdec.expected_halfwords; }

static uint32_t status_word(void) {
    const MdecState& m = g_mdec;
    const bool waiting = mdec_output_waiting();
    // Bits 0-15: parameter words still due, minus one, so 0xFFFF once a command has taken them
    // all. A command without parameters (and the reset, which leaves command 0) shows its own
    // low bits instead.
    const uint32_t kind = m.command >> 29;
    uint32_t s = (kind >= 1 && kind <= 3) ? 0xFFFFu : (m.command & 0xFFFF);
    if (parameters_expected()) s = (m.expected_halfwords - m.input_count + 1) / 2 - 1;
    s |= uint32_t(m.current_block & 7) << 16;
    s |= uint32_t(m.output_bit15 & 1) << 23;
    s |= uint32_t(m.output_signed & 1) << 24;
    s |= uint32_t(m.output_depth & 3) << 25;
    if (waiting && m.enable_dma_out) s |= 1u << 27;
    if (!waiting && m.enable_dma_in && (!m.busy || parameters_expected())) s |= 1u << 28;
    if (m.busy) s |= 1u << 29;
    if (waiting || (m.busy && !parameters_expected())) s |= 1u << 30;
    if (!waiting) s |= 1u << 31;
    return s;
}

static void control_write(uint32_t value) {
    if (value & 0x80000000u) reset_fields();
    g_mdec.enable_dma_out = (value >> 29) & 1;
    g_mdec.enable_dma_in = (value >> 30) & 1;
}

/* ------------------------------------------------------------------------ run-length decoding */

static inline int32_t sign_extend10(uint32_t v) { return int32_t(v << 22) >> 22; }

static inline int16_t clamp_coefficient(int32_t v) {
    return int16_t(v < int32_t(COEFF_MIN) ? int32_t(COEFF_MIN) : v > int32_t(COEFF_MAX) ? int32_t(COEFF_MAX) : v);
}

// Eight vector stores: a memset of this size compiles to a string store, slow to start.
static inline void clear_coefficients(int16_t* coeffs) {
    __m128i* rows = reinterpret_cast<__m128i*>(coeffs);
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(rows + 0, zero), _mm_storeu_si128(rows + 1, zero);
    _mm_storeu_si128(rows + 2, zero), _mm_storeu_si128(rows + 3, zero);
    _mm_storeu_si128(rows + 4, zero), _mm_storeu_si128(rows + 5, zero);
    _mm_storeu_si128(rows + 6, zero), _mm_storeu_si128(rows + 7, zero);
}

int mdec_rle_decode_block(const uint16_t* in, uint32_t* pos, uint32_t end, const uint8_t* qt, int16_t* coeffs) {
    clear_coefficients(coeffs);
    uint32_t p = *pos;
    while (p < end && in[p] == BLOCK_END) p++;
    const uint32_t d = p < end ? uint32_t(in[p++]) : uint32_t(BLOCK_END);
    const int32_t c = sign_extend10(d & 0x3FF);
    const int32_t q = int32_t(d >> 10);
    int32_t dc = c * 32;
    if (qt[0] != 0) dc = c * qt[0] * 16 + (c > 0 ? -8 : c < 0 ? 8 : 0);
    coeffs[0] = clamp_coefficient(dc);
    uint32_t position = 0;  // of the last value written
    while (p < end) {
        const uint32_t w = in[p++];
        const uint32_t next = position + (w >> 10) + 1;
        // A run past 63 ends the block, and so does the end word: its run is 63. A block that
        // reached 63 ends before the next word, which therefore is not consumed.
        static_assert(BLOCK_END >> 10 == 63, "the end word's run passes the last position");
        if (next > 63) {
            p -= position == 63;
            break;
        }
        position = next;
        const int32_t e = sign_extend10(w & 0x3FF);
        const int32_t x = e * (int32_t(qt[position]) * q);
        // ((x >> 3) x 16) - 8 x sign(x), without the sign: x >> 31 is -1 for a negative x. x is 0
        // when e or the step is: then e x 32 is the value (0 for e = 0).
        int32_t value = x != 0 ? 16 * ((x >> 3) - (x >> 31)) - 8 : e * 32;
        if (__builtin_expect(uint32_t(value - int32_t(COEFF_MIN)) > COEFF_MAX - COEFF_MIN, 0))
            value = clamp_coefficient(value);
        coeffs[zigzag_to_linear[position]] = int16_t(value);
    }
    *pos = p;
    g_mdec.decode_blocks++;
    const uint32_t at = zigzag_to_linear[position];  // zigzag order walks the diagonals in turn
    return int((at >> 3) + (at & 7));
}

static void decode_block(const uint32_t end, uint32_t* pos, const uint8_t* qt, int8_t* pixels) {
    alignas(16) int16_t coeffs[MDEC_BLOCK_VALUES];
    const int diagonal = mdec_rle_decode_block(g_mdec.input, pos, end, qt, coeffs);
    s_kernels->idct(&g_mdec.idct, coeffs, diagonal, pixels);
}

/* ------------------------------------------------------------------------ commands */

static void decode_mono(uint32_t end, uint32_t* pos) {
    MdecState& m = g_mdec;
    const uint8_t flip = m.output_signed ? 0 : 0x80;
    while (*pos < end) {
        alignas(16) int8_t block[MDEC_BLOCK_VALUES];
        decode_block(end, pos, m.luma_quant, block);
        if (uint8_t* out = output_append(MDEC_BLOCK_VALUES))
            for (uint32_t i = 0; i < MDEC_BLOCK_VALUES; i++) out[i] = uint8_t(block[i]) ^ flip;
        m.decode_macroblocks++;
    }
    m.decode_stop_reason = MDEC_STOP_END_OF_INPUT;
}

static void decode_color(uint32_t end, uint32_t* pos) {
    MdecState& m = g_mdec;
    const bool depth24 = m.output_depth == MDEC_DEPTH_24BIT;
    m.decode_stop_reason = MDEC_STOP_END_OF_INPUT;
    while (*pos < end) {
        alignas(16) int8_t blocks[MDEC_MACROBLOCK_BLOCKS][MDEC_BLOCK_VALUES];
        uint32_t k = 0;
        for (; k < MDEC_MACROBLOCK_BLOCKS && *pos < end; k++)
            decode_block(end, pos, k < 2 ? m.chroma_quant : m.luma_quant, blocks[k]);
        if (k < MDEC_MACROBLOCK_BLOCKS) {
            m.decode_stop_reason = MDEC_STOP_PARTIAL_BASE + k;  // the partial macroblock is dropped
            break;
        }
        if (uint8_t* out = output_append(depth24 ? MDEC_OUT24_BYTES : MDEC_OUT15_BYTES)) {
            if (depth24) s_kernels->color24(blocks, m.output_signed, out);
            else s_kernels->color15(blocks, m.output_signed, m.output_bit15, out);
        }
        m.decode_macroblocks++;
    }
    mdec_last_color_decode_cycle = psx_get_cycle_count();
}

static void run_decode(void) {
    MdecState& m = g_mdec;
    m.output_size = m.output_pos = 0;
    m.decode_input_end = m.input_count;
    m.dma_out_words = m.dma_read_underflows = 0;
    m.decode_macroblocks = m.decode_blocks = m.decode_stop_reason = m.decode_input_pos = 0;
    g_mdec_decode_count++;
    uint32_t pos = 0;
    if (m.output_depth == MDEC_DEPTH_4BIT || m.output_depth == MDEC_DEPTH_8BIT) decode_mono(m.input_count, &pos);
    else decode_color(m.input_count, &pos);
    m.decode_input_pos = pos;
}

static uint8_t parameter_byte(uint32_t i) { return uint8_t(g_mdec.input[i / 2] >> (8 * (i & 1))); }

static void run_command(void) {
    MdecState& m = g_mdec;
    switch (m.command >> 29) {
    case CMD_QUANT:
        for (uint32_t i = 0; i < 64; i++) m.luma_quant[i] = parameter_byte(i);
        for (uint32_t i = 0; i < 64; i++) m.chroma_quant[i] = (m.command & 1) ? parameter_byte(64 + i) : m.luma_quant[i];
        break;
    case CMD_IDCT:
        for (uint32_t i = 0; i < 64; i++) m.idct.scale[(i & 7) * 8 + i / 8] = int16_t(int16_t(m.input[i]) >> 3);
        mdec_idct_plan_build(&m.idct);
        break;
    case CMD_DECODE: run_decode(); break;
    default: break;
    }
    m.expected_halfwords = m.input_count = 0;
    m.busy = m.input_full = 0;
}

static void begin_command(uint32_t w) {
    MdecState& m = g_mdec;
    m.command = w;
    m.output_bit15 = (w >> 25) & 1;
    m.output_signed = (w >> 26) & 1;
    m.output_depth = (w >> 27) & 3;
    m.current_block = 4;
    m.busy = 1;
    m.input_full = 0;
    m.input_count = 0;
    switch (w >> 29) {
    case CMD_DECODE: m.expected_halfwords = (w & 0xFFFF) * 2; break;
    case CMD_QUANT: m.expected_halfwords = (w & 1) ? 64 : 32; break;
    case CMD_IDCT: m.expected_halfwords = 64; break;
    default: m.expected_halfwords = 0; break;
    }
    if (m.expected_halfwords == 0 || mdec_input_reserve(m.expected_halfwords) != 0) {
        m.expected_halfwords = 0;
        m.busy = 0;
    }
}

static void data_write(uint32_t w) {
    MdecState& m = g_mdec;
    if (!parameters_expected()) {
        begin_command(w);
        return;
    }
    m.input[m.input_count++] = uint16_t(w);
    if (m.input_count < m.expected_halfwords) m.input[m.input_count++] = uint16_t(w >> 16);
    if (m.input_count >= m.expected_halfwords) run_command();
}

// The output is little-endian bytes and so is the host: a whole word is one load. Only the last
// word of a decode can be short; its missing bytes read as 0.
static uint32_t data_read(void) {
    MdecState& m = g_mdec;
    m.dma_out_words++;
    if (!mdec_output_waiting()) {
        m.dma_read_underflows++;
        return 0;
    }
    uint32_t w = 0;
    const uint32_t left = m.output_size - m.output_pos;
    if (left >= 4) {
        std::memcpy(&w, m.output + m.output_pos, 4);
        m.output_pos += 4;
    } else {
        std::memcpy(&w, m.output + m.output_pos, left);
        m.output_pos = m.output_size;
    }
    if (m.output_pos == m.output_size) m.output_pos = m.output_size = 0;
    return w;
}

/* ------------------------------------------------------------------------ ports and DMA */

uint32_t mdec_read(uint32_t address) {
    if ((address & PORT_DATA_MASK) == 0) return data_read();
    g_mdec.last_status = status_word();
    return g_mdec.last_status;
}

void mdec_write(uint32_t address, uint32_t value) {
    if ((address & PORT_DATA_MASK) == 0) data_write(value);
    else control_write(value);
}

int mdec_dma_write_ready(void) {
    if (mdec_output_waiting()) return 0;
    return g_mdec.busy ? parameters_expected() : 1;
}

void mdec_dma_write_word(uint32_t word) { data_write(word); }

uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count) {
    MdecState& m = g_mdec;
    uint32_t used = 0;
    while (used < count && !mdec_output_waiting()) {
        // Whole parameter words go in as two halfwords each with one copy (the host is
        // little-endian, as the order low half first needs); the rest word by word.
        const uint32_t due = parameters_expected() ? (m.expected_halfwords - m.input_count) / 2 : 0;
        if (due > 1) {
            const uint32_t n = count - used < due - 1 ? count - used : due - 1;
            std::memcpy(m.input + m.input_count, words + used, size_t(n) * 4);
            m.input_count += 2 * n;
            used += n;
            continue;
        }
        data_write(words[used++]);
    }
    return used;
}

int mdec_dma_read_ready(void) { return mdec_output_waiting(); }

uint32_t mdec_dma_read_word(void) { return data_read(); }

uint32_t mdec_dma_read_words(uint32_t* words, uint32_t count) {
    MdecState& m = g_mdec;
    // Whole words straight from the buffer; a short last word and the end go through data_read.
    const uint32_t whole = (m.output_size - m.output_pos) / 4;
    uint32_t n = count < whole ? count : whole;
    if (n > 1) {
        n--;  // the last whole word too, so that draining the buffer happens in one place
        std::memcpy(words, m.output + m.output_pos, size_t(n) * 4);
        m.output_pos += 4 * n;
        m.dma_out_words += n;
    } else {
        n = 0;
    }
    while (n < count && mdec_output_waiting()) words[n++] = data_read();
    return n;
}

void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t total_words) { g_mdec.dma_in_words += total_words; }
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_out_end(uint32_t) {}

uint32_t mdec_get_decode_count(void) { return g_mdec_decode_count; }
