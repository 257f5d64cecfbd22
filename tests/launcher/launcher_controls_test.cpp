// The controller view's model: sources and their pad-mode coupling, pad modes, bindable button
// counts, mouse, gyro and skip-launcher options, and the capture state machine with map-all.
#include "launcher/launcher_controls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The defaults describe a game with pad modes set per player and without mouse, gyro or shortcuts.
// A test changes the fields its rule depends on and leaves the rest, so a refusal can be traced to
// one offer.
struct Offers {
    int pad_mode = 1, per_player = 1, mouse = 0, gyro = 0, shortcuts = 0;
};

// Zeroing the record first leaves every field not set here at null or 0. The shortcut count is 2
// even when shortcuts are not offered, so a refused shortcut capture shows that the offer itself
// was checked, not an empty list.
MirvekLauncherCGameInfo game_info(const char* platform, const Offers& o) {
    MirvekLauncherCGameInfo info;
    std::memset(&info, 0, sizeof info);
    info.platform_name = platform;
    info.players = 2;
    info.offers_pad_mode = o.pad_mode;
    info.pad_mode_per_player = o.per_player;
    info.offers_mouse = o.mouse;
    info.offers_gyro = o.gyro;
    info.offers_shortcuts = o.shortcuts;
    info.shortcut_count = 2;
    return info;
}

// Both info and s are locals that end with this call, so the tests read and change the model's own
// settings and info members afterwards. The defaults record is passed on as a pointer: the test
// that uses one declares it before its models, so it outlives them.
std::unique_ptr<LauncherModel> model(const char* platform = "PLAYSTATION", const Offers& o = Offers{},
                                     const MirvekLauncherCSettings* defaults = nullptr) {
    MirvekLauncherCGameInfo info = game_info(platform, o);
    info.defaults = defaults;
    MirvekLauncherCSettings s;
    std::memset(&s, 0, sizeof s);
    s.mouse_sensitivity = 0.2f;  // configured: init leaves player 1 alone
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), &s, &info, nullptr);
    return m;
}

// Goes through launcher_model_set_source, so on a game that couples the two it also moves the
// player's pad mode to 1. The default device text is not empty, which map-all needs before it will
// start.
void put_on_gamepad(LauncherModel* m, int player, const char* device = "03000000de280000ff11000001000000") {
    launcher_model_set_source(m, player, kLauncherSourceGamepad, 7, "DualShock", device);
}

/* ---------------------------------------------------------------------------------------------
 * Sources and pad modes.
 * ------------------------------------------------------------------------------------------- */

TEST(LauncherControlsSource, CycleStepsThroughSourcesAndCouplesThePadMode) {
    // The expected step is from + 1 wrapped into 0..2, for values outside the range too: 2 gives 3
    // and wraps to 0, -2 gives -1 and wraps to 2, 5 gives 6 and wraps to 0. Arriving at keyboard
    // (1) sets pad mode 2 and arriving at gamepad (2) sets mode 1, while arriving at none (0)
    // leaves the mode alone.
    const struct {
        int from, to, pad_mode_after;  // the pad mode starts at 5, so an untouched one shows
    } kCases[] = {
        {0, 1, 2}, {1, 2, 1}, {2, 0, 5}, {-1, 0, 5}, {-2, 2, 1}, {-3, 1, 2}, {5, 0, 5},
    };
    for (const auto& c : kCases) {
        auto m = model();
        m->settings.input_source[1] = c.from;
        m->settings.pad_mode[1] = 5;
        launcher_model_cycle_player_src(m.get(), 1);
        EXPECT_EQ(m->settings.input_source[1], c.to) << c.from;
        EXPECT_EQ(m->settings.pad_mode[1], c.pad_mode_after) << c.from;
    }
    // The player index is clamped.
    auto m = model();
    m->settings.input_source[7] = 0;
    launcher_model_cycle_player_src(m.get(), 40);
    EXPECT_EQ(m->settings.input_source[7], 1);
}

// Coupling requires three things together: the game offers pad modes, they are per player, and the
// console has no pad-mode table of its own. Each row after the first breaks one of them, and the
// source change must then leave the mode as it was.
TEST(LauncherControlsSource, CouplingNeedsPerPlayerModesAndNoModeTable) {
    const struct {
        const char* platform;
        int pad_mode, per_player;
        bool couples;
    } kCases[] = {
        {"PLAYSTATION", 1, 1, true},
        {"PLAYSTATION", 0, 1, false},
        {"PLAYSTATION", 1, 0, false},
        {"SEGA GENESIS", 1, 1, false},  // its own pad-mode table
    };
    for (const auto& c : kCases) {
        Offers o;
        o.pad_mode = c.pad_mode;
        o.per_player = c.per_player;
        auto m = model(c.platform, o);
        // Coupling writes 1 or 2, so a 6 that survives both source changes proves that neither of
        // them touched the mode.
        m->settings.pad_mode[0] = 6;
        launcher_model_set_source(m.get(), 0, kLauncherSourceKeyboard, 0, nullptr, nullptr);
        EXPECT_EQ(m->settings.pad_mode[0], c.couples ? 2 : 6) << c.platform << c.pad_mode << c.per_player;
        // The second change runs on the same model, so in the coupled row the mode has to go from
        // the keyboard's 2 to the gamepad's 1, which a write made just once would not pass.
        put_on_gamepad(m.get(), 0);
        EXPECT_EQ(m->settings.pad_mode[0], c.couples ? 1 : 6) << c.platform << c.pad_mode << c.per_player;
    }
}

// The steps share one model on purpose: each call has to overwrite or clear what the previous one
// left in the pad id, name and device fields.
TEST(LauncherControlsSource, SetSourceKeepsOrClearsThePadIdentity) {
    auto m = model();
    put_on_gamepad(m.get(), 2);
    EXPECT_EQ(m->settings.input_source[2], 2);
    EXPECT_EQ(m->player_pad_id[2], 7);
    EXPECT_STREQ(m->player_pad_name[2], "DualShock");
    EXPECT_STREQ(m->settings.pad_device[2], "03000000de280000ff11000001000000");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 2), "DualShock");

    // Both texts are longer than their fields. They must be cut to 63 and 39 characters and still
    // be terminated, or strlen would run on past the end.
    const std::string long_name(100, 'n'), long_device(60, 'd');
    launcher_model_set_source(m.get(), 2, 9, 11, long_name.c_str(), long_device.c_str());  // source clamped to 2
    EXPECT_EQ(m->settings.input_source[2], 2);
    EXPECT_EQ(std::strlen(m->player_pad_name[2]), 63u);
    EXPECT_EQ(std::strlen(m->settings.pad_device[2]), 39u);

    // A null name is stored as the generic "Gamepad" and a null device as empty text, replacing
    // the long texts from the step before. With no device to show instead, the label falls back to
    // "Gamepad" as well.
    launcher_model_set_source(m.get(), 2, kLauncherSourceGamepad, 12, nullptr, nullptr);
    EXPECT_STREQ(m->player_pad_name[2], "Gamepad");
    EXPECT_STREQ(m->settings.pad_device[2], "");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 2), "Gamepad");

    launcher_model_set_source(m.get(), 2, -4, 13, "Pad", "guid");  // clamped to none: identity cleared
    EXPECT_EQ(m->settings.input_source[2], 0);
    EXPECT_EQ(m->player_pad_id[2], kLauncherNoPad);
    EXPECT_STREQ(m->player_pad_name[2], "");
    EXPECT_STREQ(m->settings.pad_device[2], "");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 2), "None");

    launcher_model_set_source(m.get(), 12, kLauncherSourceKeyboard, 0, nullptr, nullptr);  // player 7
    EXPECT_EQ(m->settings.input_source[7], 1);
}

// For a gamepad the label is the pad name, unless that is empty or just the generic "Gamepad";
// then the device text is used, and "Gamepad" is the last resort. For a keyboard, the mouse is
// mentioned when it is offered, enabled and the player is index 0. Sources below 0 read as none.
TEST(LauncherControlsSource, SourceLabels) {
    Offers with_mouse;
    with_mouse.mouse = 1;
    const struct {
        int mouse_offered, mouse_enabled, player, source;
        const char* name;
        const char* device;
        const char* label;
    } kCases[] = {
        {0, 0, 0, 0, "", "", "None"},
        {0, 0, 0, -2, "", "", "None"},
        {0, 0, 0, 1, "", "", "Keyboard"},
        {1, 1, 0, 1, "", "", "Keyboard + Mouse"},
        {1, 0, 0, 1, "", "", "Keyboard"},
        {1, 1, 1, 1, "", "", "Keyboard"},  // the mouse is player 1's only
        {0, 1, 0, 1, "", "", "Keyboard"},
        {0, 0, 0, 2, "Xbox Controller", "guid-a", "Xbox Controller"},
        {0, 0, 0, 2, "Gamepad", "guid-b", "guid-b"},
        {0, 0, 0, 2, "", "guid-c", "guid-c"},
        {0, 0, 0, 2, "", "", "Gamepad"},
    };
    for (const auto& c : kCases) {
        Offers o;
        o.mouse = c.mouse_offered;
        auto m = model("PLAYSTATION", o);
        // The fields are written directly instead of through the setters, so the table can hold
        // combinations the setters might refuse or tidy up, such as an enabled mouse on a game
        // that does not offer one.
        m->settings.input_source[c.player] = c.source;
        m->settings.mouse_enabled = c.mouse_enabled;
        // An unbounded copy into the model's fixed arrays. New rows must keep the name within 63
        // characters and the device within 39, the lengths the set-source test shows to fit.
        std::strcpy(m->player_pad_name[c.player], c.name);
        std::strcpy(m->settings.pad_device[c.player], c.device);
        EXPECT_STREQ(launcher_model_player_src_label(m.get(), c.player), c.label) << c.label;
    }
    // A null model still yields readable text, not a null pointer, so a caller can print the
    // result without a check of its own.
    EXPECT_STREQ(launcher_model_player_src_label(nullptr, 0), "None");
}

// Without a mode table, the player is clamped to 0..1 and a gamepad's mode to 1..2, so player 5
// asking for 2 changes index 1, and mode 9 becomes 2. A keyboard player may have 2 but is refused
// 1, not clamped. With a table, the mode must be one of its ids whatever the source: 6 is taken
// from a keyboard player and 2 is refused.
TEST(LauncherControlsPadMode, SetPadModeRules) {
    const struct {
        const char* what;
        const char* platform;
        int pad_mode_offered, per_player, player, source, mode;
        int changed_player;  // -1: nothing changes
        int expected;
    } kCases[] = {
        {"gamepad analog", "PLAYSTATION", 1, 1, 0, 2, 1, 0, 1},
        {"gamepad clamped up", "PLAYSTATION", 1, 1, 1, 2, 0, 1, 1},
        {"gamepad clamped down", "PLAYSTATION", 1, 1, 1, 2, 9, 1, 2},
        {"player 5 is player 2", "PLAYSTATION", 1, 1, 5, 2, 2, 1, 2},
        {"negative player is player 1", "PLAYSTATION", 1, 1, -3, 2, 2, 0, 2},
        {"keyboard digital", "PLAYSTATION", 1, 1, 0, 1, 2, 0, 2},
        {"keyboard refuses analog", "PLAYSTATION", 1, 1, 0, 1, 1, -1, 0},
        {"no pad-mode offer", "PLAYSTATION", 0, 1, 0, 2, 2, -1, 0},
        {"modes not per player", "PLAYSTATION", 1, 0, 0, 2, 2, -1, 0},
        {"table id", "SEGA GENESIS", 1, 1, 0, 1, 6, 0, 6},
        {"not a table id", "SEGA GENESIS", 1, 1, 0, 2, 2, -1, 0},
    };
    for (const auto& c : kCases) {
        Offers o;
        o.pad_mode = c.pad_mode_offered;
        o.per_player = c.per_player;
        auto m = model(c.platform, o);
        // All eight players get the same source and marker, because the call may clamp the index
        // to another player than the one named. Genesis does have a mode 3, but its rows ask for 6
        // and 2, so the marker stays distinct there too.
        for (int p = 0; p < 8; p++) {
            m->settings.input_source[p] = c.source;
            m->settings.pad_mode[p] = 3;  // a marker no rule produces for the PS1
        }
        launcher_model_set_pad_mode(m.get(), c.player, c.mode);
        // Checks every player, not just the target, so a write to the wrong index fails. With
        // changed_player at -1 no index matches, and all eight must still hold 3; the row's
        // expected value is then not used.
        for (int p = 0; p < 8; p++) {
            const int want = p == c.changed_player ? c.expected : 3;
            EXPECT_EQ(m->settings.pad_mode[p], want) << c.what << " player " << p;
        }
    }
}

// The count comes from the console's profile, 24 for PlayStation and 18 for Nintendo 64. A model
// without a profile falls back to 12, and a null model gives 0, so loops over the count do
// nothing.
TEST(LauncherControlsPadMode, ActiveButtonCount) {
    auto psx = model();
    EXPECT_EQ(launcher_model_active_button_count(psx.get(), 0), 24);
    psx->profile = nullptr;
    EXPECT_EQ(launcher_model_active_button_count(psx.get(), 0), 12);
    EXPECT_EQ(launcher_model_active_button_count(nullptr, 0), 0);
    auto n64 = model("NINTENDO 64");
    EXPECT_EQ(launcher_model_active_button_count(n64.get(), 3), 18);
    // A pad-mode table counts the buttons of the mode of player 1 or 2.
    auto genesis = model("SEGA GENESIS");
    // The two players get different modes, so the results show whose mode was read: mode 3 has 8
    // buttons and mode 6 has 12. Index 6 must give player 2's 12, not player 1's 8.
    genesis->settings.pad_mode[0] = 3;
    genesis->settings.pad_mode[1] = 6;
    EXPECT_EQ(launcher_model_active_button_count(genesis.get(), 0), 8);
    EXPECT_EQ(launcher_model_active_button_count(genesis.get(), 1), 12);
    EXPECT_EQ(launcher_model_active_button_count(genesis.get(), 6), 12);  // clamped to player 2
    genesis->settings.pad_mode[0] = 4;                                    // no such mode: the profile's count
    EXPECT_EQ(launcher_model_active_button_count(genesis.get(), 0), 12);
}

// The result is held to 0..100: 98 + 5 stops at 100 and 2 - 5 at 0. The last row starts from 0, so
// the sum with the largest int still fits before it is cut to 100.
TEST(LauncherControlsPadMode, DeadzoneDeltaClamps) {
    auto m = model();
    const struct {
        int player, from, delta, to;
    } kCases[] = {{0, 10, 5, 15}, {3, 98, 5, 100}, {1, 2, -5, 0}, {9, 50, 1, 51}, {0, 0, 0x7fffffff, 100}};
    for (const auto& c : kCases) {
        // Repeats the clamp expected of the model, so that for player 9 the test prepares and
        // reads index 7, the one the call should change.
        const int p = c.player > 7 ? 7 : c.player;
        m->settings.deadzone_pct[p] = c.from;
        launcher_model_deadzone_delta(m.get(), c.player, c.delta);
        EXPECT_EQ(m->settings.deadzone_pct[p], c.to) << c.player << " " << c.from << " " << c.delta;
    }
}

/* ---------------------------------------------------------------------------------------------
 * Mouse, gyro, skip launcher.
 * ------------------------------------------------------------------------------------------- */

TEST(LauncherControlsMouse, MouseSourceMakesPlayerOneAKeyboardPlayer) {
    // On a game without a mouse offer the call must do nothing at all. Player 1 starts on a
    // gamepad so that a wrongful switch to the keyboard would be seen.
    auto plain = model();
    put_on_gamepad(plain.get(), 0);
    launcher_model_set_mouse_source(plain.get(), 1);  // not offered
    EXPECT_EQ(plain->settings.input_source[0], 2);
    EXPECT_EQ(plain->settings.mouse_enabled, 0);

    Offers o;
    o.mouse = 1;
    auto m = model("PLAYSTATION", o);
    put_on_gamepad(m.get(), 0);
    EXPECT_EQ(m->settings.pad_mode[0], 1);
    // Any non-zero argument counts as on and is stored as 1. Player 1 moves from gamepad to
    // keyboard, which must also clear the pad id, name and device, and take the pad mode from 1 to
    // 2 through the same coupling as a normal source change.
    launcher_model_set_mouse_source(m.get(), 5);
    EXPECT_EQ(m->settings.input_source[0], 1);
    EXPECT_EQ(m->player_pad_id[0], kLauncherNoPad);
    EXPECT_STREQ(m->player_pad_name[0], "");
    EXPECT_STREQ(m->settings.pad_device[0], "");
    EXPECT_EQ(m->settings.pad_mode[0], 2);
    EXPECT_EQ(m->settings.mouse_enabled, 1);
    // Switching the mouse off clears the flag alone. The player stays on the keyboard, and the
    // gamepad held before is not brought back.
    launcher_model_set_mouse_source(m.get(), 0);
    EXPECT_EQ(m->settings.input_source[0], 1);
    EXPECT_EQ(m->settings.mouse_enabled, 0);
}

// The mouse is not offered here, yet its sensitivity, inversion and button settings still change.
// The gyro setter differs: it refuses while its offer is missing.
TEST(LauncherControlsMouse, SensitivitiesInvertAndButtons) {
    Offers o;
    auto m = model("PLAYSTATION", o);
    // The range is 0.01 to 0.5. NaN compares false with every number, so a clamp that merely tests
    // for too small and too large would let it through; it has to end up at the lower bound.
    const struct {
        float in, out;
    } kMouse[] = {{0.2f, 0.2f}, {0.001f, 0.01f}, {3.0f, 0.5f}, {-1.0f, 0.01f}, {NAN, 0.01f}};
    for (const auto& c : kMouse) {
        launcher_model_set_mouse_sensitivity(m.get(), c.in);
        EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, c.out) << c.in;
    }
    m->settings.gyro_sensitivity = 1.5f;
    launcher_model_set_gyro_sensitivity(m.get(), 3.0f);  // not offered
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 1.5f);
    // Switches the offer on in the model's own info after init, so the setter must look at the
    // offer on each call. The values that follow are held to 0.25..4, with NaN again going to the
    // lower bound.
    m->info.offers_gyro = 1;
    const struct {
        float in, out;
    } kGyro[] = {{3.0f, 3.0f}, {0.1f, 0.25f}, {9.0f, 4.0f}, {NAN, 0.25f}};
    for (const auto& c : kGyro) {
        launcher_model_set_gyro_sensitivity(m.get(), c.in);
        EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, c.out) << c.in;
    }
    m->settings.mouse_invert_x = 0;
    // The toggle treats any non-zero value as on, so 3 becomes 0. Flipping just the lowest bit
    // would leave 2, which still counts as inverted.
    m->settings.mouse_invert_y = 3;
    launcher_model_toggle_mouse_invert_x(m.get());
    launcher_model_toggle_mouse_invert_y(m.get());
    EXPECT_EQ(m->settings.mouse_invert_x, 1);
    EXPECT_EQ(m->settings.mouse_invert_y, 0);
    // With 9 in all three entries, an entry the calls should leave alone can be told from one they
    // wrote. Valid buttons are 0 to 2, a negative code such as -7 is stored as -1, and the
    // out-of-range calls must change none of the three.
    m->settings.mouse_bind[0] = m->settings.mouse_bind[1] = m->settings.mouse_bind[2] = 9;
    launcher_model_set_mouse_bind(m.get(), 0, 6);
    launcher_model_set_mouse_bind(m.get(), 2, -7);
    launcher_model_set_mouse_bind(m.get(), 3, 1);   // no fourth button
    launcher_model_set_mouse_bind(m.get(), -1, 1);
    EXPECT_EQ(m->settings.mouse_bind[0], 6);
    EXPECT_EQ(m->settings.mouse_bind[1], 9);
    EXPECT_EQ(m->settings.mouse_bind[2], -1);
}

// Switching on takes two calls: the request raises the question flag, and only the confirmation
// changes the setting. Cancelling drops the question and leaves the setting at 0. Each way out
// must clear the flag, or the question would stay open.
TEST(LauncherControlsMouse, SkipLauncherAsksBeforeSwitchingOn) {
    auto m = model();
    launcher_model_request_skip_toggle(m.get());
    EXPECT_EQ(m->confirm_skip_launcher, 1);
    EXPECT_EQ(m->settings.skip_launcher, 0);
    launcher_model_skip_cancel(m.get());
    EXPECT_EQ(m->confirm_skip_launcher, 0);
    EXPECT_EQ(m->settings.skip_launcher, 0);
    launcher_model_request_skip_toggle(m.get());
    launcher_model_skip_confirm(m.get());
    EXPECT_EQ(m->confirm_skip_launcher, 0);
    EXPECT_EQ(m->settings.skip_launcher, 1);
    launcher_model_request_skip_toggle(m.get());  // on: off at once, no question
    EXPECT_EQ(m->settings.skip_launcher, 0);
    EXPECT_EQ(m->confirm_skip_launcher, 0);
}

/* ---------------------------------------------------------------------------------------------
 * Capture.
 * ------------------------------------------------------------------------------------------- */

TEST(LauncherControlsCapture, BeginCaptureNeedsAButtonOfTheProfile) {
    // A button index must be below the profile's count, so 23 is the last one accepted out of 24;
    // without a profile the limit is 12. Slot 1 is the alternate binding, and any other slot value
    // is taken as 0 instead of being refused.
    const struct {
        const char* what;
        bool no_profile;
        int button, slot;
        bool starts;
        int want_slot;
    } kCases[] = {
        {"last PS1 button", false, 23, 0, true, 0},
        {"past the PS1 buttons", false, 24, 0, false, 0},
        {"negative", false, -1, 0, false, 0},
        {"alternate slot", false, 5, 1, true, 1},
        {"other slots are the primary", false, 5, 2, true, 0},
        {"no profile: twelve buttons", true, 11, 0, true, 0},
        {"no profile: not thirteen", true, 12, 0, false, 0},
    };
    for (const auto& c : kCases) {
        auto m = model();
        if (c.no_profile) m->profile = nullptr;
        launcher_model_begin_capture_slot(m.get(), c.button, c.slot);
        EXPECT_EQ(m->capturing, c.starts ? 1 : 0) << c.what;
        EXPECT_EQ(m->capture_armed, c.starts ? 1 : 0) << c.what;
        // A refused start has been checked through the two flags above. The button and slot fields
        // carry no meaning while nothing is being captured, so they are not compared.
        if (!c.starts) continue;
        EXPECT_EQ(m->capture_button, c.button) << c.what;
        EXPECT_EQ(m->capture_slot, c.want_slot) << c.what;
        EXPECT_EQ(m->capture_from_pad, 0) << c.what;
    }
    auto m = model();
    // The short form follows the same range rule and uses slot 0. The refused call comes first, so
    // it is tested on an idle model.
    launcher_model_begin_capture(m.get(), 24);
    EXPECT_EQ(m->capturing, 0);
    launcher_model_begin_capture(m.get(), 7);
    EXPECT_EQ(m->capturing, 1);
    EXPECT_EQ(m->capture_slot, 0);
}

TEST(LauncherControlsCapture, CapturedCodesGoWhereTheCaptureSays) {
    auto m = model();
    // Codes are stored for the selected player. Choosing index 1 makes a write that ignored the
    // selection, and went to player 0, fail.
    m->selected_player = 1;
    launcher_model_set_captured_key(m.get(), 44);  // no capture: nothing
    EXPECT_EQ(m->settings.key_binds[1][0], 0);

    launcher_model_begin_capture(m.get(), 6);
    // Keys and pads arrive through separate calls, and capture_from_pad decides which is accepted.
    // The pad code comes first, so the later check that pad_binds is still 0 covers it.
    launcher_model_set_captured_pad(m.get(), 1001);  // a key capture ignores pads
    launcher_model_set_captured_key(m.get(), 44);
    EXPECT_EQ(m->settings.key_binds[1][6], 44);
    EXPECT_EQ(m->settings.pad_binds[1][6], 0);
    EXPECT_EQ(m->capturing, 1);  // the caller ends it

    // Starting a pad capture while the key capture is still running replaces it. The key code 44
    // stored earlier must survive both the change and the ignored 55.
    launcher_model_begin_pad_capture(m.get(), 6);
    launcher_model_set_captured_key(m.get(), 55);  // a pad capture ignores keys
    EXPECT_EQ(m->settings.key_binds[1][6], 44);
    launcher_model_set_captured_pad(m.get(), 1001);
    EXPECT_EQ(m->settings.pad_binds[1][6], 1001);

    // Once cancelled, a late code must be dropped even though the button index may still be in the
    // model, so 1001 stays and 2002 is lost.
    launcher_model_cancel_capture(m.get());
    launcher_model_set_captured_pad(m.get(), 2002);
    EXPECT_EQ(m->settings.pad_binds[1][6], 1001);
    EXPECT_EQ(m->capturing, 0);

    // A button beyond the player's bindable count is not stored.
    auto g = model("SEGA GENESIS");
    // Two limits apply. Starting checks the profile's 12 buttons, so button 10 is accepted;
    // storing checks the current mode's 8, so its code is dropped. Button 7, the last of the
    // eight, passes both.
    g->settings.pad_mode[0] = 3;  // 3-button pad: eight bindable buttons
    launcher_model_begin_capture(g.get(), 10);
    EXPECT_EQ(g->capturing, 1);
    launcher_model_set_captured_key(g.get(), 66);
    EXPECT_EQ(g->settings.key_binds[0][10], 0);
    launcher_model_begin_capture(g.get(), 7);
    launcher_model_set_captured_key(g.get(), 66);
    EXPECT_EQ(g->settings.key_binds[0][7], 66);
}

TEST(LauncherControlsCapture, OutOfRangePadCaptureTurnsARunningCaptureToPad) {
    auto m = model();
    // Index 30 is past the 24 buttons, so it cannot start a capture, and an idle model must not be
    // left with the pad flag set either.
    launcher_model_begin_pad_capture(m.get(), 30);  // idle: nothing
    EXPECT_EQ(m->capturing, 0);
    EXPECT_EQ(m->capture_from_pad, 0);
    // With a capture already running, the same bad index turns that capture to pad input and keeps
    // its button and slot. Map-all depends on this when a step lies beyond the profile's buttons.
    launcher_model_begin_capture_slot(m.get(), 4, 1);
    launcher_model_begin_pad_capture(m.get(), 30);
    EXPECT_EQ(m->capturing, 1);
    EXPECT_EQ(m->capture_from_pad, 1);
    EXPECT_EQ(m->capture_button, 4);
    EXPECT_EQ(m->capture_slot, 1);
}

// Shortcut captures share the capturing flag with button captures, and assist_capturing tells them
// apart. It decides whether a code goes to the shortcut arrays or to the player's binds, so every
// start and cancel has to set it correctly.
TEST(LauncherControlsCapture, ShortcutCapture) {
    auto plain = model();
    launcher_model_begin_assist_capture(plain.get(), 0, 0);  // shortcuts not offered
    EXPECT_EQ(plain->capturing, 0);

    Offers o;
    o.shortcuts = 1;
    auto m = model("PLAYSTATION", o);
    launcher_model_begin_assist_capture(m.get(), 2, 0);  // two shortcuts: 0 and 1
    EXPECT_EQ(m->capturing, 0);
    launcher_model_begin_assist_capture(m.get(), -1, 0);
    EXPECT_EQ(m->capturing, 0);

    // Leaves a slot 1 capture running, so the shortcut capture has something to clean up. Its code
    // must then land in shortcut 1, while player 1's button with the same index stays at 0.
    launcher_model_begin_capture_slot(m.get(), 3, 1);
    launcher_model_begin_assist_capture(m.get(), 1, 0);
    EXPECT_EQ(m->assist_capturing, 1);
    EXPECT_EQ(m->capture_slot, 0);  // the alternate mark of the earlier capture is gone
    launcher_model_set_captured_key(m.get(), 77);
    EXPECT_EQ(m->settings.shortcut_keys[1], 77);
    EXPECT_EQ(m->settings.key_binds[0][1], 0);

    // The last argument selects pad input. The code 0x10003 needs more than 16 bits, so the check
    // below also shows that the value is stored whole.
    launcher_model_begin_assist_capture(m.get(), 0, 1);
    EXPECT_EQ(m->capture_from_pad, 1);
    launcher_model_set_captured_pad(m.get(), 0x10003);
    EXPECT_EQ(m->settings.shortcut_pads[0], 0x10003);

    // Uses index 1 again on purpose: 88 must go to the button and leave the 77 stored in shortcut
    // 1 as it was.
    launcher_model_begin_capture(m.get(), 1);  // a button capture is not a shortcut capture
    EXPECT_EQ(m->assist_capturing, 0);
    launcher_model_set_captured_key(m.get(), 88);
    EXPECT_EQ(m->settings.key_binds[0][1], 88);
    EXPECT_EQ(m->settings.shortcut_keys[1], 77);

    launcher_model_begin_assist_capture(m.get(), 1, 0);
    launcher_model_cancel_capture(m.get());
    EXPECT_EQ(m->assist_capturing, 0);
    EXPECT_EQ(m->capturing, 0);
}

TEST(LauncherControlsCapture, HotkeyAndCameraCapturesExcludeEachOtherAndButtons) {
    auto m = model();
    // Hotkey indexes run from 0 to 15 and camera indexes from 0 to 11. The first value past each
    // end, and a negative one, must not start anything.
    launcher_model_begin_hk_capture(m.get(), 16);
    launcher_model_begin_hk_capture(m.get(), -1);
    EXPECT_EQ(m->hk_capturing, 0);
    launcher_model_begin_camera_capture(m.get(), 12);
    EXPECT_EQ(m->camera_capturing, 0);

    // A pad capture is left running so that the hotkey capture has to end it and clear its pad
    // flag. From here on, each start must end whichever kind ran before, so that a single input
    // cannot be taken by two captures.
    launcher_model_begin_pad_capture(m.get(), 3);
    launcher_model_begin_hk_capture(m.get(), 15);
    EXPECT_EQ(m->hk_capturing, 1);
    EXPECT_EQ(m->hk_capture_index, 15);
    EXPECT_EQ(m->capturing, 0);
    EXPECT_EQ(m->capture_from_pad, 0);

    launcher_model_begin_camera_capture(m.get(), 11);
    EXPECT_EQ(m->camera_capturing, 1);
    EXPECT_EQ(m->camera_capture_index, 11);
    EXPECT_EQ(m->hk_capturing, 0);

    launcher_model_begin_hk_capture(m.get(), 4);
    EXPECT_EQ(m->camera_capturing, 0);
    launcher_model_begin_capture(m.get(), 2);
    EXPECT_EQ(m->hk_capturing, 0);
    EXPECT_EQ(m->capturing, 1);

    launcher_model_begin_camera_capture(m.get(), 0);
    launcher_model_cancel_camera_capture(m.get());
    EXPECT_EQ(m->camera_capturing, 0);
    launcher_model_begin_hk_capture(m.get(), 0);
    launcher_model_cancel_hk_capture(m.get());
    EXPECT_EQ(m->hk_capturing, 0);
    EXPECT_EQ(m->capturing, 0);
}

TEST(LauncherControlsMapAll, WalksTheOrderAndEndsEveryCapturePastTheLast) {
    static const char* const kOrder[] = {
        "Up",         "Down",         "Left",         "Right",         "L-Stick Up", "L-Stick Down",
        "L-Stick Left", "L-Stick Right", "Cross",      "Circle",        "Square",     "Triangle",
        "R-Stick Up", "R-Stick Down", "R-Stick Left", "R-Stick Right", "L1",         "L2",
        "R1",         "R2",           "Start",        "Select",        "L3",         "R3",
    };
    // Player index 1 is selected and put on a gamepad before the walk starts, since the start
    // checks the selected player's source and device, and the codes are stored for that player.
    auto m = model();
    m->selected_player = 1;
    put_on_gamepad(m.get(), 1);
    launcher_model_begin_map_all(m.get());
    for (int i = 0; i < kLauncherMapAllSteps; i++) {
        // An assertion, not an expectation: if the walk ended early, the remaining rounds would
        // fail one after another without telling anything new.
        ASSERT_EQ(m->map_all, 1) << i;
        EXPECT_EQ(m->map_all_index, i);
        EXPECT_EQ(m->capturing, 1);
        EXPECT_EQ(m->capture_from_pad, 1);
        EXPECT_EQ(m->capture_armed, 1);
        EXPECT_STREQ(m->profile->buttons[m->capture_button].name, kOrder[i]) << i;
        // The code has to be stored before the advance, which moves capture_button to the next
        // step. Each step gets its own code, so one stored under the wrong button is found by the
        // loop further down.
        launcher_model_set_captured_pad(m.get(), 500 + i);
        m->capture_armed = 0;  // the screens clear it once the input is released
        launcher_model_map_all_advance(m.get());
    }
    EXPECT_EQ(m->map_all, 0);
    EXPECT_EQ(m->map_all_index, 0);
    EXPECT_EQ(m->capturing, 0);
    EXPECT_EQ(m->capture_from_pad, 0);
    EXPECT_EQ(m->hk_capturing, 0);
    EXPECT_EQ(m->camera_capturing, 0);
    // kPsxGamepadBindOrder turns a step into a button index of the profile. Step 8, Cross, for
    // example, must have left 508 under whatever index the order gives for Cross.
    for (int i = 0; i < kLauncherMapAllSteps; i++)
        EXPECT_EQ(m->settings.pad_binds[1][kPsxGamepadBindOrder[i]], 500 + i) << kOrder[i];
    // Every button was reached exactly once.
    int seen = 0;
    // One bit for each button index. The walk has 24 steps, so having all 24 bits set leaves no
    // room for a repeated button.
    for (int32_t button : kPsxGamepadBindOrder) seen |= 1 << button;
    EXPECT_EQ(seen, (1 << 24) - 1);

    launcher_model_map_all_advance(m.get());  // not running: nothing
    EXPECT_EQ(m->capturing, 0);
    EXPECT_EQ(m->map_all_index, 0);
}

TEST(LauncherControlsMapAll, AdvanceFromTheLastIndexAndCancel) {
    auto m = model();
    put_on_gamepad(m.get(), 0);
    launcher_model_begin_map_all(m.get());
    // Jumps straight to the last step. The index alone decides the end: 23 is the last of the 24
    // steps, so a single advance must finish the walk.
    m->map_all_index = 23;
    launcher_model_map_all_advance(m.get());
    EXPECT_EQ(m->map_all, 0);
    EXPECT_EQ(m->capturing, 0);

    // Cancels from step 1, so the index really has to be reset; from step 0 the check would pass
    // without it. The walk can also be started again after it has finished.
    launcher_model_begin_map_all(m.get());
    launcher_model_map_all_advance(m.get());
    launcher_model_cancel_capture(m.get());
    EXPECT_EQ(m->map_all, 0);
    EXPECT_EQ(m->map_all_index, 0);
    EXPECT_EQ(m->capturing, 0);
}

// Starting needs a PlayStation profile, a selected player on the gamepad source and a device text
// that is not empty. Each refused row breaks one of these and keeps the others.
TEST(LauncherControlsMapAll, StartsOnlyForAPs1GamepadPlayerWithADevice) {
    const struct {
        const char* what;
        const char* platform;
        int source;
        const char* device;
        int selected;
        bool starts;
    } kCases[] = {
        {"gamepad with device", "PLAYSTATION", 2, "guid", 0, true},
        {"selected player clamped", "PLAYSTATION", 2, "guid", 9, true},
        {"keyboard player", "PLAYSTATION", 1, "guid", 0, false},
        {"no source", "PLAYSTATION", 0, "guid", 0, false},
        {"empty device text", "PLAYSTATION", 2, "", 0, false},
        {"other console", "NINTENDO 64", 2, "guid", 0, false},
    };
    for (const auto& c : kCases) {
        auto m = model(c.platform);
        // The raw selection, 9 in one row, is stored in the model, while the player's data goes to
        // index 7. The start succeeds only if it clamps the selection in the same way.
        const int player = c.selected > 7 ? 7 : c.selected;
        m->selected_player = c.selected;
        m->settings.input_source[player] = c.source;
        std::strcpy(m->settings.pad_device[player], c.device);
        launcher_model_begin_map_all(m.get());
        EXPECT_EQ(m->map_all, c.starts ? 1 : 0) << c.what;
        EXPECT_EQ(m->capturing, c.starts ? 1 : 0) << c.what;
        if (c.starts) {
            // The first step is Up, which is button 0 of the profile.
            EXPECT_EQ(m->capture_button, 0) << c.what;
        }
    }
}

TEST(LauncherControlsMapAll, AStepBeyondTheProfileKeepsTheRunningPadCapture) {
    // A static copy, because the model keeps just a pointer to its profile, and so that the shared
    // PlayStation profile is not changed for other tests.
    static const LauncherSystemProfile kShortPsx = [] {
        LauncherSystemProfile p = kSystemProfilePsx;
        p.button_count = 16;  // no sticks
        return p;
    }();
    auto m = model();
    m->profile = &kShortPsx;
    put_on_gamepad(m.get(), 0);
    launcher_model_begin_map_all(m.get());
    // The start is at step 0, so three advances reach step 3. The first four steps go through
    // buttons 0 to 3 in order.
    for (int i = 0; i < 3; i++) launcher_model_map_all_advance(m.get());
    EXPECT_EQ(m->capture_button, 3);  // Right
    // The new step's button cannot start a capture. The walk still moves its index on, and the
    // capture already running stays active on button 3, so the walk is not stuck at a missing
    // button.
    launcher_model_map_all_advance(m.get());  // L-Stick Up: beyond 16 buttons
    EXPECT_EQ(m->map_all_index, 4);
    EXPECT_EQ(m->capture_button, 3);
    EXPECT_EQ(m->capturing, 1);
    EXPECT_EQ(m->capture_from_pad, 1);
    // Four more advances go from step 4 to step 8. Steps 5 to 7 are the other left-stick
    // directions, and Cross is again inside the 16 buttons, so a normal capture resumes.
    for (int i = 4; i < 8; i++) launcher_model_map_all_advance(m.get());
    EXPECT_EQ(m->capture_button, 6);  // Cross
}

TEST(LauncherControlsDefaults, ResetNeedsShortcutsAndADefaultsRecord) {
    // Filled for player index 3 with a different value for each entry, so a copy from the wrong
    // button or array shows. The other players' entries stay 0.
    MirvekLauncherCSettings defaults;
    std::memset(&defaults, 0, sizeof defaults);
    for (int b = 0; b < 24; b++) {
        defaults.key_binds[3][b] = 100 + b;
        defaults.pad_binds[3][b] = 200 + b;
    }
    for (int i = 0; i < 8; i++) {
        defaults.shortcut_keys[i] = 300 + i;
        defaults.shortcut_pads[i] = 400 + i;
    }
    defaults.rewind_depth = 50;
    defaults.rewind_interval = 15;
    Offers with;
    with.shortcuts = 1;
    const struct {
        const char* what;
        bool shortcuts, has_defaults;
        bool resets;
    } kCases[] = {
        {"both", true, true, true}, {"no shortcuts offer", false, true, false}, {"no defaults", true, false, false},
    };
    for (const auto& c : kCases) {
        Offers o;
        o.shortcuts = c.shortcuts;
        auto m = model("PLAYSTATION", o, c.has_defaults ? &defaults : nullptr);
        // The 9 differs from every default, so it remains exactly where nothing was copied. Player
        // index 2 gets one too: its default is 0, so a reset reaching beyond the chosen player
        // would wipe it.
        for (int b = 0; b < 24; b++) m->settings.key_binds[3][b] = m->settings.pad_binds[3][b] = 9;
        m->settings.key_binds[2][0] = 9;
        for (int i = 0; i < 8; i++) m->settings.shortcut_keys[i] = m->settings.shortcut_pads[i] = 9;
        launcher_model_reset_player_bindings(m.get(), 3);
        launcher_model_reset_assist_bindings(m.get());
        // Taken from the fill above: key 23 is 100 + 23 = 123, pad 0 is 200, shortcut key 7 is 300
        // + 7 = 307 and shortcut pad 0 is 400. Both reset calls follow the same condition, the
        // player's as well as the shortcuts'.
        EXPECT_EQ(m->settings.key_binds[3][23], c.resets ? 123 : 9) << c.what;
        EXPECT_EQ(m->settings.pad_binds[3][0], c.resets ? 200 : 9) << c.what;
        EXPECT_EQ(m->settings.key_binds[2][0], 9) << c.what;  // other players untouched
        EXPECT_EQ(m->settings.shortcut_keys[7], c.resets ? 307 : 9) << c.what;
        EXPECT_EQ(m->settings.shortcut_pads[0], c.resets ? 400 : 9) << c.what;
    }
    auto m = model("PLAYSTATION", with, &defaults);
    // The defaults for index 7 are all 0, so the 9 turning to 0 proves that the clamped player was
    // reset.
    m->settings.key_binds[7][0] = 9;
    launcher_model_reset_player_bindings(m.get(), 99);  // clamped to player 8
    EXPECT_EQ(m->settings.key_binds[7][0], 0);
}

// There is no model to inspect afterwards, so the test passes by reaching its end without a crash.
TEST(LauncherControls, NullModelIsIgnored) {
    launcher_model_cycle_player_src(nullptr, 0);
    launcher_model_set_source(nullptr, 0, 2, 1, "a", "b");
    launcher_model_set_pad_mode(nullptr, 0, 1);
    launcher_model_deadzone_delta(nullptr, 0, 5);
    launcher_model_set_mouse_source(nullptr, 1);
    launcher_model_request_skip_toggle(nullptr);
    launcher_model_begin_capture(nullptr, 0);
    launcher_model_begin_map_all(nullptr);
    launcher_model_map_all_advance(nullptr);
    launcher_model_set_captured_key(nullptr, 1);
    launcher_model_set_captured_pad(nullptr, 1);
    launcher_model_begin_hk_capture(nullptr, 0);
    launcher_model_reset_assist_bindings(nullptr);
    SUCCEED();
}

}  // namespace
