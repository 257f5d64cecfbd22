// Boot timing: with PSX_LAUNCHER_BOOT_TIMING (or, when that is unset or empty, ZOR_BOOT_TIMING)
// on, every mark prints the time since the previous mark and since the first one, so a slow step
// between start-up and the launcher's first frame shows by name. The switch is read at the first
// mark and kept for the process; the first mark is also time zero.
#include <time.h>

#include <cstdio>

#include "base/env_switch.h"
#include "launcher/launcher_ng_capi.h"

static int32_t s_timing = -1;  // -1 not read yet, 0 off, 1 on
static EnvSwitchCopy s_timing_copy{&s_timing, -1};
static timespec s_first;
static timespec s_previous;

static double ms_between(const timespec& from, const timespec& to) {
    return double(to.tv_sec - from.tv_sec) * 1e3 + double(to.tv_nsec - from.tv_nsec) / 1e6;
}

static bool boot_timing_switch_on() {
    const char* value = env_text(EnvSwitchId::PSX_LAUNCHER_BOOT_TIMING);
    if (!value || !value[0]) value = env_text(EnvSwitchId::ZOR_BOOT_TIMING);
    return env_switch_value_is_on(value, EnvSwitchStyle::SetNotZero);
}

int launcher_boot_timing_mark(const char* label) {
    if (s_timing < 0) {
        s_timing = 0;
        if (boot_timing_switch_on() && clock_gettime(CLOCK_MONOTONIC, &s_first) == 0) {
            s_previous = s_first;
            s_timing = 1;
        }
    }
    if (!s_timing) return 0;
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", ms_between(s_previous, now),
                 ms_between(s_first, now), label && label[0] ? label : "?");
    std::fflush(stderr);
    s_previous = now;
    return 0;
}
