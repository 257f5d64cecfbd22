// Frame input: pushed SDL key events through the host frame's event drain (volume auto-repeat, a
// held full-screen key toggling once, the save-state menu key while the rewind browser is open,
// keys typed behind an overlay's key going to the overlay)
// and rumble through an SDL virtual gamepad's rumble callback, with the emulated pad's motors set
// by a guest-style exchange on SIO.
#include "frontend/frame_input.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "audio_input/host_input.h"
#include "audio_input/host_keymap.h"
#include "audio_input/sio.h"
#include "frontend/host_osd.h"
#include "frontend/present_paths.h"
#include "frontend/state_overlays.h"
#include "state/psx_rewind.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sio_wire.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_gamepad.h"

namespace {

void push_key(SDL_Keycode code, uint16_t mod = 0, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = code;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(code);
    e.key.keysym.mod = mod;
    e.key.repeat = repeat ? 1 : 0;
    e.key.state = SDL_PRESSED;
    SDL_PushEvent(&e);
}

class FrameInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdl_.ok()) << SDL_GetError();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        host_keymap_load(nullptr);
        host_osd_reset_for_test();
        frame_input_reset_for_test();
        // The save-state menu keeps its slot from one opening to the next, and so from an
        // earlier test: these start on the first.
        saved_menu_slot_ = savestate_menu_slot;
        savestate_menu_slot = 0;
    }
    void TearDown() override {
        if (sdl_window) SDL_DestroyWindow(sdl_window);
        sdl_window = nullptr;
        host_osd_reset_for_test();
        savestate_menu_slot = saved_menu_slot_;
    }
    ScopedSdl sdl_;
    int32_t saved_menu_slot_ = 0;
};

TEST_F(FrameInput, VolumeRepeatsAndFullScreenTogglesOnce) {
    host_volume_set(80);
    push_key(SDLK_KP_PLUS);
    push_key(SDLK_KP_PLUS, 0, true);
    push_key(SDLK_KP_PLUS, 0, true);
    host_events_poll();
    EXPECT_EQ(host_volume_get(), 95);
    for (int i = 0; i < 3; i++) push_key(SDLK_KP_PLUS, 0, true);
    host_events_poll();
    EXPECT_EQ(host_volume_get(), 100);  // capped
    push_key(SDLK_KP_MINUS, KMOD_NUM);  // Num Lock does not disturb a match
    host_events_poll();
    EXPECT_EQ(host_volume_get(), 95);

    sdl_window = SDL_CreateWindow("frame input", 0, 0, 320, 240, 0);
    ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
    push_key(SDLK_RETURN, KMOD_LALT);
    for (int i = 0; i < 5; i++) push_key(SDLK_RETURN, KMOD_LALT, true);
    host_events_poll();
    EXPECT_NE(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN, 0u);
    EXPECT_STREQ(host_osd_last_text(), "Fullscreen");
    EXPECT_EQ(host_osd_last_ms(), 1500u);
    push_key(SDLK_f, KMOD_RCTRL);  // the second default binding
    host_events_poll();
    EXPECT_EQ(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN, 0u);
    EXPECT_STREQ(host_osd_last_text(), "Windowed");

    // F is the performance readout: it toggles and does not also count as Ctrl+F.
    push_key(SDLK_f);
    host_events_poll();
    EXPECT_STREQ(host_osd_last_text(), "FPS readout on");
    EXPECT_EQ(frame_input_fps_readout_enabled(), 1);
    push_key(SDLK_f, 0, true);  // not on repeats
    host_events_poll();
    EXPECT_EQ(frame_input_fps_readout_enabled(), 1);
    push_key(SDLK_f);
    host_events_poll();
    EXPECT_STREQ(host_osd_last_text(), "FPS readout off");
}

TEST_F(FrameInput, SaveStateMenuKeyIsIgnoredWhileTheRewindBrowserIsOpen) {
    psx_rewind_reset_for_test();
    psx_rewind_configure(1, 2);
    psx_rewind_toggle();
    ASSERT_EQ(psx_rewind_is_open(), 1);
    push_key(SDLK_F7);
    host_events_poll();
    EXPECT_EQ(savestate_menu_open, 0);
    psx_rewind_toggle();
    ASSERT_EQ(psx_rewind_is_open(), 0);
    push_key(SDLK_F7);
    host_events_poll();
    EXPECT_EQ(savestate_menu_open, 1);
    EXPECT_EQ(savestate_menu_open_key, SDLK_F7);
    push_key(SDLK_F7, 0, true);  // holding the key does not close it again
    host_events_poll();
    EXPECT_EQ(savestate_menu_open, 1);
    savestate_menu_close(0);
    // Keys typed right behind the menu key, drained in one go on a slow frame, reach the menu
    // instead of being dropped by the frame's drain: Right moves to the second slot, Escape closes.
    push_key(SDLK_F7);
    push_key(SDLK_RIGHT);
    host_events_poll();
    EXPECT_EQ(savestate_menu_open, 1);
    EXPECT_EQ(savestate_menu_slot, 1);
    push_key(SDLK_ESCAPE);
    host_events_poll();
    EXPECT_EQ(savestate_menu_open, 0);
    // F8 opens the rewind browser from the frame's drain.
    push_key(SDLK_F8);
    host_events_poll();
    EXPECT_EQ(psx_rewind_is_open(), 1);
    psx_rewind_toggle();
    psx_rewind_reset_for_test();
}

// Motors set as a game does: analog mode, the actuator map, then polls carrying motor bytes.
class Rumble : public FrameInput {
protected:
    void SetUp() override {
        FrameInput::SetUp();
        sio_wire_boot(dir_);
        sio_connect_pad(0);
        sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
        sio_wire_transfer(0, {0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
        sio_wire_transfer(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
        sio_wire_transfer(0, {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
        ASSERT_TRUE(pad_.ok());
        g_players[0].device = HOST_INPUT_GAMEPAD;
        g_players[0].gamepad = SDL_GameControllerOpen(0);
        ASSERT_NE(g_players[0].gamepad, nullptr);
    }
    void TearDown() override {
        host_input_close_gamepads();
        g_players[0].device = HOST_INPUT_NONE;
        FrameInput::TearDown();
    }
    void motors(uint8_t small_motor, uint8_t large) {
        sio_wire_transfer(0, {0x01, 0x42, 0x00, small_motor, large, 0, 0, 0, 0});
        uint8_t s = 1, l = 1;
        sio_get_pad_rumble(0, &s, &l);
        ASSERT_EQ(s, small_motor);
        ASSERT_EQ(l, large);
    }
    TempDir dir_;
    VirtualGamepad pad_;
};

using Requests = std::vector<std::pair<uint16_t, uint16_t>>;

TEST_F(Rumble, RepeatsWhileAMotorRunsAndStopsOnce) {
    ScopedEnv trace("PSX_RUMBLE_TRACE", "1");
    testing::internal::CaptureStdout();
    update_controller_rumble();  // first look, motors off: nothing sent
    EXPECT_TRUE(pad_.rumbles.empty());
    motors(0, 128);
    for (int frame = 0; frame < 5; frame++) update_controller_rumble();
    // (128 x 257, 0) reaches the pad once; SDL passes the same values again only as a renewal,
    // and the pad keeps running while frames keep coming.
    EXPECT_EQ(pad_.rumbles, (Requests{{32896, 0}}));
    SDL_Delay(150);
    update_controller_rumble();
    SDL_GameControllerUpdate();
    EXPECT_EQ(pad_.rumbles, (Requests{{32896, 0}}));

    motors(1, 255);
    update_controller_rumble();
    EXPECT_EQ(pad_.rumbles.back(), (std::pair<uint16_t, uint16_t>{65535, 65535}));

    // Both motors off: exactly one stop request, then nothing.
    motors(0, 0);
    pad_.rumbles.clear();
    for (int frame = 0; frame < 4; frame++) update_controller_rumble();
    EXPECT_EQ(pad_.rumbles, (Requests{{0, 0}}));

    // Frames stop while a motor runs: the 100 ms request runs out by itself.
    motors(0, 64);
    update_controller_rumble();
    pad_.rumbles.clear();
    SDL_Delay(150);
    SDL_GameControllerUpdate();
    EXPECT_EQ(pad_.rumbles, (Requests{{0, 0}}));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("krovaneth rumble: slot=1 small=0 large=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("krovaneth rumble: slot=1 small=0 large=128\n"), std::string::npos) << out;
    EXPECT_NE(out.find("krovaneth rumble: slot=1 small=1 large=255\n"), std::string::npos) << out;
}

TEST_F(Rumble, ClosingARumblingGamepadStopsItFirst) {
    motors(1, 0);
    update_controller_rumble();
    EXPECT_EQ(pad_.rumbles, (Requests{{0, 65535}}));
    host_input_close_gamepads();
    EXPECT_EQ(pad_.rumbles.back(), (std::pair<uint16_t, uint16_t>{0, 0}));
    EXPECT_EQ(g_players[0].instance_id, -1);
    EXPECT_EQ(g_players[0].rumble_small, 0);
}

}  // namespace
