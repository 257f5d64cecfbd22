// Host input records: which host device feeds each of the five pads, the player's preferred pad
// mode and stick threshold, and the gamepad opened for it with its rumble state. The start-up code
// fills the records from the settings at every session; gamepad assignment fills in the handle.
#pragma once

#include <cstdint>

struct _SDL_GameController;
typedef struct _SDL_GameController SDL_Gamepad;  // SDL3's name (audio_input/sdl_compat.h)

extern "C" {

enum : int32_t {
    HOST_INPUT_PORTS = 5,
    HOST_INPUT_NONE = 0,
    HOST_INPUT_KEYBOARD = 1,
    HOST_INPUT_GAMEPAD = 2,
    HOST_INPUT_GUID_MAX = 39,  // characters of a GUID text (SDL's form is 32 hex digits)
    PAD_MODE_ANALOG = 1,
    PAD_MODE_DIGITAL = 2,
};

struct PlayerInput {
    uint32_t device;                      // HOST_INPUT_NONE, _KEYBOARD or _GAMEPAD
    char guid[HOST_INPUT_GUID_MAX + 1];   // empty: any gamepad; the opened pad's GUID once open
    int32_t mode;                         // preferred mode: 1 analog, 2 digital
    int32_t deadzone;                     // 0..32767; below 1: the global controller_deadzone
    SDL_Gamepad* gamepad;                 // the open gamepad, null when none
    int32_t instance_id;                  // its joystick instance id, -1 when none
    uint8_t rumble_small, rumble_large;   // last motor values sent
    uint8_t rumble_sent;                  // a motor state has been sent since the pad opened
    uint8_t rumble_failed;                // rumble was refused (reported once)
};

extern PlayerInput g_players[HOST_INPUT_PORTS];

// Global threshold of axes and sticks (3277 until start-up sets it from the configuration) and
// the anti-dead-zone of stick conversion, both in axis units (input_config.cpp).
extern int32_t controller_deadzone;
extern int32_t controller_anti_deadzone;

// Developer switch: port 1 reads every host device.
int dev_any_input_enabled(void);

}  // extern "C"
