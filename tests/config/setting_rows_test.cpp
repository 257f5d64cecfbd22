// The setting rows themselves: a row that neither file's reader would ever reach, a key read twice
// by one file, or a word row the writer cannot name a value for is a fault of the table, found
// here rather than by a user whose key is silently ignored.
#include "config/setting_row.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "tests/config/config_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace KrovanethV4;

// Checks the table of setting rows against the readers and the writer that are driven by it. The
// first test walks setting_rows() and uses the two lookup helpers to confirm that a row's table is
// one its file's reader visits, and that the row has what it needs to be read and written. The
// second sends a settings.toml through load, save, load and save, and expects both saved texts to
// be equal.
bool game_table(std::string_view name) {
    for (const char* table : game_setting_tables())
        if (name == table) return true;
    return false;
}

bool user_table(std::string_view name) {
    for (const UserSettingTable& table : user_setting_tables())
        if (name == table.name) return true;
    return false;
}

TEST(SettingRows, EveryRowIsReachedOnceAndCanBeWritten) {
    // One set per file, because the same table and key may appear in both files; a repeat within
    // one file makes insert() return false in second.
    std::set<std::string> game_keys;
    std::set<std::string> user_keys;
    for (const SettingRow& row : setting_rows()) {
        const std::string name = std::string(row.table) + "." + row.key;
        EXPECT_TRUE(setting_row_reads_game(row) || setting_row_reads_user(row)) << name;
        if (setting_row_reads_game(row)) {
            EXPECT_TRUE(game_table(row.table)) << name;
            EXPECT_TRUE(game_keys.insert(name).second) << name << " is read twice from game.toml";
            // A Special row has no general way of being read, so it must bring its own reader for
            // the file it claims.
            EXPECT_TRUE(row.kind != SettingKind::Special || row.read_game) << name;
        }
        if (setting_row_reads_user(row)) {
            EXPECT_TRUE(user_table(row.table)) << name;
            EXPECT_TRUE(user_keys.insert(name).second) << name << " is read twice from settings.toml";
            EXPECT_TRUE(row.kind != SettingKind::Special || row.read_user) << name;
            // A word row needs a fallback word for numbers outside its list, or its own write
            // function.
            EXPECT_TRUE(row.kind != SettingKind::Word || row.odd_word || row.write_user) << name;
            EXPECT_NE(row.kind, SettingKind::Real) << name << ": settings.toml has no floating values";
        }
    }
}

// Whatever the reader accepts, the writer writes so that it reads back the same.
TEST(SettingRows, WrittenSettingsReadBackToTheSameText) {
    TempDir dir;
    // Some values are deliberately not in the form the writer uses, such as rewind_depth 140 and
    // the mode in capitals. That is why the two saved files are compared with each other and not
    // with this text.
    const std::string every_key = R"([video]
renderer = "software"
supersampling = 3
window_width = 800
antialiasing = false
texture_filtering = "bilinear"
fmv_filter = "bicubic"
geometry_correction = true
perspective_texturing = false
crt_filter = "trinitron"
auto_skip_fmv = true
turbo_loads = true
fast_boot = true
bios_hle = false
fullscreen = 1
low_latency_input = false
vsync = "vsync"
frame_interpolation = true
frame_interpolation_fps = 144
aspect_ratio = "32:9"
adaptive_view = true
rewind_depth = 140
rewind_interval = 9
[audio]
frequency = 32040
spu_hq = false
volume = 80
[hotkeys]
rewind_pad = 0
save_state_menu_pad = 26
[launcher]
skip_launcher = false
[netplay]
player_name = "N\u00e9"
lobby_url = "wss://lobby.example/x"
lan_broadcast = "127.0.0.9"
address_echo = "127.0.0.1:8080"
stun_server = "stun.example:3478"
[bios]
path = "bios/a.bin"
[disc]
path = "C:/games/b.cue"
[memcard]
dir = "cards"
card1 = "1.mcd"
card2 = "2.mcd"
enable1 = false
enable2 = true
[controller]
p1_device = "keyboard"
p2_analog = false
p3_mode = "digital"
p4_deadzone = 0
multitap = false
multitap_analog = false
deadzone = 32767
[localization]
language = "ja"
[tolvani_timing]
mode = "PERMISSIVE"
extra_early = 0
extra_late = 60
)";
    const UserSettings first = load_user_settings(write_text(dir.path() / "in.toml", every_key));
    ASSERT_FALSE(first.parse_error);
    ASSERT_TRUE(save_user_settings(dir.path() / "once.toml", first));
    const UserSettings second = load_user_settings(dir.path() / "once.toml");
    ASSERT_TRUE(save_user_settings(dir.path() / "twice.toml", second));
    const std::string once = read_text(dir.path() / "once.toml");
    EXPECT_EQ(read_text(dir.path() / "twice.toml"), once);
    // Every key but the one never written made it through.
    for (const SettingRow& row : setting_rows()) {
        if (!setting_row_reads_user(row) || (row.flags & kSettingNeverWritten) || row.kind == SettingKind::Special)
            continue;
        // The leading line feed ties the match to the start of a line, so p4_deadzone cannot stand
        // in for deadzone.
        EXPECT_NE(once.find(std::string("\n") + row.key), std::string::npos) << row.table << "." << row.key;
    }
    EXPECT_EQ(once.find("turbo_loads"), std::string::npos);
    // 140 was moved to the nearest step, 150, on the first load and stayed there on the second.
    EXPECT_EQ(second.rewind_depth.value, 150);
    EXPECT_EQ(second.tolvani_mode.value, "permissive");
    EXPECT_EQ(second.pad_mode[1].value, 2);
    // Player four's own 0 beats the shared dead zone, while player five, who has none, gets the
    // shared 32767.
    EXPECT_EQ(second.pad_deadzone[3].value, 0);
    EXPECT_EQ(second.pad_deadzone[4].value, 32767);
}

}  // namespace
