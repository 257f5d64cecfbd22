// The netplay callback table that the game hands to the launcher, and the adapter's netplay
// settings behind it. The launcher's netplay pages never touch the network: every room operation
// is one slot. Each slot decides from the LAN mode flags whether the LAN lobby or the online
// lobby client answers. The settings (input delay and prediction, rollback, relays, multitap
// analog) are the adapter's own values; while in an online lobby the getters show the lobby's
// match capabilities instead, and a host's setters push the new values to the lobby server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "launcher/launcher_netplay_api.h"
#include "net/psx_lobby_client.h"

struct MirvekLauncherCSettings;

extern const MirvekLauncherCNetplayCallbacks g_lnch_netplay_callbacks;

// Adapter netplay values (main thread only).
extern int32_t g_lnch_lobby_input_delay;       // 2..20, default 2
extern int32_t g_lnch_lobby_input_prediction;  // 2..16, default 4
extern int32_t g_lnch_rollback;                // default 1
extern int32_t g_lnch_force_turn;
extern int32_t g_lnch_force_input_relay;
extern int32_t g_lnch_multitap_analog;         // default 1
extern int32_t g_lnch_host_max_slots;          // seats of the lobby this process last created
extern int32_t g_lnch_game_players;            // the game's player count, default 2
extern std::string g_lnch_lobby_url;           // the user's lobby server; empty: the default
extern std::filesystem::path g_lnch_settings_path;  // settings.toml of the session; empty: none
extern std::string g_lnch_netplay_game_name;   // the game name sent to the lobby server
extern std::string g_lnch_lan_broadcast;       // where LAN beacons and browses go; empty: 255.255.255.255
extern std::string g_lnch_address_echo;        // "host[:port]" of the external-address service; empty: the default

// Capabilities from a settings record (may be null) and the adapter values; always present.
PsxLobbyMatchCaps yb_netplay_caps_from_settings(const MirvekLauncherCSettings* settings);
// Sends the adapter values as the hosted lobby's current capabilities.
void yb_np_push_match_caps(void);
// Stores the display name and the lobby URL (each when non-empty) in settings.toml; a file that
// exists but does not parse is left untouched, and no error is reported.
void yb_np_save_identity(const char* name, const char* url);
// Game name, disc fingerprint and seat limit for the lobby client, around every connect.
void yb_np_apply_lobby_identity(void);
