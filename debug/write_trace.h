// Write traces: who wrote a guest address, when, and with which registers. Four stores, all
// allocated when the debug server starts (so a run without the server holds none of them):
//   main      ring of full-context records of writes into the armed ranges;
//   boot      the first such writes before the game started, kept without wrapping;
//   all       ring of short records of every RAM and scratchpad write;
//   trans     ring of writes into the armed ranges that changed the value, with stack words.
// The bus reports stores through debug_server_trace_write_check only while the server runs.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

enum : uint32_t {
    WTRACE_RANGE_CAP = 64,
    WTRACE_RING_SIZE = 262144,
    WTRACE_BOOT_SIZE = 262144,
    WTRACE_ALL_SIZE = 4194304,
    WTRACE_TRANS_SIZE = 1048576,
};

struct PsxWriteRecord {
    uint64_t seq;
    uint32_t addr, old, nw, ra, func, pc, cpu_pc, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3, s4, s5;
    uint32_t frame;
    uint8_t w;
    int8_t dma_ch;
};
struct PsxWriteAllRecord {
    uint64_t seq;
    uint32_t addr, nw, pc, ra, frame;
    uint8_t w;
};
struct PsxWriteTransRecord {
    uint64_t seq;
    uint32_t addr, old, nw, pc, func, ra, sp, s0, s1, s2, s3, stk20, stk40, frame;
    uint8_t w;
};

struct WriteTraceState {
    uint32_t range_lo[WTRACE_RANGE_CAP], range_hi[WTRACE_RANGE_CAP];
    uint32_t range_count;
    int32_t boot_range_count, trans_range_count;
    PsxWriteRecord* ring;
    uint64_t seq;
    uint32_t head;
    PsxWriteRecord* boot;
    uint64_t boot_total;
    uint32_t boot_count;
    PsxWriteAllRecord* all;
    uint64_t all_seq;
    uint32_t all_head;
    PsxWriteTransRecord* trans;
    uint64_t trans_seq;
};
extern WriteTraceState g_wtrace;

// Server start: allocates the stores not yet allocated, resets their counters, loads the preset
// ranges and tells the bus to report stores. Returns 0, or -1 when a store could not be made.
int write_trace_server_start(void);
// The bus's store hook (physical address, old and new value of the unit, width in bytes).
void write_trace_note(uint32_t physical, uint32_t old_value, uint32_t new_value, uint32_t width);

// Freeze-dump sections.
void write_trace_export_main_json(FILE* file, unsigned cap);
void write_trace_export_all_json(FILE* file, unsigned cap);

}  // extern "C"
