// Parity trace: records which guest code wrote watched words.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

void parity_trace_note_write(uint32_t physical, uint32_t width_bytes, uint32_t initiator_pc);

// 1 once the trace is armed from the environment.
int parity_trace_armed(void);
// One event (kind 0: a function dispatch), reading guest words through read_word.
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t value,
                         GuestReadWordFn read_word);

}  // extern "C"
