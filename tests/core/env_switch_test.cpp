// Environment switch styles, the registry and its latches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "base/env_switch.h"
#include "tests/support/scoped_env.h"

namespace {

// Checks how environment variables become switches, numbers, texts and time limits. The first
// tests pass strings straight to the parsing functions; the later ones go through the registry by
// EnvSwitchId with variables set by ScopedEnv. Some switches are latched at their first read, so a
// test that changes one must call env_switch_relatch_for_test before the new value shows, while
// others are read again at every use. The last test walks the registry itself and checks its
// names.
TEST(EnvSwitch, StylesFollowTheirRules) {
    struct Case {
        const char* value;  // null: unset
        bool set_not_zero, on_unless_zero, on_if_one;
    };
    // The first character decides: "00" is off like "0", "10" is on like "1", and " 1" fails
    // OnIfOne because it begins with a space. SetNotZero and OnUnlessZero differ only for an unset
    // or empty value.
    const Case cases[] = {
        {nullptr, false, true, false}, {"", false, true, false},     {"0", false, false, false},
        {"00", false, false, false},   {"1", true, true, true},      {"10", true, true, true},
        {"2", true, true, false},      {" 1", true, true, false},    {"x", true, true, false},
        {"yes", true, true, false},    {"On", true, true, false},    {"TRUE", true, true, false},
        {"no", true, true, false},
    };
    for (const Case& c : cases) {
        // The null value is replaced before it is used as trace text, because a null pointer is
        // not a valid string.
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(env_switch_value_is_on(c.value, EnvSwitchStyle::SetNotZero), c.set_not_zero);
        EXPECT_EQ(env_switch_value_is_on(c.value, EnvSwitchStyle::OnUnlessZero), c.on_unless_zero);
        EXPECT_EQ(env_switch_value_is_on(c.value, EnvSwitchStyle::OnIfOne), c.on_if_one);
    }
}

// A value that reads the opposite of the common word it is keeps the rule's reading and is told
// in one line, once per switch.
TEST(EnvSwitch, AReadingOppositeToTheWordIsToldOnce) {
    // A note is due only when the word and the reading disagree: "no" under OnIfOne reads as off,
    // which is what it says, so it stays silent. The Number style gives none for "off", which it
    // reads as 0.
    const struct {
        const char* value;
        EnvSwitchStyle style;
        const char* note;  // "" when none
    } kCases[] = {
        {"off", EnvSwitchStyle::OnUnlessZero, "krovaneth: PSX_X=off reads as on; only a value starting with '0' turns it off\n"},
        {"No", EnvSwitchStyle::OnUnlessZero, "krovaneth: PSX_X=No reads as on; only a value starting with '0' turns it off\n"},
        {"FALSE", EnvSwitchStyle::SetNotZero, "krovaneth: PSX_X=FALSE reads as on; only a value starting with '0' turns it off\n"},
        {"0", EnvSwitchStyle::OnUnlessZero, ""},
        {"yes", EnvSwitchStyle::OnUnlessZero, ""},
        {"on", EnvSwitchStyle::OnIfOne, "krovaneth: PSX_X=on reads as off; only a value starting with '1' turns it on\n"},
        {"true", EnvSwitchStyle::OnIfOne, "krovaneth: PSX_X=true reads as off; only a value starting with '1' turns it on\n"},
        {"1", EnvSwitchStyle::OnIfOne, ""},
        {"no", EnvSwitchStyle::OnIfOne, ""},
        {"off", EnvSwitchStyle::Number, ""},
    };
    for (const auto& c : kCases) EXPECT_EQ(env_switch_reading_note("PSX_X", c.value, c.style), c.note) << c.value;
    // The whole word counts, in either case, so "offline" is not taken for "off"; for zeros a
    // leading '0' is enough, as "00" shows.
    for (const char* v : {"0", "00", "off", "NO", "False"}) EXPECT_TRUE(env_value_means_off(v)) << v;
    for (const char* v : {"1", "", "offline", "nope"}) EXPECT_FALSE(env_value_means_off(v)) << v;

    ScopedEnv rewind("PSX_REWIND", "off");
    // Capturing has to begin before the first read, because that read prints the note. The exact
    // comparison below then fails if the second read prints it again.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(env_switch_on(EnvSwitchId::PSX_REWIND)) << "the rule's reading stays";
    EXPECT_TRUE(env_switch_on(EnvSwitchId::PSX_REWIND));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "krovaneth: PSX_REWIND=off reads as on; only a value starting with '0' turns it off\n");
}

TEST(EnvSwitch, NumbersAreDecimalWithAFallbackWhenUnset) {
    EXPECT_EQ(env_number_value(nullptr, 7), 7);
    EXPECT_EQ(env_number_value("", 7), 7);
    EXPECT_EQ(env_number_value("12", 7), 12);
    EXPECT_EQ(env_number_value("012", 7), 12);  // decimal, not octal
    EXPECT_EQ(env_number_value("-3", 7), -3);
    // Text that is neither a number nor a known word gives 0, not the fallback; the fallback is
    // for unset and empty values only.
    EXPECT_EQ(env_number_value("abc", 7), 0);
    // A number switch used as a flag (PSX_VSYNC) takes the words too.
    EXPECT_EQ(env_number_value("yes", 7), 1);
    EXPECT_EQ(env_number_value("True", 7), 1);
    EXPECT_EQ(env_number_value("ON", 7), 1);
    EXPECT_EQ(env_number_value("off", 7), 0);
    EXPECT_EQ(env_number_value("No", 7), 0);
}

TEST(EnvSwitch, LatchedValuesAreReadOnceUntilTheTestEntryForgetsThem) {
    ScopedEnv margin("PSX_PRECISE_MARGIN", "40");
    ScopedEnv always("PSX_PRECISE_ALWAYS", "1");
    ScopedEnv watch("PSX_XPROBE_WATCH", "0x80010000");
    // These three reads fill the latches; the changes made below come too late for them.
    EXPECT_EQ(env_number(EnvSwitchId::PSX_PRECISE_MARGIN, 7), 40);
    EXPECT_TRUE(env_switch_on(EnvSwitchId::PSX_PRECISE_ALWAYS));
    EXPECT_STREQ(env_text(EnvSwitchId::PSX_XPROBE_WATCH), "0x80010000");

    // Changes the environment directly, behind the latches, so the old values must still be
    // returned.
    setenv("PSX_PRECISE_MARGIN", "41", 1);
    setenv("PSX_PRECISE_ALWAYS", "0", 1);
    setenv("PSX_XPROBE_WATCH", "0x80020000", 1);  // the latch is a copy, not the environment's string
    EXPECT_EQ(env_number(EnvSwitchId::PSX_PRECISE_MARGIN, 7), 40);
    EXPECT_TRUE(env_switch_on(EnvSwitchId::PSX_PRECISE_ALWAYS));
    EXPECT_STREQ(env_text(EnvSwitchId::PSX_XPROBE_WATCH), "0x80010000");

    // Drops the latched values, and the next read of each switch takes the current environment.
    env_switch_relatch_for_test();
    EXPECT_EQ(env_number(EnvSwitchId::PSX_PRECISE_MARGIN, 7), 41);
    EXPECT_FALSE(env_switch_on(EnvSwitchId::PSX_PRECISE_ALWAYS));
    EXPECT_STREQ(env_text(EnvSwitchId::PSX_XPROBE_WATCH), "0x80020000");

    unsetenv("PSX_PRECISE_MARGIN");
    env_switch_relatch_for_test();
    EXPECT_EQ(env_number(EnvSwitchId::PSX_PRECISE_MARGIN, 7), 7);
    // Unset is latched like any other state: the number falls back to 7, and the text is null
    // rather than empty.
    EXPECT_EQ(env_text(EnvSwitchId::PSX_PRECISE_MARGIN), nullptr);
}

TEST(EnvSwitch, SwitchesReadAtEveryUseFollowTheEnvironment) {
    ScopedEnv screen("PSX_SCREEN", "crt");
    EXPECT_STREQ(env_text(EnvSwitchId::PSX_SCREEN), "crt");
    // No relatch follows, so the new value can only be seen if this switch is read afresh.
    setenv("PSX_SCREEN", "lcd", 1);
    EXPECT_STREQ(env_text(EnvSwitchId::PSX_SCREEN), "lcd");
}

TEST(EnvSwitch, SetMeansNonEmptyWhileTextTellsEmptyFromUnset) {
    ScopedEnv empty("PSX_HLE_SCHEDULER", "");
    EXPECT_FALSE(env_switch_set(EnvSwitchId::PSX_HLE_SCHEDULER));
    // Checked with ASSERT because the string comparison after it needs a real pointer.
    ASSERT_NE(env_text(EnvSwitchId::PSX_HLE_SCHEDULER), nullptr);
    EXPECT_STREQ(env_text(EnvSwitchId::PSX_HLE_SCHEDULER), "");
}

TEST(EnvSwitch, TheTestTimeScaleStretchesTheProductsTimeLimits) {
    struct Case {
        const char* scale;  // null: unset
        uint32_t ms, want;
    };
    // A scale counts only from 1 to 100: "101", "0", "-3" and "x" leave the limit as it is. 1500
    // ms times 4 gives 6000, and the largest limit times 100 stays at 0xFFFFFFFF instead of
    // wrapping round.
    const Case cases[] = {
        {nullptr, 1500, 1500},  {"", 1500, 1500},           {"1", 1500, 1500},   {"4", 1500, 6000},
        {"100", 20000, 2000000}, {"101", 1500, 1500},        {"0", 1500, 1500},   {"-3", 1500, 1500},
        {"x", 1500, 1500},      {"3", 0, 0},                {"100", 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale ? c.scale : "(unset)");
        ScopedEnv scale("PSX_TEST_TIME_SCALE", c.scale);
        EXPECT_EQ(env_time_limit_ms(c.ms), c.want) << c.ms;
    }
}

TEST(EnvSwitch, EveryRowHasAUniqueEnvironmentName) {
    std::set<std::string> names;
    // Casting the index to an id relies on the ids running from 0 to ENV_SWITCH_COUNT - 1 without
    // gaps.
    for (uint32_t i = 0; i < ENV_SWITCH_COUNT; i++) {
        const EnvSwitchRow& row = env_switch_row(EnvSwitchId(i));
        const std::string name = row.name;
        // RBE_: the rollback scheduler's own names, each with a PSX_ fallback. ZOR_: the launcher
        // library's own names. QNET_: the networking library's ICE fallback switches.
        EXPECT_TRUE(name.rfind("PSX_", 0) == 0 || name.rfind("KROVANETH_", 0) == 0 || name.rfind("RBE_", 0) == 0 ||
                    name.rfind("ZOR_", 0) == 0 || name.rfind("QNET_", 0) == 0)
            << name;
        // The set compares text, not pointers, so second is false as soon as two rows share a
        // name.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
    }
    // Ties an id to its own row: names could all be unique while the table's order had slipped
    // against the ids.
    EXPECT_STREQ(env_switch_row(EnvSwitchId::PSX_IDLE_SKIP).name, "PSX_IDLE_SKIP");
}

}  // namespace
