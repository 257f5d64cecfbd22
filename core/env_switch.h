// Environment switches: read once, then latched for the rest of the process.
//
// Four styles exist. Most switches follow the general rule (on when set, non-empty and not
// starting with '0'); some are on unless they start with '0', some only when they start with '1',
// and some are decimal numbers. A latch is a static object at the switch's point of use:
//
//     static EnvSwitch s_load_delay{"PSX_LOAD_DELAY", EnvSwitchStyle::OnUnlessZero};
//     if (env_switch_on(s_load_delay)) ...
#pragma once

#include <atomic>
#include <cstdint>

enum class EnvSwitchStyle {
    SetNotZero,    // set, non-empty and not starting with '0'
    OnUnlessZero,  // on unless the value starts with '0' (unset or empty is on)
    OnIfOne,       // on only when the value starts with '1'
};

struct EnvSwitch {
    const char* name;
    EnvSwitchStyle style;
    std::atomic<int> latched{-1};  // -1 until first read
};

struct EnvNumber {
    const char* name;
    int64_t fallback = 0;                      // value when unset or empty
    std::atomic<int64_t> latched{INT64_MIN};  // INT64_MIN until first read
};

// Applies a style's rule to a raw value (null when unset).
bool env_switch_value_is_on(const char* value, EnvSwitchStyle style);
// Decimal value of a raw value; unset or empty gives the fallback, non-numeric text 0.
int64_t env_number_value(const char* value, int64_t fallback);

// Latched readers: the environment is read on the first call only.
bool env_switch_on(EnvSwitch& sw);
int64_t env_number(EnvNumber& num);
