// The save-state menu's keyboard and gamepad handling, its repeat timing, the submit rules (empty
// slots, host-only saves in netplay), the rewind browser's gamepad input, and the state-load
// toasts and input guard.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_input/host_input.h"
#include "audio_input/host_keymap.h"
#include "audio_input/input_config.h"
#include "debug/crash_trace.h"
#include "frontend/frame_pacer.h"
#include "frontend/frontend_state.h"
#include "frontend/host_osd.h"
#include "frontend/present_paths.h"
#include "frontend/savestate_hooks.h"
#include "frontend/state_overlays.h"
#include "state/overlay_draw.h"
#include "state/psx_rewind.h"
#include "state/psx_savestate_menu.h"
#include "state/savestate.h"
#include "tests/support/death_test_style.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_gamepad.h"

namespace {

// Builds a key event without going through SDL's queue. Fields not set here are zero, and the
// scancode is derived from the keycode so that the two agree whichever one a handler reads.
SDL_Event key(uint32_t type, SDL_Keycode code, uint16_t mod = 0, uint8_t repeat = 0) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = code;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(code);
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
}

// Sends a full press and release straight to the menu. Modifiers travel inside the event, so SDL's
// global modifier state plays no part.
void press(SDL_Keycode code, uint16_t mod = 0) {
    const SDL_Event down = key(SDL_KEYDOWN, code, mod), up = key(SDL_KEYUP, code, mod);
    savestate_menu_handle_event(&down);
    savestate_menu_handle_event(&up);
}

class SaveStateMenuInput : public ::testing::Test {
protected:
    void SetUp() override {
        // Points the save slots at a fresh temporary directory, so each slot starts out empty.
        savestate_configure(dir_.path().c_str(), 1, 0x80010000, "openbios", 0);
        savestate_menu_slot = 0;
        // The last toast is process-wide, so one left by an earlier test could satisfy a text
        // check here.
        host_osd_reset_for_test();
    }
    void TearDown() override {
        // The menu is closed first, while the save-state module is still configured.
        savestate_menu_close(0);
        // Unconfigured, with no request left that a later machine of the process would carry out.
        savestate_reset_for_test();
    }
    TempDir dir_;
};

TEST_F(SaveStateMenuInput, KeysSelectWrapCloseAndSubmit) {
    // The key passed here is remembered as the one that opened the menu. Until it is released its
    // key-down events are ignored; otherwise the press that opens the menu could close it at once.
    savestate_menu_show(SDLK_F7);
    EXPECT_EQ(psx_savestate_menu_is_open(), 1);
    const SDL_Event held = key(SDL_KEYDOWN, SDLK_F7);
    savestate_menu_handle_event(&held);
    EXPECT_EQ(savestate_menu_open, 1) << "the opening key, still held";
    const SDL_Event released = key(SDL_KEYUP, SDLK_F7);
    savestate_menu_handle_event(&released);
    EXPECT_EQ(savestate_menu_open_key, 0);

    // The rows form one sequence and each starts from the slot the last one left. Digits count
    // from 1, with 0, minus and equals reaching slots 9, 10 and 11. From 11, Right wraps to 0 and
    // Left wraps back to 11; Up and Down move by one in the same way.
    const struct {
        SDL_Keycode code;
        int slot;
    } selects[] = {{SDLK_1, 0}, {SDLK_9, 8}, {SDLK_0, 9}, {SDLK_MINUS, 10}, {SDLK_EQUALS, 11}, {SDLK_RIGHT, 0},
                   {SDLK_LEFT, 11},  {SDLK_UP, 10},  {SDLK_DOWN, 11}, {SDLK_4, 3}};
    for (const auto& s : selects) {
        press(s.code);
        EXPECT_EQ(savestate_menu_slot, s.slot) << SDL_GetKeyName(s.code);
        EXPECT_EQ(psx_savestate_menu_selected(), s.slot);
    }
    const SDL_Event repeat = key(SDL_KEYDOWN, SDLK_RIGHT, 0, 1);
    savestate_menu_handle_event(&repeat);
    EXPECT_EQ(savestate_menu_slot, 3) << "auto-repeats are ignored";

    press(SDLK_RETURN);
    // Messages number slots from 1, so selected slot 3 is shown as "Slot 4".
    EXPECT_STREQ(host_osd_last_text(), "Slot 4 is empty");
    EXPECT_EQ(host_osd_last_ms(), 1200u);
    EXPECT_EQ(savestate_menu_open, 1) << "an empty slot keeps the menu open";

    // Clears the "is empty" toast, so the empty text checked below proves that saving shows none.
    host_osd_reset_for_test();
    press(SDLK_RETURN, KMOD_LSHIFT);
    EXPECT_EQ(savestate_menu_open, 0) << "Shift+Return saves and closes";
    EXPECT_STREQ(host_osd_last_text(), "") << "without a toast";
    // Submitting only queues the save. No machine runs here to carry it out, so the request is
    // still pending until TearDown drops it.
    EXPECT_EQ(savestate_pending(), 1);
    char json[160];
    savestate_status_json(json, sizeof json);
    // The status report keeps the slot number counted from 0, unlike the toast.
    EXPECT_NE(std::string(json).find("\"last_op\":\"save\",\"last_slot\":3"), std::string::npos) << json;

    savestate_menu_show(SDLK_F7);
    press(SDLK_ESCAPE);
    EXPECT_EQ(savestate_menu_open, 0);
    EXPECT_STREQ(host_osd_last_text(), "Save states closed");
    EXPECT_EQ(host_osd_last_ms(), 800u);
}

TEST_F(SaveStateMenuInput, PadStepsOnceThenEvery160MsAndTheOpeningToggleMustBeReleased) {
    // Starts one below the last slot so that the repeats also cross the wrap from 11 to 0.
    savestate_menu_slot = 10;
    savestate_menu_show(0);
    // Times are passed in as plain milliseconds, so the repeat is tested exactly and without
    // waiting.
    SaveMenuPadInput in{};
    in.toggle = 1;
    savestate_menu_pad_step(&in, 1000);
    EXPECT_EQ(savestate_menu_open, 1) << "the toggle that opened the menu is still held";
    in.toggle = 0;
    in.next = 1;
    // The first step comes at once, at 1000. At 1159 only 159 ms have passed and nothing moves; at
    // 1160 the slot wraps to 0. The next steps are due at 1320 and 1480, each 160 ms after the one
    // before.
    const struct {
        uint64_t now;
        int slot;
    } steps[] = {{1000, 11}, {1100, 11}, {1159, 11}, {1160, 0}, {1319, 0}, {1320, 1}, {1480, 2}};
    for (const auto& s : steps) {
        savestate_menu_pad_step(&in, s.now);
        EXPECT_EQ(savestate_menu_slot, s.slot) << "at " << s.now;
    }
    in.next = 0;
    in.prev = 1;
    // Only 10 ms after the last step, but a change of direction does not wait for the repeat
    // interval: 2 becomes 1.
    savestate_menu_pad_step(&in, 1490);
    EXPECT_EQ(savestate_menu_slot, 1) << "a new direction steps at once";
    in.prev = 0;
    savestate_menu_pad_step(&in, 1500);
    in.toggle = 1;
    savestate_menu_pad_step(&in, 1510);
    EXPECT_EQ(savestate_menu_open, 0) << "a fresh toggle press closes";
    EXPECT_STREQ(host_osd_last_text(), "Save states closed");

    // Load on an empty slot stays open; save closes without a toast.
    savestate_menu_show(SDLK_F7);
    SaveMenuPadInput idle{};
    // A neutral sample comes first, so the load button is seen going from up to down rather than
    // as held since the menu opened.
    savestate_menu_pad_step(&idle, 2000);
    SaveMenuPadInput load = idle;
    load.load = 1;
    savestate_menu_pad_step(&load, 2010);
    EXPECT_EQ(savestate_menu_open, 1);
    EXPECT_STREQ(host_osd_last_text(), "Slot 2 is empty");
    // Releases load before save is pressed, so the save is a separate press.
    savestate_menu_pad_step(&idle, 2020);
    SaveMenuPadInput save = idle;
    save.save = 1;
    host_osd_reset_for_test();
    savestate_menu_pad_step(&save, 2030);
    EXPECT_EQ(savestate_menu_open, 0);
    EXPECT_STREQ(host_osd_last_text(), "");
    EXPECT_EQ(savestate_pending(), 1);
}

TEST_F(SaveStateMenuInput, NetplayGuestsAreRefusedWithTheHostOnlyToast) {
    // Saving and loading are both refused, so both go through the same checks.
    for (int save : {1, 0}) {
        char path[512];
        // The slot is given a file so that the refused load can't be explained by an empty slot.
        savestate_slot_path(2, path, sizeof path);
        FILE* f = std::fopen(path, "wb");
        std::fputs("x", f);
        std::fclose(f);
        // Clears the toast each round; otherwise the second round could pass on the text left by
        // the first.
        host_osd_reset_for_test();
        EXPECT_EQ(savestate_menu_request(save, 2, 1, 0), 0);
        EXPECT_STREQ(host_osd_last_text(), "Save states are host-only in netplay");
        EXPECT_EQ(host_osd_last_ms(), 1500u);
    }
}

TEST(StateOverlayPad, VirtualGamepadDrivesTheMenuAndTheRewindBrowser) {
    ScopedSdl sdl(false);
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    VirtualGamepad pad;
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    SDL_Gamepad* gamepad = SDL_GameControllerOpen(0);
    ASSERT_NE(gamepad, nullptr) << SDL_GetError();
    // The overlays reach the pad through player 1's gamepad handle, even though no input device is
    // selected for that player on the next line.
    g_players[0].gamepad = gamepad;
    g_players[0].device = HOST_INPUT_NONE;

    // Expected values are filled by position: previous, next, load, save, cancel and toggle for
    // the menu, and left, right, confirm, cancel for the rewind browser.
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; the pad comes in
        // as the argument.
        void (*press)(VirtualGamepad&);
        SaveMenuPadInput menu;
        RewindNavInput rewind;
    };
    // The rows show where the overlays differ. D-pad up moves the menu but does nothing in the
    // browser, west saves only in the menu, and Back and the right stick click cancel only the
    // browser. The stick rows bracket the threshold: 20000 counts as a direction, 15000 does not.
    const Case cases[] = {
        {"nothing", [](VirtualGamepad&) {}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
        {"d-pad right", [](VirtualGamepad& p) { p.button(14, true); }, {0, 1, 0, 0, 0, 0}, {0, 1, 0, 0}},
        {"d-pad up", [](VirtualGamepad& p) { p.button(11, true); }, {1, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
        {"stick left", [](VirtualGamepad& p) { p.axis(0, -20000); }, {1, 0, 0, 0, 0, 0}, {1, 0, 0, 0}},
        {"stick barely right", [](VirtualGamepad& p) { p.axis(0, 15000); }, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
        {"south", [](VirtualGamepad& p) { p.button(0, true); }, {0, 0, 1, 0, 0, 0}, {0, 0, 1, 0}},
        {"west", [](VirtualGamepad& p) { p.button(2, true); }, {0, 0, 0, 1, 0, 0}, {0, 0, 0, 0}},
        {"east", [](VirtualGamepad& p) { p.button(1, true); }, {0, 0, 0, 0, 1, 0}, {0, 0, 0, 1}},
        {"back", [](VirtualGamepad& p) { p.button(4, true); }, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 1}},
        {"right stick click", [](VirtualGamepad& p) { p.button(8, true); }, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The virtual pad keeps its state between rows, so buttons and stick are cleared first;
        // otherwise an earlier press would show up in the next row.
        pad.release_all();
        pad.axis(0, 0);
        c.press(pad);
        // Left uninitialized on purpose of the call below, which has to write the fields compared
        // here, zeros included.
        SaveMenuPadInput menu;
        savestate_menu_poll_nav(&menu);
        EXPECT_EQ(menu.prev, c.menu.prev);
        EXPECT_EQ(menu.next, c.menu.next);
        EXPECT_EQ(menu.load, c.menu.load);
        EXPECT_EQ(menu.save, c.menu.save);
        EXPECT_EQ(menu.cancel, c.menu.cancel);
        RewindNavInput nav;
        rewind_browser_sample(&nav);
        EXPECT_EQ(nav.left, c.rewind.left);
        EXPECT_EQ(nav.right, c.rewind.right);
        EXPECT_EQ(nav.confirm, c.rewind.confirm);
        EXPECT_EQ(nav.cancel, c.rewind.cancel);
    }
    // Cleared before the controller is closed, so the global player never holds a handle to a
    // closed device.
    g_players[0].gamepad = nullptr;
    SDL_GameControllerClose(gamepad);
}

// The pad chord that opened the menu is sampled in the pause loop: released, then pressed again,
// it closes the menu.
TEST(StateOverlayPad, TheOpeningChordClosesTheMenuAgain) {
    ScopedSdl sdl(false);
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    VirtualGamepad pad;
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    SDL_Gamepad* gamepad = SDL_GameControllerOpen(0);
    ASSERT_NE(gamepad, nullptr) << SDL_GetError();
    g_players[0].gamepad = gamepad;
    // The binding is a process-wide setting, so it is kept here and put back at the end.
    const int32_t binding = g_hotkey_pad_save_state_menu;
    g_hotkey_pad_save_state_menu = 2040;  // Back + right shoulder
    // Sets both buttons of the chord together and returns what the menu's own polling reads, so
    // the binding is tested along with the toggle.
    auto chord = [&](bool down) {
        pad.button(4, down);
        pad.button(10, down);
        SaveMenuPadInput in;
        savestate_menu_poll_nav(&in);
        return in;
    };
    // Opened with no key, as by the pad, so it is the chord that has to be released first.
    savestate_menu_show(0);
    SaveMenuPadInput in = chord(true);
    EXPECT_EQ(in.toggle, 1);
    savestate_menu_pad_step(&in, 1000);
    EXPECT_EQ(savestate_menu_open, 1) << "still held from opening";
    in = chord(false);
    EXPECT_EQ(in.toggle, 0);
    // This step is what lets the menu see the release. Without it, the press at 1020 would still
    // count as the one that opened the menu.
    savestate_menu_pad_step(&in, 1010);
    in = chord(true);
    savestate_menu_pad_step(&in, 1020);
    EXPECT_EQ(savestate_menu_open, 0) << "pressed again";
    chord(false);
    // Closes the menu even if a check above failed, so it can't stay open for later tests.
    savestate_menu_close(0);
    g_hotkey_pad_save_state_menu = binding;
    g_players[0].gamepad = nullptr;
    SDL_GameControllerClose(gamepad);
}

// In analog mode the rewind browser still reads the mapped digital word: a stick mapped to the
// d-pad steers it from the pad's own dead zone on.
TEST(StateOverlayPad, RewindReadsTheDigitalWordInAnalogMode) {
    ScopedSdl sdl(false);
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    VirtualGamepad pad;
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    SDL_Gamepad* gamepad = SDL_GameControllerOpen(0);
    ASSERT_NE(gamepad, nullptr) << SDL_GetError();
    // Several fields of the player change below, so the whole structure is copied and restored at
    // the end.
    const PlayerInput saved = g_players[0];
    g_players[0].gamepad = gamepad;
    g_players[0].device = HOST_INPUT_GAMEPAD;
    g_players[0].guid[0] = 0;
    // The deflection of 10000 used below lies above this dead zone but under the 15000 that the
    // menu test shows to be too little for a raw stick direction. A left reading must therefore
    // come from the mapped d-pad.
    g_players[0].deadzone = 3277;
    apply_sources_to_map("ls_left", "leftx-");
    // The same deflection must work in both modes, which shows that the browser does not switch to
    // raw stick values in analog mode.
    for (const int32_t mode : {int32_t(PAD_MODE_DIGITAL), int32_t(PAD_MODE_ANALOG)}) {
        SCOPED_TRACE(mode == PAD_MODE_ANALOG ? "analog" : "digital");
        g_players[0].mode = mode;
        pad.axis(0, -10000);  // past the dead zone, short of the browser's own stick threshold
        RewindNavInput nav;
        rewind_browser_sample(&nav);
        EXPECT_EQ(nav.left, 1);
        pad.axis(0, 0);
    }
    // Puts back the previous gamepad pointer before this handle is closed.
    g_players[0] = saved;
    SDL_GameControllerClose(gamepad);
}

// The hints in both overlays name the keys the player bound.
TEST(StateOverlayHints, TheBoundKeysAreShown) {
    TempDir dir;
    const std::string ini = "[KeyMap]\nSaveStateMenu = Ctrl+S\nRewind = F9\n";
    const auto path = dir.write_file("config.ini", std::vector<uint8_t>(ini.begin(), ini.end()));
    host_keymap_load(path.c_str());
    // The second argument is a fallback label; a bound key takes its place, modifier included.
    EXPECT_STREQ(overlay_hotkey_label(HOST_KEY_SAVE_STATE_MENU, "F7"), "Ctrl+S");
    EXPECT_STREQ(overlay_hotkey_label(HOST_KEY_REWIND, "F8"), "F9");
    // Loading no file brings back the built-in bindings, so F7 and F8 appear instead of the "?"
    // fallback. It also keeps this test's bindings from reaching later ones.
    host_keymap_load(nullptr);
    EXPECT_STREQ(overlay_hotkey_label(HOST_KEY_SAVE_STATE_MENU, "?"), "F7");
    EXPECT_STREQ(overlay_hotkey_label(HOST_KEY_REWIND, "?"), "F8");
}

// The pause loop's present advances the slide on the clock the host frame started it with.
TEST(StateOverlaySlide, ThePanelSlidesInOverTime) {
    psx_rewind_reset_for_test();
    psx_rewind_configure(1, 2);
    psx_rewind_toggle();
    // Starts the slide on the host's monotonic clock. If the pause loop used a clock with another
    // origin, the elapsed time could be huge and the panel would jump straight to its end
    // position.
    psx_rewind_present_tick(psx_host_mono_ms());  // the host frame
    rewind_pause_present();                      // the pause loop, a moment later
    EXPECT_LT(psx_rewind_slide(), 0.9f) << "a slide takes 180 ms";
    psx_rewind_toggle();
    psx_rewind_reset_for_test();
}

// A soft-exit signal that arrives while the save-state menu holds the game paused (no guest code
// runs, so the cycle clock's watchdog never fires) still ends the run, with its report. The alarm
// only stops a child that would otherwise wait forever.
TEST_F(SaveStateMenuInput, SoftExitSignalEndsThePauseLoop) {
    // The fast style forks the child from this point, so it inherits the configured save states.
    // The change of folder happens in the child and leaves the parent's working folder alone.
    ScopedDeathTestStyle style("fast");
    // The child writes its report into its working folder, and the parent looks for it by absolute
    // path. The exit codes tell failures apart: 90 means the folder change failed, 91 that the
    // pause loop returned instead of ending the run, and a death by the alarm is no normal exit at
    // all.
    const std::filesystem::path report = dir_.path() / "psx_last_run_report.json";
    EXPECT_EXIT(
        {
            if (chdir(dir_.path().c_str()) != 0) _exit(90);
            psx_crash_trace_install_handlers();
            savestate_menu_show(SDLK_F7);
            std::raise(SIGTERM);
            alarm(60);
            savestate_menu_host_pause_loop();
            _exit(91);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(std::filesystem::exists(report)) << "the run report is written at the exit";
}

TEST(StateLoadHooks, ToastsAndTheInputGuard) {
    const struct {
        int is_load, slot, ok;
        const char* text;
    } cases[] = {{1, 3, 1, "Loaded slot 4"}, {1, 0, 0, "Load failed slot 1"}, {0, 11, 1, "Saved slot 12"},
                 {0, 5, 0, "Save failed slot 6"}};
    for (const auto& c : cases) {
        psx_frontend_on_savestate_notify(c.is_load, c.slot, c.ok);
        EXPECT_STREQ(host_osd_last_text(), c.text);
        EXPECT_EQ(host_osd_last_ms(), 2000u);
    }
    // The loads in the table above have already set the guard, so it is cleared to make the values
    // below come from one known call.
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    // Freezes the tick count at 5000 so the guard's ends can be checked exactly.
    host_ticks_set_source_for_test([] { return uint32_t(5000); });
    psx_frontend_on_savestate_notify(1, 3, 1);
    // The real clock returns before the checks.
    host_ticks_set_source_for_test(nullptr);
    // 5000 plus 90 ms for the shortest guard; the longest ends 700 ms after the load, at 5700.
    EXPECT_EQ(g_savestate_input_guard_min_until, 5090);
    EXPECT_EQ(g_savestate_input_guard_max_until, 5700);
    // Cleared again so that no guard from this test stays active for later ones.
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
}

}  // namespace

namespace {

// The SDL path draws the menu over the whole logical area and the rewind panel at the bottom.
TEST(StateOverlayDraw, MenuAndPanelOnASoftwareRenderer) {
    ScopedSdl sdl(true);
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    // The pitch is in bytes and a pixel takes four, so y * pitch / 4 is the index of the row's
    // first pixel. Using the pitch rather than the width also allows for padding at the end of a
    // row.
    auto pixel = [&](int x, int y) { return static_cast<uint32_t*>(surface->pixels)[y * surface->pitch / 4 + x]; };

    psx_rewind_reset_for_test();
    psx_rewind_configure(1, 2);
    psx_rewind_toggle();
    psx_rewind_present_tick(1000);
    // 300 ms after the first tick, longer than the 180 ms slide, so the panel is drawn at its
    // final position.
    psx_rewind_present_tick(1300);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    host_osd_draw_sdl(renderer);
    // Presenting carries out the queued drawing, so the surface is read only after it.
    SDL_RenderPresent(renderer);
    EXPECT_EQ(pixel(2, 100) & 0xFFFFFF, 0u) << "above the panel";
    // The panel is 176 pixels high and starts at row 304; row 306 is just inside it. The mask
    // drops alpha, leaving colour alone to be compared with black.
    EXPECT_NE(pixel(2, 480 - 176 + 2) & 0xFFFFFF, 0u) << "the panel, blended over black";
    // Closes the browser before the menu is drawn, so the colours checked next belong to the menu
    // alone.
    psx_rewind_toggle();
    psx_rewind_reset_for_test();

    psx_savestate_menu_set_state(1, 0);
    host_osd_draw_sdl(renderer);
    SDL_RenderPresent(renderer);
    // The surface was not cleared after the panel, and the exact colours still match because the
    // menu covers the whole area with opaque pixels.
    EXPECT_EQ(pixel(0, 0), 0xFF171B25u) << "menu band";
    EXPECT_EQ(pixel(5, 50), 0xFF0F1118u) << "menu background";
    psx_savestate_menu_set_state(0, 0);
    // The renderer draws into the surface, so it has to go first.
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
}

}  // namespace
