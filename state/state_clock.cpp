// Monotonic milliseconds for the savestate units.
#include "state/state_clock.h"

#include <ctime>

double state_mono_ms(void) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1000000.0;
}
