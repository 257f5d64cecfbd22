// Game options. No option is loaded or changed yet, so there is nothing to write.
#include "config/game_options.h"

void game_options_save_now(void) {}
