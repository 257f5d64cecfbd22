// Gamepad button maps and input.ini.
//
// A gamepad reaches the console through a map of 24 rows, one per console button or stick
// direction, each listing the gamepad inputs (buttons or half axes) that press it. There is one
// default map (`controller_map`) and any number of per-gamepad maps keyed by SDL's GUID text
// (`controller_maps_by_guid`). Both come from input.ini beside the executable; a missing file is
// created with the commented default text, an existing one that cannot be read leaves the
// built-in defaults. Loading input.ini also loads the keyboard bindings (psx_keybinds.h).
//
// Evaluating a map against an open gamepad gives an active-low button word. Analog evaluation
// ignores the stick axes (the sticks travel as stick bytes); digital evaluation lets the left
// stick rows press the d-pad too. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio_input/host_input.h"  // PlayerInput, SDL_Gamepad, controller_deadzone

enum : int32_t {
    SOURCE_BUTTON = 1,         // index: SDL gamepad button number
    SOURCE_AXIS_POSITIVE = 2,  // index: axis 0 left X, 1 left Y, 2 right X, 3 right Y, 4/5 triggers
    SOURCE_AXIS_NEGATIVE = 3,
    CONTROLLER_MAP_ROWS = 24,
    CONTROLLER_STICK_AXES = 4,  // axes 0..3 are the sticks
    CONTROLLER_DEADZONE_DEFAULT = 3277,
};

// Map rows by name, in map order.
enum ControllerMapRow : int32_t {
    ROW_UP, ROW_DOWN, ROW_LEFT, ROW_RIGHT, ROW_CROSS, ROW_CIRCLE, ROW_SQUARE, ROW_TRIANGLE,
    ROW_L1, ROW_R1, ROW_L2, ROW_R2, ROW_L3, ROW_R3, ROW_START, ROW_SELECT,
    ROW_LS_UP, ROW_LS_DOWN, ROW_LS_LEFT, ROW_LS_RIGHT, ROW_RS_UP, ROW_RS_DOWN, ROW_RS_LEFT, ROW_RS_RIGHT,
};

struct ControllerSource {
    int32_t kind;
    int32_t index;
    bool operator==(const ControllerSource&) const = default;
};

struct PsxButtonMap {
    uint16_t bit;       // active-low console bit, 0 for stick rows
    const char* name;   // the row's key in input.ini
    std::vector<ControllerSource> sources;
    uint16_t dpad_bit;  // d-pad bit a left-stick row also presses in digital evaluation
};

using ControllerMap = std::array<PsxButtonMap, CONTROLLER_MAP_ROWS>;

extern ControllerMap controller_map;
extern std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;

// Rebuilds the maps from input.ini in exe_dir (the working directory when null or empty), then
// loads the keyboard bindings from the same directory. A missing file gets the default text.
void load_input_config(const char* exe_dir);

// The sources a value of input.ini names ("a, rightshoulder", "lefty-", "none", ...).
std::vector<ControllerSource> parse_source_list(const std::string& text);
// Sets the sources of the default map's row called name (nothing when no row has that name).
void apply_sources_to_map(const std::string& name, const std::string& text);
std::string trim_copy(const std::string& text);

// The player's map: the per-GUID map of its guid when there is one, else the default map.
const ControllerMap& controller_map_for(const PlayerInput& input);

// Whether one source is active on the gamepad with threshold t (strictly beyond it for axes).
bool controller_source_active(SDL_Gamepad* gamepad, const ControllerSource& source, int32_t threshold);
// Whether any source of the row is active.
bool controller_row_active(SDL_Gamepad* gamepad, const PsxButtonMap& row, int32_t threshold);
// The active-low word of the map on the gamepad; all ones without a gamepad. deadzone below 1
// means controller_deadzone.
uint16_t controller_pad_buttons(const ControllerMap& map, SDL_Gamepad* gamepad, bool analog, int32_t deadzone);

// The default text of input.ini.
std::string input_config_default_text(void);
