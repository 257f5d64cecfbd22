// Start-up's hand-over of game.toml's widescreen records to the widescreen model, before the guest
// runs: switches, the gameplay gate, the native-wide settings and every cull-site list.
#pragma once

#include <cstdint>

#include "config/game_config.h"

// Also sets the presenter's sprite anchor, HUD-sprite squash and native-wide wish
// (frontend/present_paths.h).
void startup_hand_widescreen(const KrovanethV4::GameConfig& config);
