// The bindings layer: hotkeys in config.ini, key and pad captures routed to the PS1 stores, the
// SNES gamepad map, and the PS1 gamepad assignment: sharing, remembered devices, names, launch
// preparation and deleting a device.
#include "launcher/launcher_binds.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "audio_input/sdl_compat.h"
#include "launcher/launcher_controls.h"
#include "launcher/psx_binds.h"
#include "launcher/psx_pad_binds.h"
#include "tests/support/fake_toolchain.h"
#include "tests/support/temp_dir.h"

namespace {

// Binary mode keeps the "\r\n" and "\n" in the test texts exactly as written. The temporary stream
// replaces an existing file and is flushed and closed at the end of the statement, so a load on
// the next line reads the complete text.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Tells whether a file was replaced between two calls: an equal number means that the path still
// leads to the same file. A missing file gives 0.
ino_t inode(const std::filesystem::path& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Two devices for the tests to tell apart. The last eight digits of kGuidB, 00810000, come back in
// the fallback name that a device without a usable name is given.
const char kGuidA[] = "03000000de280000ff11000001000000";
const char kGuidB[] = "050000004c050000cc09000000810000";

// A launcher run's model and bindings in a fresh directory.
struct Bindings {
    // Owns the directory that the three paths below point into, so each Bindings starts without
    // any stored files.
    TempDir dir;
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    std::filesystem::path config() const { return dir.path() / "config.ini"; }
    std::filesystem::path keybinds() const { return dir.path() / "keybinds.ini"; }
    std::filesystem::path input_ini() const { return dir.path() / "input.ini"; }

    // Zeroed structs leave every string null or empty and every number 0, so a test sees only what
    // it sets itself. Nothing is loaded here: a test can write config.ini first and then call
    // load().
    explicit Bindings(const char* platform = "PLAYSTATION", int players = 2) {
        MirvekLauncherCGameInfo info;
        std::memset(&info, 0, sizeof info);
        info.platform_name = platform;
        info.players = players;
        MirvekLauncherCSettings s;
        std::memset(&s, 0, sizeof s);
        launcher_model_init(model.get(), &s, &info, nullptr);
        model->settings.multitap = 1;  // every player visible
    }
    void load() { launcher_binds_load(model.get(), config().c_str(), keybinds().c_str()); }
    LauncherModel* m() { return model.get(); }
};

// Builds one entry of the connected pad list. Longer strings are cut to the field by snprintf, and
// an empty guid makes a pad that cannot be stored as a device.
LauncherConnectedPad pad(int id, const char* name, const char* guid) {
    LauncherConnectedPad p;
    std::memset(&p, 0, sizeof p);
    p.id = id;
    std::snprintf(p.name, sizeof p.name, "%s", name);
    std::snprintf(p.guid, sizeof p.guid, "%s", guid);
    return p;
}

/* ---------------------------------------------------------------------------------------------
 * Hotkeys.
 * ------------------------------------------------------------------------------------------- */

TEST(LauncherBindsHotkeys, DefaultsAndTheKeyMapSection) {
    Bindings b;
    b.load();  // no config.ini at all
    for (int i = 0; i < kLauncherHotkeyCount; i++) EXPECT_STREQ(b.m()->hotkey_texts[i], kHotkeyDef[i]) << i;
    EXPECT_STREQ(b.m()->hotkey_texts[0], "Alt+Return");
    EXPECT_STREQ(b.m()->hotkey_texts[15], "F7");
    // Only lines under a section named exactly KeyMap count, whatever its case and surrounding
    // blanks. The [Video] line, the commented Reset and [KeyMapper] are passed over, and
    // PauseDimmedX does not match by its beginning, so rows 2 and 3 keep Shift+P and P. The value
    // ends before the "#" and the carriage return: Rewind gives "F9".
    write_text(b.config(),
               "[Video]\r\nfullscreen = F2\r\n"
               "  [keymap]  \r\n"
               "FULLSCREEN = F11\r\n"
               "Rewind\t=  F9 # the rewind key\r\n"
               "# Reset = F3\r\n"
               "PauseDimmedX = Q\r\n"
               "Turbo =\r\n"
               "[KeyMapper]\r\nPause = F4\r\n");
    // Loads into the same model again, so the texts of the first load must be replaced: row 0 goes
    // from Alt+Return to F11, while rows the file does not set show their defaults.
    b.load();
    EXPECT_STREQ(b.m()->hotkey_texts[0], "F11");
    EXPECT_STREQ(b.m()->hotkey_texts[14], "F9");
    EXPECT_STREQ(b.m()->hotkey_texts[1], "Ctrl+R");
    EXPECT_STREQ(b.m()->hotkey_texts[3], "P");
    EXPECT_STREQ(b.m()->hotkey_texts[4], "");  // an empty value shows empty
    EXPECT_STREQ(b.m()->hotkey_texts[2], "Shift+P");
}

TEST(LauncherBindsHotkeys, ChordCaptureWritesUnderKeyMap) {
    Bindings b;
    // A file with a comment and another section but no [KeyMap]. The capture has to keep these
    // lines byte for byte and append the section after a blank line.
    write_text(b.config(), "; mine\n[Video]\nscale = 2\n");
    b.load();
    // The side of a modifier is dropped: left Ctrl and right Shift are written as plain
    // Ctrl+Shift, in that order.
    launcher_binds_set_hotkey(b.m(), 1, SDLK_F5, KMOD_LCTRL | KMOD_RSHIFT);
    EXPECT_STREQ(b.m()->hotkey_texts[1], "Ctrl+Shift+F5");
    EXPECT_EQ(read_text(b.config()), "; mine\n[Video]\nscale = 2\n\n[KeyMap]\nReset = Ctrl+Shift+F5\n");
    launcher_binds_set_hotkey(b.m(), 0, SDLK_RETURN, KMOD_RALT);
    // Key code 0 clears the hotkey, and the Ctrl passed with it is ignored. The existing Reset
    // line is emptied in place, so it stays ahead of the Fullscreen line that was added after it.
    launcher_binds_set_hotkey(b.m(), 1, 0, KMOD_LCTRL);
    EXPECT_STREQ(b.m()->hotkey_texts[1], "(unbound)");
    EXPECT_STREQ(b.m()->hotkey_texts[0], "Alt+Return");
    EXPECT_EQ(read_text(b.config()), "; mine\n[Video]\nscale = 2\n\n[KeyMap]\nReset = \nFullscreen = Alt+Return\n");
    // Rows run from 0 to 15, so 16 and -1 are just outside at both ends and must write nothing.
    // The search for "F1" can prove it because no text stored so far contains those two
    // characters.
    launcher_binds_set_hotkey(b.m(), 16, SDLK_F1, 0);
    launcher_binds_set_hotkey(b.m(), -1, SDLK_F1, 0);
    EXPECT_EQ(read_text(b.config()).find("F1"), std::string::npos);
    b.load();  // the written file reads back to the same texts
    EXPECT_STREQ(b.m()->hotkey_texts[0], "Alt+Return");
    // "(unbound)" is a display text that never reaches the file. The file holds an empty value,
    // which loads as an empty text.
    EXPECT_STREQ(b.m()->hotkey_texts[1], "");
}

/* ---------------------------------------------------------------------------------------------
 * PS1 keys and pads.
 * ------------------------------------------------------------------------------------------- */

TEST(LauncherBindsPsx, LabelsAndKeyCaptures) {
    Bindings b;
    b.load();
    // Labels are asked for without a model: they come from what the last load and captures set up,
    // which is why load() runs first. Players count from 1 here.
    EXPECT_STREQ(launcher_binds_label(1, 14, kLauncherBindLabelKey), "Return");
    EXPECT_STREQ(launcher_binds_label(1, 14, kLauncherBindLabelAltKey), "(unbound)");
    EXPECT_STREQ(launcher_binds_label(1, 6, kLauncherBindLabelPad), "a");
    EXPECT_STREQ(launcher_binds_label(8, 0, kLauncherBindLabelKey), "(unbound)");  // the store keeps 5 players
    // Player 8 is still a valid number and gets "(unbound)", while 9 is out of range and gets an
    // empty text.
    EXPECT_STREQ(launcher_binds_label(9, 0, kLauncherBindLabelKey), "");
    // Mouse buttons share the number space of the scan codes, as 512 plus the button: 512 + 3 =
    // 515 is shown as Mouse3. The 1 before it selects the alternative slot.
    launcher_binds_set_button_slot(b.m(), 1, 7, 1, 512 + 3);  // right mouse button
    EXPECT_STREQ(launcher_binds_label(1, 7, kLauncherBindLabelAltKey), "Mouse3");
    // The store counts players from 0, the launcher functions from 1, so this reads back player
    // 1's row 7.
    EXPECT_EQ(mvu_psx_binds_get_slot(b.keybinds().c_str(), 0, 7, 1), 515);
    launcher_binds_set_button(b.m(), 2, 6, SDL_SCANCODE_SPACE);
    EXPECT_STREQ(launcher_binds_label(2, 6, kLauncherBindLabelKey), "Space");
    // Both slots share one line, the main key first. Setting the alternative slot must leave the
    // default Z in place.
    EXPECT_NE(read_text(b.keybinds()).find("square    = Z, Mouse3\n"), std::string::npos);
    // Scan code 0 unbinds the main key.
    launcher_binds_set_button(b.m(), 1, 0, 0);
    EXPECT_STREQ(launcher_binds_label(1, 0, kLauncherBindLabelKey), "(unbound)");
    // input.ini sits beside keybinds.ini.
    EXPECT_TRUE(std::filesystem::exists(b.input_ini()));
}

TEST(LauncherBindsPsx, PadCaptureNeedsADeviceAndResetFollowsTheSource) {
    Bindings b;
    b.load();
    // The arguments after the row are the kind of input (1 a button, 2 an axis), its SDL number
    // and the axis direction. Pad mappings are stored per device, so a player without one changes
    // neither the label nor input.ini.
    launcher_binds_set_pad_button(b.m(), 1, 6, 1, SDL_CONTROLLER_BUTTON_Y, 0);  // no GUID: nothing
    EXPECT_STREQ(launcher_binds_label(1, 6, kLauncherBindLabelPad), "a");
    EXPECT_EQ(mvu_psx_pad_binds_known_count(b.input_ini().c_str()), 0);
    // The model functions count players from 0 and the bindings functions from 1: index 0 here is
    // player 1 in the captures that follow.
    launcher_model_set_source(b.m(), 0, kLauncherSourceGamepad, 3, "Stick", kGuidA);
    launcher_binds_set_pad_button(b.m(), 1, 6, 1, SDL_CONTROLLER_BUTTON_Y, 0);
    // A stick direction is an axis with a sign: the right stick's vertical axis with -1 becomes
    // "righty-".
    launcher_binds_set_pad_button(b.m(), 1, 16, 2, SDL_CONTROLLER_AXIS_RIGHTY, -1);
    EXPECT_STREQ(launcher_binds_label(1, 6, kLauncherBindLabelPad), "y");
    EXPECT_STREQ(launcher_binds_label(1, 16, kLauncherBindLabelPad), "righty-");
    char name[64];
    // The capture stored the device's name along with its mapping, taken from the model's player.
    mvu_psx_pad_binds_name(b.input_ini().c_str(), kGuidA, name, sizeof name);
    EXPECT_STREQ(name, "Stick");
    // A changed key gives the reset below something that it must leave alone.
    launcher_binds_set_button(b.m(), 1, 6, SDL_SCANCODE_K);
    // On a gamepad: only the device's mapping returns to the defaults; the keys stay.
    launcher_binds_reset_player(b.m(), 1);
    EXPECT_STREQ(launcher_binds_label(1, 6, kLauncherBindLabelPad), "a");
    EXPECT_STREQ(launcher_binds_label(1, 16, kLauncherBindLabelPad), "lefty-");
    EXPECT_STREQ(launcher_binds_label(1, 6, kLauncherBindLabelKey), "K");
    // On the keyboard: the keys return to the defaults.
    launcher_model_set_source(b.m(), 0, kLauncherSourceKeyboard, 0, nullptr, nullptr);
    // The same call as before, but with the source now the keyboard it resets the keys: K returns
    // to X.
    launcher_binds_reset_player(b.m(), 1);
    EXPECT_STREQ(launcher_binds_label(1, 6, kLauncherBindLabelKey), "X");
}

/* ---------------------------------------------------------------------------------------------
 * SNES gamepad map.
 * ------------------------------------------------------------------------------------------- */

TEST(LauncherBindsSnes, TriggerCaptureWritesTheGamepadMapLine) {
    // The constructor only initialises the model, so the working directory can still be changed
    // before load() reads the stores.
    Bindings b("SUPER NINTENDO");
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(b.dir.path());  // the generic store lives in the working directory
    // The line has eleven of the twelve entries. Its order is not the order of the rows: row 4 is
    // the seventh entry, row 8 the eleventh and row 9 the twelfth, which is missing here.
    write_text(b.config(), "[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb # mine\n");
    b.load();
    EXPECT_STREQ(launcher_binds_label(1, 8, kLauncherBindLabelPad), "L1");
    EXPECT_STREQ(launcher_binds_label(1, 9, kLauncherBindLabelPad), "R1");  // missing entry: the default Rb
    EXPECT_STREQ(launcher_binds_label(1, 0, kLauncherBindLabelPad), "D-Pad Up");
    EXPECT_STREQ(launcher_binds_label(1, 4, kLauncherBindLabelKey), "X");
    // A trigger arrives as an axis moving to the positive side. The whole line is written anew:
    // the eleventh entry becomes R2, the missing twelfth is filled in as Rb and the trailing
    // comment goes.
    launcher_binds_set_pad_button(b.m(), 1, 8, 2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1);  // row l
    EXPECT_STREQ(launcher_binds_label(1, 8, kLauncherBindLabelPad), "R2");
    EXPECT_EQ(read_text(b.config()),
              "[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, R2, Rb\n");
    const std::string before = read_text(b.config());
    launcher_binds_set_pad_button(b.m(), 1, 8, 2, SDL_CONTROLLER_AXIS_LEFTX, 1);  // a stick: ignored
    // SDL's trigger axes rest at 0 and only rise, so a negative trigger direction is refused like
    // the stick above.
    launcher_binds_set_pad_button(b.m(), 1, 8, 2, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -1);
    EXPECT_EQ(read_text(b.config()), before);
    // Player 2 has a line of its own, ControlsP2, filled with the defaults around the changed
    // entry. Row 4 is the seventh entry, so Guide takes the place of B.
    launcher_binds_set_pad_button(b.m(), 2, 4, 1, SDL_CONTROLLER_BUTTON_GUIDE, 0);  // player 2, row a
    EXPECT_NE(read_text(b.config()).find("ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, Guide, A"),
              std::string::npos);
    launcher_binds_set_button(b.m(), 1, 4, SDL_SCANCODE_J);
    EXPECT_STREQ(launcher_binds_label(1, 4, kLauncherBindLabelKey), "J");
    EXPECT_NE(read_text(b.dir.path() / "keybinds.ini").find("a       = J\n"), std::string::npos);
    // One call brings back both the key (J to X) and the pad button (R2 to L1), where the PS1
    // profile chooses one of them by the player's source.
    launcher_binds_reset_player(b.m(), 1);
    EXPECT_STREQ(launcher_binds_label(1, 4, kLauncherBindLabelKey), "X");
    EXPECT_STREQ(launcher_binds_label(1, 8, kLauncherBindLabelPad), "L1");
    // The working directory belongs to the whole process, so it has to be put back for the tests
    // that follow. The checks above are EXPECTs, which do not leave the test early.
    std::filesystem::current_path(cwd);
}

/* ---------------------------------------------------------------------------------------------
 * PS1 gamepad assignment.
 * ------------------------------------------------------------------------------------------- */

TEST(LauncherBindsPsxPads, TwoPlayersShareTheOnlyConnectedPad) {
    Bindings b;
    b.load();
    // Setting the sources directly leaves pad_device empty, so the sync has to choose a device for
    // both players.
    b.m()->settings.input_source[0] = b.m()->settings.input_source[1] = kLauncherSourceGamepad;
    // The first pad has no GUID. Player 1 therefore gets the second one, the only pad that can be
    // stored as a device, and player 2 finds no free one left.
    const LauncherConnectedPad pads[] = {pad(0, "Nameless", ""), pad(11, "DualShock 4", kGuidA)};
    launcher_binds_sync_psx_pad_sources(b.m(), pads, 2);
    EXPECT_STREQ(b.m()->settings.pad_device[0], kGuidA);
    EXPECT_EQ(b.m()->player_pad_id[0], 11);
    EXPECT_STREQ(b.m()->player_pad_name[0], "DualShock 4");
    EXPECT_STREQ(b.m()->settings.pad_device[1], "");  // shared: the first pad of the list
    EXPECT_EQ(b.m()->player_pad_id[1], 0);
    const LauncherConnectedPad one[] = {pad(11, "DualShock 4", kGuidA)};
    // Null name and GUID clear player 2's device, so the next sync chooses again. With a single
    // pad in the list both players end up with instance 11.
    launcher_model_set_source(b.m(), 1, kLauncherSourceGamepad, 0, nullptr, nullptr);
    launcher_binds_sync_psx_pad_sources(b.m(), one, 1);
    EXPECT_STREQ(b.m()->settings.pad_device[1], kGuidA);
    EXPECT_EQ(b.m()->player_pad_id[1], 11);
    // A keyboard player or one beyond the visible players is left alone.
    b.m()->settings.input_source[2] = kLauncherSourceGamepad;
    launcher_binds_sync_psx_pad_sources(b.m(), one, 1);
    // Index 2 is the third player, but this model has two, so the sync gives it nothing although
    // its source is a gamepad.
    EXPECT_STREQ(b.m()->settings.pad_device[2], "");
}

TEST(LauncherBindsPsxPads, WithNothingConnectedRememberedDevicesAreHandedOut) {
    Bindings b("PLAYSTATION", 3);
    b.load();
    const std::string ini_path = b.input_ini();
    const char* ini = ini_path.c_str();
    // Two remembered devices for three players: the second is stored without a name, and the third
    // player finds none left.
    mvu_psx_pad_binds_remember(ini, kGuidA, "Arcade Stick", 15);
    mvu_psx_pad_binds_remember(ini, kGuidB, "", -1);
    for (int p = 0; p < 3; p++) b.m()->settings.input_source[p] = kLauncherSourceGamepad;
    // Remembered devices are handed out in stored order, one player each. Unlike a connected pad
    // they are not shared, so the third player stays without one.
    launcher_binds_sync_psx_pad_sources(b.m(), nullptr, 0);
    EXPECT_STREQ(b.m()->settings.pad_device[0], kGuidA);
    EXPECT_STREQ(b.m()->player_pad_name[0], "Arcade Stick");
    // A remembered device has a GUID and a name but no live SDL instance.
    EXPECT_EQ(b.m()->player_pad_id[0], kLauncherNoPad);
    EXPECT_STREQ(b.m()->settings.pad_device[1], kGuidB);
    // The escape takes exactly four digits, 2026, which is the ellipsis character. The rest,
    // 00810000, is the end of kGuidB, so the name reads "Controller", a space, the ellipsis and
    // those eight digits.
    EXPECT_STREQ(b.m()->player_pad_name[1], "Controller \u202600810000");
    EXPECT_EQ(b.m()->player_pad_id[1], kLauncherNoPad);
    EXPECT_STREQ(b.m()->settings.pad_device[2], "");  // all held: no device
    EXPECT_EQ(launcher_binds_psx_known_count(), 2);
}

TEST(LauncherBindsPsxPads, NamesFollowTheDeviceUnlessTheUserChoseOne) {
    Bindings b;
    b.load();
    const std::string ini_path = b.input_ini();
    const char* ini = ini_path.c_str();
    b.m()->settings.input_source[0] = kLauncherSourceGamepad;
    // The model and the store both start with "Old Name", so a different name afterwards can only
    // come from the connected pad's report.
    launcher_model_set_source(b.m(), 0, kLauncherSourceGamepad, 0, "Old Name", kGuidA);
    mvu_psx_pad_binds_remember(ini, kGuidA, "Old Name", 10);
    // Not custom: the reported name wins, and input.ini is written only when it changes.
    LauncherConnectedPad pads[] = {pad(21, "New Name", kGuidA)};
    // The pad is recognised by its GUID, not by its instance: the player's id moves from 0 to 21.
    launcher_binds_sync_psx_pad_sources(b.m(), pads, 1);
    EXPECT_STREQ(b.m()->player_pad_name[0], "New Name");
    EXPECT_EQ(b.m()->player_pad_id[0], 21);
    char name[64];
    mvu_psx_pad_binds_name(ini, kGuidA, name, sizeof name);
    EXPECT_STREQ(name, "New Name");
    // Taken after the sync that stored the new name. The two syncs that follow report the same
    // name and must leave the file alone.
    const ino_t written = inode(b.input_ini());
    launcher_binds_sync_psx_pad_sources(b.m(), pads, 1);
    launcher_binds_sync_psx_pad_sources(b.m(), pads, 1);
    EXPECT_EQ(inode(b.input_ini()), written);
    // Custom: the user's name stays whatever the device reports.
    launcher_binds_rename_psx_gamepad(b.m(), 1, "Couch Pad");
    EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuidA), 1);
    // The same device now reports another name. The sync must leave the chosen name alone in the
    // model as well as in input.ini.
    std::snprintf(pads[0].name, sizeof pads[0].name, "Other Name");
    launcher_binds_sync_psx_pad_sources(b.m(), pads, 1);
    EXPECT_STREQ(b.m()->player_pad_name[0], "Couch Pad");
    mvu_psx_pad_binds_name(ini, kGuidA, name, sizeof name);
    EXPECT_STREQ(name, "Couch Pad");
    // Unplugged: no instance, the stored name.
    launcher_binds_sync_psx_pad_sources(b.m(), nullptr, 0);
    EXPECT_EQ(b.m()->player_pad_id[0], kLauncherNoPad);
    EXPECT_STREQ(b.m()->player_pad_name[0], "Couch Pad");
}

TEST(LauncherBindsPsxPads, APadReportingGamepadWithoutStoredNameShowsTheFallback) {
    Bindings b;
    b.load();
    b.m()->settings.input_source[0] = kLauncherSourceGamepad;
    // "Gamepad" is too general to count as a name, so the player gets the fallback built from the
    // GUID.
    const LauncherConnectedPad pads[] = {pad(4, "Gamepad", kGuidB)};
    launcher_binds_sync_psx_pad_sources(b.m(), pads, 1);
    EXPECT_STREQ(b.m()->settings.pad_device[0], kGuidB);
    EXPECT_STREQ(b.m()->player_pad_name[0], "Controller \u202600810000");
    launcher_binds_sync_psx_pad_sources(b.m(), nullptr, 0);
    EXPECT_STREQ(b.m()->player_pad_name[0], "Controller \u202600810000");
    // Empties the name while the GUID stays in pad_device, which is all that the hydration needs
    // to build the fallback again.
    b.m()->player_pad_name[0][0] = 0;
    launcher_binds_hydrate_psx_pad_names(b.m());
    EXPECT_STREQ(b.m()->player_pad_name[0], "Controller \u202600810000");
    char guid[40], name[64];
    // Index 0 does not exist: the syncs gave the player this device but did not add it to the
    // remembered ones.
    EXPECT_EQ(launcher_binds_psx_known_at(0, guid, sizeof guid, name, sizeof name), 0);  // not remembered yet
}

TEST(LauncherBindsPsxPads, LaunchPreparationWritesEveryGamepadProfileWithItsDeadzone) {
    Bindings b;
    b.load();
    b.m()->settings.input_source[0] = b.m()->settings.input_source[1] = kLauncherSourceGamepad;
    b.m()->settings.deadzone_pct[0] = 25;
    // Above the range: the profile is written with 100, while player 1's 25 is written unchanged.
    b.m()->settings.deadzone_pct[1] = 140;
    const LauncherConnectedPad pads[] = {pad(7, "DualShock 4", kGuidA), pad(8, "Gamepad", kGuidB)};
    // No sync comes before this call: the preparation assigns the devices itself and then writes a
    // profile for each gamepad player.
    launcher_binds_prepare_psx_launch(b.m(), pads, 2);
    EXPECT_STREQ(b.m()->settings.pad_device[0], kGuidA);
    EXPECT_STREQ(b.m()->settings.pad_device[1], kGuidB);
    const std::string text = read_text(b.input_ini());
    // The header and both lines are searched for as one string, which also fixes their order.
    // kGuidB was reported as "Gamepad" and is stored under its fallback name.
    EXPECT_NE(text.find(std::string("[gamepads]\n") + kGuidA + " = DualShock 4\n" + kGuidB + " = Controller \u202600810000\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string("[mapping.") + kGuidA + "]\ndeadzone  = 25\nname_custom = 0\nup        = dpup\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string("[mapping.") + kGuidB + "]\ndeadzone  = 100\n"), std::string::npos);
    // The user's own name is kept on the next launch.
    launcher_binds_rename_psx_gamepad(b.m(), 1, "Mine");
    // The pads still report "DualShock 4" for kGuidA, which must not replace the chosen name or
    // clear its custom mark.
    launcher_binds_prepare_psx_launch(b.m(), pads, 2);
    char name[64];
    mvu_psx_pad_binds_name(b.input_ini().c_str(), kGuidA, name, sizeof name);
    EXPECT_STREQ(name, "Mine");
    EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuidA), 1);
    // Applying the stored profile brings its deadzone back to the player.
    b.m()->settings.deadzone_pct[0] = 0;
    // Takes the player's index from 0, while the rename above took player number 1. Both mean the
    // same player, whose deadzone returns from 0 to the stored 25.
    launcher_binds_apply_psx_pad_profile(b.m(), 0);
    EXPECT_EQ(b.m()->settings.deadzone_pct[0], 25);
    EXPECT_STREQ(b.m()->player_pad_name[0], "Mine");
}

TEST(LauncherBindsPsxPads, DeletingADeviceMovesItsPlayersToTheKeyboard) {
    Bindings b("PLAYSTATION", 4);
    b.load();
    // Three players hold the same device and the fourth another one, so the deletion has both
    // holders and a bystander to tell apart.
    for (int p = 0; p < 3; p++) launcher_model_set_source(b.m(), p, kLauncherSourceGamepad, 5, "Shared", kGuidA);
    launcher_model_set_source(b.m(), 3, kLauncherSourceGamepad, 6, "Other", kGuidB);
    // Player numbers from 1: player 2 stores the shared device and player 4 the other. Devices are
    // counted by GUID, so four players make two entries.
    launcher_binds_save_psx_gamepad(b.m(), 2);
    launcher_binds_save_psx_gamepad(b.m(), 4);
    EXPECT_EQ(launcher_binds_psx_known_count(), 2);
    // Player 2 only names the device. Each player holding the same GUID loses it, and player 4 is
    // not touched.
    launcher_binds_delete_psx_gamepad(b.m(), 2);
    for (int p = 0; p < 3; p++) {
        EXPECT_EQ(b.m()->settings.input_source[p], kLauncherSourceKeyboard) << p;
        EXPECT_STREQ(b.m()->settings.pad_device[p], "") << p;
        EXPECT_EQ(b.m()->player_pad_id[p], kLauncherNoPad) << p;
    }
    EXPECT_EQ(b.m()->settings.input_source[3], kLauncherSourceGamepad);
    EXPECT_EQ(launcher_binds_psx_known_count(), 1);
    // The GUID must be gone from the whole file, from the list of gamepads as well as from the
    // name of its mapping section.
    EXPECT_EQ(read_text(b.input_ini()).find(kGuidA), std::string::npos);
    // Player 1 was moved to the keyboard by the deletion, so no device is left to name and the
    // other one stays remembered.
    launcher_binds_delete_psx_gamepad(b.m(), 1);  // no device: nothing
    EXPECT_EQ(launcher_binds_psx_known_count(), 1);
}

TEST(LauncherBindsPsxPads, OnlyThePs1Profile) {
    Bindings b("SUPER NINTENDO");
    b.m()->settings.input_source[0] = kLauncherSourceGamepad;
    const LauncherConnectedPad pads[] = {pad(1, "Pad", kGuidA)};
    // Both calls must return without assigning a device, although the player's source is a gamepad
    // and a pad with a GUID is connected.
    launcher_binds_sync_psx_pad_sources(b.m(), pads, 1);
    launcher_binds_prepare_psx_launch(b.m(), pads, 1);
    EXPECT_STREQ(b.m()->settings.pad_device[0], "");
    EXPECT_EQ(launcher_binds_wants_pad_capture(b.m(), 1), 0);
    Bindings n64("NINTENDO 64");
    n64.m()->settings.input_source[0] = kLauncherSourceGamepad;
    EXPECT_EQ(launcher_binds_wants_pad_capture(n64.m(), 1), 1);
    // Player 2's source was left at 0 and is not a gamepad, and player 9 is out of range: both
    // answer 0.
    EXPECT_EQ(launcher_binds_wants_pad_capture(n64.m(), 2), 0);
    EXPECT_EQ(launcher_binds_wants_pad_capture(n64.m(), 9), 0);
}

}  // namespace
