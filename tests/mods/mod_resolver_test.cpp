// Resolver: which packages take part, the package checks, the dependency order, collection of
// overlays, plugins, resources and built-in resolver writes, and what a failed plan keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/mod_canonical.h"
#include "mods/mod_plugins.h"
#include "mods/mod_resolution.h"
#include "tests/mods/mod_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace KrovanethV4;
using namespace mod_fixtures;

// Each resolve in these tests asks for this game id, so a package whose target names another id
// ends up in the errors instead of the plan.
const char kGame[] = "GAME-00001";

// Keeps the plan's order, so comparing the result checks the dependency order as well as which
// packages take part.
std::vector<std::string> package_ids(const ModResolution& plan) {
    std::vector<std::string> ids;
    for (const ModPackage* p : plan.packages) ids.push_back(p->id);
    return ids;
}

// Tests fill the manager's maps directly and then call resolve. The temporary directory serves the
// overlay test, whose payloads must be real files.
class Resolver : public ::testing::Test {
protected:
    ModPackageManager manager;
    TempDir dir;

    // Makes no selection entry, so the package takes part only through a default-enabled feature
    // or a selection the test sets. The same id and version replace the earlier copy.
    void add(const ModPackage& p) { manager.packages[p.id][p.version] = p; }
    // A legacy package that is switched on.
    ModPackage& legacy_on(const std::string& id, const std::string& version = "1.0.0") {
        add(legacy_package(id, version));
        manager.selections[id].enabled = true;
        // The reference is to the manager's own copy, so what a test changes through it counts in
        // the next resolve.
        return manager.packages[id][version];
    }
    // Each call plans afresh from the manager's present packages and selections. The disc argument
    // is the hash compared with the third field of a target.
    ModResolution resolve(const std::string& disc = "") { return manager.resolve(kGame, "", disc); }
};

// Both packages wait for each other, yet the cycle is reported once, under a, and the plan comes
// back empty.
TEST_F(Resolver, ADependencyCycleIsOneError) {
    legacy_on("a").dependencies.push_back({"b", "*"});
    legacy_on("b").dependencies.push_back({"a", "*"});
    const ModResolution plan = resolve();
    EXPECT_FALSE(plan.ok);
    EXPECT_EQ(plan.errors, std::vector<std::string>{"dependency cycle includes a"});
    EXPECT_TRUE(plan.packages.empty());
    EXPECT_TRUE(plan.fingerprint.empty());
}

TEST_F(Resolver, DependenciesComeFirstAndOthersByAscendingId) {
    legacy_on("a").dependencies.push_back({"z", ">=1.0.0"});
    legacy_on("m");
    legacy_on("z");
    legacy_on("b");
    const ModResolution plan = resolve();
    ASSERT_TRUE(plan.ok) << plan.errors.front();
    // By id alone z would come last, but a needs it, so z is placed ahead of a; b and m have no
    // dependencies and follow by id.
    EXPECT_EQ(package_ids(plan), (std::vector<std::string>{"z", "a", "b", "m"}));
    EXPECT_EQ(plan.fingerprint.size(), 64u);
}

TEST_F(Resolver, PackageChecksReportEveryProblemOfTheStage) {
    ModPackage& a = legacy_on("a");
    // "missing" is not installed, and c is enabled but at 1.0.0, below the required 2.0.0, so each
    // dependency gives its own message.
    a.dependencies = {{"missing", "*"}, {"c", ">=2.0.0"}};
    // A conflict counts against a package that takes part: c does, while "gone" is not installed
    // and gives no error.
    a.conflicts = {"c", "gone"};
    legacy_on("c");
    ModPackage& d = legacy_on("d");
    d.options = {integer_option("legacy", "speed", 0, 9, 1, 1)};
    // A legacy package's values sit in the selection itself, not under a feature. The option runs
    // from 0 to 9, so 12 is refused.
    manager.selections["d"].values["speed"] = "12";
    ModPackage e = feature_package("e", "1.0.0", {feature("base", true)});
    e.options = {integer_option("base", "level", 0, 9, 1, 2), integer_option("base", "cap", 0, 9, 1, 5)};
    e.constraints = {ordered_constraint("base", ModOrderDirection::nondecreasing, {"level", "cap"})};
    add(e);
    // 7 is a valid level on its own, but cap stays at its default of 5, and the nondecreasing
    // order needs level <= cap.
    manager.selections["e"].features["base"].values["level"] = "7";
    ModPackage& x = legacy_on("x");
    x.resolver = "builtin:nobody";
    // A selection that names a version does not fall back to another one: 1.0.0 is installed, but
    // 9.9.9 is reported.
    manager.selections["y"].version = "9.9.9";
    add(legacy_package("y", "1.0.0"));
    ModPackage other = legacy_package("w", "1.0.0");
    other.targets = {{"OTHER-GAME", "", ""}};
    add(other);
    manager.selections["w"].enabled = true;

    const ModResolution plan = resolve();
    EXPECT_FALSE(plan.ok);
    // w and y, which have no usable package, are reported first; the checks of the others follow
    // by ascending id, and one failure does not hide the next.
    EXPECT_EQ(plan.errors, (std::vector<std::string>{
                               "package does not target this game/image: w",
                               "selected package/version is not installed: y",
                               "a requires enabled package missing",
                               "a requires c >=2.0.0",
                               "a conflicts with c",
                               "d/legacy: invalid value for speed",
                               "e/base: Label level must be less than or equal to Label cap",
                               "x: built-in resolver is unavailable: nobody",
                           }));
}

TEST_F(Resolver, WhoTakesPart) {
    // Feature-style, no selection entry: takes part through a default-enabled feature only.
    add(feature_package("on", "1.0.0", {feature("f", true)}));
    // With its only feature off by default and no selection entry, this package stays out without
    // an error.
    add(feature_package("off", "1.0.0", {feature("f", false)}));
    // Without an entry the newest installed version is used.
    add(feature_package("v", "1.0.0", {feature("f", true)}));
    add(feature_package("v", "1.10.0", {feature("f", true)}));
    // "*" with empty hashes matches everything; a disc hash matches only that disc.
    ModPackage any = feature_package("any", "1.0.0", {feature("f", true)});
    any.targets = {{"*", "", ""}};
    add(any);
    ModPackage disc = feature_package("disc", "1.0.0", {feature("f", true)});
    disc.targets = {{kGame, "", "d1"}};
    add(disc);

    ModResolution plan = resolve("d1");
    ASSERT_TRUE(plan.ok);
    EXPECT_EQ(package_ids(plan), (std::vector<std::string>{"any", "disc", "on", "v"}));
    EXPECT_EQ(plan.packages[3]->version, "1.10.0");

    plan = resolve("d2");
    // The package takes part through its default feature, so a disc it does not target makes the
    // plan fail; it is not quietly dropped.
    EXPECT_EQ(plan.errors, std::vector<std::string>{"package does not target this game/image: disc"});
}

TEST_F(Resolver, BuiltinResolversWriteForTheirPackage) {
    // The registry outlives the test and refuses an id that is taken. The static runs the
    // registration once per process, so a repeated run still sees the first result.
    static const bool registered = [] {
        return mod_register_builtin_resolver(
            "test.writer", [](const ModPackage& p, const ModSelection&, const ModBuiltinResolverContext& context,
                              std::vector<ModResolution::Write>& writes, std::vector<std::string>&) {
                // The context's packages are looked up by id and must include the package being
                // resolved; returning false would turn into a "built-in resolver failed" error.
                if (!context.packages || !context.packages->count(p.id)) return false;
                writes.push_back(full_write(p.id, "legacy", ModPatchTarget::main_exe, 0x80, "00", "01"));
                return true;
            });
    }();
    EXPECT_TRUE(registered);
    // An id that exists keeps its first function.
    EXPECT_FALSE(mod_register_builtin_resolver("test.writer", [](auto&&...) { return false; }));
    // Capital letters make an id invalid, and the next line shows that an empty function is
    // refused as well.
    EXPECT_FALSE(mod_register_builtin_resolver("Bad.Id", [](auto&&...) { return true; }));
    EXPECT_FALSE(mod_register_builtin_resolver("test.empty", ModBuiltinResolver()));
    // The result is not checked because a repeated run finds the id already registered.
    mod_register_builtin_resolver("test.failing", [](auto&&...) { return false; });

    ModPackage& p = legacy_on("p");
    p.resolver = "builtin:test.writer";
    p.patches = {literal_patch("legacy", 0x100, "aa", "bb")};  // not used by a built-in package
    ModResolution plan = resolve();
    ASSERT_TRUE(plan.ok);
    ASSERT_EQ(plan.writes.size(), 1u);
    // 0x80 is the resolver's own write; the literal patch would have given 0x100.
    EXPECT_EQ(plan.writes[0].address, 0x80u);

    p.resolver = "builtin:test.failing";
    plan = resolve();
    EXPECT_EQ(plan.errors, std::vector<std::string>{"p: built-in resolver failed"});
}

TEST_F(Resolver, OverlaysAreReadInOrderAndChecked) {
    ModPackage p = feature_package("p", "1.0.0", {feature("f", true)});
    p.directory = dir.path();
    const std::vector<std::string> payloads = {"aa", "bbbb", "cc"};
    const int64_t orders[] = {5, 1, 1};
    for (int i = 0; i < 3; i++) {
        ModOverlay o;
        o.feature = "f";
        o.target = ModPatchTarget::disc_user;
        o.offset = 0x1000 * (i + 1);
        o.file = dir.write_file("o" + std::to_string(i), hex(payloads[i]));
        const ModBytes data = hex(payloads[i]);
        // The digest describes the payload as it is now; resolve reads the file again and
        // compares, which the second half of the test relies on.
        o.sha256 = fingerprint_bytes(data.data(), data.size());
        o.size = int64_t(data.size());
        o.order = orders[i];
        p.overlays.push_back(o);
    }
    add(p);
    ModResolution plan = resolve();
    ASSERT_TRUE(plan.ok);
    ASSERT_EQ(plan.overlays.size(), 3u);
    // The lower order comes first and equal orders keep their listed sequence: orders 5, 1, 1 at
    // 0x1000, 0x2000, 0x3000 come out as 0x2000, 0x3000, 0x1000.
    EXPECT_EQ(plan.overlays[0].offset, 0x2000u);
    EXPECT_EQ(plan.overlays[1].offset, 0x3000u);
    EXPECT_EQ(plan.overlays[2].offset, 0x1000u);
    EXPECT_EQ(plan.overlays[2].data, hex("aa"));

    // The new payload is still two bytes long, so only the digest can reveal the change.
    dir.write_file("o1", hex("bbbc"));
    std::filesystem::remove(dir.path() / "o2");
    plan = resolve();
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"p/f: overlay payload changed after installation",
                                                     "p/f: cannot open " + (dir.path() / "o2").string()}));
    // The first payload, "aa", is still intact, but two failing overlays empty the whole list.
    EXPECT_TRUE(plan.overlays.empty());
}

TEST_F(Resolver, PluginsAndResources) {
    // Registrations live for the process and ids are taken once: each run of the test has its own.
    static int s_run = 0;
    const std::string id = "test.resolver-plugin-" + std::to_string(++s_run);
    ASSERT_TRUE(mod_register_vblank_plugin(id, [] {}));
    ModPackage p = feature_package("p", "1.0.0", {feature("f", true), feature("g", true)});
    ModPlugin plugin;
    plugin.feature = "f";
    plugin.id = id;
    p.plugins = {plugin};
    ModResource art;
    art.feature = "f";
    art.id = "art";
    ModResource sound = art;
    sound.id = "sound";
    sound.feature = "g";
    sound.required = true;
    p.resources = {art, sound};
    add(p);

    ModResolution plan = resolve();
    // Both resources are unset, but only the required one is an error.
    EXPECT_EQ(plan.errors, std::vector<std::string>{"p/g: required resource not selected: sound"});

    manager.selections["p"].features["g"].resources["sound"] = "/music";
    plan = resolve();
    ASSERT_TRUE(plan.ok);
    ASSERT_EQ(plan.plugins.size(), 1u);
    EXPECT_EQ(plan.plugins[0].feature_id, "f");
    ASSERT_EQ(plan.resources.size(), 1u);  // "art" is optional and unset
    EXPECT_EQ(plan.resources[0].path, "/music");

    // add copied the local p, so the plugin id has to be changed in the manager's copy to reach
    // the next resolve.
    manager.packages["p"]["1.0.0"].plugins[0].id = "test.nobody-registered";
    plan = resolve();
    EXPECT_EQ(plan.errors, std::vector<std::string>{"p/f: trusted plugin is unavailable: test.nobody-registered"});
}

TEST_F(Resolver, AFailedPlanKeepsOnlyItsReports) {
    legacy_on("a").patches = {literal_patch("legacy", 0x10, "00", "01")};
    legacy_on("b").patches = {literal_patch("legacy", 0x10, "00", "02")};
    const ModResolution plan = resolve();
    EXPECT_FALSE(plan.ok);
    // Both packages want a different byte at 0x10. The later one, b, is named as the collider, and
    // the end of the printed range is exclusive.
    EXPECT_EQ(plan.errors, std::vector<std::string>{"b/legacy collides at main_exe:0x10-0x11 with a/legacy"});
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    EXPECT_TRUE(plan.packages.empty() && plan.writes.empty() && plan.fingerprint.empty());
}

TEST_F(Resolver, DerivedDiscsOfLegacyPackages) {
    ModPackage& p = legacy_on("p");
    ModDerivedDisc disc;
    // The path and digests are placeholders: resolving copies these fields into the plan without
    // opening the patch or checking them.
    disc.patch = "/pkg/p.vcdiff";
    disc.patch_sha256 = "ps";
    disc.output_size = 99;
    disc.output_sha256 = "os";
    p.derived_discs = {disc};
    // Providers are counted by package, so two packages with an identical disc entry still clash
    // until one is switched off.
    legacy_on("q").derived_discs = {disc};
    ModResolution plan = resolve();
    EXPECT_EQ(plan.errors, std::vector<std::string>{"more than one derived-disc provider is active: p, q"});
    manager.selections["q"].enabled = false;
    plan = resolve();
    ASSERT_TRUE(plan.ok);
    ASSERT_EQ(plan.derived_discs.size(), 1u);
    EXPECT_EQ(plan.derived_discs[0].output_size, 99u);
}

}  // namespace
