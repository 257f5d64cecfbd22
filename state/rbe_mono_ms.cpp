// The rollback engine's 32-bit millisecond clock.
#include "state/rbe_mono_ms.h"

#include <ctime>

uint32_t rbe_mono_ms(void) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}
