// The run loop's event routing during captures, without a window: synthetic SDL events go to a PS1
// model whose bindings live in the test's directory, and the capture either takes the input (and
// ends) or refuses it (and keeps waiting).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "audio_input/sdl_compat.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_controls.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int32_t kPad = 7;  // the SDL instance id of player 1's gamepad

// A PS1 model whose player 1 plays on a gamepad, ready for a capture. Each instance has its own
// directory and model, so a binding taken in one case cannot influence the next.
struct Routing {
    TempDir dir;
    MirvekLauncherCGameInfo info{};
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    // Members, because info keeps pointers into them: they are filled before c_str() is taken,
    // must not change afterwards and live as long as info.
    std::string config, keybinds;

    Routing() {
        config = (dir.path() / "config.ini").string();
        keybinds = (dir.path() / "keybinds.ini").string();
        info.title = "Grendavor";
        info.platform_name = "PLAYSTATION";
        info.platform_id = "psx";
        info.config_ini_path = config.c_str();
        info.keybinds_path = keybinds.c_str();
        auto settings = std::make_unique<MirvekLauncherCSettings>();
        std::memset(settings.get(), 0, sizeof *settings);
        settings->input_source[0] = 2;
        // The source needs a device with it: a PS1 pad capture is stored under the GUID and does
        // nothing without one.
        std::snprintf(settings->pad_device[0], sizeof settings->pad_device[0], "%s", "03000000de2800000112000001000000");
        launcher_model_init(model.get(), settings.get(), &info, nullptr);
        launcher_binds_load(model.get(), config.c_str(), keybinds.c_str());
        model->selected_player = 0;
        // Set after the initialisation, which leaves players without a pad. Events whose instance
        // id differs from this one do not count for the capture.
        model->player_pad_id[0] = kPad;
    }
    // The platform is null: the events sent this way are handled by the model and the bindings
    // alone. The quit test passes a platform of its own.
    void send(const SDL_Event& e) { launcher_route_event(nullptr, model.get(), &e); }
};

// SDL_Event is a union, so it is cleared as a whole before the type and the matching member are
// filled in.
SDL_Event pad_button(int32_t which, int button) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.which = which;
    e.cbutton.button = uint8_t(button);
    e.cbutton.state = SDL_PRESSED;
    return e;
}

// SDL's axis values are signed 16-bit numbers, so value has to lie between -32768 and 32767.
SDL_Event pad_axis(int32_t which, int axis, int value) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = which;
    e.caxis.axis = uint8_t(axis);
    e.caxis.value = int16_t(value);
    return e;
}

// SDL's key to scan code table needs its video subsystem: the test names both.
SDL_Event key_down(SDL_Keycode key, SDL_Scancode scancode) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = scancode;
    return e;
}

TEST(LauncherCaptureRouting, PlayStationPadCaptureTakesOnlyTheControlsThatFit) {
    // The buttons and axes are SDL's numbers: 0 is a face button, 11, 12 and 14 are the d-pad's
    // up, down and right, axes 0 and 1 belong to the left stick and 4 is a trigger. A stick needs
    // a deflection of at least 20000 to either side: 19999 is refused and -20000 is taken.
    const struct {
        const char* what;
        int index;  // the captured row: 0..3 directions, 16..23 stick directions
        SDL_Event event;
        bool taken;
    } kCases[] = {
        {"Up takes the d-pad's up", 0, pad_button(kPad, 11), true},
        {"Up refuses the d-pad's down", 0, pad_button(kPad, 12), false},
        {"Right takes the d-pad's right", 3, pad_button(kPad, 14), true},
        {"a face button refuses the d-pad", 5, pad_button(kPad, 11), false},
        {"a face button takes a face button", 5, pad_button(kPad, 0), true},
        {"another pad counts for nothing", 5, pad_button(kPad + 1, 0), false},
        {"a stick half binds a stick direction", 16, pad_axis(kPad, 0, 25000), true},
        {"a stick half does not bind a face button", 5, pad_axis(kPad, 0, -25000), false},
        {"a trigger binds any row", 5, pad_axis(kPad, 4, 30000), true},
        {"a small stick movement binds nothing", 16, pad_axis(kPad, 0, 19999), false},
        {"20000 is enough", 17, pad_axis(kPad, 1, -20000), true},
    };
    for (const auto& c : kCases) {
        Routing r;
        launcher_model_begin_pad_capture(r.model.get(), c.index);
        ASSERT_EQ(r.model->capturing, 1) << c.what;
        ASSERT_EQ(r.model->capture_from_pad, 1) << c.what;
        // Cleared by hand so that the very first pad event is judged. The key captures further
        // down are sent without this step.
        r.model->capture_armed = 0;
        r.send(c.event);
        // A taken input ends the capture, and a refused one leaves it waiting. The flag is
        // therefore the whole answer for each case.
        EXPECT_EQ(r.model->capturing, c.taken ? 0 : 1) << c.what;
    }
}

// SDL numbers the first gamepad 0: a capture takes its input, and a player without a pad takes
// none from it.
TEST(LauncherCaptureRouting, TheFirstGamepadIsAPadToo) {
    // Both cases send the same press from instance 0. Only a player who holds that instance may
    // take it, so "no pad" has to be a value different from 0.
    const struct {
        const char* what;
        bool bound;
        bool taken;
    } kCases[] = {{"the player's pad is instance 0", true, true}, {"the player has no pad", false, false}};
    for (const auto& c : kCases) {
        Routing r;
        r.model->player_pad_id[0] = kLauncherNoPad;
        // The instance passed here is 0, but a keyboard player must not end up holding the first
        // gamepad.
        launcher_model_set_source(r.model.get(), 0, kLauncherSourceKeyboard, 0, nullptr, nullptr);
        EXPECT_EQ(r.model->player_pad_id[0], kLauncherNoPad) << c.what;
        // Set directly, so the player is on a gamepad without holding one. That is the state of
        // the second case; in the first, the next line binds instance 0.
        r.model->settings.input_source[0] = kLauncherSourceGamepad;
        if (c.bound) launcher_model_set_source(r.model.get(), 0, kLauncherSourceGamepad, 0, "First", "guid0");
        launcher_model_begin_pad_capture(r.model.get(), 5);
        ASSERT_EQ(r.model->capturing, 1) << c.what;
        r.model->capture_armed = 0;
        r.send(pad_button(0, 0));
        EXPECT_EQ(r.model->capturing, c.taken ? 0 : 1) << c.what;
    }
    // A fresh model holds no pad for anyone.
    Routing fresh;
    auto m = std::make_unique<LauncherModel>();
    // Null settings stand for a first run, and fresh only lends its info. The loop covers each
    // player slot, not just the visible ones.
    launcher_model_init(m.get(), nullptr, &fresh.info, nullptr);
    for (int p = 0; p < int(MIRVEK_PLAYERS_MAX); p++) EXPECT_EQ(m->player_pad_id[p], kLauncherNoPad) << p;
}

TEST(LauncherCaptureRouting, EscapeCancelsEveryCaptureAndKeysBindByScanCode) {
    Routing r;
    launcher_model_begin_pad_capture(r.model.get(), 5);
    // A key event also reaches a capture that waits for a pad, and Escape ends it.
    r.send(key_down(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
    EXPECT_EQ(r.model->capturing, 0);

    // A key capture of row 5 stores the key's scan code in keybinds.ini; mouse buttons and
    // gamepad input do not end it.
    launcher_model_begin_capture(r.model.get(), 5);
    ASSERT_EQ(r.model->capturing, 1);
    // A left click and then a press on the player's own pad: neither may end a key capture.
    SDL_Event mouse;
    std::memset(&mouse, 0, sizeof mouse);
    mouse.type = SDL_MOUSEBUTTONDOWN;
    mouse.button.button = 1;
    r.send(mouse);
    r.send(pad_button(kPad, 0));
    EXPECT_EQ(r.model->capturing, 1);
    r.send(key_down(SDLK_j, SDL_SCANCODE_J));
    EXPECT_EQ(r.model->capturing, 0);
    // The capture went to the selected player, index 0, which the labels call player 1.
    EXPECT_STREQ(launcher_binds_label(1, 5, kLauncherBindLabelKey), "J");

    // The hotkey capture: Escape leaves the stored hotkey alone.
    launcher_model_begin_hk_capture(r.model.get(), 0);
    // Copied into a string, because hotkey_texts is a buffer that would change in place: a pointer
    // to it would be compared with itself.
    const std::string before = r.model->hotkey_texts[0];
    r.send(key_down(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
    EXPECT_EQ(r.model->hk_capturing, 0);
    EXPECT_EQ(before, r.model->hotkey_texts[0]);
}

TEST(LauncherCaptureRouting, AQuitRequestDuringACaptureStillQuits) {
    Routing r;
    // Value-initialised, so quit starts at 0 and the 1 below can only come from the event.
    LauncherPlatform platform{};
    launcher_model_begin_capture(r.model.get(), 5);
    SDL_Event quit;
    std::memset(&quit, 0, sizeof quit);
    quit.type = SDL_QUIT;
    launcher_route_event(&platform, r.model.get(), &quit);
    EXPECT_EQ(platform.quit, 1);
    // The quit request does not cancel the capture; it is only noted in the platform.
    EXPECT_EQ(r.model->capturing, 1);
}

TEST(LauncherLoopSwitches, ForceScaleAndNavigationCursor) {
    // Force scale needs a number above 1: "1.5" and "2" turn it on, "1" does not. The navigation
    // switch goes by the whole part being 1: "1", "1.0" and "1.5" turn it on, "2" and "0.5" do
    // not. Words such as "true" leave both off.
    const struct {
        const char* value;
        int force_scale, nav_always;
    } kCases[] = {
        {nullptr, 0, 0}, {"", 0, 0}, {"1", 0, 1}, {"1.0", 0, 1}, {"1.5", 1, 1}, {"2", 1, 0},
        {"true", 0, 0},  {"yes", 0, 0}, {"0.5", 0, 0}, {"abc", 0, 0},
    };
    for (const auto& c : kCases) {
        // Both variables get the same text, so one row checks both switches. The functions have to
        // read the environment on each call, or later rows would repeat the first answer.
        ScopedEnv scale("ZOR_FORCE_SCALE", c.value);
        ScopedEnv nav("ZOR_NAV_ALWAYS", c.value);
        EXPECT_EQ(launcher_force_scale_on(), c.force_scale) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(launcher_nav_always_on(), c.nav_always) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
