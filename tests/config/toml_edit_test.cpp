// The in-place TOML editor through both of its writers: every hand-edited form of settings.toml
// and of game.toml's [controller] comes back whole with the writer's change made, or stays as it
// was with a one-line reason; never a second table, never a text the next start cannot read.
#include "config/toml_edit.h"

#include <gtest/gtest.h>

#include <string>

#include "config/game_config.h"
#include "config/user_settings.h"
#include "tests/config/config_fixtures.h"
#include "tests/config/settings_forms.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace KrovanethV4;
namespace fs = std::filesystem;

TEST(TomlEditTest, SettingsFormsKeptWholeOrLeftWithALine) {
    TempDir dir;
    const fs::path path = dir.path() / "settings.toml";
    for (const SettingsForm& form : kSettingsForms) {
        write_text(path, form.before);
        UserSettings s = load_user_settings(path);
        ASSERT_FALSE(s.parse_error) << form.name;
        s.renderer.set(2);
        std::string why;
        const bool saved = save_user_settings(path, s, &why);
        if (form.after == nullptr) {
            EXPECT_FALSE(saved) << form.name;
            EXPECT_EQ(read_text(path), form.before) << form.name;
            EXPECT_NE(why.find(path.string() + ": cannot edit in place ("), std::string::npos) << form.name << ": " << why;
            EXPECT_EQ(why.find('\n'), std::string::npos) << form.name;
            continue;
        }
        EXPECT_TRUE(saved) << form.name << ": " << why;
        EXPECT_EQ(read_text(path), form.after) << form.name;
        // The next start reads it, and a second save changes nothing.
        const UserSettings again = load_user_settings(path);
        EXPECT_FALSE(again.parse_error) << form.name;
        EXPECT_EQ(again.renderer.value, 2) << form.name;
        EXPECT_TRUE(save_user_settings(path, again, &why)) << form.name << ": " << why;
        EXPECT_EQ(read_text(path), form.after) << form.name;
    }
}

TEST(TomlEditTest, GameFormsGetOneControllerTableOrStayAsTheyAre) {
    TempDir dir;
    const fs::path path = dir.path() / "game.toml";
    for (const GameForm& form : kGameForms) {
        write_text(path, form.before);
        std::string why;
        const bool written = upsert_game_toml_controller_bool(path, "multitap_analog", true, &why);
        if (form.after == nullptr) {
            EXPECT_FALSE(written) << form.name;
            EXPECT_EQ(read_text(path), form.before) << form.name;
            EXPECT_NE(why.find("cannot edit in place"), std::string::npos) << form.name << ": " << why;
            continue;
        }
        EXPECT_TRUE(written) << form.name << ": " << why;
        EXPECT_EQ(read_text(path), form.after) << form.name;
        EXPECT_TRUE(upsert_game_toml_controller_bool(path, "multitap_analog", true, &why)) << form.name << ": " << why;
        EXPECT_EQ(read_text(path), form.after) << form.name << " (twice)";
    }
}

// The editor on its own: removals take their line, values spanning lines are replaced whole, and
// edits that would change another key are refused.
TEST(TomlEditTest, RemovalsReplacementsAndRefusals) {
    const struct {
        const char* name;
        const char* before;
        TomlEdit edit;
        const char* after;  // nullptr: refused
    } cases[] = {
        {"removal takes the key's line", "[video]\na = 1\nturbo = true # old\nb = 2\n", {"video", "turbo", "", ""},
         "[video]\na = 1\nb = 2\n"},
        {"removal of an absent key", "[video]\na = 1\n", {"video", "turbo", "", ""}, "[video]\na = 1\n"},
        {"multi-line value replaced whole", "[video]\nv = [\n  1,\n  2,\n]\nw = 3\n", {"video", "v", "7", ""},
         "[video]\nv = 7\nw = 3\n"},
        {"multi-line string replaced whole", "[video]\nv = \"\"\"\nx\ny\"\"\" # c\n", {"video", "v", "\"z\"", ""},
         "[video]\nv = \"z\" # c\n"},
        {"inline table value replaced", "[video]\np = { bytes = \"00\" }\n", {"video", "p", "\"a\"", ""},
         "[video]\np = \"a\"\n"},
        {"a NaN of the user's", "[video]\nx = nan\na = 1\n", {"video", "a", "2", ""}, "[video]\nx = nan\na = 2\n"},
        {"removal from an inline table", "video = { a = 1, turbo = true }\n", {"video", "turbo", "", ""}, nullptr},
        {"value that is not a table", "video = 3\n", {"video", "a", "1", ""}, nullptr},
        {"value text that reads back otherwise", "[video]\na = 1\n", {"video", "a", "1 # x\nb = 2", ""}, nullptr},
        {"not TOML", "[video\n", {"video", "a", "1", ""}, nullptr},
    };
    for (const auto& c : cases) {
        std::string out = "untouched", why;
        const bool ok = toml_edit_text(c.before, "f.toml", {c.edit}, &out, &why);
        if (c.after == nullptr) {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(out, "untouched") << c.name;
            EXPECT_FALSE(why.empty()) << c.name;
            continue;
        }
        EXPECT_TRUE(ok) << c.name << ": " << why;
        EXPECT_EQ(out, c.after) << c.name;
    }
    // Several keys into one empty inline table: one list, with its commas.
    std::string out, why;
    ASSERT_TRUE(toml_edit_text("audio = {} # mine\n", "f.toml", {{"audio", "a", "1", ""}, {"audio", "b", "2", ""}}, &out, &why))
        << why;
    EXPECT_EQ(out, "audio = { a = 1, b = 2 } # mine\n");
    // Several keys after a last line with no line feed: one line end before them, none between.
    ASSERT_TRUE(toml_edit_text("[audio]\nx = 1", "f.toml", {{"audio", "a", "1", ""}, {"audio", "b", "2", ""}}, &out, &why))
        << why;
    EXPECT_EQ(out, "[audio]\nx = 1\na = 1\nb = 2\n");
    EXPECT_EQ(toml_key_text("plain_key-1"), "plain_key-1");
    EXPECT_EQ(toml_key_text("a b\"c"), "\"a b\\\"c\"");
}

}  // namespace
