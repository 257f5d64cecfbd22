// Frames presented to the window: every present that reaches it (the SDL renderer's present, an
// OpenGL buffer swap, a Vulkan queue present) counts one, stamped with the host's monotonic
// clock. A present that the presenter skips (nothing changed on screen) does not count, so the
// rate is what a person watching the window sees, not how fast the guest runs. The run report
// shows the total, the rate between the first and the last present and the longest gap.
#pragma once

#include <cstdint>

// One present reached the window now.
void present_count_note(void);
// Presents since the process started (or the last reset).
uint64_t present_count_total(void);
// Presents per second between the first and the last one; 0 with fewer than two.
double present_count_rate(void);
// The longest wait between two presents in milliseconds: a stalled window shows here.
double present_count_max_gap_ms(void);
// Forgets every present (tests).
void present_count_reset(void);
