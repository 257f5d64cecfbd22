// Runtime diagnostics of the host frame (PSX_RUNTIME_PERF_DIAG): where the host's time goes
// between frames (guest work, pacer waits, overlay autocapture, code-provider polling), a
// "runtime cadence" line every interval with the rates since the previous one, and a "[BENCH]"
// line for a window of frames (PSX_BENCH_WINDOW "start:end"). Off, every entry costs one compare.
// Main thread only.
#pragma once

#include <cstdint>

enum RuntimePerfStep : int {
    RUNTIME_PERF_PACER = 0,
    RUNTIME_PERF_AUTOCAPTURE,
    RUNTIME_PERF_PROVIDER_POLL,
    RUNTIME_PERF_STEPS,
};

// What the counters stood at one moment (ticks of the host's performance counter).
struct RuntimePerfSnapshot {
    uint64_t now, frames;
    uint64_t guest_ticks, step_ticks[RUNTIME_PERF_STEPS];
    uint64_t dirty_insns, dirty_dispatches;
    uint64_t overlay_native, overlay_interp, overlay_loads, overlay_invalidations, overlay_unregistered;
    uint64_t overlay_stale, overlay_revalidations;
    uint32_t hot_native_pc;
    uint64_t hot_native_count;
    uint64_t shadow_calls, shadow_divergences;
    uint32_t shadow_first_divergence;
    int capture_enabled;
    uint32_t capture_triggers;
    int32_t capture_overlays;
    uint64_t capture_last_dispatch_delta;
};

// Reads the switches at the first frame; 1 while the diagnostics are on.
int runtime_perf_enabled(void);
// Start of a host frame (after the frame count moved): the guest ran since the last frame's end.
void runtime_perf_frame_begin(void);
// End of a host frame's body: the window's bench line and the interval's cadence line.
void runtime_perf_frame_end(void);
// The counter now, 0 while off; with runtime_perf_step_end a step's time is added to its sum.
uint64_t runtime_perf_step_begin(void);
void runtime_perf_step_end(RuntimePerfStep step, uint64_t begun);
RuntimePerfSnapshot runtime_perf_snapshot(uint64_t now);

// The switches' texts: the interval (a whole number, clamped to 250..600,000 ms) and the window
// (start >= 1, end > start). false for anything else (the value is left).
bool runtime_perf_parse_interval(const char* text, uint32_t* ms);
bool runtime_perf_parse_window(const char* text, uint64_t* start, uint64_t* end);

// Tests: the clock (counter, frequency) and forgetting everything, switches included.
void runtime_perf_set_clock_for_test(uint64_t (*counter)(void), uint64_t frequency);
void runtime_perf_reset_for_test(void);
