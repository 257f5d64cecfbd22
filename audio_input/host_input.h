// Host input records: which host device feeds each of the five pad ports, with its pad mode and
// deadzone, and the gamepad opened for it. Filled at every session start from the device texts.
#pragma once

#include <cstdint>

extern "C" {

enum : int32_t {
    HOST_INPUT_PORTS = 5,
    HOST_INPUT_NONE = 0,
    HOST_INPUT_KEYBOARD = 1,
    HOST_INPUT_GAMEPAD = 2,
    HOST_INPUT_NAME_MAX = 39,  // characters of a gamepad's device name
};

struct PlayerInput {
    int32_t kind;
    char device_name[HOST_INPUT_NAME_MAX + 1];  // empty: any gamepad
    int32_t pad_mode;                           // 0 digital-or-analog, 1 analog, 2 digital
    int32_t deadzone;                           // 0..32767
    void* gamepad;                              // open SDL gamepad, null when none
    int32_t instance_id;                        // joystick instance id, -1 when none
    uint8_t rumble_small, rumble_large;
    uint8_t rumble_known, rumble_error_reported;
};

extern PlayerInput g_players[HOST_INPUT_PORTS];

// Developer switch: port 1 reads every host device.
int dev_any_input_enabled(void);

}  // extern "C"
