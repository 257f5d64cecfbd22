// Write-trace stores and their recorder.
#include "debug/write_trace.h"

#include <cstdlib>
#include <cstring>

#include "base/diag_hooks.h"
#include "base/frame_count.h"
#include "core/dma.h"
#include "debug/crash_trace.h"
#include "debug/debug_text.h"

// Records guest memory writes in four stores held in one shared state, and prints two of them as
// JSON. Starting the trace allocates the stores, loads the preset address ranges and arms the
// write-trace bit. Each noted write then goes into the all-writes ring; one whose address lies in
// a watched range also gets a full register record in the main ring, a boot record until the game
// has started, and a transition record if the value changed. The exporters walk the main and
// all-writes rings from oldest to newest.
WriteTraceState g_wtrace;

// Half-open physical ranges: {0x7514, 0x7518} matches 0x7514 to 0x7517, while 0x7518 falls
// outside.
static const uint32_t kPresetRanges[][2] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04},   {0xE044, 0xE054},     {0x66940, 0x66954},   {0x1B6810, 0x1B6830},
    {0x7514, 0x7518},     {0x7528, 0x7530},     {0x755A, 0x755C},     {0x7520, 0x7524},     {0x74A4, 0x74A8},
    {0x75C0, 0x75C8},     {0x74B8, 0x74C0},     {0x72F0, 0x72F4},     {0xB9D0, 0xB9F0},     {0x66BC0, 0x66BD0},
    {0x97420, 0x97430},   {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68},   {0xB4ECC, 0xB4ED4},   {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};

// Allocated once per process; a later start only resets the counters.
template <typename T>
static T* alloc_store(T* store, uint32_t entries) {
    // calloc returns null on failure, so a later start tries again for just the stores that are
    // still missing.
    return store ? store : static_cast<T*>(std::calloc(entries, sizeof(T)));
}

// Returns 0 when all four stores exist, else -1. Old records stay in memory after a restart, but
// the zeroed counters keep the exporters from reaching them.
int write_trace_server_start(void) {
    WriteTraceState& s = g_wtrace;
    s.ring = alloc_store(s.ring, WTRACE_RING_SIZE);
    s.boot = alloc_store(s.boot, WTRACE_BOOT_SIZE);
    s.all = alloc_store(s.all, WTRACE_ALL_SIZE);
    s.trans = alloc_store(s.trans, WTRACE_TRANS_SIZE);
    s.seq = s.head = 0;
    s.boot_total = s.boot_count = 0;
    s.all_seq = s.all_head = 0;
    s.trans_seq = 0;
    s.boot_range_count = s.trans_range_count = 1;
    // Refilled from zero, so a restart drops whatever ranges were set and restores the presets.
    s.range_count = 0;
    for (const auto& r : kPresetRanges) {
        s.range_lo[s.range_count] = r[0];
        s.range_hi[s.range_count] = r[1];
        s.range_count++;
    }
    // OR-ed in so that other trace bits already armed stay set.
    g_diag_store_traces_armed |= DIAG_STORE_TRACE_WRITES;
    return (s.ring && s.boot && s.all && s.trans) ? 0 : -1;
}

// Tests just the first address of a write: a 4-byte write at 0x7512 overlaps 0x7514 but does not
// match through that range.
static bool in_ranges(uint32_t addr) {
    for (uint32_t i = 0; i < g_wtrace.range_count; i++)
        if (addr >= g_wtrace.range_lo[i] && addr < g_wtrace.range_hi[i]) return true;
    return false;
}

// Gives 0 without a CPU context, so a zero in a record can also mean that no context was set.
static uint32_t reg(const GuestCpuContext* c, int r) { return c ? c->gpr[r] : 0; }

// Stack words are peeked, so a wild sp never reads I/O registers.
static uint32_t stack_word(const GuestCpuContext* c, uint32_t address) { return c ? debug_peek_word(address) : 0; }

// Snapshots the current CPU context and debug globals, so it must run while the store is being
// noted. The last field is the DMA channel when a DMA is executing, else -1.
static void fill_full(PsxWriteRecord& r, uint64_t seq, uint32_t addr, uint32_t old_value, uint32_t new_value,
                      uint32_t width) {
    const GuestCpuContext* c = debug_cpu_ptr;
    r = PsxWriteRecord{seq,
                       addr,
                       old_value,
                       new_value,
                       reg(c, REG_RA),
                       g_debug_current_func_addr,
                       g_debug_last_store_pc,
                       c ? c->pc : 0,
                       reg(c, REG_SP),
                       reg(c, REG_V0),
                       reg(c, REG_V1),
                       reg(c, REG_A0),
                       reg(c, REG_A1),
                       reg(c, REG_A2),
                       reg(c, REG_A3),
                       reg(c, REG_T0),
                       reg(c, REG_T1),
                       reg(c, REG_S0),
                       reg(c, REG_S1),
                       reg(c, REG_S2),
                       reg(c, REG_S3),
                       reg(c, REG_S4),
                       reg(c, REG_S5),
                       uint32_t(s_frame_count),
                       uint8_t(width),
                       int8_t(g_dma_exec_depth > 0 ? int(g_dma_current_channel) : -1)};
}

void write_trace_note(uint32_t physical, uint32_t old_value, uint32_t new_value, uint32_t width) {
    WriteTraceState& s = g_wtrace;
    if (s.all == nullptr) return;
    const GuestCpuContext* c = debug_cpu_ptr;
    const uint32_t frame = uint32_t(s_frame_count);
    s.all[s.all_head] = PsxWriteAllRecord{s.all_seq, physical, new_value, g_debug_last_store_pc, reg(c, REG_RA),
                                          frame, uint8_t(width)};
    s.all_seq++;
    s.all_head = (s.all_head + 1) & (WTRACE_ALL_SIZE - 1);
    // The all-writes ring is filled before this filter; the remaining stores see watched addresses
    // only.
    if (!in_ranges(physical)) return;

    fill_full(s.ring[s.head], s.seq, physical, old_value, new_value, width);
    s.seq++;
    // The mask wraps the index correctly only if the ring size is a power of two.
    s.head = (s.head + 1) & (WTRACE_RING_SIZE - 1);

    if (!g_fntrace_game_started) {
        // Unlike the rings, this store keeps the earliest records and stops when full. boot_total
        // goes on counting, so boot_total minus boot_count is the number left out.
        if (s.boot_count < WTRACE_BOOT_SIZE) fill_full(s.boot[s.boot_count++], s.boot_total, physical, old_value,
                                                      new_value, width);
        s.boot_total++;
    }
    if (old_value != new_value) {
        const uint32_t sp = reg(c, REG_SP);
        // The slot comes straight from the sequence number, so this ring needs no separate head.
        s.trans[s.trans_seq & (WTRACE_TRANS_SIZE - 1)] = PsxWriteTransRecord{
            s.trans_seq,    physical,       old_value,      new_value,      g_debug_last_store_pc,
            g_debug_current_func_addr,      reg(c, REG_RA), sp,             reg(c, REG_S0),
            reg(c, REG_S1), reg(c, REG_S2), reg(c, REG_S3), stack_word(c, sp + 0x20),
            stack_word(c, sp + 0x40), frame,       uint8_t(width)};
        s.trans_seq++;
    }
}

/* ------------------------------------------------------------------ freeze-dump sections */

static uint64_t newest_count(uint64_t total, uint32_t ring, unsigned cap) {
    // The smallest of records written, ring size and cap: 10 written to a ring of 4 with a cap of
    // 3 gives 3.
    uint64_t n = total < ring ? total : ring;
    return n < cap ? n : cap;
}

// Writes a bare JSON array into the caller's open file and leaves it open; an absent ring or a
// zero cap gives []. The saved s registers and DMA channel are not printed.
void write_trace_export_main_json(FILE* file, unsigned cap) {
    if (file == nullptr) return;
    const WriteTraceState& s = g_wtrace;
    const uint64_t n = s.ring ? newest_count(s.seq, WTRACE_RING_SIZE, cap) : 0;
    std::fputc('[', file);
    for (uint64_t k = 0; k < n; k++) {
        // head is the next slot to write, so head - n is the oldest one wanted. The unsigned
        // subtraction may wrap, and the mask brings it back: with 8 slots, head 2 and n 5, the
        // slots read are 5, 6, 7, 0, 1.
        const PsxWriteRecord& r = s.ring[(s.head - n + k) & (WTRACE_RING_SIZE - 1)];
        std::fprintf(file,
                     "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                     "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
                     "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                     "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                     k ? "," : "", (unsigned long long)r.seq, r.addr, r.old, r.nw, r.ra, r.func, r.pc, r.cpu_pc, r.sp,
                     r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.frame, r.w);
    }
    std::fputc(']', file);
}

void write_trace_export_all_json(FILE* file, unsigned cap) {
    if (file == nullptr) return;
    const WriteTraceState& s = g_wtrace;
    // Both rings are read without a lock here, and n never exceeds the ring size, so no slot is
    // printed twice.
    const uint64_t n = s.all ? newest_count(s.all_seq, WTRACE_ALL_SIZE, cap) : 0;
    std::fputc('[', file);
    for (uint64_t k = 0; k < n; k++) {
        const PsxWriteAllRecord& r = s.all[(s.all_head - n + k) & (WTRACE_ALL_SIZE - 1)];
        std::fprintf(file, "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                           "\"frame\":%u,\"w\":%u}",
                     k ? "," : "", (unsigned long long)r.seq, r.addr, r.nw, r.pc, r.ra, r.frame, r.w);
    }
    std::fputc(']', file);
}
