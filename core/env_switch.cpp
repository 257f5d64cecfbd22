/*
 * Turns environment variables into switches and numbers: the latched readers fetch a variable on
 * first use, apply the matching rule function and store the result in the caller's object, which
 * answers later calls.
 */
#include "core/env_switch.h"

#include <cstdlib>

bool env_switch_value_is_on(const char* value, EnvSwitchStyle style) {
    switch (style) {
    case EnvSwitchStyle::SetNotZero:
        return value != nullptr && value[0] != '\0' && value[0] != '0';
    case EnvSwitchStyle::OnUnlessZero:
        return value == nullptr || value[0] != '0';
    case EnvSwitchStyle::OnIfOne:
        return value != nullptr && value[0] == '1';
    }
    return false;
}

int64_t env_number_value(const char* value, int64_t fallback) {
    if (value == nullptr || value[0] == '\0') return fallback;
    // Parsing stops at the first non-digit, so "512k" gives 512.
    return std::strtoll(value, nullptr, 10);
}

bool env_switch_on(EnvSwitch& sw) {
    int v = sw.latched.load(std::memory_order_relaxed);
    // Threads racing here each compute the answer from the environment, so relaxed ordering is
    // enough: no other data depends on the latch.
    if (v < 0) {
        v = env_switch_value_is_on(std::getenv(sw.name), sw.style) ? 1 : 0;
        sw.latched.store(v, std::memory_order_relaxed);
    }
    return v != 0;
}

int64_t env_number(EnvNumber& num) {
    int64_t v = num.latched.load(std::memory_order_relaxed);
    if (v == INT64_MIN) {
        v = env_number_value(std::getenv(num.name), num.fallback);
        num.latched.store(v, std::memory_order_relaxed);
    }
    return v;
}
