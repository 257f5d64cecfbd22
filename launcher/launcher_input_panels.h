// The input panel (the PlayStation multitap switches), the hotkey panel (the profile's host
// hotkeys, each rebound by a click and a key press) and the texts of gamepad binding codes.
//
// Binding codes: 0 unbound; 1..99 a gamepad button (code - 1); 100..999 an axis direction
// (axis (code - 100) / 2, positive when odd); 1000 and above a chord (bit i of code - 1000 is
// button i).
#pragma once

#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

enum : int32_t { kPadLabelBytes = 48, kHotkeyColumnWidth = 280, kHotkeyMaxColumns = 3 };

void draw_input_controls(LauncherModel* model, const LauncherTheme& theme);
void draw_hotkey_controls(LauncherModel* model, const LauncherTheme& theme);

// Bit i shows hotkey i: the profile's mask, with the solar hotkeys when the game has the sensor.
uint32_t hotkey_panel_mask(const LauncherModel* model);
// Columns of the hotkey table for an available width: one per 280 pixels, 1..3.
int hotkey_panel_columns(float width);

// The short name of a gamepad button ("a", "select", "l1", ...; "button" when it has none).
const char* settings_pad_button_label(int button);
// The text of a binding code into out (kPadLabelBytes), "(unbound)" for none.
void settings_pad_label(int code, char* out);
