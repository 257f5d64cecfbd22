// The savestate units' clock: CLOCK_MONOTONIC as milliseconds (seconds x 1000 + nanoseconds /
// 1,000,000) in a double, for phase timings and the save deferral's time-out.
#pragma once

extern "C" {

double state_mono_ms(void);

}  // extern "C"
