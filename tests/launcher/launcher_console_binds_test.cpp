// The bindings layer with the consoles that keep stores of their own: loading by profile, labels,
// captures and resets routed to the Nintendo 64 store by the player's device kind, the NES camera
// keys and light-gun flags (through the model's toggles), the Mega Drive/Genesis pad labels and
// the Game Boy's single player.
#include "launcher/launcher_console_binds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_console_options.h"
#include "launcher/launcher_controls.h"
#include "launcher/nes_binds.h"
#include "tests/support/fake_toolchain.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Opens the bindings layer for one named console and checks edits and resets against the label
// text and the file on disk. The constructor fills a zeroed game record, initializes the model
// from it and loads the bindings from a fresh temp directory, so a test starts from defaults.
// Labels are read without passing a model: they come from state held outside it, and the Console
// loaded last decides what they show. Edits take the model and are expected in binds.ini without a
// separate save call.
struct Console {
    TempDir dir;
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    fs::path keybinds() const { return dir.path() / "binds.ini"; }
    explicit Console(const char* platform, int players = 2) {
        MirvekLauncherCGameInfo info;
        std::memset(&info, 0, sizeof info);
        info.platform_name = platform;
        info.players = players;
        info.offers_zapper = 1;
        MirvekLauncherCSettings s;
        std::memset(&s, 0, sizeof s);
        launcher_model_init(model.get(), &s, &info, nullptr);
        launcher_binds_load(model.get(), (dir.path() / "config.ini").c_str(), keybinds().c_str());
    }
    LauncherModel* m() { return model.get(); }
};

TEST(LauncherConsoleBinds, N64ByDeviceKind) {
    Console c("NINTENDO 64", 4);
    EXPECT_STREQ(launcher_binds_label(1, 0, kLauncherBindLabelKey), "X");
    EXPECT_STREQ(launcher_binds_label(1, 2, kLauncherBindLabelAltKey), "Space");
    // The settings array counts from 0 while the bindings calls count players from 1, so index 1
    // is player 2. The labels are read again after the refresh, once the new device kind has been
    // taken up.
    c.m()->settings.input_source[1] = kLauncherSourceGamepad;
    launcher_binds_refresh(c.m());
    EXPECT_STREQ(launcher_binds_label(2, 0, kLauncherBindLabelKey), "A");
    EXPECT_STREQ(launcher_binds_label(2, 2, kLauncherBindLabelAltKey), "RT");
    EXPECT_EQ(launcher_binds_wants_pad_capture(c.m(), 2), 1);
    EXPECT_EQ(launcher_binds_wants_pad_capture(c.m(), 1), 0);

    launcher_binds_set_field(c.m(), 2, 3, 1, 2, 9);  // gamepad START, second slot: LB
    EXPECT_STREQ(launcher_binds_label(2, 3, kLauncherBindLabelAltKey), "LB");
    // The line is made of device, button, slot and kind:value. Slot 1 is the second slot, and kind
    // 2 with value 9 became button:9.
    EXPECT_NE(read_text(c.keybinds()).find("pad.START.1=button:9\n"), std::string::npos);
    launcher_binds_set_button(c.m(), 1, 0, 4);  // keyboard A becomes the A key
    EXPECT_STREQ(launcher_binds_label(1, 0, kLauncherBindLabelKey), "A");
    EXPECT_NE(read_text(c.keybinds()).find("kb.A.0=key:4\n"), std::string::npos);

    launcher_binds_reset_player(c.m(), 2);  // the gamepad's defaults; the keyboard keeps its change
    EXPECT_STREQ(launcher_binds_label(2, 3, kLauncherBindLabelAltKey), "\xE2\x80\x94");
    EXPECT_STREQ(launcher_binds_label(1, 0, kLauncherBindLabelKey), "A");
    launcher_binds_set_field(c.m(), 9, 0, 0, 1, 4);  // out of range: nothing
}

TEST(LauncherConsoleBinds, NesKeysCameraAndZapper) {
    Console c("NINTENDO ENTERTAINMENT SYSTEM");
    EXPECT_TRUE(fs::exists(c.keybinds()));  // the template
    EXPECT_EQ(c.m()->zapper_mouse, 1);
    EXPECT_EQ(c.m()->zapper_crosshair, 1);
    EXPECT_STREQ(launcher_binds_label(2, 0, kLauncherBindLabelKey), "W");
    EXPECT_STREQ(launcher_binds_camera_label(0), "Keypad 8");
    // 82 is the SDL scancode of the Up arrow; 44 below is Space.
    launcher_binds_set_button(c.m(), 2, 0, 82);
    EXPECT_STREQ(launcher_binds_label(2, 0, kLauncherBindLabelKey), "Up");
    launcher_binds_set_camera(c.m(), 0, 44);
    EXPECT_STREQ(launcher_binds_camera_label(0), "Space");
    launcher_model_toggle_zapper_crosshair(c.m());
    EXPECT_EQ(c.m()->zapper_crosshair, 0);
    const std::string text = read_text(c.keybinds());
    // The search runs from the section heading to the changed line, so it also proves that
    // rebinding up left the four keys before it as they were.
    EXPECT_NE(text.find("[player2]\na = K\nb = L\nselect = Right Shift\nstart = \\\nup = Up\n"), std::string::npos);
    EXPECT_NE(text.find("crosshair = false\n"), std::string::npos);
    EXPECT_NE(text.find("look_up = Space\n"), std::string::npos);
    launcher_binds_reset_camera(c.m());
    EXPECT_STREQ(launcher_binds_camera_label(0), "Keypad 8");
    launcher_binds_reset_player(c.m(), 2);
    EXPECT_STREQ(launcher_binds_label(2, 0, kLauncherBindLabelKey), "W");
    // The flags and keys come back on the next opening.
    launcher_binds_load(c.m(), (c.dir.path() / "config.ini").c_str(), c.keybinds().c_str());
    // The crosshair was turned off before both resets, so this also shows that resetting the
    // camera keys and the player leaves that flag alone.
    EXPECT_EQ(c.m()->zapper_crosshair, 0);
    EXPECT_EQ(c.m()->zapper_mouse, 1);
}

TEST(LauncherConsoleBinds, GenesisPadLabelsAndGameBoy) {
    Console g("SEGA GENESIS");
    EXPECT_STREQ(launcher_binds_label(1, 4, kLauncherBindLabelKey), "Z");
    EXPECT_STREQ(launcher_binds_label(1, 4, kLauncherBindLabelPad), "b");
    // Kind 2 is an axis: axis 1 with direction -1 reads lefty-. Kind 0 in the next call clears the
    // binding.
    launcher_binds_set_pad_button(g.m(), 2, 0, 2, 1, -1);  // left stick up
    EXPECT_STREQ(launcher_binds_label(2, 0, kLauncherBindLabelPad), "lefty-");
    launcher_binds_set_pad_button(g.m(), 2, 1, 0, 0, 0);
    EXPECT_STREQ(launcher_binds_label(2, 1, kLauncherBindLabelPad), "(unbound)");
    EXPECT_NE(read_text(g.keybinds()).find("[input.p2]\n"), std::string::npos);

    // Loading b replaces the bindings that the labels show, so the label checks for g have to come
    // before this line.
    Console b("GAME BOY", 1);
    EXPECT_STREQ(launcher_binds_label(1, 7, kLauncherBindLabelKey), "Backspace");
    launcher_binds_set_button(b.m(), 1, 7, 0);
    EXPECT_STREQ(launcher_binds_label(1, 7, kLauncherBindLabelKey), "(unbound)");
    launcher_binds_set_button(b.m(), 2, 0, 4);  // one player only
    // Empty text means there is no such player, unlike "(unbound)", which marks an existing button
    // without a key.
    EXPECT_STREQ(launcher_binds_label(2, 0, kLauncherBindLabelKey), "");
    EXPECT_NE(read_text(b.keybinds()).find("keyboard.select.0=none\n"), std::string::npos);
}

}  // namespace
