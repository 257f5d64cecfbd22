// Game options: the per-game option values of game_options.toml.
#pragma once

extern "C" {

// Writes the game options file (registered with atexit at the first session).
void game_options_save_now(void);

}  // extern "C"
