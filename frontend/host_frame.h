// Host frame bookkeeping that the machine core reads.
#pragma once

#include <cstdint>

extern "C" {

// Host frames presented so far; the machine core takes its low 32 bits as the frame number.
extern uint64_t s_frame_count;
// Set by the post-load probe; while set, device catch-ups are counted.
extern uint32_t g_plp_cycle_diag;

// Diagnostic hooks the cycle clock calls every 0x10000 and 0x100000 cycles; both do nothing.
void starvation_watchdog_check(void);
void starvation_ring_pc_sample(void);

}  // extern "C"
