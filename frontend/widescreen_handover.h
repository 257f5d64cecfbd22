// Start-up's hand-over of game.toml's widescreen records to the widescreen model, before the guest
// runs: switches, the gameplay gate, the native-wide settings and every cull-site list.
#pragma once

#include <cstdint>

#include "config/game_config.h"

// The widescreen sprite anchor and HUD-sprite squash the presenter passes on when it configures
// the model's aspect, and whether native-wide drawing is wanted.
extern uint32_t g_ws_anchor_addr;
extern int32_t g_ws_hud_sprt;
extern int32_t g_ws_native_wide;

void startup_hand_widescreen(const KrovanethV4::GameConfig& config);
