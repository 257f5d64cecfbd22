// Selection mutators: every refusal and its message, rollback of a change that breaks a constraint,
// the requirement rules applied through the mutators, and removal of installed versions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "tests/mods/mod_fixtures.h"
#include "tests/mods/mod_selection_dump.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace KrovanethV4;
using namespace mod_fixtures;
namespace fs = std::filesystem;

// Three packages, each version in its own directory under root/packages:
//   alpha   legacy, 1.0.0 and 1.2.0-beta; options speed (0..10) and turbo; a resource "art".
//   beta    feature-style 2.0.0; "extra" requires "base" with mode "fast"; level <= cap in "base";
//           "broken" requires a feature that does not exist; resources sound (file), pack (folder).
//   gamma   feature-style 1.0.0, "main" on by default; depends on alpha >=1.1.0.
class SelectionStore : public ::testing::Test {
protected:
    // Builds the whole store from nothing. Besides the test framework, the table test below calls
    // it again for each case.
    void SetUp() override {
        // Setting the root also clears the registered packages and the selections, so a repeated
        // call starts clean.
        manager.set_root(dir.path() / "mods");
        ModPackage alpha = legacy_package("alpha", "1.0.0");
        alpha.options = {integer_option("legacy", "speed", 0, 10, 1, 5), boolean_option("legacy", "turbo", "false")};
        ModResource art;
        art.feature = "legacy";
        art.id = "art";
        alpha.resources.push_back(art);
        // The package is stored as a copy, so the same variable can be changed and added again as
        // the second version.
        add(alpha);
        // No version is named in the selections at first, so this newest one is the selected one.
        // It also meets gamma's ">=1.1.0", which 1.0.0 does not.
        alpha.version = "1.2.0-beta";
        add(alpha);

        ModPackage beta = feature_package("beta", "2.0.0",
                                          {feature("base"), feature("extra"), feature("broken"), feature("lonely")});
        // The defaults are chosen to fit the constraints: level 2 is below cap 5, but "slow" is
        // not the mode that "extra" needs, so switching "extra" on has to change it.
        beta.options = {choice_option("base", "mode", {"slow", "fast"}, "slow"),
                        integer_option("base", "level", 0, 9, 1, 2), integer_option("base", "cap", 0, 9, 1, 5)};
        beta.constraints = {requires_constraint("extra", "base", "mode", "fast"),
                            ordered_constraint("base", ModOrderDirection::nondecreasing, {"level", "cap"}),
                            requires_constraint("broken", "missing")};
        ModResource sound;
        sound.feature = "base";
        sound.id = "sound";
        // The copy keeps the feature "base"; only id and format differ. Resources whose format is
        // left at its default are treated as files.
        ModResource pack = sound;
        pack.id = "pack";
        pack.format = "folder";
        beta.resources = {sound, pack};
        add(beta);

        // The feature is on by default, so gamma's dependency protects alpha from the start,
        // without any selection.
        ModPackage gamma = feature_package("gamma", "1.0.0", {feature("main", true)});
        gamma.dependencies.push_back({"alpha", ">=1.1.0"});
        add(gamma);
    }

    // Taken by value because the directory is filled in here, and the caller's package must not
    // get it.
    void add(ModPackage package) {
        package.directory = manager.root / "packages" / package.id / package.version;
        // An existing directory is no error, which lets SetUp run again over the same tree.
        fs::create_directories(package.directory);
        // The file makes the directory non-empty, so removing a version has to delete its contents
        // too. The stream is a temporary and is closed at the end of the statement.
        std::ofstream(package.directory / "manifest.toml") << "id = \"" << package.id << "\"\n";
        manager.packages[package.id][package.version] = package;
    }

    // Declared before the manager and thus destroyed after it, so the directory exists as long as
    // the manager does.
    TempDir dir;
    ModPackageManager manager;
};

struct RefusalCase {
    const char* name;
    // Brings the store into the state the refusal needs. An empty function means that the fresh
    // store will do.
    std::function<void(ModPackageManager&)> prepare;  // may be empty
    // Makes the one call that must fail. It is run twice, the second time with a null error
    // pointer, so it must not depend on being called once.
    std::function<bool(ModPackageManager&, std::string*)> call;
    std::string message;
};

TEST_F(SelectionStore, EveryRefusalHasItsMessageAndChangesNothing) {
    const fs::path file = dir.write_file("sound.bin", {1, 2, 3});
    const fs::path folder = dir.path() / "pack";
    fs::create_directories(folder);
    // Switches off gamma's only feature, which lifts its claim on alpha. The assertion macro works
    // here because the lambda returns nothing.
    const auto disable_gamma = [](ModPackageManager& m) { ASSERT_TRUE(m.set_feature_enabled("gamma", "main", false, nullptr)); };
    // A broken constraint is reported with package and feature in front of the text. Both cases
    // that use it put level at 7 against the default cap of 5.
    const std::string order_message = "beta/base: Label level must be less than or equal to Label cap";
    const std::vector<RefusalCase> cases = {
        {"enable unknown package", {}, [](auto& m, auto* e) { return m.set_enabled("nope", true, e); },
         "package is not installed"},
        {"enable uninstalled version", [](auto& m) { m.selections["alpha"].version = "9.9.9"; },
         [](auto& m, auto* e) { return m.set_enabled("alpha", true, e); }, "package/version is not installed"},
        {"enable feature-style", {}, [](auto& m, auto* e) { return m.set_enabled("beta", true, e); },
         "feature-style packages must be enabled per feature"},
        {"select unknown package", {}, [](auto& m, auto* e) { return m.select_version("nope", "1.0.0", e); },
         "package version is not installed"},
        {"select other case", {}, [](auto& m, auto* e) { return m.select_version("alpha", "1.2.0-BETA", e); },
         "package version is not installed"},
        {"select empty version", {}, [](auto& m, auto* e) { return m.select_version("alpha", "", e); },
         "package version is not installed"},
        {"option of unknown package", {}, [](auto& m, auto* e) { return m.set_option("nope", "speed", "1", e); },
         "package/version is not installed"},
        {"option of feature-style", {}, [](auto& m, auto* e) { return m.set_option("beta", "mode", "fast", e); },
         "feature-style package options must name a feature"},
        {"unknown option", {}, [](auto& m, auto* e) { return m.set_option("alpha", "nosuch", "1", e); },
         "unknown package option"},
        {"option out of range", {}, [](auto& m, auto* e) { return m.set_option("alpha", "speed", "11", e); },
         "invalid option value"},
        {"option not canonical", {}, [](auto& m, auto* e) { return m.set_option("alpha", "speed", "05", e); },
         "invalid option value"},
        {"feature of unknown package", {}, [](auto& m, auto* e) { return m.set_feature_enabled("nope", "x", true, e); },
         "unknown package feature"},
        {"unknown feature", {}, [](auto& m, auto* e) { return m.set_feature_enabled("beta", "nosuch", true, e); },
         "unknown package feature"},
        {"legacy feature", {}, [](auto& m, auto* e) { return m.set_feature_enabled("alpha", "legacy", true, e); },
         "unknown package feature"},
        {"broken requirement",
         [](auto& m) { ASSERT_TRUE(m.set_feature_option("beta", "base", "mode", "fast", nullptr)); },
         [](auto& m, auto* e) { return m.set_feature_enabled("beta", "broken", true, e); },
         "broken: has an invalid feature requirement"},
        // "extra" switches "base" on, whose level (already 7) then exceeds its cap: all of it is undone.
        {"requirement breaks a constraint",
         [](auto& m) { ASSERT_TRUE(m.set_feature_option("beta", "base", "level", "7", nullptr)); },
         [](auto& m, auto* e) { return m.set_feature_enabled("beta", "extra", true, e); }, order_message},
        {"feature option of unknown package", {},
         [](auto& m, auto* e) { return m.set_feature_option("nope", "base", "mode", "fast", e); },
         "unknown feature option"},
        {"feature option of unknown feature", {},
         [](auto& m, auto* e) { return m.set_feature_option("beta", "nosuch", "mode", "fast", e); },
         "unknown feature option"},
        {"feature option of legacy feature", {},
         [](auto& m, auto* e) { return m.set_feature_option("alpha", "legacy", "speed", "1", e); },
         "unknown feature option"},
        {"unknown feature option", {},
         [](auto& m, auto* e) { return m.set_feature_option("beta", "base", "nosuch", "1", e); },
         "unknown feature option"},
        {"option of another feature", {},
         [](auto& m, auto* e) { return m.set_feature_option("beta", "extra", "mode", "fast", e); },
         "unknown feature option"},
        {"invalid feature option value", {},
         [](auto& m, auto* e) { return m.set_feature_option("beta", "base", "mode", "medium", e); },
         "invalid feature option value"},
        {"feature option breaks a constraint",
         [](auto& m) { ASSERT_TRUE(m.set_feature_enabled("beta", "base", true, nullptr)); },
         [](auto& m, auto* e) { return m.set_feature_option("beta", "base", "level", "7", e); }, order_message},
        {"resource of unknown package", {},
         [&](auto& m, auto* e) { return m.set_feature_resource_path("nope", "base", "sound", file.string(), e); },
         "unknown feature resource"},
        {"unknown resource", {},
         [&](auto& m, auto* e) { return m.set_feature_resource_path("beta", "base", "nosuch", file.string(), e); },
         "unknown feature resource"},
        {"resource of another feature", {},
         [&](auto& m, auto* e) { return m.set_feature_resource_path("beta", "extra", "sound", file.string(), e); },
         "unknown feature resource"},
        {"resource of legacy feature", {},
         [&](auto& m, auto* e) { return m.set_feature_resource_path("alpha", "legacy", "art", file.string(), e); },
         "unknown feature resource"},
        {"empty resource path", {},
         [](auto& m, auto* e) { return m.set_feature_resource_path("beta", "base", "sound", "", e); },
         "resource path is empty"},
        {"file resource given a directory", {},
         [&](auto& m, auto* e) { return m.set_feature_resource_path("beta", "base", "sound", folder.string(), e); },
         "selected resource path is not a file"},
        {"file resource missing", {},
         [&](auto& m, auto* e) {
             // Nothing is ever created at this path, so a missing file gives the same message as a
             // directory in its place.
             return m.set_feature_resource_path("beta", "base", "sound", (dir.path() / "gone").string(), e);
         },
         "selected resource path is not a file"},
        {"folder resource given a file", {},
         [&](auto& m, auto* e) { return m.set_feature_resource_path("beta", "base", "pack", file.string(), e); },
         "selected resource path is not a directory"},
        {"remove active version", [](auto& m) { ASSERT_TRUE(m.set_enabled("alpha", true, nullptr)); },
         [](auto& m, auto* e) { return m.remove_version("alpha", "1.2.0-beta", e); },
         "cannot remove an active package version"},
        {"remove version a dependent needs", {},
         [](auto& m, auto* e) { return m.remove_version("alpha", "1.2.0-beta", e); },
         "cannot remove a version required by gamma"},
        {"remove uninstalled version", disable_gamma,
         [](auto& m, auto* e) { return m.remove_version("alpha", "0.1.0", e); }, "package version is not installed"},
        {"remove unknown package", {}, [](auto& m, auto* e) { return m.remove_version("nope", "1.0.0", e); },
         "package version is not installed"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores packages and directories, so no case can see what an earlier one did.
        SetUp();
        manager.selections.clear();
        // Cases that reach the requirement or constraint checks also get their selection entry for
        // beta here. Without it the refused call could leave an empty entry behind, and the
        // comparison of the dumps below would fail.
        if (c.prepare) c.prepare(manager);
        // Taken after the preparation, so that only the effect of the refused call is compared.
        const std::string before = dump_selections(manager.selections);
        const size_t installed = manager.packages["alpha"].size();
        std::string error = "untouched";
        EXPECT_FALSE(c.call(manager, &error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(dump_selections(manager.selections), before);
        EXPECT_EQ(manager.packages["alpha"].size(), installed);
        // A refused removal must leave the files alone as well, not only the registered versions.
        EXPECT_TRUE(fs::exists(manager.root / "packages" / "alpha" / "1.2.0-beta" / "manifest.toml"));
        // The first refusal changed nothing, so the same call meets the same state and must be
        // refused again.
        EXPECT_FALSE(c.call(manager, nullptr));  // a null error text is allowed
    }
}

TEST_F(SelectionStore, RefusedFeatureChangeLeavesOnlyAnEmptyEntryForANewPackage) {
    std::string error;
    // A package without an entry: the failed call leaves an empty one, which behaves as none.
    EXPECT_FALSE(manager.set_feature_enabled("gamma", "nosuch", true, &error));
    // An unknown feature is refused before any entry is made. An empty entry appears only in the
    // later case, where the feature exists and the change is undone.
    EXPECT_EQ(manager.selections.count("gamma"), 0u);
    manager.selections.erase("beta");
    // Index 1 is the option "level". With its default at 7 and cap at 5, the ordering is broken as
    // soon as "base" is on, without storing a value that would create an entry.
    manager.packages["beta"]["2.0.0"].options[1].default_value = "7";
    // Switching "extra" on pulls in "base" with mode "fast", the ordering then fails, and the
    // whole change is taken back.
    EXPECT_FALSE(manager.set_feature_enabled("beta", "extra", true, &error));
    ASSERT_EQ(manager.selections.count("beta"), 1u);
    // The dump has no feature lines, so neither "extra" nor the "base" that was pulled in remains.
    EXPECT_EQ(dump_selections(manager.selections), "beta: enabled=0 version=[] values={}\n");
}

TEST_F(SelectionStore, ChangesThatPassAreStored) {
    std::string error;
    ASSERT_TRUE(manager.set_enabled("alpha", true, &error)) << error;
    // 10 is the upper end of the range and is still accepted, while 11 is refused in the table
    // above.
    ASSERT_TRUE(manager.set_option("alpha", "speed", "10", &error)) << error;
    // Choosing another version keeps the switch and the stored values: speed is still 10 in the
    // dump below.
    ASSERT_TRUE(manager.select_version("alpha", "1.0.0", &error)) << error;
    ASSERT_TRUE(manager.set_option("alpha", "turbo", "true", &error)) << error;
    // Switching "extra" on switches "base" on with the mode it needs, in the same call.
    ASSERT_TRUE(manager.set_feature_enabled("beta", "extra", true, &error)) << error;
    // Raising cap to 9 keeps the ordering, as level stays at its default 2.
    ASSERT_TRUE(manager.set_feature_option("beta", "base", "cap", "9", &error)) << error;
    // This feature declares no options. The refusal in between must leave no trace, and the dump
    // has no line for "lonely".
    ASSERT_TRUE(manager.set_feature_option("beta", "lonely", "nosuch", "1", &error) == false);
    const fs::path file = dir.write_file("sound.bin", {1});
    ASSERT_TRUE(manager.set_feature_resource_path("beta", "base", "sound", file.string(), &error)) << error;
    ASSERT_TRUE(manager.set_feature_resource_path("beta", "base", "pack", dir.path().string(), &error)) << error;
    // Only "extra" was switched on by hand, but "base" is on too, with mode "fast" stored. The
    // level is absent because only values that were set are stored. The package switch of beta
    // stays at 0, as its features carry the state.
    EXPECT_EQ(dump_selections(manager.selections),
              "alpha: enabled=1 version=[1.0.0] values={[speed]=[10] [turbo]=[true] }\n"
              "beta: enabled=0 version=[] values={}\n"
              "  base: enabled=1 set=1 values={[cap]=[9] [mode]=[fast] } resources={[pack]=[" +
                  dir.path().string() + "] [sound]=[" + file.string() +
                  "] }\n"
                  "  extra: enabled=1 set=1 values={} resources={}\n");

    // Changing the mode away from "fast" breaks extra's requirement: extra goes off with it.
    ASSERT_TRUE(manager.set_feature_option("beta", "base", "mode", "slow", &error)) << error;
    // An option change is not refused when it breaks a requirement, unlike one that breaks an
    // ordering. The dependent feature goes off instead, and the feature that owns the option stays
    // on.
    EXPECT_FALSE(manager.feature_enabled("beta", "extra"));
    EXPECT_TRUE(manager.feature_enabled("beta", "base"));
    // Switching base off switches extra off too (already off) and keeps base's values.
    ASSERT_TRUE(manager.set_feature_enabled("beta", "extra", true, &error)) << error;
    // The call before put "extra" on again and the mode back to "fast", so here it goes off
    // because "base" does.
    ASSERT_TRUE(manager.set_feature_enabled("beta", "base", false, &error)) << error;
    EXPECT_FALSE(manager.feature_enabled("beta", "extra"));
    // Switching a feature off does not erase its options, so they apply again when it is switched
    // on.
    EXPECT_EQ(manager.selections["beta"].features["base"].values.at("cap"), "9");

    // A new root forgets everything.
    manager.set_root(dir.path() / "elsewhere");
    EXPECT_TRUE(manager.packages.empty());
    EXPECT_TRUE(manager.selections.empty());
    EXPECT_EQ(manager.root, dir.path() / "elsewhere");
    // The constructor takes the root directly, with the same meaning as set_root.
    EXPECT_EQ(ModPackageManager(dir.path()).root, dir.path());
}

TEST_F(SelectionStore, RemovingAVersionDeletesItsDirectory) {
    std::string error;
    const fs::path alpha_old = manager.root / "packages" / "alpha" / "1.0.0";
    const fs::path alpha_new = manager.root / "packages" / "alpha" / "1.2.0-beta";
    // alpha is on, but 1.0.0 is neither selected nor accepted by gamma's >=1.1.0.
    ASSERT_TRUE(manager.set_enabled("alpha", true, &error)) << error;
    // An active package protects the version in use, not all of its versions. None is named, so
    // the one in use is 1.2.0-beta and 1.0.0 may go.
    ASSERT_TRUE(manager.remove_version("alpha", "1.0.0", &error)) << error;
    EXPECT_FALSE(fs::exists(alpha_old));
    // Only the directory of the version is deleted, the one next to it keeps its manifest.
    EXPECT_TRUE(fs::exists(alpha_new / "manifest.toml"));
    EXPECT_EQ(manager.packages["alpha"].count("1.0.0"), 0u);

    // With gamma switched off and alpha off, nothing protects alpha's last version.
    ASSERT_TRUE(manager.set_enabled("alpha", false, &error)) << error;
    // A dependency counts only while the package that has it is active. With its one feature off,
    // gamma no longer holds on to 1.2.0-beta.
    ASSERT_TRUE(manager.set_feature_enabled("gamma", "main", false, &error)) << error;
    ASSERT_TRUE(manager.remove_version("alpha", "1.2.0-beta", &error)) << error;
    EXPECT_FALSE(fs::exists(alpha_new));
    // With the last version the id itself leaves the registry. The check uses count, because the
    // index operator would put the id back.
    EXPECT_EQ(manager.packages.count("alpha"), 0u);
    EXPECT_EQ(manager.selections.count("alpha"), 1u);  // the selection stays

    // The selected version of a package with nothing on goes; the entry that named it stays.
    ASSERT_TRUE(manager.select_version("beta", "2.0.0", &error)) << error;
    // Being named in the selection does not protect a version. Only an active package does, and
    // none of beta's features is on.
    ASSERT_TRUE(manager.remove_version("beta", "2.0.0", &error)) << error;
    EXPECT_EQ(manager.packages.count("beta"), 0u);
    EXPECT_EQ(manager.selections.at("beta").version, "2.0.0");
    // The entry still asks for 2.0.0, and a named version that is not installed gives no package.
    EXPECT_EQ(manager.selected_package("beta"), nullptr);
}

TEST_F(SelectionStore, AnEmptySelectedVersionFallsToTheNewestRemaining) {
    // The feature is off by default and nothing depends on delta, so neither version is protected.
    ModPackage delta = feature_package("delta", "1.0.0", {feature("f")});
    add(delta);
    delta.version = "1.1.0";
    add(delta);
    std::string error;
    ASSERT_TRUE(manager.remove_version("delta", "1.1.0", &error)) << error;
    ASSERT_NE(manager.selected_package("delta"), nullptr);
    // No version is named for delta, so the choice is made anew at each lookup and moves from
    // 1.1.0 to 1.0.0.
    EXPECT_EQ(manager.selected_package("delta")->version, "1.0.0");
}

TEST_F(SelectionStore, ADirectoryThatCannotBeDeletedStaysRegistered) {
    // A name longer than any file system allows: the deletion fails for every user, root included.
    ModPackage& version = manager.packages["alpha"]["1.0.0"];
    // alpha is off and gamma does not accept 1.0.0, so no earlier refusal applies and the call
    // gets as far as the deletion.
    version.directory = manager.root / std::string(300, 'x') / "1.0.0";
    std::string error;
    EXPECT_FALSE(manager.remove_version("alpha", "1.0.0", &error));
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    // The rest of the text comes from the system and differs between platforms.
    EXPECT_EQ(error.rfind("cannot remove package version: ", 0), 0u) << error;
    // Something must follow the prefix, so the cause of the failure reaches the user.
    EXPECT_GT(error.size(), std::string("cannot remove package version: ").size());
    // The version stays registered when its directory could not be deleted, so the removal can be
    // tried again.
    EXPECT_EQ(manager.packages["alpha"].count("1.0.0"), 1u);
}

}  // namespace
