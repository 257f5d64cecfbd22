// The launcher's console-neutral keyboard store: two players, 16 buttons (a SNES-style set plus
// l2, r2, l3, r3), one SDL scancode per button (0 unbound), kept in keybinds.ini beside the path
// hint. The bindings layer uses it for the profiles without a store of their own; the PS1 store
// recognises a file written by this one and replaces it. Changes stay in memory until
// mirvekui_keybinds_save, which writes the whole file atomically. Main thread only.
#pragma once

#include <cstdint>

enum : int32_t { kKeybindsButtons = 16, kKeybindsPlayers = 2 };

// One player's keys in button order: a, b, x, y, l, r, start, select, up, down, left, right,
// l2, r2, l3, r3.
struct KeybindsPlayer {
    int32_t keys[kKeybindsButtons];
};

extern "C" {

// Sets the path from the hint's directory ("keybinds.ini" in the working directory without one)
// and loads the file over the current keys; a missing file is written from memory.
void mirvekui_keybinds_init(const char* path_hint);
const KeybindsPlayer* mirvekui_keybinds_get(void);  // player 1, then player 2
int mirvekui_keybinds_button_count(void);
const char* mirvekui_keybinds_button_name(int index);  // "?" out of range
// player 2 addresses player 2, any other value player 1.
int32_t mirvekui_keybinds_get_button(int player, int index);
void mirvekui_keybinds_set_button(int player, int index, int32_t code);
void mirvekui_keybinds_reset_player(int player);  // player 2: all unbound; else player 1's defaults
void mirvekui_keybinds_save(void);
// The 12-bit SNES pressed mask of the player's held keys (bit 0 r ... bit 11 b); 0 for null state.
uint32_t mirvekui_keybinds_read_player(const uint8_t* key_state, int player);

}  // extern "C"
