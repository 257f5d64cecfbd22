// Option conditions of manifest elements, read from small TOML texts.
#include "mods/mod_packages_conditions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "config/toml_document.h"
#include "tests/mods/mod_fixtures.h"

namespace {

using namespace KrovanethV4;
using namespace mod_fixtures;

// Three options belong to "look" and one to "sound", and "flag" exists in both with different
// defaults. "mode" exists only under "look", so a lookup for "sound" must not find it.
const std::vector<ModOption> kOptions = {
    choice_option("look", "mode", {"1", "2", "3"}, "1"),
    boolean_option("look", "flag", "false"),
    integer_option("look", "level", 0, 10, 2, 4),
    boolean_option("sound", "flag", "true"),
};

// A parse failure is recorded with the parser's error text but does not stop the test, and
// whatever document holds is still returned. A fatal ASSERT is not possible here because the
// function returns a value.
toml::value element_of(const std::string& text) {
    toml::value document;
    std::string error;
    EXPECT_TRUE(parse_toml_text(text, "element.toml", &document, &error)) << error;
    return document;
}

// The conditions read for feature "look", or the message thrown.
std::string read_look(const std::string& text, ModValueMap* when) {
    // Only std::runtime_error becomes text. Any other exception type passes through to the test,
    // and an empty result means the conditions were accepted.
    try {
        read_conditions(element_of(text), kOptions, "look", when, "patch");
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

TEST(ModConditions, PairAndTableMergeIntoOneMap) {
    ModValueMap when;
    EXPECT_EQ(read_look("when_option = 'mode'\nwhen_value = '2'\nwhen = { flag = 'true', level = '6' }\n", &when), "");
    EXPECT_EQ(when, (ModValueMap{{"flag", "true"}, {"level", "6"}, {"mode", "2"}}));

    // The map is emptied between cases because read_conditions adds to the entries it is given, so
    // a leftover mode of '2' would clash with the '3' below.
    when.clear();
    EXPECT_EQ(read_look("[when]\nmode = '3'\n", &when), "");
    EXPECT_EQ(when, (ModValueMap{{"mode", "3"}}));

    when.clear();
    EXPECT_EQ(read_look("id = 'x'\n", &when), "");
    EXPECT_TRUE(when.empty());

    // The same condition both ways is one condition.
    when.clear();
    EXPECT_EQ(read_look("when_option = 'mode'\nwhen_value = '2'\nwhen = { mode = '2' }\n", &when), "");
    EXPECT_EQ(when, (ModValueMap{{"mode", "2"}}));
}

// Values are matched as exact text: '06' is refused although '6' is accepted, and 'True' although
// 'true' is. An empty when_option counts as absent.
TEST(ModConditions, RefusalsCarryTheElementName) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"when_option = 'mode'\nwhen_value = '2'\nwhen = { mode = '3' }\n", "patch has conflicting conditions for mode"},
        {"when_option = 'mode'\n", "patch condition requires both when_option and when_value"},
        {"when_value = '2'\n", "patch condition requires both when_option and when_value"},
        {"when_option = ''\nwhen_value = '2'\n", "patch condition requires both when_option and when_value"},
        {"when = { volume = '1' }\n", "patch references unknown option"},
        {"when = { mode = '4' }\n", "patch condition has invalid option value"},
        {"when = { level = '5' }\n", "patch condition has invalid option value"},
        {"when = { level = '06' }\n", "patch condition has invalid option value"},
        {"when = { flag = 'True' }\n", "patch condition has invalid option value"},
    };
    // A fresh map for each case keeps entries gathered before one refusal from causing a conflict
    // in the next.
    for (const auto& c : cases) {
        ModValueMap when;
        EXPECT_EQ(read_look(c.text, &when), c.message) << c.text;
    }
    // Options of another feature are not this element's.
    ModValueMap when;
    // Called directly because read_look fixes both the feature and the element name. The value '1'
    // is valid for "look", so only the feature can cause the refusal.
    try {
        read_conditions(element_of("when = { mode = '1' }\n"), kOptions, "sound", &when, "overlay");
        ADD_FAILURE() << "accepted an option of another feature";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "overlay references unknown option");
    }
}

TEST(ModConditions, ConflictsAreFoundInKeyOrderAgainstEarlierEntries) {
    // Conditions already gathered for the element take part, and the first conflicting key in
    // key order is the one named.
    ModValueMap when = {{"flag", "false"}, {"mode", "1"}};
    // Both keys clash with the map, and mode is written first in the text, yet flag is named
    // because it sorts before mode.
    EXPECT_EQ(read_look("when = { mode = '2', flag = 'true' }\n", &when), "patch has conflicting conditions for flag");
}

TEST(ModConditions, NonStringConditionsAreTypeErrors) {
    const char* texts[] = {
        "when = { flag = true }\n",
        "when = { level = 6 }\n",
        "when = 'mode'\n",
        "when_option = 1\nwhen_value = '2'\n",
    };
    for (const char* text : texts) {
        ModValueMap when;
        // The check accepts any std::exception and ignores the message, so it does not depend on
        // which type a wrongly typed value raises.
        EXPECT_THROW(read_conditions(element_of(text), kOptions, "look", &when, "plugin"), std::exception) << text;
    }
}

}  // namespace
