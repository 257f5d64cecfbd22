// Environment switch styles and latching.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/env_switch.h"

namespace {

TEST(EnvSwitch, StylesFollowTheirRules) {
    struct Case {
        const char* value;  // null: unset
        bool set_not_zero, on_unless_zero, on_if_one;
    };
    const Case cases[] = {
        {nullptr, false, true, false}, {"", false, true, false},     {"0", false, false, false},
        {"00", false, false, false},   {"1", true, true, true},      {"10", true, true, true},
        {"yes", true, true, false},    {"2", true, true, false},     {" 1", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(env_switch_value_is_on(c.value, EnvSwitchStyle::SetNotZero), c.set_not_zero);
        EXPECT_EQ(env_switch_value_is_on(c.value, EnvSwitchStyle::OnUnlessZero), c.on_unless_zero);
        EXPECT_EQ(env_switch_value_is_on(c.value, EnvSwitchStyle::OnIfOne), c.on_if_one);
    }
}

TEST(EnvSwitch, NumbersAreDecimalWithAFallbackWhenUnset) {
    EXPECT_EQ(env_number_value(nullptr, 7), 7);
    EXPECT_EQ(env_number_value("", 7), 7);
    EXPECT_EQ(env_number_value("12", 7), 12);
    EXPECT_EQ(env_number_value("012", 7), 12);  // decimal, not octal
    EXPECT_EQ(env_number_value("-3", 7), -3);
    EXPECT_EQ(env_number_value("abc", 7), 0);
}

TEST(EnvSwitch, ValuesAreLatchedOnFirstRead) {
    setenv("PSX_TEST_LATCHED_SWITCH", "1", 1);
    setenv("PSX_TEST_LATCHED_NUMBER", "40", 1);
    static EnvSwitch sw{"PSX_TEST_LATCHED_SWITCH", EnvSwitchStyle::OnIfOne};
    static EnvNumber num{"PSX_TEST_LATCHED_NUMBER"};
    EXPECT_TRUE(env_switch_on(sw));
    EXPECT_EQ(env_number(num), 40);
    setenv("PSX_TEST_LATCHED_SWITCH", "0", 1);
    setenv("PSX_TEST_LATCHED_NUMBER", "41", 1);
    EXPECT_TRUE(env_switch_on(sw));
    EXPECT_EQ(env_number(num), 40);
}

}  // namespace
