// Autocapture internals shared with its tests: the gate numbers behind
// overlay_autocapture_gate_name, the retry delay, and the test entries that script the code
// provider and the clock. The public operations are declared in overlay_capture.h.
#pragma once

#include <cstdint>

#include "codecache/overlay_backend.h"

extern "C" {

enum : int32_t {
    AUTOCAPTURE_GATE_NONE = 0,
    AUTOCAPTURE_GATE_WRITE_JOIN = 1,
    AUTOCAPTURE_GATE_WRITE_RETRY = 2,
    AUTOCAPTURE_GATE_PROVIDER_PENDING = 3,
    AUTOCAPTURE_GATE_DISABLED = 4,
    AUTOCAPTURE_GATE_WRITE_BUSY = 5,
    AUTOCAPTURE_GATE_INTERVAL = 6,
};

// Host frames a job or a provider request waits after its failures-th failure: min(6 x n, 60).
uint32_t autocapture_retry_frames(uint32_t failures);

// Test entries: a provider in place of the active one (null: the active one again) and a
// millisecond clock in place of the monotonic clock (null: the real one).
void overlay_autocapture_set_provider_for_test(const CodeProvider* provider);
void overlay_autocapture_set_clock_for_test(uint64_t (*clock)(void));

}  // extern "C"
