// Input-to-present latency of the last 4,096 host frames: when the frame's input was sampled, when
// pacing released it (mark 1) and when the swap began (mark 2) and ended (mark 3). The host frame
// opens a record per frame; the presenters stamp the swap. The debug server reads the summaries;
// nothing here changes the emulation. Stamps are host monotonic nanoseconds.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t { LATENCY_RING_ENTRIES = 4096 };

struct LatencyRingRecord {
    uint64_t input, paced, swap_begin, swap_end;  // 0: not stamped
    uint64_t seq;                                 // the frame that owns the entry
};

// Opens this frame's record (its input stamp is now).
void latency_ring_frame_begin(void);
// Stamps point 1 (paced), 2 (swap begin) or 3 (swap end) of the open frame; other points and
// marks before the first frame are ignored.
void latency_ring_mark(unsigned point);
// The pads were sampled again after pacing: the input stamp moves to now.
void latency_ring_restamp_input(void);
// The presenter's name (at most 15 characters kept; null ignored) and present mode.
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int mode);
// {"backend","present_mode","frames","frame_period","input_to_swap","swap_block","input_to_paced"}
// over the last frames (240 when 0 or less), each statistic {"mean_us","min_us","max_us",
// "p50_us","p95_us","n"}. Returns the length written (the text is cut to size - 1).
int latency_ring_summary_json(char* buf, int size, int frames);
// [{"f","input","paced","swap_begin","swap_end"}...] over the last frames (120 when 0 or less), in
// microseconds from the first dumped frame's input; -1 for a missing stamp. Returns the length.
int latency_ring_dump_json(char* buf, int size, int frames);
// Forgets every frame (tests).
void latency_ring_reset(void);

// For tests: the clock the stamps read (null: the host's monotonic clock).
void latency_ring_set_clock(uint64_t (*now_ns)(void));

}  // extern "C"
