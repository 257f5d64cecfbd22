// Host hotkeys: the config.ini [KeyMap] bindings of the host actions (fullscreen, fast-forward,
// volume, performance readout, rewind, save-state menu) and the queries the host frame makes.
#pragma once

#include <cstdint>

extern "C" {

enum HostKeyAction : int32_t {
    HOST_KEY_FULLSCREEN = 0,
    HOST_KEY_TURBO = 1,
    HOST_KEY_VOLUME_UP = 2,
    HOST_KEY_VOLUME_DOWN = 3,
    HOST_KEY_DISPLAY_PERF = 4,
    HOST_KEY_REWIND = 5,
    HOST_KEY_SAVE_STATE_MENU = 6,
};

// Loads the bindings from a config.ini; null gives the built-in keys.
void host_keymap_load(const char* path);
// 1 when a binding of the action is held in the keyboard state (SDL key states by scancode).
int host_keymap_down(int32_t action, const uint8_t* keyboard_state, uint32_t modifiers);

}  // extern "C"
