// Call probe: crossings between compiled shard code and guest functions on a watch list.
//
// The shard loader notes every guest call it makes from shard code, before and after. Calls to a
// watched PC are counted per host frame and kept in two rings (per-frame totals and details);
// an armed frame threshold ends the process when one frame crosses too often.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t {
    XPROBE_WATCH_CAP = 32,
    XPROBE_SUMMARY_RING = 512,
    XPROBE_DETAIL_RING = 16384,
    XPROBE_OP_RES = 6,  // index of a call note among the opcode names
};

struct XprobeSummary {
    uint32_t frame;
    uint32_t crossings;
    uint32_t crossings_954;
    int32_t depth_max;
    uint32_t stack_kb;
    uint64_t cycles;
};

struct XprobeDetail {
    uint32_t frame;
    uint64_t cycle;
    uint32_t return_pc;
    uint32_t target;
    uint32_t value;  // a0 before the call, v0 after it
    uint32_t sp;
    uint32_t ra;
    uint32_t stack_kb;  // always 0: nothing measures the host stack
    uint32_t istat;
    uint32_t imask;
    uint16_t depth;
    uint8_t op;
    uint8_t site;
};

extern int32_t g_mixed_depth;
extern int32_t g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup;
extern XprobeSummary g_xsum[XPROBE_SUMMARY_RING];
extern uint64_t g_xsum_seq;
extern XprobeDetail g_xdet[XPROBE_DETAIL_RING];
extern uint64_t g_xdet_seq;

void dirty_ram_xprobe_arm(int32_t frame_trip, int32_t stk_kb, int32_t warmup);
// Replaces the watch list: PCs separated by blanks, tabs, commas or semicolons, 0x for hex;
// parsing stops at the first text that is not a number. Null empties the list.
void dirty_ram_xprobe_watch_set(const char* text);
int dirty_ram_xprobe_watch_get(uint32_t index, uint32_t* out);
uint32_t dirty_ram_xprobe_watch_count(void);
// phase 0 before the call, 1 after it.
void dirty_ram_xprobe_call_note(GuestCpuContext* ctx, uint32_t target, uint32_t return_pc, uint32_t phase);
size_t dirty_ram_xprobe_json(char* buf, size_t size);
// Forgets every ring, counter, watch and arming value (tests).
void dirty_ram_xprobe_reset(void);

}  // extern "C"
