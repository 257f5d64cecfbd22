// The Controller view's panel: the selected player's input source, the PS1 gamepad profile that
// input.ini keeps per gamepad (rename, delete, save, deadzone), the gamepad bindings table with
// "Map All Bindings", and the host shortcuts. The view only starts captures; the run loop takes
// the input, stores it through the bindings layer and ends the capture.
#pragma once

#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;
struct LauncherGamepadInfo;

enum : int32_t {
    kConfigBindRows = 8,
    kConfigBindColumns = 3,
    kConfigShortcutsShown = 2,
};
// How long "Input Profile Saved!" stays, in seconds of the UI clock.
constexpr double kProfileSavedSeconds = 2.5;

// The PS1 table's button at row r, column c (kPsxGamepadBindOrder by columns of eight).
int config_bind_button(int row, int column);
// 1 while the player's source is Gamepad with a GUID: rename, delete, the table and map-all.
int config_pad_actions_enabled(const LauncherModel* model, int player);
// The capture status line of the PS1 table ("" when no pad capture runs).
void config_capture_prompt(const LauncherModel* model, char* out, size_t out_size);
// The text of a binding cell: the capture prompt while that button is captured, the binding, or
// "(unbound)".
void config_cell_text(const LauncherModel* model, int button, char* out, size_t out_size);
// The actions of the view's buttons (now: the UI clock in seconds).
void config_cell_click(LauncherModel* model, int button);
void config_map_all_click(LauncherModel* model);
// "Input Profile Saved!" shows only when input.ini was written.
void config_save_profile_click(LauncherModel* model, double now);
int config_profile_saved_showing(double now);
void config_rename_request(LauncherModel* model);
int config_rename_open(void);
// Confirms the rename with the buffer; 0 (and the dialog stays) for an empty name.
int config_rename_confirm(LauncherModel* model, const char* name);
void config_rename_cancel(void);

// Motion: the gyro output shown for a rate in rad/s, clamped to -1536..1536; and player 1's gyro
// pad among the connected ones (null when none).
float config_gyro_output(float rate, float sensitivity);
const LauncherGamepadInfo* config_gyro_pad(const LauncherModel* model);

void draw_controller_config_view(LauncherModel* model, const LauncherTheme& theme);
