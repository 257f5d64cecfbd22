// MDEC movie decoder at 0x1F801820 (data/command) and 0x1F801824 (status/control).
//
// The guest (or DMA channel 0) writes a command word and its parameter halfwords; the command
// runs the moment its last parameter arrives, and a decode leaves its whole output waiting to be
// read from the data port (or by DMA channel 1). There is no timing of its own. Commands: 1
// decodes run-length coded macroblocks into 15- or 24-bit pixels (or 8-bit mono blocks), 2 loads
// the quantisation tables, 3 loads the IDCT table. Around the decoder: a state blob for the
// machine state, activity queries that tell whether a movie is playing, and read-only debug
// accessors. Everything runs on the emulation thread.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

/* ------------------------------------------------------------------------ decoder */

// Resets the decoder (quantisation tables all 1, 15-bit depth, no colour decode yet), empties the
// trace ring, checks the vectorised kernels against the reference (a mismatch is fatal) and
// clears the IDCT table. Start-up calls it when it builds the machine.
void mdec_init(void);

uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);

/* DMA: channel 0 feeds command and parameter words, channel 1 takes decoded output. */
// 0 while output is waiting; 1 when idle; while busy, whether parameters are still expected.
int mdec_dma_write_ready(void);
void mdec_dma_write_word(uint32_t word);
// A block straight from RAM; stops as soon as output is waiting. Returns the words consumed.
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);
// Whether decoded output is waiting.
int mdec_dma_read_ready(void);
uint32_t mdec_dma_read_word(void);
// Up to count output words, stopping at the end of the data; returns how many were read.
uint32_t mdec_dma_read_words(uint32_t* words, uint32_t count);
void mdec_debug_dma_in_start(uint32_t address);
// Counts the words of a finished input transfer.
void mdec_debug_dma_in_end(uint32_t unused, uint32_t total_words);
void mdec_debug_dma_out_start(uint32_t address);
void mdec_debug_dma_out_end(uint32_t address);

// Decode commands run since the process started (never reset).
uint32_t mdec_get_decode_count(void);

/* ------------------------------------------------------------------------ state blob */

enum : uint32_t {
    MDEC_SNAPSHOT_VERSION = 1,
    MDEC_SNAPSHOT_FIXED_BYTES = 340,  // then the queued input halfwords, then the waiting output
};

// 340 + 2 x queued halfwords + waiting output bytes; 0 when that does not fit in 32 bits.
uint32_t mdec_snapshot_bytes(void);
// Writes the blob into a buffer of mdec_snapshot_bytes() bytes (null writes nothing); returns its size.
uint32_t mdec_snapshot_write(void* buffer);
// 1 when the blob was restored; 0 for a short or malformed blob, a wrong version or a buffer
// that cannot grow, and then the decoder is left exactly as it was.
int mdec_snapshot_read(const void* blob, uint32_t length);

/* ------------------------------------------------------------------------ activity */

// 1 when a colour decode ended at most n x 338,688 + 169,344 guest cycles ago (n x 10 ms + 5 ms);
// 0 before the first colour decode. Mono decodes never count.
int mdec_recently_active(unsigned n);
// Guest cycles since the last colour decode; -1 before the first one or when it lies in the future.
int64_t mdec_color_age_cycles(void);

/* ------------------------------------------------------------------------ debug */

struct MdecDebugState {
    uint32_t command, expected_halfwords, input_count, output_size, output_pos;
    uint32_t output_depth, output_signed, output_bit15, busy, input_full, enable_dma_in, enable_dma_out;
    uint32_t last_status, decode_macroblocks, decode_blocks, decode_stop_reason, decode_input_pos;
    uint32_t decode_input_end, dma_in_words, dma_out_words, dma_read_underflows;
};
static_assert(sizeof(MdecDebugState) == 21 * 4, "MdecDebugState is 21 words");

enum : uint32_t {
    MDEC_TRACE_CAPACITY = 4096,
    // Trace kinds.
    MDEC_TRACE_RESET = 1,
    MDEC_TRACE_CTRL_WRITE,
    MDEC_TRACE_CMD_BEGIN,
    MDEC_TRACE_CMD_DONE,
    MDEC_TRACE_DECODE_DONE,
    MDEC_TRACE_DMA_IN_START,
    MDEC_TRACE_DMA_IN_END,
    MDEC_TRACE_DMA_OUT_START,
    MDEC_TRACE_DMA_OUT_END,
    MDEC_TRACE_OUTPUT_DRAINED,
    MDEC_TRACE_READ_UNDERFLOW,
};

struct MdecTraceRecord {
    uint64_t sequence;
    uint32_t frame, kind, value, command, input_count, expected_halfwords;
    uint32_t output_size, output_pos, macroblocks, blocks, stop_reason, underflows;
};
static_assert(sizeof(MdecTraceRecord) == 56, "MDEC trace records are 56 bytes");

// Fills *out (null is ignored).
void mdec_debug_get_state(MdecDebugState* out);
// Trace records ever written (the decoder writes none, so this stays 0).
uint64_t mdec_debug_get_event_total(void);
// Copies the records with sequence in [max(seq_lo, total - capacity), min(seq_hi, total)), at most
// max of them, oldest first; returns the number copied.
uint32_t mdec_debug_copy_events(uint64_t seq_lo, uint64_t seq_hi, MdecTraceRecord* out, uint32_t max);
// Empties the trace ring.
void mdec_debug_clear(void);

}  // extern "C"
