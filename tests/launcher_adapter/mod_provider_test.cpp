// The launcher's mod provider, called through its table exactly as the mods page calls it, over a
// store on disk: version order and selection, installing ZIP archives, edits before any commit,
// diagnostics from both parties, disabling options, resources, and a play from the launcher
// followed by start-up's own commit of the same disc.
#include "launcher_adapter/yb_mod_provider.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/mods/mod_runtime_fixtures.h"
#include "tests/support/zip_writer.h"

namespace {

using namespace mod_runtime_fixtures;
using mod_store_fixtures::read_text;
using mod_store_fixtures::write_text;

const MirvekLauncherCModProvider& P() { return *mod_runtime_launcher_provider(); }

std::string legacy_manifest(const std::string& id, const std::string& version, const std::string& body = "") {
    return "format_version = 5\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
           "\"\n[[target]]\ngame_id = \"*\"\n" + body;
}

class ModProvider : public ::testing::Test, protected ModRuntimeStore {
protected:
    void version(const std::string& id, const std::string& v, const std::string& body = "") {
        mod_store_fixtures::write_version(root, id, v, legacy_manifest(id, v, body));
    }
    std::vector<std::pair<std::string, int>> versions(const char* id) {
        std::vector<std::pair<std::string, int>> out;
        MirvekLauncherCModVersion v;
        for (int32_t i = 0; i < P().version_count(P().user, id); i++) {
            EXPECT_EQ(P().version_get(P().user, id, i, &v), 1);
            out.push_back({v.version, v.selected});
        }
        return out;
    }
};

TEST_F(ModProvider, VersionsListInByteOrderAndTheHighestIsSelected) {
    version("a", "1.9.0");
    version("a", "1.10.0");
    version("b", "2.0.0");
    version("b", "10.0.0");
    ASSERT_TRUE(initialize());
    using List = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(versions("a"), (List{{"1.10.0", 1}, {"1.9.0", 0}}));
    EXPECT_EQ(versions("b"), (List{{"10.0.0", 1}, {"2.0.0", 0}}));
    MirvekLauncherCModPackage package;
    ASSERT_EQ(P().package_count(P().user), 2);
    ASSERT_EQ(P().package_get(P().user, 0, &package), 1);
    EXPECT_STREQ(package.id, "a");
    EXPECT_STREQ(package.version, "1.10.0");
    EXPECT_EQ(package.enabled, 0);
    EXPECT_EQ(package.disabled, 1);
    MirvekLauncherCModVersion v;
    ASSERT_EQ(P().version_get(P().user, "a", 0, &v), 1);
    EXPECT_EQ(v.disabled, 1) << "selected, but no feature is on";

    ASSERT_EQ(P().select(P().user, "a", "1.9.0"), 1);
    EXPECT_EQ(versions("a"), (List{{"1.10.0", 0}, {"1.9.0", 1}}));
    EXPECT_EQ(P().select(P().user, "a", "3.0.0"), 0);
    EXPECT_STREQ(P().error(P().user), "package version is not installed");
    ASSERT_EQ(P().enable(P().user, "a", 1), 1);
    ASSERT_EQ(P().version_get(P().user, "a", 1, &v), 1);
    EXPECT_EQ(v.disabled, 0);
    EXPECT_STREQ(P().error(P().user), "");

    // Null arguments and indexes past either end answer 0 and leave the record alone.
    v.selected = 7;
    EXPECT_EQ(P().version_get(P().user, "a", 2, &v), 0);
    EXPECT_EQ(P().version_get(P().user, "a", -1, &v), 0);
    EXPECT_EQ(P().version_get(P().user, nullptr, 0, &v), 0);
    EXPECT_EQ(v.selected, 7);
    EXPECT_EQ(P().version_count(P().user, "nobody"), 0);
    EXPECT_EQ(P().package_get(P().user, 2, &package), 0);
    EXPECT_EQ(P().enable(P().user, nullptr, 1), 0);
}

TEST_F(ModProvider, InstallingAnArchiveRescansAndSelectsIt) {
    version("zz", "1.0.0");
    ASSERT_TRUE(initialize());
    const fs::path archive =
        dir.write_file("pack.zip", zip_fixture_build({{"manifest.toml", legacy_manifest("zz", "2.5.0")}}));
    ASSERT_EQ(P().install(P().user, archive.c_str()), 1) << P().error(P().user);
    EXPECT_STREQ(P().error(P().user), "");
    EXPECT_TRUE(fs::exists(root / "packages/zz/2.5.0/manifest.toml"));
    EXPECT_EQ(versions("zz"), (std::vector<std::pair<std::string, int>>{{"1.0.0", 0}, {"2.5.0", 1}}));
    EXPECT_EQ(mod_runtime_state().manager.selections["zz"].version, "2.5.0");

    // The same archive again: the installer's own message, word for word.
    ModPackageManager other(root);
    std::string expected;
    ASSERT_FALSE(other.install_archive(archive, nullptr, nullptr, &expected));
    EXPECT_EQ(P().install(P().user, archive.c_str()), 0);
    EXPECT_EQ(P().error(P().user), expected);
    EXPECT_EQ(expected, "package version is already installed");
    EXPECT_EQ(P().install(P().user, nullptr), 0);
}

// A runtime that could not start (here: a selection file from a newer format) takes no install,
// edit or play as done: each answers 0 with the reason, and nothing is written.
TEST_F(ModProvider, AnUnavailableRuntimeRefusesEveryChangeWithItsReason) {
    version("zz", "1.0.0");
    write_text(root / "state.toml", "format_version = 3\n");
    ASSERT_FALSE(initialize());
    const std::string reason = "mods are unavailable: " + (root / "state.toml").string() +
                               ": unsupported state format_version";
    const fs::path archive =
        dir.write_file("pack.zip", zip_fixture_build({{"manifest.toml", legacy_manifest("zz", "2.5.0")}}));
    EXPECT_EQ(P().install(P().user, archive.c_str()), 0);
    EXPECT_EQ(P().error(P().user), reason);
    EXPECT_FALSE(fs::exists(root / "packages/zz/2.5.0"));
    EXPECT_EQ(P().enable(P().user, "zz", 1), 0);
    EXPECT_EQ(P().error(P().user), reason);
    EXPECT_EQ(P().commit(P().user, disc.c_str()), 0);
    EXPECT_EQ(P().error(P().user), reason);
    EXPECT_EQ(read_text(root / "state.toml"), "format_version = 3\n");
}

TEST_F(ModProvider, EditsBeforeAnyCommitLeaveNoDiagnostics) {
    version("a", "1.0.0",
            "[[option]]\nid = \"toggle\"\nlabel = \"T\"\ntype = \"boolean\"\n"
            "[[option]]\nid = \"speed\"\nlabel = \"S\"\ntype = \"integer\"\nmin = 1\nmax = 9\ndefault = 2\n"
            "disabled_by = \"toggle\"\n");
    ASSERT_TRUE(initialize());
    ASSERT_EQ(P().set_option(P().user, "a", "speed", "5"), 1) << P().error(P().user);
    EXPECT_STREQ(P().error(P().user), "");
    EXPECT_EQ(P().diagnostic_count(P().user, "a", "legacy"), 0);
    EXPECT_FALSE(mod_runtime_state().preview.ok) << "an empty preview until a commit recorded a disc";
    MirvekLauncherCModOption option;
    ASSERT_EQ(P().option_get(P().user, "a", 1, &option), 1);
    EXPECT_STREQ(option.value, "5");
    EXPECT_EQ(option.type, 2);
    EXPECT_EQ(P().set_option(P().user, "a", "speed", "x"), 0);
    EXPECT_STREQ(P().error(P().user), "invalid option value");

    // Only the exact text "true" of the disabling option switches the option off.
    for (const auto& [value, disabled] : std::vector<std::pair<std::string, int>>{
             {"true", 1}, {"True", 0}, {"1", 0}, {"false", 0}}) {
        SCOPED_TRACE(value);
        mod_runtime_state().manager.selections["a"].values["toggle"] = value;
        ASSERT_EQ(P().option_get(P().user, "a", 1, &option), 1);
        EXPECT_EQ(option.disabled, disabled);
    }
}

TEST_F(ModProvider, DiagnosticsNameTheOtherPartyFromBothSides) {
    const std::string patch = "[[patch]]\ntarget = \"main_exe\"\naddress = 16\nexpected = \"00\"\nreplace = \"";
    version("a", "1.0.0", patch + "01\"\n");
    version("b", "1.0.0", patch + "02\"\n");
    state("[[package]]\nid = \"a\"\nenabled = true\n[[package]]\nid = \"b\"\nenabled = true\n");
    ASSERT_TRUE(initialize());
    EXPECT_EQ(P().commit(P().user, disc.c_str()), 0);
    EXPECT_STREQ(P().error(P().user), "b/legacy collides at main_exe:0x10-0x11 with a/legacy");

    MirvekLauncherCModDiagnostic d;
    ASSERT_EQ(P().diagnostic_count(P().user, "a", "legacy"), 1);
    ASSERT_EQ(P().diagnostic_get(P().user, "a", "legacy", 0, &d), 1);
    EXPECT_EQ(d.level, 2);
    EXPECT_STREQ(d.other_package_id, "b");
    EXPECT_STREQ(d.other_feature_id, "legacy");
    EXPECT_STREQ(d.message, "b/legacy collides at main_exe:0x10-0x11 with a/legacy");
    EXPECT_STRNE(d.code, "");
    ASSERT_EQ(P().diagnostic_get(P().user, "b", "legacy", 0, &d), 1);
    EXPECT_STREQ(d.other_package_id, "a");
    EXPECT_EQ(P().diagnostic_get(P().user, "b", "legacy", 1, &d), 0);

    MirvekLauncherCModFeature f;
    ASSERT_EQ(P().feature_count(P().user), 2);
    ASSERT_EQ(P().feature_get(P().user, 1, &f), 1);
    EXPECT_STREQ(f.package_id, "b");
    EXPECT_EQ(f.has_diagnostic, 1);
    EXPECT_STREQ(f.diagnostic, d.message);

    // The implicit feature switches the whole package; after an edit the preview is resolved
    // again, here without the collision.
    ASSERT_EQ(P().feature_enable(P().user, "b", "legacy", 0), 1) << P().error(P().user);
    EXPECT_EQ(P().diagnostic_count(P().user, "a", "legacy"), 0);
    EXPECT_TRUE(mod_runtime_state().preview.ok);
    EXPECT_EQ(P().commit(P().user, disc.c_str()), 1);
}

TEST_F(ModProvider, FeatureResourcesAndTheirStatus) {
    mod_store_fixtures::write_version(
        root, "art", "1.0.0",
        "format_version = 5\nid = \"art\"\nversion = \"1.0.0\"\nname = \"Art\"\n[[target]]\ngame_id = \"*\"\n"
        "[[feature]]\nid = \"f\"\nname = \"F\"\n"
        "[[resource]]\nfeature = \"f\"\nid = \"dir\"\nlabel = \"D\"\nformat = \"folder\"\n"
        "[[resource]]\nfeature = \"f\"\nid = \"pic\"\nlabel = \"P\"\n");
    ASSERT_TRUE(initialize());
    const fs::path file = dir.write_file("pic.png", {1});
    ASSERT_EQ(P().feature_resource_count(P().user, "art", "f"), 2);
    MirvekLauncherCModResource r;
    ASSERT_EQ(P().feature_resource_get(P().user, "art", "f", 0, &r), 1);
    EXPECT_STREQ(r.status, "Not selected");
    EXPECT_EQ(P().feature_resource_set_path(P().user, "art", "f", "dir", file.c_str()), 0);
    EXPECT_STREQ(P().error(P().user), "selected resource path is not a directory");
    ASSERT_EQ(P().feature_resource_set_path(P().user, "art", "f", "pic", file.c_str()), 1);
    ASSERT_EQ(P().feature_resource_get(P().user, "art", "f", 1, &r), 1);
    EXPECT_STREQ(r.status, "Selected");
    EXPECT_EQ(r.path_valid, 1);
    // A folder resource holding a file's path (a state file edited by hand) is missing.
    mod_runtime_state().manager.selections["art"].features["f"].resources["dir"] = file.string();
    ASSERT_EQ(P().feature_resource_get(P().user, "art", "f", 0, &r), 1);
    EXPECT_EQ(r.path_valid, 0);
    EXPECT_STREQ(r.status, "Selected path is missing");
}

TEST_F(ModProvider, CommitWithNoPathIsACommitWithTheEmptyPath) {
    version("a", "1.0.0");
    ASSERT_TRUE(initialize());
    mod_runtime_state().disc_path = "earlier.bin";
    ASSERT_EQ(P().commit(P().user, nullptr), 1);
    EXPECT_EQ(mod_runtime_state().disc_path, fs::path());
    EXPECT_EQ(P().commit_netplay(P().user, "ignored"), 1);
    EXPECT_STREQ(P().error(P().user), "");
}

TEST_F(ModProvider, APlayFromTheLauncherThenStartUpCommitsTheSameDisc) {
    // A package that needs this exact disc, switched on and configured through the table.
    package("exact", target() + "[[option]]\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 9\n"
                                "default = 0\n");
    ASSERT_TRUE(initialize());
    ASSERT_EQ(P().enable(P().user, "exact", 1), 1) << P().error(P().user);
    ASSERT_EQ(P().set_option(P().user, "exact", "n", "4"), 1) << P().error(P().user);
    ASSERT_EQ(P().commit(P().user, disc.c_str()), 1) << P().error(P().user);
    const std::string fingerprint = mod_runtime_fingerprint();
    ASSERT_FALSE(fingerprint.empty());

    // Start-up commits the disc the launcher returned: the image is not read again (it could not
    // be: it has moved away), the plan is the same, and the selection file is the saved format.
    fs::rename(disc, dir.path() / "moved.bin");
    std::string error;
    ASSERT_TRUE(mod_runtime_commit(disc, &error)) << error;
    EXPECT_EQ(mod_runtime_fingerprint(), fingerprint);
    const std::string saved = read_text(root / "state.toml");
    EXPECT_EQ(saved.rfind("format_version = 2\n", 0), 0u) << saved;
    EXPECT_NE(saved.find("\"4\""), std::string::npos) << saved;
}

// A disc that cannot be read (a pipe, a folder) cannot be matched to a package that targets a
// disc: the commit says why, not that the package targets another game.
TEST_F(ModProvider, ACommitWithAnUnreadableDiscNamesTheReason) {
    package("exact", target());
    ASSERT_TRUE(initialize());
    ASSERT_EQ(P().enable(P().user, "exact", 1), 1) << P().error(P().user);
    const fs::path fifo = dir.path() / "game.bin";
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir.path() / "folder.bin");
    for (const fs::path& bad : {fifo, dir.path() / "folder.bin"}) {
        SCOPED_TRACE(bad.string());
        EXPECT_EQ(P().commit(P().user, bad.c_str()), 0);
        const std::string error = P().error(P().user);
        EXPECT_EQ(error.rfind("cannot fingerprint image: " + bad.string() + ": is a ", 0), 0u) << error;
        EXPECT_NE(error.find(bad == fifo ? "(FIFO)" : "folder"), std::string::npos) << error;
    }
}

// A selected package that cannot be used is listed as broken, whatever made it so (a manifest
// that breaks, the version's folder gone) and whatever kind it was (legacy switched on, or
// feature-style with its features on by default): PLAY is refused in one line until it is switched
// off or removed from the page, and a removed one can be installed again.
TEST_F(ModProvider, ABrokenOrMissingSelectedPackageIsListedAndCanBeSwitchedOffOrRemoved) {
    const std::string features = "format_version = 5\nid = \"feat\"\nversion = \"1.0.0\"\nname = \"Feat\"\n"
                                 "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"look\"\nname = \"Look\"\n"
                                 "default_enabled = true\n";
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> make;  // breaks the package after its install
        std::string line;                                // the refusal's start
        std::function<void(const fs::path& root)> restore;  // mends it again (null: cannot)
    };
    const Case kCases[] = {
        {"legacy, manifest broken", [](const fs::path& r) { write_text(r / "packages/pkg/1.0.0/manifest.toml", "id = [\n"); },
         "selected package/version cannot be read: ",
         [](const fs::path& r) { write_text(r / "packages/pkg/1.0.0/manifest.toml", legacy_manifest("pkg", "1.0.0")); }},
        {"legacy, folder gone", [](const fs::path& r) { fs::remove_all(r / "packages/pkg"); },
         "selected package/version is not installed: pkg", nullptr},
        {"feature-style with default-on features, manifest broken",
         [](const fs::path& r) { write_text(r / "packages/feat/1.0.0/manifest.toml", "format_version = \"x\"\n"); },
         "selected package/version cannot be read: ",
         [features](const fs::path& r) { write_text(r / "packages/feat/1.0.0/manifest.toml", features); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        const bool feature_style = std::string(c.name).find("feature") != std::string::npos;
        const std::string id = feature_style ? "feat" : "pkg";
        const fs::path archive = dir.write_file(
            id + ".zip", zip_fixture_build({{"manifest.toml", feature_style ? features : legacy_manifest("pkg", "1.0.0")}}));
        ASSERT_TRUE(initialize());
        ASSERT_EQ(P().install(P().user, archive.c_str()), 1) << P().error(P().user);
        if (!feature_style) {
            ASSERT_EQ(P().enable(P().user, "pkg", 1), 1) << P().error(P().user);
        }
        ASSERT_EQ(P().commit(P().user, disc.c_str()), 1) << P().error(P().user);
        c.make(root);
        ASSERT_TRUE(initialize());  // the next start

        // Listed, with the reason; PLAY refused with it.
        ASSERT_EQ(P().package_count(P().user), 1);
        MirvekLauncherCModPackage pkg;
        ASSERT_EQ(P().package_get(P().user, 0, &pkg), 1);
        EXPECT_STREQ(pkg.id, id.c_str());
        EXPECT_EQ(pkg.enabled, 1);
        EXPECT_EQ(pkg.has_note, 1);
        EXPECT_EQ(std::string(pkg.note).rfind("Broken: ", 0), 0u) << pkg.note;
        EXPECT_EQ(P().commit(P().user, disc.c_str()), 0);
        const std::string refusal = P().error(P().user);
        EXPECT_EQ(refusal.rfind(c.line, 0), 0u) << refusal;
        EXPECT_EQ(refusal.find('\n'), std::string::npos) << "one line: " << refusal;
        EXPECT_EQ(P().enable(P().user, id.c_str(), 1), 0);
        // The advice is what works: installing over the broken version is refused.
        EXPECT_NE(std::string(P().error(P().user)).find("to use it, remove it and install it again"), std::string::npos)
            << P().error(P().user);
        if (c.restore) {
            EXPECT_EQ(P().install(P().user, archive.c_str()), 0);
            EXPECT_NE(std::string(P().error(P().user)).find("already installed"), std::string::npos) << P().error(P().user);
        }

        // Switched off: PLAY goes on unmodded, and the choice is kept for the next start.
        ASSERT_EQ(P().enable(P().user, id.c_str(), 0), 1) << P().error(P().user);
        ASSERT_EQ(P().package_get(P().user, 0, &pkg), 1);
        EXPECT_EQ(pkg.disabled, 1);
        ASSERT_EQ(P().commit(P().user, disc.c_str()), 1) << P().error(P().user);
        ASSERT_TRUE(initialize());
        EXPECT_EQ(P().commit(P().user, disc.c_str()), 1) << P().error(P().user);
        ASSERT_EQ(P().package_get(P().user, 0, &pkg), 1);
        EXPECT_NE(std::string(pkg.note).find("Disabled; to use it, remove it and install it again."), std::string::npos) << pkg.note;

        // The manifest comes back: the package the user switched off stays off, and stays off
        // across the next start; then it breaks again.
        if (c.restore) {
            c.restore(root);
            ASSERT_TRUE(initialize());
            ASSERT_EQ(P().package_get(P().user, 0, &pkg), 1);
            EXPECT_EQ(pkg.has_note, 0) << pkg.note;
            EXPECT_EQ(pkg.enabled, 0);
            ASSERT_EQ(P().commit(P().user, disc.c_str()), 1) << P().error(P().user);
            EXPECT_TRUE(mod_runtime_state().current.packages.empty());
            ASSERT_TRUE(initialize());
            ASSERT_EQ(P().package_get(P().user, 0, &pkg), 1);
            EXPECT_EQ(pkg.enabled, 0);
            ASSERT_EQ(P().commit(P().user, disc.c_str()), 1) << P().error(P().user);
            EXPECT_TRUE(mod_runtime_state().current.packages.empty());
            c.make(root);
            ASSERT_TRUE(initialize());
        }

        // Removed: the broken folder and the selection go; the archive installs again.
        ASSERT_EQ(P().package_get(P().user, 0, &pkg), 1);
        ASSERT_EQ(P().remove(P().user, pkg.id, pkg.version), 1) << P().error(P().user);
        EXPECT_FALSE(fs::exists(root / "packages" / id / "1.0.0"));
        EXPECT_EQ(P().package_count(P().user), 0);
        ASSERT_EQ(P().install(P().user, archive.c_str()), 1) << P().error(P().user);
        ASSERT_EQ(P().package_count(P().user), 1);
        ASSERT_EQ(P().package_get(P().user, 0, &pkg), 1);
        EXPECT_EQ(pkg.has_note, 0);
    }
}

}  // namespace
