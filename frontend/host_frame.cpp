#include "frontend/host_frame.h"

uint64_t s_frame_count = 0;
uint32_t g_plp_cycle_diag = 0;

void starvation_watchdog_check(void) {}
void starvation_ring_pc_sample(void) {}
