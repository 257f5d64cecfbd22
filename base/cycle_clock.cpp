/*
 * Reads guest time by summing three counters without folding them, so reading changes nothing.
 */
#include "base/cycle_clock.h"

uint64_t psx_cycle_count;
uint32_t g_psx_cyc_batch;
uint32_t* g_psx_cyc_local_acc;

uint64_t psx_get_cycle_count(void) {
    uint64_t c = psx_cycle_count + g_psx_cyc_batch;
    if (g_psx_cyc_local_acc != nullptr) c += *g_psx_cyc_local_acc;
    return c;
}
