// Read, I/O and probe traces: guest reads of I/O registers inside armed ranges, every guest
// write to an I/O register, hit counters and samples at up to 16 guest code addresses, and a ring
// of store probes. The two I/O rings are allocated when the debug server starts; until then the
// bus's I/O hooks return at their first test.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t {
    IO_TRACE_RING_SIZE = 262144,
    IO_READ_RANGE_CAP = 8,
    PC_PROBE_CAP = 16,
    PC_PROBE_SAMPLE_CAP = 64,
    PC_PROBE_SAMPLE_DEFAULT = 48,  // the sample limit of a set armed at the server's start
    PC_PROBE_LIST_CHARS = 511,     // a probe list is read up to this many characters
    PROBE_TRACE_RING_SIZE = 65536,
};

// Server start: allocates the I/O rings (counters reset) and loads the two read ranges.
int io_trace_server_start(void);
// The bus's I/O hooks (physical address, value, width in bytes).
void io_trace_note_read(uint32_t physical, uint32_t value, uint32_t width);
void io_trace_note_write(uint32_t physical, uint32_t value, uint32_t width);
// Server start: with PSX_ZQ_INTRO_PROBE on (set, not empty, not starting with '0'), or else with
// PSX_PC_PROBE set, the probe set is cleared (sample limit 48) and filled from the preset list the
// intro value names (prefix notation: 2..5, anything else list 1) and then from PSX_PC_PROBE's
// list; a set holding any probe is armed, with the line "krovaneth: pc_probe armed (N pcs)".
void pc_probe_arm_from_env(void);
// A dispatch reaching pc: counts and samples an armed PC probe there.
void pc_probe_note_dispatch(const GuestCpuContext* context, uint32_t pc);
// A store probe at pc with the SIO byte sequence number value.
void probe_trace_note(uint32_t pc, uint32_t value);
// 1 while a PC probe set is armed.
extern int32_t g_pc_probe_armed;

}  // extern "C"
