// Selection state reader: the structure it accepts, the value conversions, each message with the
// path in front, what stays after a failure, and a round trip through the writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "tests/mods/mod_fixtures.h"
#include "tests/mods/mod_store_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace KrovanethV4;
using namespace mod_store_fixtures;
namespace fs = std::filesystem;

// The outcome of one load, copied out of the manager so that it outlives the manager and its
// temporary directory.
struct Loaded {
    bool ok = false;
    std::string error;
    ModSelectionMap selections;
};

Loaded load(const std::string& text) {
    TempDir dir;
    write_text(dir.path() / "state.toml", text);
    ModPackageManager manager(dir.path());
    // An old selection planted before each load. It must be gone afterwards, on failure too, and
    // the `kept` counts below rely on that.
    manager.selections["stale"].enabled = true;
    Loaded out;
    out.ok = manager.load_state(&out.error);
    if (!out.ok) {
        const std::string prefix = (dir.path() / "state.toml").string() + ": ";
        // rfind with position 0 matches only at the very start. The path is then cut off, because
        // it changes with each temporary directory and the tables below hold only the message.
        EXPECT_EQ(out.error.rfind(prefix, 0), 0u) << out.error;
        out.error = out.error.substr(prefix.size());
    }
    out.selections = manager.selections;
    return out;
}

TEST(ModStoreState, MissingFileIsAnEmptySelection) {
    TempDir dir;
    ModPackageManager manager(dir.path());
    manager.selections["stale"].enabled = true;
    std::string error = "untouched";
    EXPECT_TRUE(manager.load_state(&error));
    EXPECT_TRUE(manager.selections.empty());
    // A missing file is a normal first start: the old selections go, the result is true and no
    // error text is written.
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(load("format_version = 2\n").ok);
    EXPECT_TRUE(load("format_version = 2\n").selections.empty());
}

TEST(ModStoreState, RefusalsNameTheirReason) {
    // Tables are read in order and a failure keeps those finished before it. With package "a"
    // followed by a bad "Alpha", one selection is left; with a bad value in the first table, none.
    // Strings, integers and booleans are the accepted values; floats, dates, arrays and tables are
    // refused.
    const struct {
        std::string text;
        std::string message;  // empty: the TOML reader's own text
        size_t kept;          // selections left after the failure
    } cases[] = {
        {"format_version = 3\n[[package]]\nid = \"a\"\n", "unsupported state format_version", 0},
        {"format_version = 0\n", "unsupported state format_version", 0},
        {"format_version = \"2\"\n", "", 0},
        {"[[package]]\nid = \"a\"\n", "", 0},
        {"format_version = 2\n[[package]]\nid = \"a\"\n[[package]]\nid = \"Alpha\"\n", "invalid state package id", 1},
        {"format_version = 2\n[[package]]\nid = \"a\"\n[[package]]\nid = \"b\"\nvalues = { speed = 1.5 }\n",
         "state option values must be scalar", 1},
        {"format_version = 2\n[[package]]\nid = \"a\"\nvalues = { list = [1] }\n", "state option values must be scalar",
         0},
        {"format_version = 2\n[[package]]\nid = \"a\"\nvalues = { t = { x = 1 } }\n",
         "state option values must be scalar", 0},
        {"format_version = 2\n[[package]]\nid = \"a\"\nvalues = { d = 1979-05-27 }\n",
         "state option values must be scalar", 0},
        {"format_version = 2\n[[package]]\nid = \"a\"\nvalues = 3\n", "", 0},
        {"format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"F\"\nenabled = true\n",
         "invalid state feature identity", 0},
        {"format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\n", "", 0},
        {"format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n"
         "[[feature]]\npackage_id = \"p\"\nid = \"g\"\nenabled = true\nvalues = { x = 0.5 }\n",
         "state feature option values must be scalar", 1},
        {"format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\nresources = { Bad = \"x\" }\n",
         "invalid state feature resource id", 0},
        {"format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\nresources = { r = 1 }\n",
         "state feature resource paths must be strings", 0},
        {"format_version = 2\n[[package]\n", "", 0},
    };
    for (const auto& c : cases) {
        const Loaded got = load(c.text);
        EXPECT_FALSE(got.ok) << c.text;
        // The TOML library words these messages, so only their presence is checked.
        if (c.message.empty()) {
            EXPECT_FALSE(got.error.empty()) << c.text;
        } else {
            EXPECT_EQ(got.error, c.message) << c.text;
        }
        EXPECT_EQ(got.selections.size(), c.kept) << c.text;
    }
}

TEST(ModStoreState, ScalarsBecomeTextAndDefaultsFillTheRest) {
    // "solo" has a feature but no package table, "a" appears twice, and "b" has an unknown key.
    // That makes three selections.
    const Loaded got = load(
        "format_version = 2\n"
        "[[feature]]\npackage_id = \"solo\"\nid = \"f\"\nenabled = false\n"
        "values = { n = -12, on = true }\nresources = { music = \"/no/such/file.bin\" }\n"
        "[[package]]\nid = \"a\"\nversion = \"1.0.0\"\nenabled = 1\n"
        "[[package]]\nid = \"b\"\nversion = \"0.1.0\"\nenabled = true\nextra = \"ignored\"\n"
        "[package.values]\nspeed = 3\nfast = true\nname = \"x\"\n"
        "[[package]]\nid = \"a\"\nversion = \"2.0.0\"\nenabled = true\nvalues = { k = \"v\" }\n");
    ASSERT_TRUE(got.ok) << got.error;
    ASSERT_EQ(got.selections.size(), 3u);
    const ModSelection& a = got.selections.at("a");  // the later table wins
    EXPECT_TRUE(a.enabled);
    EXPECT_EQ(a.version, "2.0.0");
    EXPECT_EQ(a.values, (ModValueMap{{"k", "v"}}));
    const ModSelection& b = got.selections.at("b");
    // Values are kept as text whatever their TOML type: 3 becomes "3" and true becomes "true".
    EXPECT_EQ(b.values, (ModValueMap{{"fast", "true"}, {"name", "x"}, {"speed", "3"}}));
    const ModSelection& solo = got.selections.at("solo");  // created by its feature alone
    EXPECT_FALSE(solo.enabled);
    EXPECT_TRUE(solo.version.empty());
    EXPECT_TRUE(solo.values.empty());
    const ModFeatureSelection& f = solo.features.at("f");
    // `enabled_set` records that the file states a choice. Without it, an explicit false could not
    // be told from a feature the user never touched.
    EXPECT_TRUE(f.enabled_set);
    EXPECT_FALSE(f.enabled);
    EXPECT_EQ(f.values, (ModValueMap{{"n", "-12"}, {"on", "true"}}));
    // The path does not exist and is still accepted: the reader checks that a resource is a
    // string, not that the file is there.
    EXPECT_EQ(f.resources, (ModValueMap{{"music", "/no/such/file.bin"}}));

    // An integer where a boolean belongs is absent.
    EXPECT_FALSE(load("format_version = 2\n[[package]]\nid = \"a\"\nenabled = 1\n").selections.at("a").enabled);
}

TEST(ModStoreState, FormatOneIgnoresFeatureTables) {
    // The feature table has an invalid id and no `enabled`, either of which would fail under
    // format 2. Loading it under format 1 shows that such tables are not even checked.
    const Loaded got = load(
        "format_version = 1\n[[package]]\nid = \"a\"\nenabled = true\n"
        "[[feature]]\npackage_id = \"a\"\nid = \"Bad Id\"\n");
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_TRUE(got.selections.at("a").features.empty());
}

TEST(ModStoreState, WhatTheWriterSavesReadsBack) {
    using namespace mod_fixtures;
    TempDir dir;
    ModPackageManager manager(dir.path());
    const ModPackage styled = feature_package("styled", "1.0.0", {feature("f"), feature("g", true)});
    const ModPackage old = legacy_package("old", "2.0.0");
    manager.packages["styled"]["1.0.0"] = styled;
    manager.packages["old"]["2.0.0"] = old;
    manager.selections["old"].enabled = true;
    manager.selections["old"].version = "2.0.0";
    // A key with a space and a dot, and a value with a quote, a backslash and a newline: written
    // without quoting or escaping, these would not read back as the same text.
    manager.selections["old"].values = {{"speed", "3"}, {"odd key.x", "quote \" and \\ and \n"}};
    // Indexing creates the "styled" selection with neither version nor enabled state, so a
    // selection that has only feature choices must survive the round trip as well.
    ModFeatureSelection& f = manager.selections["styled"].features["f"];
    f.enabled = true;
    f.enabled_set = true;
    f.values = {{"n", "7"}};
    f.resources = {{"music", "/some/path with spaces.bin"}};
    ASSERT_TRUE(manager.save_state(nullptr));
    // A copy is needed because load_state replaces the manager's map, which would otherwise be
    // compared with itself.
    const ModSelectionMap saved = manager.selections;

    std::string error;
    ASSERT_TRUE(manager.load_state(&error)) << error;
    ASSERT_EQ(manager.selections.size(), saved.size());
    EXPECT_EQ(manager.selections.at("old").values, saved.at("old").values);
    EXPECT_TRUE(manager.selections.at("old").enabled);
    EXPECT_EQ(manager.selections.at("old").version, "2.0.0");
    const ModFeatureSelection& back = manager.selections.at("styled").features.at("f");
    EXPECT_TRUE(back.enabled);
    const ModFeatureSelection& written = saved.at("styled").features.at("f");
    EXPECT_EQ(back.values, written.values);
    EXPECT_EQ(back.resources, written.resources);
}

}  // namespace
