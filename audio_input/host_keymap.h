// Host hotkeys: seven keyboard actions of the host itself (full screen, fast-forward, volume up and
// down, the performance readout, rewind, the save-state menu), each with up to four key bindings
// with modifiers, read from the [KeyMap] section of config.ini. An action the file leaves without
// a binding gets its built-in keys. Rewind and the save-state menu can also be called from player
// 1's gamepad through a pad-binding code:
//   0 or 1000        no binding
//   1..26            SDL gamepad button (code - 1), held together with Back
//   100..111         with Back held, axis (code - 100) / 2 beyond +16000 (odd) or -16000 (even)
//   above 1000       a chord: (code - 1000) is a mask of SDL buttons 0..25 that must all be held
//   anything else    never held
// The host frame asks on every key event and once per frame. Main thread only.
#pragma once

#include <cstdint>

extern "C" {

enum HostKeymapAction : int32_t {
    HOST_KEY_FULLSCREEN = 0,
    HOST_KEY_TURBO = 1,
    HOST_KEY_VOLUME_UP = 2,
    HOST_KEY_VOLUME_DOWN = 3,
    HOST_KEY_DISPLAY_PERF = 4,
    HOST_KEY_REWIND = 5,
    HOST_KEY_SAVE_STATE_MENU = 6,
    HOST_KEY_ACTIONS = 7,
};

enum : int32_t {
    HOST_KEY_BINDINGS_MAX = 4,
    HOST_KEY_MOD_SHIFT = 0x0003,
    HOST_KEY_MOD_CTRL = 0x00C0,
    HOST_KEY_MOD_ALT = 0x0300,
};

struct HostKeyBinding {
    int32_t keycode;   // SDL keycode
    int32_t scancode;  // SDL scancode
    int32_t mods;      // HOST_KEY_MOD_* bits
};

struct HostKeymapEntry {
    HostKeyBinding bindings[HOST_KEY_BINDINGS_MAX];
    int32_t count;
};

// Loads [KeyMap] from config.ini at path (null or empty: the built-in keys only).
void host_keymap_load(const char* path);
// 1 when a binding of the action matches a key event: the modifiers held (Shift, Ctrl, Alt; either
// key of a pair counts as the pair; GUI, Num and Caps Lock do not count) equal the binding's, and
// the keycode equals it or the scancode (when above 0) does.
int host_keymap_match_event(int32_t action, int32_t keycode, int32_t scancode, int32_t mods);
// The same with the keycode alone.
int host_keymap_match(int32_t action, int32_t keycode, int32_t mods);
// 1 when a binding's scancode is held in the keyboard state with exactly its modifiers.
int host_keymap_down(int32_t action, const uint8_t* keyboard_state, int32_t mods);
// A short label of the action's first binding ("Alt+RETURN", "F7"); the buffer is returned
// (an empty constant text when it is null or size is 0).
const char* host_keymap_label(int32_t action, char* buffer, int size);
// The action's bindings (null for an action above 6).
const HostKeymapEntry* host_keymap_entry(int32_t action);

// 1 while the pad-binding code is held on player 1's open gamepad.
int hotkey_pad_binding_down(int32_t code);

}  // extern "C"
