// The 1 kHz phase sampler: a thread started with the debug server that notes, once a millisecond,
// what the machine is doing (interpreter, native shard code, static code, GPU commands, in an
// exception) into 64 one-second buckets, and which native and static functions run hottest. It
// writes without locks; its readers (the commands phase_profile and phase_hot) accept torn or
// slightly stale values.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
    PHASE_BUCKETS = 64,
    PHASE_HOT_SLOTS = 4096,
    PHASE_HOT_PROBES = 16,
    PHASE_PROFILE_WINDOW_MAX = 62,
    PHASE_HOT_TOP_MAX = 64,
};

// Starts the sampler thread unless it runs; stops it and waits for it.
void phase_sampler_start(void);
void phase_sampler_stop(void);
// One sample taken at monotonic second now_s, as the thread takes them (tests feed it directly).
void phase_sampler_take(uint64_t now_s);
// Test entry: forgets every sample, as in a process that never sampled.
void phase_sampler_reset_for_test(void);

void phase_profile_command(int id, const char* request);
void phase_hot_command(int id, const char* request);

}  // extern "C"
