// Small helpers for tests that measure cycle charges.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>

#include "base/guest_cpu_context.h"
#include "core/psx_cycles.h"

// A context with no load in flight and nothing to absorb.
inline GuestCpuContext neutral_context(void) {
    GuestCpuContext c;
    std::memset(&c, 0, sizeof c);
    c.read_fudge = GUEST_NO_REGISTER;
    c.ld_which = GUEST_NO_REGISTER;
    return c;
}

// Cycles f charged, pending ones included.
inline uint64_t charged(const std::function<void()>& f) {
    const uint64_t before = psx_get_cycle_count();
    f();
    return psx_get_cycle_count() - before;
}
