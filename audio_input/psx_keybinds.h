// Keyboard bindings: each of the five players can drive its pad from the keyboard and the mouse
// buttons. Every console button and stick direction (24 inputs) has a primary and an optional
// second binding, kept in keybinds.ini beside the executable; the launcher's Controls page edits
// the same file. A missing file is created with the commented defaults; an existing file that
// cannot be read is left alone and the built-in keys are used.
//
// Binding code: 0 unbound; 1..511 an SDL scancode (held when the keyboard state has it set);
// 513..517 mouse buttons 1..5 (left, middle, right, X1, X2); anything else never holds.
// Pad sampling asks every frame for a player's active-low button word, its stick bytes and
// whether a d-pad key is held. Main thread only.
#pragma once

#include <cstdint>

extern "C" {

enum : int32_t {
    KEYBINDS_PLAYERS = 5,
    KEYBINDS_INPUTS = 24,          // 16 buttons, then ls_up .. rs_right
    KEYBINDS_PATH_MAX = 1023,
    KEYBINDS_MOUSE_FIRST = 513,    // Mouse1
    KEYBINDS_MOUSE_LAST = 517,     // Mouse5
};

// Works out the file's path ("keybinds.ini" in exe_dir; in the working directory when exe_dir is
// null or empty) and loads it over the current tables. A missing file gets the default text.
void psx_keybinds_init(const char* exe_dir);

// state: SDL's keyboard state (one byte per scancode); player 1..5.
// The active-low word: all ones for a player outside 1..5 or a null state.
uint16_t psx_keybinds_pad_word(const uint8_t* state, int player);
// bytes = left X, left Y, right X, right Y: a held stick key sets its byte to 0x00 or 0xFF
// (right beats left, down beats up); bytes of keys not held stay as they were.
void psx_keybinds_sticks(const uint8_t* state, int player, uint8_t* bytes);
// 1 when a binding of up, down, left or right is held.
int psx_keybinds_dpad_active(const uint8_t* state, int player);

/* For the launcher's bind editors: player 1..5, input 0..23. */
const int32_t (*psx_keybinds_get(void))[KEYBINDS_INPUTS];  // primary table, 5 rows of 24 codes
int psx_keybinds_button_count(void);
const char* psx_keybinds_button_name(int input);   // "?" out of range
const char* psx_keybinds_button_label(int input);  // "?" out of range
int32_t psx_keybinds_get_button(int player, int input);
void psx_keybinds_set_button(int player, int input, int32_t code);
// Second bindings: a player out of range reads and writes player 1's row.
int32_t psx_keybinds_get_button_alt(int player, int input);
void psx_keybinds_set_button_alt(int player, int input, int32_t code);
// The player's primaries back to the defaults, its second bindings cleared.
void psx_keybinds_reset_player(int player);
// Writes the file (atomically; "keybinds.ini" in the working directory when no path was worked
// out yet). 0 or a negative errno.
int psx_keybinds_save(void);
// The path in use (empty before the first init or save).
const char* psx_keybinds_path(void);

// A key or mouse name to a binding code: SDL's scancode names, then the aliases ("enter",
// "rshift", "esc", "mouse1".."mouse5", "lmb", "mouse left", ...); 0 for anything else.
int32_t name_to_scancode(const char* name);

}  // extern "C"
