// Package queries (selected version, feature state, option values, resources) and the feature
// requirement rules.
#include "mods/mod_packages_queries.h"

#include <gtest/gtest.h>

#include <string>

#include "mods/mod_packages_constraints.h"
#include "tests/mods/mod_fixtures.h"

namespace {

using namespace KrovanethV4;
using namespace mod_fixtures;

// Registers a copy under id and version, replacing an equal key. Nothing is written to disk and no
// selection is made, so these tests run on the records alone.
void install(ModPackageManager* manager, const ModPackage& package) {
    manager->packages[package.id][package.version] = package;
}

TEST(ModRecords, DefaultsAndTheImplicitFeature) {
    const ModPackage empty;
    EXPECT_EQ(empty.resolver, "declarative");
    EXPECT_EQ(empty.save_compatibility, "shared");
    EXPECT_EQ(empty.format_version, 0);
    EXPECT_TRUE(empty.directory.empty());
    EXPECT_EQ(ModFeature{}.group, "General");
    EXPECT_EQ(ModOption{}.group, "General");
    EXPECT_EQ(ModOption{}.step, 1);
    const ModPatchField field;
    EXPECT_EQ(field.encoding, ModValueEncoding::u8);
    EXPECT_TRUE(field.option.empty());
    EXPECT_EQ(field.addend, 0);

    // The package has no features of its own; the texts set next are what the implicit feature
    // takes over.
    ModPackage p = feature_package("old", "1.0.0", {});
    p.author = "Someone";
    p.description = "Does things";
    const ModFeature legacy = make_legacy_feature(p);
    EXPECT_EQ(legacy.id, "legacy");
    EXPECT_EQ(legacy.name, p.name);
    EXPECT_EQ(legacy.author, "Someone");
    EXPECT_EQ(legacy.description, "Does things");
    EXPECT_EQ(legacy.group, "General");
    EXPECT_TRUE(legacy.legacy);
    // The implicit feature has no default of its own that is on, since its state comes from the
    // package switch.
    EXPECT_FALSE(legacy.default_enabled);
    EXPECT_TRUE(is_legacy_package(legacy_package("old", "1.0.0")));
    // Neither the id "legacy" on a declared feature nor, in the next line, an empty feature list
    // makes a package a legacy one.
    EXPECT_FALSE(is_legacy_package(feature_package("new", "1.0.0", {feature("legacy")})));
    EXPECT_FALSE(is_legacy_package(ModPackage{}));
}

// Without a named version the greatest one wins. 1.10.0 beats 1.2.0 because parsed numbers are
// compared, but "9.0" beats "10.0.0" because "9.0" does not parse and the bytes "9" and "1"
// decide. 1.0.0 and 01.0.0 compare as equal, and the key that comes first, "01.0.0", is kept.
TEST(ModSelectedPackage, NewestVersionUnlessOneIsNamed) {
    const struct {
        std::vector<const char*> installed;
        const char* selected;
        // Null means that the lookup must return no package, which differs from an empty version
        // text.
        const char* expected;  // null: nothing selected
    } cases[] = {
        {{"1.2.0", "1.10.0"}, "", "1.10.0"},
        {{"1.2.0", "1.10.0"}, "1.2.0", "1.2.0"},
        {{"1.2.0", "1.10.0"}, "2.0.0", nullptr},   // no fallback to another version
        {{"1.2.0"}, "1.2.0 ", nullptr},           // exact, bytewise
        {{"abc", "abd"}, "", "abd"},                // neither parses: bytewise
        {{"1.0.0", "01.0.0"}, "", "01.0.0"},        // equals: the first in key order stays
        {{"1.0.0-rc.2", "1.0.0-rc.10"}, "", "1.0.0-rc.2"},
        {{"1.0.0-rc", "1.0.0"}, "", "1.0.0"},
        {{"2.0.0-beta", "1.9.9"}, "", "2.0.0-beta"},
        {{"9.0", "10.0.0"}, "", "9.0"},             // an unparsable text sorts bytewise
    };
    for (const auto& c : cases) {
        // A new manager for each row keeps versions and selections of earlier rows out of the
        // comparison.
        ModPackageManager manager;
        for (const char* v : c.installed) install(&manager, feature_package("pkg", v, {feature("f")}));
        // An empty text leaves the package without a selection entry, so these rows also cover the
        // lookup with no entry present.
        if (*c.selected) manager.selections["pkg"].version = c.selected;
        const ModPackage* p = manager.selected_package("pkg");
        if (!c.expected) {
            EXPECT_EQ(p, nullptr) << "selected " << c.selected;
        } else {
            // The assertion stops the test here, because the next line dereferences the pointer.
            ASSERT_NE(p, nullptr) << "selected " << c.selected;
            EXPECT_EQ(p->version, c.expected);
        }
    }
    ModPackageManager manager;
    EXPECT_EQ(manager.selected_package("pkg"), nullptr);
    // The index operator creates the id with an empty version map, a state the lookup must survive
    // without picking anything.
    manager.packages["pkg"];  // an id without versions
    EXPECT_EQ(manager.selected_package("pkg"), nullptr);
    EXPECT_EQ(manager.selected_feature("pkg", "f"), nullptr);
}

// "gfx" 1.0.0: features "hd" (default on, options scale and sharp) and "fx" (option sharp).
ModPackage graphics_package() {
    ModPackage p = feature_package("gfx", "1.0.0", {feature("hd", true), feature("fx")});
    // Both features declare an option "sharp" with different defaults, so a lookup that used the
    // option id without the feature would give the wrong answer.
    p.options = {integer_option("hd", "scale", 1, 8, 1, 2), boolean_option("hd", "sharp", "false"),
                 boolean_option("fx", "sharp", "true")};
    return p;
}

// The state is the stored flag if enabled_set is true, else the default from the package. Unknown
// packages and features count as off.
TEST(ModFeatureQueries, FeatureStateFollowsTheSelectionOrTheDefault) {
    ModPackageManager manager;
    install(&manager, graphics_package());
    install(&manager, legacy_package("old", "1.0.0"));
    EXPECT_TRUE(manager.feature_enabled("gfx", "hd"));
    EXPECT_FALSE(manager.feature_enabled("gfx", "fx"));
    EXPECT_FALSE(manager.feature_enabled("gfx", "nope"));
    EXPECT_FALSE(manager.feature_enabled("missing", "hd"));

    // An entry that was never switched keeps the manifest default.
    manager.selections["gfx"].features["hd"] = {false, false, {}, {}};
    // Both stored flags are the opposite of the defaults, so the checks show that they are ignored
    // while enabled_set is false.
    manager.selections["gfx"].features["fx"] = {true, false, {}, {}};
    EXPECT_TRUE(manager.feature_enabled("gfx", "hd"));
    EXPECT_FALSE(manager.feature_enabled("gfx", "fx"));
    // Only the second flag changes here. The states stored above now take effect, and both answers
    // flip.
    manager.selections["gfx"].features["hd"].enabled_set = true;
    manager.selections["gfx"].features["fx"].enabled_set = true;
    EXPECT_FALSE(manager.feature_enabled("gfx", "hd"));
    EXPECT_TRUE(manager.feature_enabled("gfx", "fx"));
    manager.selections["gfx"].enabled = true;  // the package switch is for legacy packages only
    EXPECT_FALSE(manager.feature_enabled("gfx", "hd"));

    // The implicit feature follows the package switch; feature entries do not touch it.
    manager.selections["old"].features["legacy"] = {true, true, {}, {}};
    EXPECT_FALSE(manager.feature_enabled("old", "legacy"));
    manager.selections["old"].enabled = true;
    EXPECT_TRUE(manager.feature_enabled("old", "legacy"));
    // The implicit feature can be looked up by id like a declared one. The assertion guards the
    // pointer used in the next line.
    ASSERT_NE(manager.selected_feature("old", "legacy"), nullptr);
    EXPECT_TRUE(manager.selected_feature("old", "legacy")->legacy);
}

TEST(ModFeatureQueries, OptionValuesStoredOrDefault) {
    ModPackageManager manager;
    install(&manager, graphics_package());
    ModPackage old = legacy_package("old", "1.0.0");
    // Options of a legacy package name "legacy" as their feature, although their values are stored
    // at package level.
    old.options = {integer_option("legacy", "speed", 0, 4, 1, 3)};
    install(&manager, old);

    // Defaults, also while the feature is off; undeclared options are empty.
    EXPECT_EQ(manager.feature_option_value("gfx", "hd", "scale"), "2");
    // The feature "fx" is off at this point; a value does not depend on the state of its feature.
    EXPECT_EQ(manager.feature_option_value("gfx", "fx", "sharp"), "true");
    EXPECT_EQ(manager.feature_option_value("gfx", "hd", "volume"), "");
    EXPECT_EQ(manager.feature_option_value("gfx", "nope", "scale"), "");
    EXPECT_EQ(manager.feature_option_value("missing", "hd", "scale"), "");

    // Stored values come back unchanged, valid or not, per feature.
    manager.selections["gfx"].features["hd"].values = {{"scale", "99"}, {"sharp", "true"}};
    // 99 lies outside the range 1 to 8. The query does not check values, that is done when they
    // are set.
    EXPECT_EQ(manager.feature_option_value("gfx", "hd", "scale"), "99");
    EXPECT_EQ(manager.feature_option_value("gfx", "hd", "sharp"), "true");
    EXPECT_EQ(manager.feature_option_value("gfx", "fx", "sharp"), "true");
    manager.selections["gfx"].values["scale"] = "5";  // package-level values are the legacy feature's
    EXPECT_EQ(manager.feature_option_value("gfx", "hd", "scale"), "99");

    EXPECT_EQ(manager.feature_option_value("old", "legacy", "speed"), "3");
    // For a legacy package the values of a feature entry are not read, so the default 3 stays
    // until the package-level value is stored below.
    manager.selections["old"].features["legacy"].values["speed"] = "1";
    EXPECT_EQ(manager.feature_option_value("old", "legacy", "speed"), "3");
    manager.selections["old"].values["speed"] = "4";
    EXPECT_EQ(manager.feature_option_value("old", "legacy", "speed"), "4");

    // A pending change answers only for its own feature and option.
    const ModPackage& gfx = *manager.selected_package("gfx");
    // This is a reference to the stored selection, so the calls below see the values set above,
    // such as scale at 99.
    const ModSelection& s = manager.selections["gfx"];
    // Together these three describe one change that is not stored yet. With them a value can be
    // tested before the selection is touched.
    const std::string f = "hd", o = "scale", v = "7";
    // The pending 7 wins over the stored 99. In the next line the option differs, so the stored
    // "true" is returned.
    EXPECT_EQ(prospective_option_value(gfx, s, "hd", "scale", &f, &o, &v), "7");
    EXPECT_EQ(prospective_option_value(gfx, s, "hd", "sharp", &f, &o, &v), "true");
    // The option id matches the pending change but the feature does not, and "fx" declares no
    // scale, so the result is empty.
    EXPECT_EQ(prospective_option_value(gfx, s, "fx", "scale", &f, &o, &v), "");
    // Without a value there is no pending change, even if feature and option are named.
    EXPECT_EQ(prospective_option_value(gfx, s, "hd", "scale", &f, &o, nullptr), "99");
    EXPECT_EQ(prospective_option_value(gfx, s, "hd", "scale", nullptr, nullptr, nullptr), "99");
}

TEST(ModFeatureQueries, ConditionsMatchEffectiveValues) {
    const ModPackage p = graphics_package();
    ModSelection s;
    // An empty list has nothing to fail and matches. With several conditions all must hold, as the
    // pair with scale 3 shows below: sharp fits, scale is 2, and the result is false.
    EXPECT_TRUE(conditions_match(p, s, "hd", {}));
    EXPECT_TRUE(conditions_match(p, s, "hd", {{"sharp", "false"}}));
    EXPECT_TRUE(conditions_match(p, s, "hd", {{"sharp", "false"}, {"scale", "2"}}));
    EXPECT_FALSE(conditions_match(p, s, "hd", {{"sharp", "false"}, {"scale", "3"}}));
    EXPECT_FALSE(conditions_match(p, s, "hd", {{"ghost", "x"}}));
    EXPECT_TRUE(conditions_match(p, s, "hd", {{"ghost", ""}}));  // an unknown option's value is empty
    s.features["hd"].values["sharp"] = "true";
    EXPECT_FALSE(conditions_match(p, s, "hd", {{"sharp", "false"}}));
    // The conditions are read within the named feature: the change to "hd" above plays no part,
    // and "fx" matches through its own default.
    EXPECT_TRUE(conditions_match(p, s, "fx", {{"sharp", "true"}}));
}

TEST(ModFeatureQueries, ResourcePathsOfRealFeaturesOnly) {
    ModPackageManager manager;
    install(&manager, graphics_package());
    install(&manager, legacy_package("old", "1.0.0"));
    // Whether the resource is declared is the mutators' concern; the query reads the selection.
    EXPECT_TRUE(manager.feature_resource_path("gfx", "hd", "pack").empty());
    // The path has a blank in it to show that it comes back whole.
    manager.selections["gfx"].features["hd"].resources["pack"] = "/data/pack dir";
    EXPECT_EQ(manager.feature_resource_path("gfx", "hd", "pack"), std::filesystem::path("/data/pack dir"));
    EXPECT_TRUE(manager.feature_resource_path("gfx", "hd", "other").empty());
    EXPECT_TRUE(manager.feature_resource_path("gfx", "fx", "pack").empty());
    // An entry for a feature the package does not declare can exist in the selection. The query
    // looks for the feature first and therefore returns nothing.
    manager.selections["gfx"].features["ghost"].resources["pack"] = "/x";
    EXPECT_TRUE(manager.feature_resource_path("gfx", "ghost", "pack").empty());
    // The implicit feature is refused even though an entry with a path is present.
    manager.selections["old"].features["legacy"].resources["pack"] = "/x";
    EXPECT_TRUE(manager.feature_resource_path("old", "legacy", "pack").empty());
    // The stored path is still there, but without a selected package its feature cannot be found.
    manager.selections["gfx"].version = "2.0.0";  // the selected version is not installed
    EXPECT_TRUE(manager.feature_resource_path("gfx", "hd", "pack").empty());
}

// Features a, b, c and d; b has a choice option "mode" (x or y, default x).
ModPackage chain_package() {
    // The order of the features matters to a later test, which reaches "d" by its index 3.
    ModPackage p = feature_package("chain", "1.0.0", {feature("a"), feature("b"), feature("c"), feature("d")});
    p.options = {choice_option("b", "mode", {"x", "y"}, "x")};
    return p;
}

TEST(ModFeatureRequirements, SwitchingOnPullsInWhatIsRequired) {
    ModPackage p = chain_package();
    // The chain runs from a to b to c. The rule of "d" points at "a" from the other side and must
    // not be followed, since switching on pulls in what is required and not what depends on it.
    p.constraints = {requires_constraint("a", "b", "mode", "y"), requires_constraint("b", "c"),
                     requires_constraint("d", "a")};
    ModSelection s;
    // The set holds state for the recursion. It goes in empty and must come back empty, on success
    // and on failure, so that a caller can use it again.
    std::set<std::string> visiting;
    std::string error = "untouched";
    ASSERT_TRUE(apply_feature_requirements(p, &s, "a", &visiting, &error));
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(visiting.empty());
    EXPECT_FALSE(s.features.count("a"));  // the caller switches the feature itself on
    EXPECT_TRUE(s.features["b"].enabled && s.features["b"].enabled_set);
    // The required value replaces the default "x", so the requirement holds as soon as the call
    // returns.
    EXPECT_EQ(s.features["b"].values["mode"], "y");
    EXPECT_TRUE(s.features["c"].enabled && s.features["c"].enabled_set);
    EXPECT_FALSE(s.features.count("d"));
}

TEST(ModFeatureRequirements, ACycleEndsWhereItStarted) {
    ModPackage p = chain_package();
    p.constraints = {requires_constraint("a", "b"), requires_constraint("b", "a")};
    ModSelection s;
    std::set<std::string> visiting;
    // Starting at "a", the call switches "b" on, follows its rule back to "a", switches that on
    // and stops there, because "a" is already being handled. Without that stop the recursion would
    // not end.
    ASSERT_TRUE(apply_feature_requirements(p, &s, "a", &visiting, nullptr));
    EXPECT_TRUE(visiting.empty());
    EXPECT_TRUE(s.features["b"].enabled);
    EXPECT_TRUE(s.features["a"].enabled && s.features["a"].enabled_set);  // as b's requirement; then it stops
    EXPECT_TRUE(package_constraints_satisfied(p, s, nullptr, nullptr));

    // A feature requiring itself ends at once.
    p.constraints = {requires_constraint("c", "c")};
    ModSelection self;
    // The same set is used again, which works only because the call before left it empty.
    ASSERT_TRUE(apply_feature_requirements(p, &self, "c", &visiting, nullptr));
    EXPECT_TRUE(self.features["c"].enabled);
}

TEST(ModFeatureRequirements, InvalidRequirementFailsAndKeepsEarlierChanges) {
    ModPackage p = chain_package();
    // The implicit feature is added as a real entry of the list, so the failure below comes from
    // its kind and not from a missing id.
    p.features.push_back(make_legacy_feature(p));
    p.constraints = {requires_constraint("a", "b"), requires_constraint("b", "c"), requires_constraint("c", "legacy")};
    ModSelection s;
    std::set<std::string> visiting;
    std::string error;
    EXPECT_FALSE(apply_feature_requirements(p, &s, "a", &visiting, &error));
    // The message names the feature whose own rule is bad, which is "c" at the end of the chain,
    // not "a" where the call began.
    EXPECT_EQ(error, "c: has an invalid feature requirement");
    EXPECT_TRUE(visiting.empty());
    EXPECT_TRUE(s.features["b"].enabled);  // the caller drops its working copy
    EXPECT_TRUE(s.features["c"].enabled);

    // A requirement on an unknown feature fails in the same way, and the error pointer may be
    // null.
    p.constraints = {requires_constraint("a", "nope")};
    EXPECT_FALSE(apply_feature_requirements(p, &s, "a", &visiting, nullptr));
    EXPECT_TRUE(visiting.empty());
}

TEST(ModFeatureRequirements, CascadeSwitchesDependentsOffAndIsStable) {
    ModPackage p = chain_package();
    // Listed so that one pass cannot see everything: c's rule comes before b's.
    p.constraints = {requires_constraint("c", "b"), requires_constraint("b", "a"), requires_constraint("d", "b", "mode", "x")};
    ModSelection s;
    // All four are set on by hand, so each change below is the work of the cascade. The mode of
    // "b" stays at its default "x", which is what "d" needs.
    for (const char* f : {"a", "b", "c", "d"}) s.features[f] = {true, true, {}, {}};
    EXPECT_TRUE(package_constraints_satisfied(p, s, nullptr, nullptr));

    // Taken in list order, the rule of "c" still holds at first because "b" is on. Then "b" goes
    // off for lack of "a", and "d" follows. Only a further pass sees that "c" has lost "b", so the
    // cascade must repeat until nothing changes.
    s.features["a"].enabled = false;
    cascade_unsatisfied_feature_requirements(p, &s);
    for (const char* f : {"a", "b", "c", "d"}) {
        EXPECT_FALSE(s.features[f].enabled) << f;
        EXPECT_TRUE(s.features[f].enabled_set) << f;
    }
    EXPECT_TRUE(package_constraints_satisfied(p, s, nullptr, nullptr));
    // A copy of the settled state is kept for comparison: a second run must neither add entries
    // nor change a switch.
    const ModSelection settled = s;
    cascade_unsatisfied_feature_requirements(p, &s);
    EXPECT_EQ(s.features.size(), settled.features.size());
    for (const auto& [id, entry] : settled.features) EXPECT_EQ(s.features[id].enabled, entry.enabled) << id;
}

TEST(ModFeatureRequirements, CascadeFollowsOptionRequirementsAndSparesTheRest) {
    ModPackage p = chain_package();
    p.features[3].default_enabled = true;  // d is on by default, never switched
    p.constraints = {requires_constraint("d", "b", "mode", "y"), requires_constraint("c", "a")};
    ModSelection s;
    // With the mode at "y" the requirement of "d" is met, so the first run has nothing to do for
    // it.
    s.features["b"] = {true, true, {{"mode", "y"}}, {}};
    s.features["c"] = {false, true, {}, {}};  // off: its broken requirement does not bind
    cascade_unsatisfied_feature_requirements(p, &s);
    EXPECT_FALSE(s.features["c"].enabled);
    // A feature whose requirements hold gets no entry, and its default stays in charge.
    EXPECT_EQ(s.features.count("d"), 0u);
    EXPECT_TRUE(s.features["b"].enabled);

    s.features["b"].values["mode"] = "x";
    cascade_unsatisfied_feature_requirements(p, &s);
    // This check must come before the index operator below, which would create a missing entry
    // itself. The entry is needed because "d" is on by default and can be turned off only by a set
    // state.
    ASSERT_EQ(s.features.count("d"), 1u);
    EXPECT_FALSE(s.features["d"].enabled);
    EXPECT_TRUE(s.features["d"].enabled_set);
    EXPECT_TRUE(s.features["b"].enabled);  // the required feature itself stays on
}

}  // namespace
