// Store scan: which directories under packages/ become records, and which stop the scan.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mods/mod_packages.h"
#include "tests/mods/mod_store_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace KrovanethV4;
using namespace mod_store_fixtures;
namespace fs = std::filesystem;

TEST(ModStoreScan, MissingStoreIsEmptyAndEarlierRecordsGo) {
    TempDir dir;
    ModPackageManager manager(dir.path() / "mods");
    // A record with no files behind it: the scan has to rebuild the map from disk, not add to it.
    manager.packages["old"]["1.0.0"] = ModPackage{};
    manager.selections["kept"].enabled = true;
    std::string error = "untouched";
    EXPECT_TRUE(manager.scan(&error));
    EXPECT_TRUE(manager.packages.empty());
    // Success leaves the caller's error text alone, so callers must go by the return value and not
    // by whether the text is empty.
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(manager.selections.size(), 1u);  // the scan never touches the selection
}

TEST(ModStoreScan, RegularFileInPlaceOfTheStoreFailsTheListing) {
    TempDir dir;
    write_text(dir.path() / "packages", "not a directory");
    ModPackageManager manager(dir.path());
    std::string error;
    EXPECT_FALSE(manager.scan(&error));
    // The text comes from the system's error message for "not a directory", so it is built here
    // instead of being written out.
    EXPECT_EQ(error, "cannot scan packages: " + std::make_error_code(std::errc::not_a_directory).message());
    // The error pointer is optional, also on the failing path.
    EXPECT_FALSE(manager.scan(nullptr));
}

TEST(ModStoreScan, ReadsVersionsAndPassesOverEverythingElse) {
    TempDir dir;
    const fs::path root = dir.path();
    write_version(root, "alpha", "1.0.0", manifest_text("alpha", "1.0.0"));
    write_version(root, "alpha", "10.0.0", manifest_text("alpha", "10.0.0"));
    write_version(root, "alpha", "2.0.0", manifest_text("alpha", "2.0.0"));
    // A malformed sibling manifest, a version without manifest, stray files at both levels.
    write_version(root, "alpha", "3.0.0", "format_version = 5\nid = \"alpha\"\nversion = [");
    fs::create_directories(root / "packages" / "alpha" / "4.0.0");
    write_text(root / "packages" / "readme.txt", "x");
    write_text(root / "packages" / "alpha" / "notes.txt", "x");
    // Staging and state are not the store.
    write_version(root / ".staging", "beta", "1.0.0", manifest_text("beta", "1.0.0"));
    write_text(root / "state.toml", "format_version = 2\n");
    // A package directory reached through a link.
    write_version(dir.path() / "elsewhere", "gamma", "0.1.0", manifest_text("gamma", "0.1.0"));
    fs::create_directory_symlink(dir.path() / "elsewhere" / "packages" / "gamma", root / "packages" / "gamma");
    // A link that leads nowhere is neither a package nor an error.
    fs::create_directory_symlink(root / "missing", root / "packages" / "dangling");

    ModPackageManager manager(root);
    std::string error;
    ASSERT_TRUE(manager.scan(&error)) << error;
    EXPECT_TRUE(error.empty());
    // Only alpha and gamma remain. The malformed manifest, the version without one, the stray
    // files, the staging tree and the dangling link add nothing and do not make the scan fail.
    ASSERT_EQ(manager.packages.size(), 2u);
    // The versions are map keys compared as text: "10.0.0" comes before "2.0.0" because '1' is
    // less than '2'. Code that wants the newest version cannot simply take the last key.
    std::string order;
    for (const auto& [version, package] : manager.packages.at("alpha")) order += version + " ";
    EXPECT_EQ(order, "1.0.0 10.0.0 2.0.0 ");  // byte order, not version order
    const ModPackage& alpha = manager.packages.at("alpha").at("2.0.0");
    EXPECT_EQ(alpha.directory, root / "packages" / "alpha" / "2.0.0");
    // A manifest without feature tables still gives one feature, named "legacy" and off by
    // default, so later code can treat both kinds of package alike.
    ASSERT_EQ(alpha.features.size(), 1u);
    EXPECT_EQ(alpha.features[0].id, "legacy");
    EXPECT_TRUE(alpha.features[0].legacy);
    EXPECT_FALSE(alpha.features[0].default_enabled);
    // The recorded directory is the path through the link below the root, not the place the link
    // leads to.
    EXPECT_EQ(manager.packages.at("gamma").at("0.1.0").directory, root / "packages" / "gamma" / "0.1.0");

    // A removed version is gone on the next scan.
    fs::remove_all(root / "packages" / "alpha" / "10.0.0");
    ASSERT_TRUE(manager.scan(&error));
    // 1.0.0 and 2.0.0 are left; the second scan starts afresh instead of adding to the first.
    EXPECT_EQ(manager.packages.at("alpha").size(), 2u);
    EXPECT_EQ(manager.packages.at("alpha").count("10.0.0"), 0u);
}

TEST(ModStoreScan, ManifestUnderOtherNamesIsSkippedAndNoted) {
    // The first two columns name the directories, the last two what the manifest says. The rows
    // differ in version, in id, and in letter case alone.
    const struct {
        const char* dir_id;
        const char* dir_version;
        const char* id;
        const char* version;
    } cases[] = {
        {"alpha", "1.0.0", "alpha", "1.0.1"},
        {"alpha", "1.0.0", "beta", "1.0.0"},
        {"Alpha", "1.0.0", "alpha", "1.0.0"},  // no case folding
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path manifest = write_version(dir.path(), c.dir_id, c.dir_version, manifest_text(c.id, c.version));
        ModPackageManager manager(dir.path());
        std::string error = "untouched";
        EXPECT_TRUE(manager.scan(&error)) << c.dir_id;
        // A skipped package is no scan error: the result is true, the error text stays as it was,
        // and the reason is found only in `skipped`.
        EXPECT_EQ(error, "untouched");
        EXPECT_TRUE(manager.packages.empty());
        ASSERT_EQ(manager.skipped.size(), 1u);
        // The note carries the directory names and not the manifest's, so it leads to the place on
        // disk that needs attention.
        EXPECT_EQ(manager.skipped[0].package, c.dir_id);
        EXPECT_EQ(manager.skipped[0].version, c.dir_version);
        EXPECT_EQ(manager.skipped[0].reason, "package path does not match manifest id/version: " + manifest.string());
    }
}

TEST(ModStoreScan, AMisnamedVersionLeavesTheRestOfTheStore) {
    TempDir dir;
    // Whichever order the listing yields them in, the good package is read.
    write_version(dir.path(), "good", "1.0.0", manifest_text("good", "1.0.0"));
    write_version(dir.path(), "bad", "1.0.0", manifest_text("bad", "2.0.0"));
    ModPackageManager manager(dir.path());
    std::string error;
    EXPECT_TRUE(manager.scan(&error)) << error;
    // Nothing is recorded for the bad package under either version, while the good one is there
    // and exactly one note is made.
    EXPECT_EQ(manager.packages.count("bad"), 0u);
    EXPECT_EQ(manager.packages.count("good"), 1u);
    EXPECT_EQ(manager.skipped.size(), 1u);
}

}  // namespace
