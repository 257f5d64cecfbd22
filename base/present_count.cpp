// Frames presented to the window (see present_count.h). Main thread only: every presenter runs
// in the host frame.
#include "base/present_count.h"

#include <ctime>

static uint64_t s_presents;
static uint64_t s_first_ns, s_last_ns, s_max_gap_ns;

static uint64_t now_ns(void) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

void present_count_note(void) {
    const uint64_t now = now_ns();
    // The first present has no predecessor, so it sets the start time and measures no gap.
    if (s_presents == 0)
        s_first_ns = now;
    else if (now - s_last_ns > s_max_gap_ns)
        s_max_gap_ns = now - s_last_ns;
    s_last_ns = now;
    s_presents++;
}

uint64_t present_count_total(void) { return s_presents; }

double present_count_rate(void) {
    // Equal timestamps would otherwise divide by zero.
    if (s_presents < 2 || s_last_ns <= s_first_ns) return 0.0;
    // Intervals are counted, not presents: 61 presents spread over one second give 60.0.
    return double(s_presents - 1) * 1e9 / double(s_last_ns - s_first_ns);
}

double present_count_max_gap_ms(void) { return double(s_max_gap_ns) / 1e6; }

// Zeroing s_presents makes the next present count as a first one, so the pause across a reset is
// never taken for a gap.
void present_count_reset(void) { s_presents = s_first_ns = s_last_ns = s_max_gap_ns = 0; }
