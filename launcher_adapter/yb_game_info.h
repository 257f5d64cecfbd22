// The PlayStation game described to the launcher: where the launcher finds config.ini and
// keybinds.ini (beside the executable, or beside the AppImage that holds it), and the filler of
// the game-information record with this game's values, the media-check hooks, the mod provider
// and, for a game of 2 to 5 players, the netplay table. Start-up zero-fills the record, calls
// both before each opening of the launcher (again on a netplay rematch) and adds its own hooks
// afterwards. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "launcher/launcher_api_records.h"

extern std::string g_mvu_config_ini_path;  // empty until the sidecar paths are set
extern std::string g_mvu_keybinds_path;

// Works the two paths out again from argv0 (null: the empty text).
void yb_mvu_set_sidecar_paths(const char* argv0);

// Writes the game's fields into info and leaves the others as the caller set them; also records
// the player count and whether netplay is available. The texts stay the caller's; it keeps them
// alive until the launcher returns.
void yb_fill_psx_launcher_game_info(MirvekLauncherCGameInfo* info, const char* title, const char* subtitle,
                                    int32_t players, bool offer_vulkan, bool lock_mode, bool lock_device,
                                    int32_t default_pad_mode, const char* const* language_labels,
                                    int32_t language_count, int32_t rematch);
