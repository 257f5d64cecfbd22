// The bindings layer's share for the consoles with stores of their own: Nintendo 64 (n64_binds.h),
// NES (nes_binds.h, with its light-gun flags and camera keys), Mega Drive/Genesis
// (genesis_binds.h) and Game Boy / Game Boy Color (gb_binds.h). Each store's file is the keybinds
// path the layer remembered, or the profile's own default file in the working directory
// ("input.cfg", "keybinds.ini", "settings.ini", "runtime_prefs.ini"). Labels go to the layer's
// tables (launcher_binds_set_label); the 12 NES camera labels are kept here. Main thread only.
#pragma once

#include <cstdint>

#include "launcher/launcher_model.h"

enum : int32_t { kLauncherCameraKeys = 12 };

extern "C" {

// N64 only, players 1..8, rows 0..17: stores the binding for the player's device kind (gamepad
// when its input source is the gamepad, else keyboard) and refills all eight players' labels.
void launcher_binds_set_field(LauncherModel* model, int player, int row, int slot, int kind, int code);
// Stores the NES light-gun flags in the NES store.
void launcher_binds_set_zapper(int mouse, int crosshair);
// NES only: one camera key (index 0..11) and its label; the defaults back; the labels refilled.
void launcher_binds_set_camera(LauncherModel* model, int index, int32_t code);
void launcher_binds_reset_camera(LauncherModel* model);
void launcher_binds_refresh_camera(LauncherModel* model);
// A camera label; "" out of range.
const char* launcher_binds_camera_label(int index);

}  // extern "C"

// The layer's routes for these profiles; each does nothing for another profile.
bool console_binds_serves(const LauncherModel* model);
void console_binds_load(LauncherModel* model);
void console_binds_refill_player(LauncherModel* model, int player);
void console_binds_set_button(LauncherModel* model, int player, int row, int32_t code);
void console_binds_set_pad_button(LauncherModel* model, int player, int row, int kind, int code, int sign);
void console_binds_reset_player(LauncherModel* model, int player);
