// settings.toml: lenient reading with presence flags, the parse-error state, the writer's exact
// text, the controller upsert into game.toml, and the promise that neither writer ever leaves the
// user with a truncated or overwritten file.
#include "config/user_settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>

#include "config/game_config.h"
#include "tests/config/config_fixtures.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace KrovanethV4;
namespace fs = std::filesystem;

// Drives the reader and writer of settings.toml, and the function that sets one boolean in
// game.toml, on real files in a temporary directory. A setting holds a value and a present flag: a
// missing or refused key leaves the default with present false, and the writer goes by the flag.
// Saving where no file exists writes a whole text that starts with this header; saving over a file
// edits it in place and adds no header. So a test of the writer's full text must save to a path
// not yet written.
const std::string kHeader =
    "# krovaneth user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n";

// Counts direct entries, without "." and "..", so a temporary file left behind by a failed save
// shows up as one too many.
size_t entries_in(const fs::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++n;
    return n;
}

// The fixture keeps one settings.toml in a directory of its own. GoogleTest builds a new fixture
// for each test, so files do not leak from one test to the next.
class UserSettingsTest : public ::testing::Test {
protected:
    // The text stays on disk after the load, so a later save to path() is an edit of that text and
    // not a fresh file.
    UserSettings read(const std::string& text) { return load_user_settings(write_text(path(), text)); }
    fs::path path() const { return dir_.path() / "settings.toml"; }

    TempDir dir_;
};

TEST_F(UserSettingsTest, OneKeyChangesOneField) {
    UserSettings s = read("[video]\nrenderer = \"vulkan\"\n");
    EXPECT_FALSE(s.parse_error);
    EXPECT_TRUE(s.renderer.present);
    EXPECT_EQ(s.renderer.value, 2);
    EXPECT_FALSE(s.supersampling.present);
    EXPECT_FALSE(s.pad_device[0].present);
    // The default device is readable although the key was not given, which is why callers must
    // look at present.
    EXPECT_EQ(s.pad_device[0].value, "keyboard");
    EXPECT_EQ(s.window_width.value, 1280);
    // A fresh file is the writer's whole text; over the user's file only the owned lines change.
    const fs::path fresh = dir_.path() / "fresh.toml";
    ASSERT_TRUE(save_user_settings(fresh, s));
    // In a fresh file the writer pads the key to its own column, and [audio] appears even with no
    // audio key set.
    EXPECT_EQ(read_text(fresh), kHeader + "\n[video]\nrenderer          = \"vulkan\"\n\n[audio]\n");
    ASSERT_TRUE(save_user_settings(path(), s));
    // Over the user's file the spacing around the equals sign stays as typed, no header is added,
    // and the missing [audio] joins at the end.
    EXPECT_EQ(read_text(path()), "[video]\nrenderer = \"vulkan\"\n\n[audio]\n");
}

TEST_F(UserSettingsTest, BadValuesAreDroppedOneByOne) {
    // video is a number here, not a table. That loses the video settings but is no parse error,
    // and the tables after it are still read.
    UserSettings s = read(R"(video = 3
[audio]
frequency = 22050
spu_hq = "yes"
[hotkeys]
rewind_pad = 2098151
save_state_menu_pad = 2098152
[tolvani_timing]
mode = "hard"
extra_early = 61
[memcard]
dir = ""
enable1 = false
[localization]
language = "de"
)");
    EXPECT_FALSE(s.parse_error);
    EXPECT_FALSE(s.renderer.present);
    EXPECT_FALSE(s.frequency.present);
    EXPECT_FALSE(s.spu_hq.present);
    // 2098151 is the largest pad value accepted; the next number up is dropped.
    EXPECT_EQ(s.rewind_pad.value, 2098151);
    EXPECT_FALSE(s.save_state_menu_pad.present);
    EXPECT_FALSE(s.tolvani_mode.present);
    EXPECT_FALSE(s.tolvani_extra_early.present);
    // An empty directory counts as not given, while enable1 in the same table is still taken.
    EXPECT_FALSE(s.memcard_dir.present);
    EXPECT_TRUE(s.memcard_enable1.present);
    EXPECT_EQ(s.language.value, "de");

    struct IntCase {
        const char* line;
        // A pointer to member lets one loop check a different field for each row of the table.
        Setting<int32_t> UserSettings::*field;
        bool present;
        int32_t value;
    };
    // Bad values meet three fates. Most wrong types, unknown words and out-of-range numbers are
    // dropped, so the default is expected with present false. fullscreen = 5 becomes 0 but counts
    // as given. The rewind keys move to the nearest step, and a tie goes down: depth 75 lies
    // midway between 50 and 100 and gives 50, 76 gives 100, and interval 6 lies midway between 4
    // and 8 and gives 4. The lowest 32-bit depth must still give 50, so measuring the distance
    // must not overflow.
    const IntCase cases[] = {
        {"window_width = 3841", &UserSettings::window_width, false, 1280},
        {"window_width = 640", &UserSettings::window_width, true, 640},
        {"window_width = 3840", &UserSettings::window_width, true, 3840},
        {"fullscreen = 5", &UserSettings::fullscreen, true, 0},
        {"fullscreen = 2", &UserSettings::fullscreen, true, 2},
        {"fullscreen = true", &UserSettings::fullscreen, false, 0},
        {"frame_interpolation_fps = 60", &UserSettings::frame_interpolation_fps, false, 0},
        {"frame_interpolation_fps = 90", &UserSettings::frame_interpolation_fps, true, 90},
        {"rewind_depth = 75", &UserSettings::rewind_depth, true, 50},
        {"rewind_depth = 76", &UserSettings::rewind_depth, true, 100},
        {"rewind_depth = 125", &UserSettings::rewind_depth, true, 100},
        {"rewind_depth = 1000", &UserSettings::rewind_depth, true, 200},
        {"rewind_depth = -2147483648", &UserSettings::rewind_depth, true, 50},
        {"rewind_interval = 0", &UserSettings::rewind_interval, true, 1},
        {"rewind_interval = 6", &UserSettings::rewind_interval, true, 4},
        {"rewind_interval = 10", &UserSettings::rewind_interval, true, 8},
        {"rewind_interval = 14", &UserSettings::rewind_interval, true, 15},
        {"rewind_interval = 22", &UserSettings::rewind_interval, true, 15},  // offered by the launcher, kept
        {"rewind_interval = 30", &UserSettings::rewind_interval, true, 30},
        {"rewind_interval = 99", &UserSettings::rewind_interval, true, 30},
        {"supersampling = 0", &UserSettings::supersampling, false, 1},
        {"renderer = \"Vulkan\"", &UserSettings::renderer, false, 1},
        {"vsync = \"off\"", &UserSettings::vsync, true, 0},
        {"texture_filtering = 1", &UserSettings::texture_filtering, false, 0},
        {"aspect_ratio = \"5:4\"", &UserSettings::aspect_num, false, 4},
        {"aspect_ratio = \"21:9\"", &UserSettings::aspect_num, true, 21},
    };
    for (const IntCase& c : cases) {
        // Each line is loaded from a file of its own, so one case cannot hide the result of
        // another.
        UserSettings one = read(std::string("[video]\n") + c.line + "\n");
        EXPECT_EQ((one.*c.field).present, c.present) << c.line;
        EXPECT_EQ((one.*c.field).value, c.value) << c.line;
    }
    // This word is matched without regard to case, unlike the renderer, where "Vulkan" is dropped.
    EXPECT_EQ(read("[tolvani_timing]\nmode = \"Easy\"\n").tolvani_mode.value, "easy");
}

TEST_F(UserSettingsTest, ControllerModesAndDeadZones) {
    UserSettings s = read(R"([controller]
p2_analog = false
p2_mode = "analog"
p3_mode = "Hybrid"
p4_analog = false
p5_mode = "sideways"
p3_deadzone = 100
deadzone = 4000
p1_device = ""
p2_device = "gamepad"
)");
    // p2_mode overrides p2_analog = false, so the pad is analog.
    EXPECT_EQ(s.pad_mode[1].value, 1);
    // "Hybrid" is stored as analog, and so is the unknown word given to player five, which still
    // counts as given.
    EXPECT_EQ(s.pad_mode[2].value, 1);
    EXPECT_EQ(s.pad_mode[3].value, 2);
    EXPECT_TRUE(s.pad_mode[4].present);
    EXPECT_EQ(s.pad_mode[4].value, 1);
    EXPECT_FALSE(s.pad_mode[0].present);
    EXPECT_FALSE(s.pad_device[0].present);
    EXPECT_EQ(s.pad_device[1].value, "gamepad");
    // The shared deadzone fills the players who have no value of their own, so player three keeps
    // 100 although the shared line comes after it in the file.
    for (int p = 0; p < kSettingsPlayers; ++p) {
        EXPECT_TRUE(s.pad_deadzone[p].present);
        EXPECT_EQ(s.pad_deadzone[p].value, p == 2 ? 100 : 4000);
    }
    ASSERT_TRUE(save_user_settings(path(), s));
    const std::string text = read_text(path());
    // This line was in the file, so it keeps its single space and just changes its word. p4_mode
    // is new, since the file had p4_analog, and so comes in the writer's own padded form.
    EXPECT_NE(text.find("p3_mode = \"analog\"\n"), std::string::npos);
    EXPECT_NE(text.find("p4_mode   = \"digital\"\n"), std::string::npos);
    // The line feed in front keeps p3_deadzone from matching.
    EXPECT_NE(text.find("\ndeadzone = 4000\n"), std::string::npos);
    EXPECT_STREQ(pad_mode_to_string(2), "digital");
    // A number outside the known modes is named "analog".
    EXPECT_STREQ(pad_mode_to_string(7), "analog");
}

TEST_F(UserSettingsTest, WriterTextIsExact) {
    UserSettings s;
    s.renderer.set(1);
    s.supersampling.set(2);
    s.window_width.set(1920);
    s.antialiasing.set(false);
    s.texture_filtering.set(1);
    s.fmv_filter.set(2);
    s.geometry_correction.set(true);
    s.perspective_texturing.set(true);
    s.crt_filter.set(2);
    s.auto_skip_fmv.set(true);
    s.turbo_loads.set(true);  // read only to warn; never written
    s.fast_boot.set(true);
    s.bios_hle.set(true);
    s.fullscreen.set(2);
    s.low_latency_input.set(false);
    s.vsync.set(-1);
    s.frame_interpolation.set(true);
    s.frame_interpolation_fps.set(120);
    // Numerator and denominator are two fields but one key, written together as "16:9".
    s.aspect_num.set(16);
    s.aspect_den.set(9);
    s.adaptive_view.set(true);
    s.rewind_depth.set(100);
    s.rewind_interval.set(4);
    s.frequency.set(48000);
    s.spu_hq.set(true);
    s.rewind_pad.set(1272);
    s.save_state_menu_pad.set(2040);
    s.skip_launcher.set(true);
    s.player_name.set("Ann \"the\" \\ one\t");
    // An empty netplay text is left out, so the expected [netplay] table has player_name alone.
    s.lobby_url.set("");
    s.bios_path.set("/bios/scph-7001.bin");
    s.disc_path.set("/games/grendavor.cue");
    s.memcard_dir.set("/cards");
    s.memcard_card1.set("/cards/a.mcd");
    s.memcard_card2.set("/cards/b.mcd");
    s.memcard_enable1.set(true);
    s.memcard_enable2.set(false);
    s.pad_device[0].set("keyboard");
    s.pad_mode[0].set(1);
    s.pad_deadzone[0].set(1000);
    s.pad_device[1].set("03000000de280000ff11000001000000");
    s.pad_mode[1].set(2);
    s.pad_deadzone[4].set(200);
    // The 3000 does not reach the file: with player one's dead zone set to 1000, the shared
    // deadzone line is written as 1000.
    s.deadzone.set(3000);
    s.multitap.set(false);
    s.multitap_analog.set(true);
    s.language.set("fr");
    s.tolvani_mode.set("custom");
    s.tolvani_extra_early.set(3);
    s.tolvani_extra_late.set(4);
    ASSERT_TRUE(save_user_settings(path(), s));
    // No file exists at path() yet, so this is the whole fresh text, header included. Column
    // padding differs from key to key and is part of what is checked. In the raw string the
    // backslashes are real characters, so player_name is expected with its quote, backslash and
    // tab escaped for TOML.
    EXPECT_EQ(read_text(path()), kHeader + R"(
[video]
renderer          = "opengl"
supersampling     = 2
window_width      = 1920
antialiasing      = false
texture_filtering = "bilinear"
fmv_filter        = "sharp"
geometry_correction   = true
perspective_texturing = true
crt_filter        = "composite"
auto_skip_fmv     = true
fast_boot         = true
bios_hle          = true
fullscreen        = 2
low_latency_input = false
vsync             = "adaptive"
frame_interpolation = true
frame_interpolation_fps = 120
aspect_ratio      = "16:9"
adaptive_view     = true
rewind_depth      = 100
rewind_interval   = 4

[audio]
frequency = 48000
spu_hq = true

[hotkeys]
rewind_pad = 1272
save_state_menu_pad = 2040

[launcher]
skip_launcher = true

[netplay]
player_name = "Ann \"the\" \\ one\t"

[bios]
path = "/bios/scph-7001.bin"

[disc]
path = "/games/grendavor.cue"

[memcard]
dir     = "/cards"
card1   = "/cards/a.mcd"
card2   = "/cards/b.mcd"
enable1 = true
enable2 = false

[controller]
p1_device = "keyboard"
p1_mode   = "analog"
p1_deadzone = 1000
p2_device = "03000000de280000ff11000001000000"
p2_mode   = "digital"
p5_deadzone = 200
multitap  = false
multitap_analog = true
deadzone  = 1000

[localization]
language = "fr"

[tolvani_timing]
mode = "custom"
extra_early = 3
extra_late = 4
)");

    // What was written reads back as it was set.
    UserSettings back = load_user_settings(path());
    EXPECT_EQ(back.player_name.value, "Ann \"the\" \\ one\t");
    EXPECT_EQ(back.vsync.value, -1);
    EXPECT_EQ(back.bios_path.value, "/bios/scph-7001.bin");
    EXPECT_EQ(back.pad_mode[1].value, 2);
    // It was set to true before the save, so its absence shows that the writer left it out.
    EXPECT_FALSE(back.turbo_loads.present);
    EXPECT_FALSE(back.lobby_url.present);
}

TEST_F(UserSettingsTest, WordsTheWriterChoosesForOddValues) {
    // These numbers lie outside the lists of words, or are empty texts, and the save must still
    // succeed with some valid word: renderer 7 gives "software", filter 9 gives "bicubic" and
    // filter -1 gives "raw".
    UserSettings s;
    s.renderer.set(7);
    s.fmv_filter.set(9);
    s.crt_filter.set(-1);
    s.vsync.set(0);
    s.texture_filtering.set(5);
    s.bios_path.set("");  // empty texts are written as they are, except the netplay ones
    s.language.set("");
    s.player_name.set("");
    ASSERT_TRUE(save_user_settings(path(), s));
    const std::string text = read_text(path());
    // With an empty player name and no other netplay key there is nothing to put in the table, so
    // its header is left out too.
    EXPECT_EQ(text.find("[netplay]"), std::string::npos);
    for (const char* line : {"renderer          = \"software\"\n", "fmv_filter        = \"bicubic\"\n",
                             "crt_filter        = \"raw\"\n", "vsync             = \"immediate\"\n",
                             "texture_filtering = \"bilinear\"\n", "\n[bios]\npath = \"\"\n",
                             "\n[localization]\nlanguage = \"\"\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// Whether every byte sequence of a text is well-formed UTF-8.
bool valid_utf8(const std::string& text) {
    // The loop has no step of its own; i moves on by the length of the sequence just checked.
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The first byte decides the length. Zero marks a byte that cannot start a sequence: a
        // continuation byte (0x80 to 0xBF), 0xC0 and 0xC1, which would only make overlong forms,
        // and anything from 0xF5 up.
        const size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // The length is checked before the following bytes are read. E2 82 at the end of the text
        // asks for three bytes, has two, and is refused here.
        if (n == 0 || i + n > text.size()) return false;
        // A continuation byte has 10 as its top two bits.
        for (size_t k = 1; k < n; k++)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        // Two starts of three-byte sequences need a closer look at the second byte: after E0 a
        // value under A0 is an overlong form, and after ED a value over 9F is a surrogate. ED A0
        // 80 is refused here although its continuation bytes are well formed.
        if (n == 3 && ((c == 0xE0 && static_cast<unsigned char>(text[i + 1]) < 0xA0) ||
                       (c == 0xED && static_cast<unsigned char>(text[i + 1]) > 0x9F)))
            return false;
        i += n;
    }
    return true;
}

// Paths hold bytes, not text: whatever they hold, the file stays UTF-8 TOML and reads back the same.
TEST_F(UserSettingsTest, PathsOfAnyBytesStayValidUtf8AndReadBack) {
    // Some literals are split in two because a hex escape takes as many hex digits as follow it:
    // in "\xFCber" the letters b and e would become part of the number.
    const std::string kPaths[] = {
        "/home/me/Spiele/\xC3\xBC" "ber/card1.mcd",       // well-formed UTF-8 stays as it is
        "/mnt/\xFC" "ber/card1.mcd",                      // Latin-1 u-umlaut
        "/mnt/\xC3/x\xBF\xFF\x80.mcd",                     // a cut sequence, lone continuations, 0xFF
        "/mnt/\xED\xA0\x80/surrogate.mcd",                 // an encoded surrogate
        "/mnt/\xE0\x80\xAF/overlong.mcd",                  // an overlong slash
        "/mnt/\xF4\x90\x80\x80/past-unicode.mcd",          // above U+10FFFF
        "/mnt/\xE2\x82/cut-at-end\xE2\x82",                // a sequence cut by the end
        "/mnt/quote\"back\\slash\ttab/c.mcd",
        "/home/me/\xEF\x9E\x80" "games/card1.mcd",           // U+F780, a real character of the old escape's range
        "/home/me/\xEF\x9F\xBF" "/\xFC" "ber.mcd",           // U+F7FF beside a byte that is not UTF-8
    };
    // From the second path on, the file of the pass before is still there, so the save also has to
    // replace one value with another that may need a different written form.
    for (const std::string& card : kPaths) {
        UserSettings s;
        s.memcard_card1.set(card);
        s.disc_path.set(card);
        s.player_name.set(card);
        ASSERT_TRUE(save_user_settings(path(), s));
        const std::string text = read_text(path());
        // Checked on the raw text before loading, so that an ill-formed file is reported as the
        // writer's fault.
        EXPECT_TRUE(valid_utf8(text)) << text;
        const UserSettings back = load_user_settings(path());
        ASSERT_FALSE(back.parse_error) << text;
        // The paths are compared as byte strings, so a replaced or normalised character would be
        // noticed.
        EXPECT_EQ(back.memcard_card1.value.string(), card) << text;
        EXPECT_EQ(back.disc_path.value.string(), card) << text;
        // The same bytes also go through a plain text setting, which must carry them as faithfully
        // as a path.
        EXPECT_EQ(back.player_name.value, card) << text;
    }
}

// Files written before the bytes form carried a byte that is not UTF-8 as U+F780 + (byte - 0x80)
// inside the string; they still read back as the bytes. A bytes value that is not hex is dropped.
TEST_F(UserSettingsTest, OldByteEscapesStillReadAndBadBytesValuesAreDropped) {
    const UserSettings old = read("[memcard]\ncard1 = \"/mnt/\\uF7FCber/c.mcd\"\n");
    EXPECT_EQ(old.memcard_card1.value.string(), "/mnt/\xFC" "ber/c.mcd");
    // 2f 61 FC are the bytes of "/a" and FC, with hex digits accepted in either case. "2f6" has an
    // odd number of digits and "zz" is not hex; those two keys are dropped while card1 is still
    // read.
    const UserSettings bytes = read("[memcard]\ncard1 = { bytes = \"2f61FC\" }\ncard2 = { bytes = \"2f6\" }\n"
                                    "dir = { bytes = \"zz\" }\n");
    EXPECT_EQ(bytes.memcard_card1.value.string(), "/a\xFC");
    EXPECT_FALSE(bytes.memcard_card2.present);
    EXPECT_FALSE(bytes.memcard_dir.present);
}

// Saving over the user's file changes only the values of the keys the record holds (their keys,
// blanks and end-of-line comments stay): comments, blank lines, unknown keys and tables, and values
// spanning lines stay; stale keys go; owned keys the file lacks join their table, or a new one at
// the end.
TEST_F(UserSettingsTest, SavingOverAFileKeepsWhatTheWriterDoesNotOwn) {
    // The text sets traps for an editor that searches for words: "vsync = on" inside an array,
    // "frequency = 1" inside a name, and a volume key in a table the writer does not own.
    const std::string original = R"(# my own notes: keep VSync off on this laptop
[video]
renderer = "opengl"   # was vulkan
my_tweak = [
  "vsync = on",
  1,
]
turbo_loads = true
vsync = "off"

# audio below
[audio]
frequency = 48000
mystery = 'x'

[[plugins]]
name = "frequency = 1"

[unknown_table]
volume = 3
)";
    UserSettings s = read(original);
    // Stops here if the text did not parse, because the save would then refuse and the comparison
    // would say nothing useful.
    ASSERT_FALSE(s.parse_error);
    // The three changes take three routes: vsync has a line to edit, volume has a table but no
    // line, and memcard_enable2 has neither.
    s.vsync.set(-1);
    s.volume.set(35);
    s.memcard_enable2.set(false);
    ASSERT_TRUE(save_user_settings(path(), s));
    // The turbo_loads line is gone, because the writer takes out that key of its own. volume
    // follows the last key of [audio], ahead of the blank line, and [memcard] is appended after
    // the user's last table. The volume in [unknown_table] keeps its 3.
    const std::string expected = R"(# my own notes: keep VSync off on this laptop
[video]
renderer = "opengl"   # was vulkan
my_tweak = [
  "vsync = on",
  1,
]
vsync = "adaptive"

# audio below
[audio]
frequency = 48000
mystery = 'x'
volume = 35

[[plugins]]
name = "frequency = 1"

[unknown_table]
volume = 3

[memcard]
enable2 = false
)";
    EXPECT_EQ(read_text(path()), expected);
    const UserSettings back = load_user_settings(path());
    ASSERT_FALSE(back.parse_error);
    EXPECT_EQ(back.vsync.value, -1);
    EXPECT_EQ(back.volume.value, 35);
    EXPECT_EQ(back.frequency.value, 48000);
    EXPECT_FALSE(back.memcard_enable2.value);
    // Saved again, nothing moves.
    ASSERT_TRUE(save_user_settings(path(), back));
    // A second save must be a no-op; otherwise blank lines or keys would pile up each time the
    // launcher saves.
    EXPECT_EQ(read_text(path()), expected);
}

// Antialiasing keeps its factor; a file with the old boolean still reads.
TEST_F(UserSettingsTest, AntialiasingFactorsRoundTripAndBooleansStillRead) {
    // The field is a number although the file may hold a boolean: false is 0 and true is 1, and
    // those two are written back as booleans while 2, 4 and 8 stay numbers. 3 and "4x" are
    // dropped, which leaves the default 1.
    const struct {
        const char* line;
        bool present;
        int32_t value;
        const char* written;  // null: as read
    } kCases[] = {
        {"antialiasing = false", true, 0, nullptr}, {"antialiasing = true", true, 1, nullptr},
        {"antialiasing = 2", true, 2, nullptr},     {"antialiasing = 4", true, 4, nullptr},
        {"antialiasing = 8", true, 8, nullptr},     {"antialiasing = 0", true, 0, "antialiasing = false"},
        {"antialiasing = 1", true, 1, "antialiasing = true"},
        {"antialiasing = 3", false, 1, nullptr},    {"antialiasing = \"4x\"", false, 1, nullptr},
    };
    for (const auto& c : kCases) {
        const UserSettings s = read(std::string("[video]\n") + c.line + "\n");
        EXPECT_EQ(s.antialiasing.present, c.present) << c.line;
        EXPECT_EQ(s.antialiasing.value, c.value) << c.line;
        // A dropped value has nothing to write back, so the row ends here.
        if (!c.present) continue;
        ASSERT_TRUE(save_user_settings(path(), s));
        std::string want = c.written ? c.written : c.line;
        // Takes what follows the "= " and builds the whole expected line. For "antialiasing = 0"
        // the written form ends in "false", so the line sought is "antialiasing = false". The
        // single spaces are right because the save edits the line that read() wrote.
        want = "antialiasing = " + want.substr(want.find('=') + 2) + "\n";
        EXPECT_NE(read_text(path()).find(want), std::string::npos) << c.line << "\n" << read_text(path());
        EXPECT_EQ(load_user_settings(path()).antialiasing.value, c.value) << c.line;
    }
}

TEST_F(UserSettingsTest, FilesThatAreNotSettings) {
    // An empty path and a missing file are a normal first start, not an error.
    EXPECT_FALSE(load_user_settings("").parse_error);
    EXPECT_FALSE(load_user_settings(dir_.path() / "none.toml").parse_error);
    EXPECT_TRUE(read("[video\nrenderer = \"vulkan\"\n").parse_error);
    // Nothing is taken from a text that does not parse, not even a line that is fine by itself.
    EXPECT_FALSE(read("[video\nrenderer = \"vulkan\"\n").renderer.present);
    // Five thousand open brackets must end as a parse error and not exhaust the stack of a
    // recursive parser.
    EXPECT_TRUE(read("a = " + std::string(5000, '[') + "\n").parse_error);
    // TOML is UTF-8: overlong forms, surrogates, stray and truncated sequences are refused.
    for (const char* bytes : {"\xC0\xAF", "\xED\xA0\x80", "\xB3", "\xE2\x82", "\xF4\x90\x80\x80"})
        EXPECT_TRUE(read(std::string("[netplay]\nplayer_name = '") + bytes + "'\n").parse_error) << bytes;
    // Well-formed two-byte and four-byte characters pass unchanged, so the refusals before this
    // are not a plain ban on non-ASCII bytes.
    EXPECT_EQ(read("[netplay]\nplayer_name = 'caf\xC3\xA9 \xF0\x9D\x84\x9E'\n").player_name.value,
              "caf\xC3\xA9 \xF0\x9D\x84\x9E");
    fs::create_directory(dir_.path() / "dir.toml");
    // A directory exists but has no text to read, so unlike a missing file it is an error.
    EXPECT_TRUE(load_user_settings(dir_.path() / "dir.toml").parse_error);
    // A file that cannot be read at all says why, apart from a syntax error, and is never waited on.
    EXPECT_EQ(read("[video\n").unreadable, "");
    const fs::path pipe = dir_.path() / "pipe.toml";
    mkfifo(pipe.c_str(), 0644);
    // Nobody has the pipe open for writing, so a plain blocking open would hang the test here.
    const UserSettings from_pipe = load_user_settings(pipe);
    EXPECT_TRUE(from_pipe.parse_error);
    EXPECT_EQ(from_pipe.unreadable, "cannot read " + pipe.string() + ": is a named pipe (FIFO), not a file");
    EXPECT_NE(load_user_settings(dir_.path() / "dir.toml").unreadable, "");
    UserSettings s;
    s.renderer.set(0);
    // The save must refuse a path it cannot read, since replacing it would destroy something that
    // is not a settings file.
    EXPECT_FALSE(save_user_settings(pipe, s)) << "nothing is written in its place";
    EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST_F(UserSettingsTest, BrokenFileIsNeverOverwritten) {
    const std::string broken = "[video\nrenderer = \"vulkan\"  # the user's own text\n";
    write_text(path(), broken);
    UserSettings s;
    s.renderer.set(0);
    // A text that does not parse cannot be edited in place, and a fresh file over it would lose
    // what the user typed, so the save fails.
    EXPECT_FALSE(save_user_settings(path(), s));
    EXPECT_EQ(read_text(path()), broken);
    // Once the broken file is moved aside a fresh one is written.
    fs::rename(path(), dir_.path() / "settings.toml.bad");
    // The same record that was refused now succeeds, because the path is free.
    EXPECT_TRUE(save_user_settings(path(), s));
    EXPECT_EQ(load_user_settings(path()).renderer.value, 0);
}

TEST_F(UserSettingsTest, FailedWriteKeepsThePreviousFile) {
    UserSettings s = read("[video]\nrenderer = \"vulkan\"\n");
    const std::string before = read_text(path());
    // The long name takes the new text well past the 1024 bytes allowed inside the next block.
    s.player_name.set(std::string(4096, 'x'));
    {
        // The limit is confined to this block, because the saves that follow write more than 1024
        // bytes and must succeed.
        FileSizeLimit limit(1024);
        EXPECT_FALSE(save_user_settings(path(), s));
    }
    // The old text must be whole, which rules out truncating the file and then writing into it.
    EXPECT_EQ(read_text(path()), before);
    EXPECT_EQ(entries_in(dir_.path()), 1u);  // no temporary file left behind

    // A missing parent directory is created.
    EXPECT_TRUE(save_user_settings(dir_.path() / "sub" / "dir" / "settings.toml", s));
    // A symbolic link keeps pointing at the file, which gets the new text.
    fs::create_symlink("settings.toml", dir_.path() / "link.toml");
    EXPECT_TRUE(save_user_settings(dir_.path() / "link.toml", s));
    // Renaming a new file onto the link's own path would have turned the link into a plain file;
    // the next line shows that the new text reached the target.
    EXPECT_TRUE(fs::is_symlink(dir_.path() / "link.toml"));
    EXPECT_EQ(load_user_settings(path()).player_name.value, std::string(4096, 'x'));
}

// The controller boolean written into game.toml's own text.
class ControllerUpsertTest : public ::testing::Test {
protected:
    // Writes the text, makes the change and returns the file as it then stands. It expects the
    // change to succeed, so refusals are tested by calling the function directly.
    std::string upsert(const std::string& before, const char* key = "multitap_analog", bool value = true) {
        write_text(path(), before);
        EXPECT_TRUE(upsert_game_toml_controller_bool(path(), key, value));
        return read_text(path());
    }
    fs::path path() const { return dir_.path() / "game.toml"; }

    TempDir dir_;
};

TEST_F(ControllerUpsertTest, EditsOnlyTheControllerTable) {
    // The rows fix where the key goes: an existing line keeps its blanks and comment and changes
    // its value alone, and a new line follows the table's last line that is not blank. With an
    // empty body that is straight after the header. A commented-out key, a longer key with the
    // same start and the same key in another table do not count as the key.
    const struct {
        const char* name;
        const char* before;
        const char* after;
    } cases[] = {
        {"empty file", "", "\n[controller]\nmultitap_analog = true\n"},
        {"no table, no final line feed", "[game]\nname = \"G\"", "[game]\nname = \"G\"\n\n[controller]\nmultitap_analog = true\n"},
        {"key without blanks", "[controller]\nmultitap_analog=false\nlock_mode = true\n",
         "[controller]\nmultitap_analog=true\nlock_mode = true\n"},
        {"key aligned with blanks", "[controller]\n  multitap_analog   =\tfalse # chosen\n",
         "[controller]\n  multitap_analog   =\ttrue # chosen\n"},
        {"commented key", "[controller]\n# multitap_analog = false\nlock_mode = true\n\n[video]\n",
         "[controller]\n# multitap_analog = false\nlock_mode = true\nmultitap_analog = true\n\n[video]\n"},
        {"longer key is another key", "[controller]\nmultitap_analog_x = false\n",
         "[controller]\nmultitap_analog_x = false\nmultitap_analog = true\n"},
        {"empty table body", "[controller]\n\n\n[video]\nx = 1", "[controller]\nmultitap_analog = true\n\n\n[video]\nx = 1"},
        {"indented header with comment", "  [controller] # pads\nlock_mode = true\n",
         "  [controller] # pads\nlock_mode = true\nmultitap_analog = true\n"},
        {"carriage returns kept", "[controller]\r\nlock_mode = true\r\n",
         "[controller]\r\nlock_mode = true\r\nmultitap_analog = true\r\n"},
        {"key in another table", "[video]\nmultitap_analog = false\n[controller]\n",
         "[video]\nmultitap_analog = false\n[controller]\nmultitap_analog = true\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(upsert(c.before), c.after) << c.name;
    // Also goes from true to false with another key, so a fixed key or value in the function would
    // be caught.
    EXPECT_EQ(upsert("[controller]\nmultitap = true\n", "multitap", false), "[controller]\nmultitap = false\n");
}

TEST_F(ControllerUpsertTest, ResultStillLoadsAsGameConfig) {
    // The game loader is used in this test, so the empty .gitignore is put beside game.toml here
    // as in the runtime block tests.
    write_text(dir_.path() / ".gitignore", "");
    const std::string game = "[game]\nname = \"G\"\nexe = \"x\"\nload_address = \"80010000\"\nentry_pc = \"80010000\"\n"
                             "text_size = \"1000\"\nstack_base = \"801FFFF0\"\n[recompiler]\nseeds = \"s\"\n";
    // Turned to false on purpose: the loader's default for this setting is true, so a line that
    // was lost could not pass for success.
    upsert(game + "[controller]\nmultitap_analog  = true\n", "multitap_analog", false);
    EXPECT_FALSE(load_game_config(path()).runtime.multitap_analog.value);
}

TEST_F(ControllerUpsertTest, RefusalsLeaveTheFileAlone) {
    EXPECT_FALSE(upsert_game_toml_controller_bool(path(), nullptr, true));
    EXPECT_FALSE(upsert_game_toml_controller_bool(path(), "", true));
    // A null or empty key is refused before a file is created for it.
    EXPECT_FALSE(fs::exists(path()));
    // Missing file: created.
    EXPECT_TRUE(upsert_game_toml_controller_bool(path(), "lock_mode", true));
    // A missing file is treated like an empty one, which is why the new text starts with a blank
    // line.
    EXPECT_EQ(read_text(path()), "\n[controller]\nlock_mode = true\n");
    // Exists but cannot be read: not replaced by a lone table.
    fs::create_directory(dir_.path() / "dir.toml");
    EXPECT_FALSE(upsert_game_toml_controller_bool(dir_.path() / "dir.toml", "lock_mode", true));
    EXPECT_TRUE(fs::is_directory(dir_.path() / "dir.toml"));
    // A failed write keeps the previous text.
    const std::string before = "[game]\nname = \"" + std::string(2000, 'g') + "\"\n";
    write_text(path(), before);
    {
        // The limit lasts for this block, and the file was written before it began.
        FileSizeLimit limit(1024);
        EXPECT_FALSE(upsert_game_toml_controller_bool(path(), "lock_mode", true));
    }
    EXPECT_EQ(read_text(path()), before);
    // A third entry would be a temporary file left by the failed write.
    EXPECT_EQ(entries_in(dir_.path()), 2u);  // game.toml and dir.toml
}

}  // namespace
