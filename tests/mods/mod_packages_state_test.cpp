// The "state.toml" writer: exact bytes against golden files, a read back through the TOML library
// into the same selections, quoting of awkward ids and values, and atomic replacement.
#include "mods/mod_packages_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <toml.hpp>

#include "tests/mods/mod_fixtures.h"
#include "tests/mods/mod_selection_dump.h"
#include "tests/mods/mod_store_fixtures.h"
#include "tests/support/fake_toolchain.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace KrovanethV4;
using namespace mod_fixtures;
namespace fs = std::filesystem;

fs::path golden(const char* name) { return fs::path(PSX_SOURCE_DIR) / "tests" / "mods" / "golden" / name; }

ModValueMap read_strings(const toml::value& table, const char* key) {
    ModValueMap out;
    if (!table.contains(key)) return out;
    for (const auto& [name, value] : toml::find<toml::table>(table, key)) out[name] = toml::get<std::string>(value);
    return out;
}

// Reads the file back as the store does: every feature read counts as explicitly switched.
ModSelectionMap read_back(const fs::path& path) {
    const toml::value data = toml::parse(path.string());
    EXPECT_EQ(toml::find<int>(data, "format_version"), 2);
    ModSelectionMap selections;
    if (data.contains("package")) {
        for (const toml::value& block : toml::find<toml::array>(data, "package")) {
            ModSelection& s = selections[toml::find<std::string>(block, "id")];
            if (block.contains("version")) s.version = toml::find<std::string>(block, "version");
            if (block.contains("enabled")) s.enabled = toml::find<bool>(block, "enabled");
            s.values = read_strings(block, "values");
        }
    }
    if (data.contains("feature")) {
        for (const toml::value& block : toml::find<toml::array>(data, "feature")) {
            ModSelection& s = selections[toml::find<std::string>(block, "package_id")];
            ModFeatureSelection& f = s.features[toml::find<std::string>(block, "id")];
            f.enabled = toml::find<bool>(block, "enabled");
            f.enabled_set = true;
            f.values = read_strings(block, "values");
            f.resources = read_strings(block, "resources");
        }
    }
    return selections;
}

void install(ModPackageManager* manager, const ModPackage& package) {
    manager->packages[package.id][package.version] = package;
}

TEST(ModStateWriter, QuotingEscapesWhatTomlCannotHoldRaw) {
    const struct {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"a\"b\\c\nd\te", "\"a\\\"b\\\\c\\nd\te\""},
        {"cr\r", "\"cr\\r\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x01\x1f\x7f", "\"\\u0001\\u001F\\u007F\""},
        {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_toml(c.text), c.quoted) << c.quoted;
    EXPECT_EQ(toml_key("speed_2-x"), "speed_2-x");
    EXPECT_EQ(toml_key("rate.hz"), "\"rate.hz\"");
    EXPECT_EQ(toml_key(""), "\"\"");
    EXPECT_EQ(toml_key("a b"), "\"a b\"");
}

TEST(ModStateWriter, AnEmptySelectionIsOnlyTheFormatLine) {
    TempDir dir;
    ModPackageManager manager(dir.path() / "new" / "mods");
    std::string error;
    ASSERT_TRUE(manager.save_state(&error)) << error;
    EXPECT_EQ(read_text(manager.root / "state.toml"), "format_version = 2\n");
}

// Installed legacy and feature-style packages, one that is not installed and an empty entry.
TEST(ModStateWriter, MixedSelectionMatchesTheGoldenFile) {
    TempDir dir;
    ModPackageManager manager(dir.path());
    install(&manager, legacy_package("alpha", "1.0.0"));
    install(&manager, feature_package("beta", "2.0.0", {feature("base", true), feature("extra")}));
    ModSelection& alpha = manager.selections["alpha"];
    alpha.enabled = true;
    alpha.values = {{"speed", "7"}, {"mode.fast", "a\"b\\c\nd\te\x01" "f\x7fg\rh"}};
    ModSelection& beta = manager.selections["beta"];
    beta.version = "2.0.0";
    beta.enabled = true;  // ignored for a feature-style package
    beta.values["x"] = "1";
    beta.features["base"].values.clear();  // never switched: the manifest's default (on) is written
    ModFeatureSelection& extra = beta.features["extra"];
    extra.enabled = true;
    extra.enabled_set = true;
    extra.values["rate.hz"] = "60";
    extra.resources["sound"] = "/tmp/a \"b\".wav";
    beta.features["gone"];  // not in the package: its stored flag
    ModSelection& ghost = manager.selections["ghost"];
    ghost.version = "0.1.0";
    ghost.enabled = true;
    ghost.values["x"] = "1";
    ghost.features["f"].enabled = true;
    manager.selections["zeta.pkg"];
    std::string error;
    ASSERT_TRUE(manager.save_state(&error)) << error;
    const std::string written = read_text(dir.path() / "state.toml");
    EXPECT_EQ(written, read_text(golden("state_mixed.toml")));
    EXPECT_EQ(written, mod_state_text(manager.packages, manager.selections));

    // What the file cannot hold (the switch and values of a feature-style package) is gone; a
    // package not installed keeps its switch and values; every feature comes back as explicitly
    // switched.
    ModSelectionMap expected = manager.selections;
    expected["beta"].enabled = false;
    expected["beta"].values.clear();
    expected["beta"].features["base"] = {true, true, {}, {}};
    expected["beta"].features["gone"].enabled_set = true;
    expected["ghost"].features["f"].enabled_set = true;
    EXPECT_EQ(dump_selections(read_back(dir.path() / "state.toml")), dump_selections(expected));
}

// Everything the file can hold, with the awkward texts in every place, comes back unchanged.
TEST(ModStateWriter, ReadsBackIntoTheSameSelections) {
    std::string every_control;
    for (int c = 1; c < 0x20; ++c) every_control += char(c);
    every_control += "\x7f\"\\ \xe6\x97\xa5";
    TempDir dir;
    ModPackageManager manager(dir.path());
    install(&manager, legacy_package("pkg.one", "1.0.0-rc.1"));
    install(&manager, feature_package("pkg.two", "3.0.0", {feature("feat.a"), feature("b")}));
    ModSelection& one = manager.selections["pkg.one"];
    one.version = "1.0.0-rc.1";
    one.values = {{"opt.dotted", every_control}, {"plain", ""}, {"a.b.c", "true"}};
    ModSelection& two = manager.selections["pkg.two"];
    ModFeatureSelection& a = two.features["feat.a"];
    a.enabled = true;
    a.enabled_set = true;
    a.values = {{"x.y", every_control}, {"level", "-12"}};
    a.resources = {{"snd.main", "/music dir/\"q\"\\\n.wav"}, {"art", every_control}};
    ModFeatureSelection& b = two.features["b"];
    b.enabled_set = true;
    std::string error;
    ASSERT_TRUE(manager.save_state(&error)) << error;
    const fs::path file = dir.path() / "state.toml";
    EXPECT_EQ(dump_selections(read_back(file)), dump_selections(manager.selections));
    // Every line holds one key or header: the escapes keep values on their line.
    const std::string text = read_text(file);
    size_t lines = 0;
    for (const char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 29u) << text;
}

TEST(ModStateWriter, AFailedSaveLeavesThePreviousFileIntact) {
    TempDir dir;
    ModPackageManager manager(dir.path());
    std::string error;
    manager.selections["first"];
    ASSERT_TRUE(manager.save_state(&error)) << error;
    const std::string previous = read_text(dir.path() / "state.toml");
    for (int i = 0; i < 50; ++i) manager.selections["package-" + std::to_string(i)].version = "1.0.0";
    {
        const FileSizeLimit limit(previous.size() + 16);
        EXPECT_FALSE(manager.save_state(&error));
    }
    EXPECT_EQ(error.rfind("cannot publish state: ", 0), 0u) << error;
    EXPECT_EQ(read_text(dir.path() / "state.toml"), previous);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary file left behind
    ASSERT_TRUE(manager.save_state(&error)) << error;
    EXPECT_EQ(read_text(dir.path() / "state.toml"), mod_state_text(manager.packages, manager.selections));
}

// A store that cannot be written (here: no byte may be written at all) still starts when the
// selection is what the file says, whatever comments and spacing the user gave it.
TEST(ModStateWriter, AnUnchangedSelectionWithTheUsersCommentsNeedsNoWrite) {
    TempDir dir;
    ModPackageManager manager(dir.path());
    manager.selections["first"].version = "1.0.0";
    manager.selections["first"].features["look"].enabled_set = true;
    std::string error;
    ASSERT_TRUE(manager.save_state(&error)) << error;
    const fs::path file = dir.path() / "state.toml";
    std::string edited = "# my mods, do not lose\n" + read_text(file) + "\n# the end\n";
    edited.replace(edited.find(" = "), 3, "   =   ");
    mod_store_fixtures::write_text(file, edited);
    {
        const FileSizeLimit limit(1);
        EXPECT_TRUE(manager.save_state(&error)) << error;
        manager.selections["first"].version = "2.0.0";
        EXPECT_FALSE(manager.save_state(&error)) << "a changed selection is written";
    }
    EXPECT_EQ(read_text(file), edited);
}

TEST(ModStateWriter, AnUncreatableRootIsReported) {
    TempDir dir;
    const fs::path blocker = dir.write_file("blocker", {'x'});
    ModPackageManager manager(blocker / "mods");
    std::string error;
    EXPECT_FALSE(manager.save_state(&error));
    EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("cannot create mods directory: ").size());
    EXPECT_EQ(read_text(blocker), "x");
}

}  // namespace
