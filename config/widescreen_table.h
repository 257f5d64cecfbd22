// game.toml's [widescreen] table: the guest sites and switches the widescreen model needs, read
// into GameConfig with every value checked. Read by load_game_config after [load_accel].
#pragma once

#include <toml.hpp>

#include "config/game_config.h"

namespace KrovanethV4 {

// Fills the widescreen fields of config from document; without [widescreen] every field keeps its
// default. Throws std::runtime_error (or the TOML library's type error) at the first bad value.
void read_widescreen_table(const toml::value& document, GameConfig* config);

}  // namespace KrovanethV4
