// The NES profile's bind store, kept in the game's keybinds INI ("keybinds.ini" when the path is
// null or empty): keys of two players × 8 buttons in sections [player1] and [player2], the zapper
// light-gun options (mouse aiming and crosshair, both on by default) in [zapper], and 12 camera
// keys in [camera]. Keys are written as SDL scancode names ("None" for unbound) and read by name
// or by a few lower-case aliases. Each change edits one key of the file in place, so comments and
// the gamepad sections the game reads survive; a missing file is created from a full template.
// Loaded lazily, main thread only.
#pragma once

#include <cstdint>

enum : int32_t { kNesPlayers = 2, kNesButtons = 8, kNesCameraKeys = 12 };

extern const char* const kNesButtonNames[kNesButtons];  // "up", "down", ..., "select"
extern const char* const kNesCameraNames[kNesCameraKeys];

extern "C" {

void mvu_nes_binds_init(const char* path);  // always reads
// Players 1 and 2, buttons 0..7; 0 out of range.
int32_t mvu_nes_binds_get(const char* path, int player, int button);
void mvu_nes_binds_set(const char* path, int player, int button, int32_t code);
// The player's 8 default keys back, each written.
void mvu_nes_binds_reset(const char* path, int player);
void mvu_nes_zapper_get(const char* path, int* mouse, int* crosshair);
void mvu_nes_zapper_set(const char* path, int mouse, int crosshair);
// Camera keys 0..11; 0 out of range.
int32_t mvu_nes_camera_bind_get(const char* path, int index);
void mvu_nes_camera_bind_set(const char* path, int index, int32_t code);
// The 12 default camera keys back, each written.
void mvu_nes_camera_bind_reset(const char* path);

}  // extern "C"

// A key name to its scancode: SDL's name first, then the aliases; 0 for anything else.
int32_t nes_key_from_name(const char* name);
