// MDEC state blob, activity queries and debug accessors.
//
// The blob (version 1, little-endian) carries the whole decoder: registers and counters, the
// three tables, the parameter halfwords a command has collected so far and the output nobody has
// read yet, so a state saved between a decode and its read-out resumes exactly. The time of the
// last colour decode travels as an age (cycles before the save), since the cycle count itself is
// restored separately; an age of 1000 is also written when there has been no colour decode, and
// reads back as none (a real age of 1000 is written as 1001 so the two never meet).
//
// A blob is checked completely before anything is applied: a refused blob leaves the decoder as
// it was.
#include <cstring>

#include "base/cycle_clock.h"
#include "base/pst_cursor.h"
#include "disc/mdec.h"
#include "disc/mdec_state.h"

enum : uint32_t {
    AGE_NONE = 1000,
    MAX_QUEUED_HALFWORDS = 0x400000,
    MAX_OUTPUT_BYTES = 0x800000,
    RESERVED_BYTES = 8,
    FLAG_BYTES = 8,
    SCALE_MIN = 0xFFFFF000,  // -4096: stored entries are uploaded halfwords divided by 8
    SCALE_MAX = 4095,
    CYCLES_PER_10MS = 338688,
    CYCLES_5MS = 169344,
};
constexpr uint64_t AGE_LIMIT = uint64_t(1) << 40;

static_assert(MDEC_SNAPSHOT_FIXED_BYTES == 13 * 4 + RESERVED_BYTES + FLAG_BYTES + 64 + 64 + 128 + 4 + 4 + 8,
              "the fixed part of the MDEC blob");

/* ------------------------------------------------------------------------ activity */

int64_t mdec_color_age_cycles(void) {
    const uint64_t now = psx_get_cycle_count();
    if (mdec_last_color_decode_cycle == MDEC_NO_COLOR_DECODE || mdec_last_color_decode_cycle > now) return -1;
    return int64_t(now - mdec_last_color_decode_cycle);
}

int mdec_recently_active(unsigned n) {
    const int64_t age = mdec_color_age_cycles();
    return age >= 0 && uint64_t(age) <= uint64_t(n) * CYCLES_PER_10MS + CYCLES_5MS;
}

/* ------------------------------------------------------------------------ blob */

// The fixed fields in blob order, so the writer and the reader cannot drift apart.
struct FixedFields {
    uint32_t words[12];  // command .. output_pos (offsets 4..48)
    uint8_t flags[FLAG_BYTES];
    uint8_t luma_quant[64];
    uint8_t chroma_quant[64];
    int16_t scale[64];
    uint32_t input_count;
    uint32_t output_size;
    uint64_t age;
};

static void fixed_from_state(FixedFields* f) {
    const MdecState& m = g_mdec;
    const uint32_t words[12] = {m.command,        m.expected_halfwords, m.last_status,      m.decode_macroblocks,
                                m.decode_blocks,  m.decode_stop_reason, m.decode_input_pos, m.decode_input_end,
                                m.dma_in_words,   m.dma_out_words,      m.dma_read_underflows, m.output_pos};
    std::memcpy(f->words, words, sizeof words);
    const uint8_t flags[FLAG_BYTES] = {m.output_bit15, m.output_signed, m.output_depth, m.current_block,
                                       m.busy,         m.input_full,    m.enable_dma_in, m.enable_dma_out};
    std::memcpy(f->flags, flags, sizeof flags);
    std::memcpy(f->luma_quant, m.luma_quant, 64);
    std::memcpy(f->chroma_quant, m.chroma_quant, 64);
    std::memcpy(f->scale, m.idct.scale, sizeof f->scale);
    f->input_count = m.input_count;
    f->output_size = m.output_size;
    const int64_t age = mdec_color_age_cycles();
    f->age = age < 0 ? uint64_t(AGE_NONE) : age == AGE_NONE ? uint64_t(AGE_NONE) + 1 : uint64_t(age);
}

static void state_from_fixed(const FixedFields& f) {
    MdecState& m = g_mdec;
    uint32_t* words[12] = {&m.command,        &m.expected_halfwords, &m.last_status,      &m.decode_macroblocks,
                           &m.decode_blocks,  &m.decode_stop_reason, &m.decode_input_pos, &m.decode_input_end,
                           &m.dma_in_words,   &m.dma_out_words,      &m.dma_read_underflows, &m.output_pos};
    for (int i = 0; i < 12; i++) *words[i] = f.words[i];
    uint8_t* flags[FLAG_BYTES] = {&m.output_bit15, &m.output_signed, &m.output_depth, &m.current_block,
                                  &m.busy,         &m.input_full,    &m.enable_dma_in, &m.enable_dma_out};
    for (uint32_t i = 0; i < FLAG_BYTES; i++) *flags[i] = f.flags[i];
    std::memcpy(m.luma_quant, f.luma_quant, 64);
    std::memcpy(m.chroma_quant, f.chroma_quant, 64);
    std::memcpy(m.idct.scale, f.scale, sizeof f.scale);
    mdec_idct_plan_build(&m.idct);
    m.input_count = f.input_count;
    m.output_size = f.output_size;
    if (f.age == AGE_NONE) {
        mdec_last_color_decode_cycle = MDEC_NO_COLOR_DECODE;
    } else {
        const uint64_t now = psx_get_cycle_count();
        const uint64_t age = f.age < AGE_LIMIT ? f.age : AGE_LIMIT;
        mdec_last_color_decode_cycle = now > age ? now - age : 0;
    }
}

uint32_t mdec_snapshot_bytes(void) {
    const uint64_t n = MDEC_SNAPSHOT_FIXED_BYTES + 2 * uint64_t(g_mdec.input_count) + g_mdec.output_size;
    return n > 0xFFFFFFFFu ? 0 : uint32_t(n);
}

static int emit(PstCursor* c, const FixedFields& f) {
    uint8_t scale[128];
    for (uint32_t i = 0; i < 64; i++) {
        scale[2 * i] = uint8_t(f.scale[i]);
        scale[2 * i + 1] = uint8_t(uint16_t(f.scale[i]) >> 8);
    }
    const uint8_t reserved[RESERVED_BYTES] = {};
    int ok = pst_w_u32(c, MDEC_SNAPSHOT_VERSION);
    for (uint32_t w : f.words) ok = ok && pst_w_u32(c, w);
    ok = ok && pst_w_bytes(c, reserved, sizeof reserved) && pst_w_bytes(c, f.flags, sizeof f.flags) &&
         pst_w_bytes(c, f.luma_quant, 64) && pst_w_bytes(c, f.chroma_quant, 64) && pst_w_bytes(c, scale, sizeof scale) &&
         pst_w_u32(c, f.input_count) && pst_w_u32(c, f.output_size) && pst_w_u32(c, uint32_t(f.age)) &&
         pst_w_u32(c, uint32_t(f.age >> 32));
    return ok;
}

uint32_t mdec_snapshot_write(void* buffer) {
    const uint32_t size = mdec_snapshot_bytes();
    if (!buffer || size == 0) return size;
    FixedFields f;
    fixed_from_state(&f);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    PstCursor c{out, out + size, 0};
    emit(&c, f);
    for (uint32_t i = 0; i < g_mdec.input_count; i++) {
        const uint8_t h[2] = {uint8_t(g_mdec.input[i]), uint8_t(g_mdec.input[i] >> 8)};
        pst_w_bytes(&c, h, 2);
    }
    if (g_mdec.output_size) pst_w_bytes(&c, g_mdec.output, g_mdec.output_size);
    return size;
}

static int parse_fixed(PstCursor* c, FixedFields* f) {
    uint32_t version = 0;
    if (!pst_r_u32(c, &version) || version != MDEC_SNAPSHOT_VERSION) return 0;
    int ok = 1;
    for (uint32_t& w : f->words) ok = ok && pst_r_u32(c, &w);
    ok = ok && pst_r_bytes(c, nullptr, RESERVED_BYTES) && pst_r_bytes(c, f->flags, FLAG_BYTES) &&
         pst_r_bytes(c, f->luma_quant, 64) && pst_r_bytes(c, f->chroma_quant, 64);
    for (int16_t& s : f->scale) {
        uint16_t u = 0;
        ok = ok && pst_r_u16(c, &u);
        s = int16_t(u);
    }
    uint32_t age_lo = 0, age_hi = 0;
    ok = ok && pst_r_u32(c, &f->input_count) && pst_r_u32(c, &f->output_size) && pst_r_u32(c, &age_lo) &&
         pst_r_u32(c, &age_hi);
    f->age = uint64_t(age_hi) << 32 | age_lo;
    return ok;
}

// Values the decoder itself can never hold: the IDCT's 32-bit sums rely on the table range, the
// parameter buffer is sized for the expected count.
// A refusal names the field, for the loader's line ("mdec section: output_pos ...").
static bool fixed_fields_reachable(const FixedFields& f) {
    const uint32_t output_pos = f.words[11];
    const uint32_t expected = f.words[1];
    if (f.input_count > MAX_QUEUED_HALFWORDS) return pst_refuse_over("input_count", f.input_count, MAX_QUEUED_HALFWORDS);
    if (f.output_size > MAX_OUTPUT_BYTES) return pst_refuse_over("output_size", f.output_size, MAX_OUTPUT_BYTES);
    if (f.output_size < output_pos) return pst_refuse_over("output_pos", output_pos, f.output_size);
    if (expected > MDEC_MAX_PARAMETER_HALFWORDS)
        return pst_refuse_over("expected_halfwords", expected, MDEC_MAX_PARAMETER_HALFWORDS);
    if (f.flags[2] > MDEC_DEPTH_15BIT) return pst_refuse_over("output_depth", f.flags[2], MDEC_DEPTH_15BIT);
    for (uint32_t i = 0; i < 64; i++)
        if (f.scale[i] < int32_t(SCALE_MIN) || f.scale[i] > int32_t(SCALE_MAX))
            return pst_refuse("scale[%u] %d is outside %d..%d", i, f.scale[i], int32_t(SCALE_MIN), int32_t(SCALE_MAX));
    return true;
}

int mdec_snapshot_read(const void* blob, uint32_t length) {
    if (!blob || length < MDEC_SNAPSHOT_FIXED_BYTES) return 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(blob);
    PstCursor c{const_cast<uint8_t*>(bytes), bytes + length, 0};
    FixedFields f;
    if (!parse_fixed(&c, &f) || !fixed_fields_reachable(f)) return 0;
    const uint64_t rest = length - MDEC_SNAPSHOT_FIXED_BYTES;
    if (rest < 2 * uint64_t(f.input_count) + f.output_size)
        return pst_refuse("input_count %u and output_size %u ask for %llu bytes, %llu follow", f.input_count, f.output_size,
                          (unsigned long long)(2 * uint64_t(f.input_count) + f.output_size), (unsigned long long)rest);
    // Growing a buffer changes nothing the decoder shows, so it may happen before the commit.
    const uint32_t input_need = f.input_count > f.words[1] ? f.input_count : f.words[1];
    if (mdec_input_reserve(input_need) != 0 || mdec_output_reserve(f.output_size) != 0) return 0;
    state_from_fixed(f);
    const uint8_t* queued = bytes + MDEC_SNAPSHOT_FIXED_BYTES;
    for (uint32_t i = 0; i < f.input_count; i++) g_mdec.input[i] = uint16_t(queued[2 * i] | queued[2 * i + 1] << 8);
    if (f.output_size) std::memcpy(g_mdec.output, queued + 2 * size_t(f.input_count), f.output_size);
    return 1;
}

/* ------------------------------------------------------------------------ debug */

static MdecTraceRecord s_trace[MDEC_TRACE_CAPACITY];
static uint64_t s_trace_seq;

void mdec_debug_get_state(MdecDebugState* out) {
    if (!out) return;
    const MdecState& m = g_mdec;
    *out = MdecDebugState{m.command,          m.expected_halfwords, m.input_count,      m.output_size,
                          m.output_pos,       m.output_depth,       m.output_signed,    m.output_bit15,
                          m.busy,             m.input_full,         m.enable_dma_in,    m.enable_dma_out,
                          m.last_status,      m.decode_macroblocks, m.decode_blocks,    m.decode_stop_reason,
                          m.decode_input_pos, m.decode_input_end,   m.dma_in_words,     m.dma_out_words,
                          m.dma_read_underflows};
}

uint64_t mdec_debug_get_event_total(void) { return s_trace_seq; }

uint32_t mdec_debug_copy_events(uint64_t seq_lo, uint64_t seq_hi, MdecTraceRecord* out, uint32_t max) {
    if (!out || max == 0) return 0;
    const uint64_t total = s_trace_seq;
    const uint64_t oldest = total > MDEC_TRACE_CAPACITY ? total - MDEC_TRACE_CAPACITY : 0;
    const uint64_t lo = seq_lo > oldest ? seq_lo : oldest;
    const uint64_t hi = seq_hi < total ? seq_hi : total;
    uint32_t n = 0;
    for (uint64_t q = lo; q < hi && n < max; q++) out[n++] = s_trace[q % MDEC_TRACE_CAPACITY];
    return n;
}

void mdec_debug_clear(void) {
    if (s_trace_seq) std::memset(s_trace, 0, sizeof s_trace);  // a ring never written is still zero
    s_trace_seq = 0;
}
