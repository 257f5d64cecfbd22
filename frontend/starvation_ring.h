// Starvation ring and watchdog: an interface for diagnostic builds. The ring records nothing in
// this runtime; the watchdog check, which the cycle clock calls every 0x10000 cycles, serves a
// pending soft-exit signal: SIGINT and SIGTERM end the run as closing the window does.
#pragma once

#include <cstdint>

extern "C" {

struct StarvationRecord {
    uint64_t seq;
    uint32_t kind, byte, byte2, ctrl, stat, shift_active;
};

void starvation_ring_record(uint32_t kind, uint32_t byte, uint32_t byte2, uint32_t ctrl, uint32_t stat,
                            uint32_t shift_active);
void starvation_ring_dump(void);
void starvation_ring_reset(void);
uint64_t starvation_ring_total(void);                          // always 0
int starvation_ring_get(uint64_t seq, StarvationRecord* out);  // always 0
void starvation_ring_pc_sample(void);
void starvation_watchdog_heartbeat(void);
void starvation_watchdog_check(void);

}  // extern "C"
