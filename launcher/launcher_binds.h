// The launcher's bindings layer: between the launcher model and the bind stores.
//
// Each system profile keeps its bindings in its own store and file; this layer picks the store by
// the profile's id, loads it, turns stored codes into the labels the controller view shows, and
// routes every change (a captured key, a captured gamepad control, a reset) to the right store.
// The PS1 profile uses the keyboard store (keybinds.ini, psx_binds.h) and the gamepad mapping
// store (input.ini beside it, psx_pad_binds.h); SNES, GBA and every profile without a store of
// its own use the generic store (keybinds.ini in the working directory, keybinds.h), SNES with its
// gamepad map in config.ini section GamepadMap. The Nintendo 64, NES, Mega Drive/Genesis and Game
// Boy profiles use stores of their own (launcher_console_binds.h).
//
// The layer also owns the sixteen host hotkeys, kept in config.ini section KeyMap and shown as
// their text ("Ctrl+Shift+F5"), and, for the PS1 profile, ties each gamepad player to one physical
// gamepad by its SDL GUID (launcher_binds_sync_psx_pad_sources every frame, and
// launcher_binds_prepare_psx_launch before Play or relaunch, which writes every gamepad player's
// profile with its deadzone into input.ini).
//
// Players are 1-based here (1..8) unless said otherwise; rows are the profile's button indexes.
// Labels live in the layer, 8 players x 24 rows x (key, alternate key, pad), and are refilled at
// load and after each change; hotkey labels live in the model. Main thread only.
#pragma once

#include <cstdint>

#include "launcher/launcher_model.h"

enum : int32_t {
    kLauncherBindPlayers = 8,
    kLauncherBindRows = 24,
    kLauncherBindLabelMax = 31,
    kLauncherBindLabelKey = 0,
    kLauncherBindLabelAltKey = 1,
    kLauncherBindLabelPad = 2,
    kLauncherConnectedPadsMax = 8,
};

// One connected gamepad as the launcher's input poll describes it.
struct LauncherConnectedPad {
    int32_t id;     // SDL joystick instance id
    char name[64];  // SDL's name, "Gamepad" when SDL has none
    char guid[40];  // SDL's GUID text; may be empty
};

extern const char* const kHotkeyKey[kLauncherHotkeyCount];
extern const char* const kHotkeyDef[kLauncherHotkeyCount];

extern "C" {

// Remembers both paths (config.ini with the hotkeys, the keybinds file), loads the profile's
// stores and fills every label and the hotkeys.
void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path);
void launcher_binds_refresh(LauncherModel* model);
// One label: table kLauncherBindLabelKey, _AltKey or _Pad; "" out of range.
const char* launcher_binds_label(int player, int row, int table);

// A captured key for a row (primary slot).
void launcher_binds_set_button(LauncherModel* model, int player, int row, int32_t code);
// PS1: slot 1 the alternate key, any other the primary. Mouse captures arrive as 512 + button.
void launcher_binds_set_button_slot(LauncherModel* model, int player, int row, int slot, int32_t code);
// A captured gamepad control: kind 1 a button code, kind 2 an axis code with the movement's sign.
void launcher_binds_set_pad_button(LauncherModel* model, int player, int row, int kind, int code, int sign);
void launcher_binds_reset_player(LauncherModel* model, int player);
// Hotkey 0..15 from an SDL keycode (0 unbinds) and SDL modifier bits.
void launcher_binds_set_hotkey(LauncherModel* model, int hotkey, int32_t keycode, uint32_t modifiers);
// 1 when the player's gamepad captures go to a per-device field store (the N64 profile).
int launcher_binds_wants_pad_capture(const LauncherModel* model, int player);

// PS1 gamepad assignment and device profiles.
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherConnectedPad* pads, int count);
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherConnectedPad* pads, int count);
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int player_index);  // 0-based
void launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* name);
// 0, or negative when the profile was not saved (the failure was said).
int launcher_binds_save_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_delete_psx_gamepad(LauncherModel* model, int player);
int launcher_binds_psx_known_count(void);
int launcher_binds_psx_known_at(int index, char* guid, int guid_capacity, char* name, int name_capacity);
int launcher_binds_psx_name_is_custom(const char* guid);
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model);

}  // extern "C"

// Shared by the layer's two source files.
const char* launcher_binds_input_ini_path(void);
const char* launcher_binds_keybinds_path(void);
// Refills one player's labels (1-based) from the profile's stores.
void launcher_binds_refill_player(LauncherModel* model, int player);
// The label of a key code: "(unbound)" for 0 or a code SDL cannot name, "Mouse1".."Mouse5", else
// SDL's scancode name.
const char* launcher_binds_key_label(int32_t code);
// Sets one label, cut to 31 characters.
void launcher_binds_set_label(int player, int row, int table, const char* text);
// The PS1 case of launcher_binds_set_pad_button: the captured control becomes the source of the
// player's device.
void launcher_binds_set_psx_pad_button(LauncherModel* model, int player, int row, int kind, int code, int sign);
