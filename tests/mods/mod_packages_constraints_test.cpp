// Version requirements, constraint checks and feature activity.
#include "mods/mod_packages_constraints.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/mods/mod_fixtures.h"

namespace {

using namespace KrovanethV4;
using namespace mod_fixtures;

// The rows fix several ways of comparing. A bare requirement is compared as text, so "01.4.0" does
// not meet "1.4.0", and "=" and "~" are no operators but part of that text. With an operator,
// parsed versions compare by number, and if either side does not parse, both compare bytewise: in
// "<= 2.0.0" the rest starts with a blank, which sorts before "1", so 1.4.0 counts as greater.
// Pre-release parts compare as text too, which puts rc.10 before rc.2 because "1" sorts before
// "2".
TEST(ModVersionRequirement, OperatorsCaretPartialAndPrereleases) {
    const struct {
        const char* version;
        // An empty string or "*" accepts every text, even one that is no version. A caret needs a
        // full version on both sides, the same major number and a version not below the given one.
        // That is why 2.0.0-rc fails "^1.0.0" although it sorts before 2.0.0.
        const char* requirement;
        bool satisfied;
    } cases[] = {
        {"1.4.0", "", true},
        {"anything", "*", true},
        {"1.4.0", ">=1.2.0", true},
        {"1.4.0", "<=1.4.0", true},
        {"1.4.0", ">1.4.0", false},
        {"1.4.0", "<1.4.0", false},
        {"1.4.1", ">1.4.0", true},
        {"1.3.9", "<1.4.0", true},
        {"1.4.0", "<= 2.0.0", false},  // the blank makes the rest no version: bytewise order
        {"1.4.0", "^1.2.0", true},
        {"2.0.0", "^1.2.0", false},
        {"1.1.9", "^1.2.0", false},
        {"1.2.0", "^1.2.0", true},
        {"0.9.1", "^0.2.0", true},     // no special rule for major 0
        {"1.0.0", "^0.2.0", false},
        {"1.4.0", "^x", false},
        {"1.4.0", "^1.4", false},
        {"1.4", "^1.4.0", false},
        {"1.4.0", "1.4.0", true},
        {"1.4.1", "1.4.0", false},
        {"1.4.0", "1.4", false},       // a partial version is exact text, not a range
        {"01.4.0", "1.4.0", false},
        {"1.4.0", "=1.4.0", false},
        {"1.4.0", "~1.4.0", false},
        {"1.0.0-beta", ">=1.0.0", false},  // a pre-release sorts before its release
        {"1.0.0-beta", "<1.0.0", true},
        {"1.0.0-beta", ">=1.0.0-alpha", true},
        {"1.0.0-rc.10", ">=1.0.0-rc.2", false},
        {"1.0.0-rc", "^1.0.0", false},
        {"1.2.0-rc", "^1.0.0", true},
        {"2.0.0-rc", "^1.0.0", false},
        {"abd", ">abc", true},             // unparsable texts order bytewise
        {"1.0.0", ">1.0", true},
    };
    // Both texts go into the failure output because the rows have no names.
    for (const auto& c : cases)
        EXPECT_EQ(version_satisfies(c.version, c.requirement), c.satisfied)
            << "version " << c.version << " requirement " << c.requirement;
}

// A feature "tune" with three ordered integer options.
ModPackage ordered_package(ModOrderDirection direction) {
    // The feature is on by default, so the constraint binds even with an empty selection.
    ModPackage p = feature_package("tuner", "1.0.0", {feature("tune", true)});
    // The last three numbers are step and default after the range 0 to 9, so the defaults 1, 1, 2
    // are already in nondecreasing order and break the opposite one.
    p.options = {integer_option("tune", "first", 0, 9, 1, 1), integer_option("tune", "second", 0, 9, 1, 1),
                 integer_option("tune", "third", 0, 9, 1, 2)};
    // Only the second and third option get their own label. The first keeps the fixture's "Label
    // first", which the message for a failing first pair shows.
    p.options[1].label = "Second";
    p.options[2].label = "Third";
    // The list order matters: neighbours are compared from left to right, and the first bad pair
    // gives the message.
    p.constraints = {ordered_constraint("tune", direction, {"first", "second", "third"})};
    return p;
}

// The map is captured by value because the callers pass temporaries that are gone before the
// returned function runs. An id that is not in the map yields an empty string, which the ordering
// check treats as a non-integer.
ModOptionValueSource values_of(const std::map<std::string, std::string>& values) {
    return [values](const std::string& id) {
        const auto it = values.find(id);
        return it == values.end() ? std::string() : it->second;
    };
}

// Values are checked for canonical integer form but not against the option's range: "-3" passes
// although the options run from 0 to 9, while "07" and "" are refused. For 1, 3, 2 going up, the
// pair 1 and 3 holds and the pair 3 and 2 fails, so the message names Second and Third.
TEST(ModConstraints, OrderedIntegerMessages) {
    // The table keeps pointers to these two packages, so they must outlive the loop.
    const ModPackage up = ordered_package(ModOrderDirection::nondecreasing);
    const ModPackage down = ordered_package(ModOrderDirection::nonincreasing);
    const struct {
        const ModPackage* package;
        const char* first;
        const char* second;
        const char* third;
        bool ok;
        const char* message;
    } cases[] = {
        {&up, "1", "1", "2", true, ""},
        {&up, "1", "3", "2", false, "Second must be less than or equal to Third"},
        {&up, "-3", "-2", "-2", true, ""},
        {&up, "07", "8", "9", false, "constraint references a non-integer value"},
        {&up, "1", "", "9", false, "constraint references a non-integer value"},
        {&down, "3", "2", "2", true, ""},
        {&down, "1", "2", "0", false, "Label first must be greater than or equal to Second"},
    };
    for (const auto& c : cases) {
        // The marker text proves that a satisfied constraint does not write to the message at all,
        // not even an empty string.
        std::string message = "untouched";
        const bool ok = constraint_satisfied(*c.package, c.package->constraints[0],
                                             values_of({{"first", c.first}, {"second", c.second}, {"third", c.third}}),
                                             &message);
        EXPECT_EQ(ok, c.ok) << c.first << "," << c.second << "," << c.third;
        EXPECT_EQ(message, c.ok ? "untouched" : c.message);
    }
}

TEST(ModConstraints, OrderedIntegerEdgeForms) {
    ModPackage p = ordered_package(ModOrderDirection::nondecreasing);
    // Missing options are named by id; an empty label stays empty.
    ModConstraint c = ordered_constraint("tune", ModOrderDirection::nondecreasing, {"ghost", "third"});
    std::string message;
    // The value comes from the source function and not from the package, so "ghost" takes part
    // with 5 although no such option is declared, and 5 against 2 fails.
    EXPECT_FALSE(constraint_satisfied(p, c, values_of({{"ghost", "5"}, {"third", "2"}}), &message));
    EXPECT_EQ(message, "ghost must be less than or equal to Third");
    // Labels are looked up in the package at the time of the call, so the constraint built earlier
    // sees this change. Only a missing option falls back to its id; here the message ends after
    // "to ".
    p.options[2].label.clear();
    EXPECT_FALSE(constraint_satisfied(p, c, values_of({{"ghost", "5"}, {"third", "2"}}), &message));
    EXPECT_EQ(message, "ghost must be less than or equal to ");
    // One option orders nothing; the other kind is not an ordering and says nothing.
    EXPECT_TRUE(constraint_satisfied(p, ordered_constraint("tune", ModOrderDirection::nondecreasing, {"first"}),
                                     values_of({}), nullptr));
    message = "untouched";
    // This function only knows orderings. Requirements between features need the selection and go
    // through runtime_constraint_satisfied.
    EXPECT_FALSE(constraint_satisfied(p, requires_constraint("tune", "tune"), values_of({}), &message));
    EXPECT_EQ(message, "untouched");
    // No message pointer is needed.
    EXPECT_FALSE(constraint_satisfied(p, c, values_of({{"ghost", "5"}, {"third", "2"}}), nullptr));
}

// Feature "turbo" requires "engine" with its option "mode" at "race".
ModPackage requiring_package() {
    ModPackage p = feature_package("car", "1.0.0", {feature("turbo", false, "Turbo"), feature("engine", false, "Engine")});
    // The default is "road", so switching the engine on is not enough to meet the requirement.
    p.options = {choice_option("engine", "mode", {"road", "race"}, "road")};
    p.options[0].label = "Mode";
    p.constraints = {requires_constraint("turbo", "engine", "mode", "race")};
    return p;
}

TEST(ModConstraints, RequiresFeatureOnTheSelection) {
    const ModPackage p = requiring_package();
    const ModConstraint& c = p.constraints[0];
    ModSelection s;
    std::string message = "untouched";
    // A constraint whose own feature is off holds whatever the required one does.
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, c, &message));
    EXPECT_EQ(message, "untouched");

    // The first flag is the state, the second says that the state was set. Without the second, the
    // default would count.
    s.features["turbo"] = {true, true, {}, {}};
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, c, &message));
    EXPECT_EQ(message, "requires Engine to be enabled");
    // No mode is stored yet, so the default "road" is what fails, and the message names the wanted
    // value instead of the current one.
    s.features["engine"] = {true, true, {}, {}};
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, c, &message));
    EXPECT_EQ(message, "requires Engine Mode = race");
    s.features["engine"].values["mode"] = "race";
    message = "untouched";
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, c, &message));
    EXPECT_EQ(message, "untouched");

    // Labels fall back to the ids; a missing required feature is "not enabled".
    ModPackage unnamed = p;
    // The constraint still comes from the unchanged package. That works because it refers to
    // features and options by id.
    unnamed.features[1].name.clear();
    unnamed.options[0].label.clear();
    // The mode must be wrong again, otherwise the check would pass and give no message to look at.
    s.features["engine"].values["mode"] = "road";
    EXPECT_FALSE(runtime_constraint_satisfied(unnamed, s, c, &message));
    EXPECT_EQ(message, "requires engine mode = race");
    // The checker reports a feature that does not exist like one that is off.
    // apply_feature_requirements is stricter and calls it an invalid requirement.
    ModConstraint dangling = requires_constraint("turbo", "wings");
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, dangling, &message));
    EXPECT_EQ(message, "requires wings to be enabled");

    // The silent form agrees and says nothing.
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, c));
    s.features["engine"].values["mode"] = "race";
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, c));
}

TEST(ModConstraints, RuntimeOrderingUsesEffectiveValuesAndUnknownKindsFail) {
    ModPackage p = ordered_package(ModOrderDirection::nondecreasing);
    ModSelection s;
    std::string message;
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, p.constraints[0], &message));  // defaults 1, 1, 2
    // This creates an entry without setting its switch, so the feature stays on by default. The
    // effective values are 1, 5, 2, and the second pair fails.
    s.features["tune"].values["second"] = "5";
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, p.constraints[0], &message));
    EXPECT_EQ(message, "Second must be less than or equal to Third");
    s.features["tune"].enabled_set = true;  // switched off: the constraint no longer binds
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, p.constraints[0], &message));

    ModConstraint odd = p.constraints[0];
    // The cast makes a value outside the known kinds. It must fail with a message rather than
    // count as satisfied.
    odd.kind = ModConstraintKind(7);
    // A fresh selection is used because the feature is switched off in the other one, where its
    // constraints do not bind.
    EXPECT_FALSE(runtime_constraint_satisfied(p, ModSelection{}, odd, &message));
    EXPECT_EQ(message, "unsupported constraint kind");
}

TEST(ModConstraints, PackageConstraintsReportTheFirstFailure) {
    ModPackage p = requiring_package();
    p.features.push_back(feature("tune", true));
    p.options.push_back(integer_option("tune", "low", 0, 9, 1, 2));
    p.options.push_back(integer_option("tune", "high", 0, 9, 1, 3));
    // This constraint comes after the one for "turbo", and the list order decides which failure is
    // reported.
    p.constraints.push_back(ordered_constraint("tune", ModOrderDirection::nondecreasing, {"low", "high"}));
    ModSelection s;
    std::string feature_out = "f";
    std::string message = "m";
    EXPECT_TRUE(package_constraints_satisfied(p, s, &feature_out, &message));
    EXPECT_EQ(feature_out, "f");
    EXPECT_EQ(message, "m");

    // Now both constraints are broken: low is 4 against the default 3 of high, and turbo lacks its
    // engine.
    s.features["tune"].values["low"] = "4";
    s.features["turbo"] = {true, true, {}, {}};
    EXPECT_FALSE(package_constraints_satisfied(p, s, &feature_out, &message));
    EXPECT_EQ(feature_out, "turbo");
    EXPECT_EQ(message, "requires Engine to be enabled");
    // With turbo off its requirement no longer binds, so the search goes on to the ordering.
    s.features["turbo"].enabled = false;
    EXPECT_FALSE(package_constraints_satisfied(p, s, &feature_out, &message));
    EXPECT_EQ(feature_out, "tune");
    EXPECT_EQ(message, "Label low must be less than or equal to Label high");
    EXPECT_FALSE(package_constraints_satisfied(p, s, nullptr, nullptr));
}

// A legacy package counts as active through its package switch, and a feature-style one only
// through its features, each by its set state or else its default.
TEST(ModConstraints, HasEnabledFeature) {
    ModPackage legacy = legacy_package("old", "1.0.0");
    ModSelection s;
    EXPECT_FALSE(has_enabled_feature(legacy, s));
    s.enabled = true;
    EXPECT_TRUE(has_enabled_feature(legacy, s));

    ModPackage styled = feature_package("new", "1.0.0", {feature("a"), feature("b")});
    EXPECT_FALSE(has_enabled_feature(styled, ModSelection{}));
    EXPECT_FALSE(has_enabled_feature(styled, s));  // the package switch means nothing here
    styled.features[1].default_enabled = true;
    EXPECT_TRUE(has_enabled_feature(styled, ModSelection{}));
    ModSelection off;
    // A state that was set wins over the default, which is on for this feature.
    off.features["b"] = {false, true, {}, {}};
    EXPECT_FALSE(has_enabled_feature(styled, off));
    off.features["a"] = {true, false, {}, {}};  // never switched: the default (off) applies
    EXPECT_FALSE(has_enabled_feature(styled, off));

    // The package switch is on in this selection, but a package without features has nothing to
    // activate.
    EXPECT_FALSE(has_enabled_feature(ModPackage{}, s));
}

}  // namespace
