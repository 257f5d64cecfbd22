// The controller view's model: each player's input source, pad mode and deadzone, player 1's mouse
// and gyro options, the skip-launcher confirmation, and the capture state machine for rebinding.
//
// Capture: the screens start a capture here (a key or a pad input for one button of the selected
// player, or for a host shortcut), route the next key or pad event to launcher_model_set_captured_key
// or _pad (or, for the PS1 stores, to the bindings layer), and end it with cancel. The capture stays
// active after a value is stored; the caller decides when it ends. Map-all (PS1, gamepad players)
// walks kPsxGamepadBindOrder one pad capture at a time, advanced by the caller after each stored
// input, and ends every capture past its last entry. Hotkey and camera captures are states of their
// own that exclude each other and a button capture. Every begin sets the armed flag, by which the
// screens wait for the previous input to be released.
//
// Sources: 0 none, 1 keyboard, 2 gamepad. When the game offers a pad mode per player and the profile
// has no pad-mode table, a keyboard player plays a digital pad (2) and a gamepad player an analog
// one (1): every source change applies that coupling.
#pragma once

#include <cstdint>

#include "launcher/launcher_model.h"

enum : int32_t {
    kLauncherSourceNone = 0,
    kLauncherSourceKeyboard = 1,
    kLauncherSourceGamepad = 2,
    kLauncherPadAnalog = 1,
    kLauncherPadDigital = 2,
    kLauncherMapAllSteps = 24,
    kLauncherCameraBinds = 12,
    kLauncherMouseButtons = 3,  // left, right, middle
};

// The PS1 map-all order, as indexes into the profile's buttons: the d-pad, the left stick, the face
// buttons, the right stick, the shoulders, Start, Select, L3, R3.
extern const int32_t kPsxGamepadBindOrder[kLauncherMapAllSteps];

extern "C" {

// Sources and pads.
void launcher_model_cycle_player_src(LauncherModel* model, int player);
void launcher_model_set_source(LauncherModel* model, int player, int source, int32_t instance_id,
                               const char* display_name, const char* device_text);
const char* launcher_model_player_src_label(const LauncherModel* model, int player);
void launcher_model_set_pad_mode(LauncherModel* model, int player, int mode);
// Bindable buttons of the player's pad (at most 24).
int launcher_model_active_button_count(const LauncherModel* model, int player);
void launcher_model_deadzone_delta(LauncherModel* model, int player, int delta);

// Mouse and gyro of player 1.
void launcher_model_set_mouse_source(LauncherModel* model, int on);
void launcher_model_set_mouse_sensitivity(LauncherModel* model, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel* model);
void launcher_model_toggle_mouse_invert_y(LauncherModel* model);
void launcher_model_set_mouse_bind(LauncherModel* model, int mouse_button, int pad_button);
void launcher_model_set_gyro_sensitivity(LauncherModel* model, float value);

// Skip the launcher: switching it off is immediate, switching it on asks first.
void launcher_model_request_skip_toggle(LauncherModel* model);
void launcher_model_skip_confirm(LauncherModel* model);
void launcher_model_skip_cancel(LauncherModel* model);

// Capture.
void launcher_model_begin_capture(LauncherModel* model, int button);
void launcher_model_begin_capture_slot(LauncherModel* model, int button, int slot);  // slot 1: alternate key
void launcher_model_begin_pad_capture(LauncherModel* model, int button);
void launcher_model_begin_map_all(LauncherModel* model);
void launcher_model_map_all_advance(LauncherModel* model);
void launcher_model_begin_assist_capture(LauncherModel* model, int shortcut, int pad);
void launcher_model_set_captured_key(LauncherModel* model, int32_t key);
void launcher_model_set_captured_pad(LauncherModel* model, int32_t code);
void launcher_model_cancel_capture(LauncherModel* model);
void launcher_model_begin_hk_capture(LauncherModel* model, int hotkey);
void launcher_model_cancel_hk_capture(LauncherModel* model);
void launcher_model_begin_camera_capture(LauncherModel* model, int index);
void launcher_model_cancel_camera_capture(LauncherModel* model);

// Bindings back to the game's defaults (needs offers_shortcuts and a defaults record).
void launcher_model_reset_player_bindings(LauncherModel* model, int player);
void launcher_model_reset_assist_bindings(LauncherModel* model);

}  // extern "C"
