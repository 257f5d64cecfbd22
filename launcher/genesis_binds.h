// The Mega Drive/Genesis profile's bind store, kept in the game's settings INI ("settings.ini" when
// the path is null or empty): per player (1 and 2) 12 keys (scancodes) and 12 gamepad bindings
// (none, a button, or one half of an axis), in sections [input.p1] and [input.p2] as
// "key.<Button> = <scancode>" and "pad.<Button> = button:<n> | axis:<n>:<+|-> | none". A change
// rewrites the player's section in place: its lines are replaced, missing ones inserted before the
// section's trailing blank lines, a missing section appended; the rest of the file is kept. Loaded
// lazily, main thread only.
#pragma once

#include <cstdint>

enum : int32_t {
    kGenesisPlayers = 2,
    kGenesisButtons = 12,
    // Pad binding kinds.
    kGenesisPadNone = 0,
    kGenesisPadButton = 1,
    kGenesisPadAxis = 2,
};

extern const char* const kGenesisButtonNames[kGenesisButtons];  // "Up", ..., "Mode"

extern "C" {

void mvu_genesis_binds_init(const char* path);  // always reads
// Players 1 and 2, buttons 0..11; 0 (or none) out of range.
int32_t mvu_genesis_binds_get_key(const char* path, int player, int button);
void mvu_genesis_binds_get_pad(const char* path, int player, int button, int* kind, int* code, int* direction);
void mvu_genesis_binds_set_key(const char* path, int player, int button, int32_t code);
// For an axis the direction is -1 for a negative sign and +1 otherwise; 0 for other kinds.
void mvu_genesis_binds_set_pad(const char* path, int player, int button, int kind, int code, int sign);
// The player's default keys and pad bindings back, its section rewritten.
void mvu_genesis_binds_reset(const char* path, int player);

}  // extern "C"
