// Starvation ring: empty hooks, and the watchdog check's soft-exit poll.
#include "frontend/starvation_ring.h"

#include "frontend/shutdown.h"

void starvation_ring_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void starvation_ring_dump(void) {}
void starvation_ring_reset(void) {}
uint64_t starvation_ring_total(void) { return 0; }
int starvation_ring_get(uint64_t, StarvationRecord*) { return 0; }
void starvation_ring_pc_sample(void) {}
void starvation_watchdog_heartbeat(void) {}

// Unlike the hooks above, this one must keep its body: it lets a pending soft exit be served while
// guest code runs outside the pause loops.
void starvation_watchdog_check(void) { shutdown_serve_soft_exit(); }
