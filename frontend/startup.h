// Start-up: everything from main's first line to the first pass of the session loop. The steps
// run once, in a fixed order, and settle the frontend state (frontend_state.h) and the values
// below, which main keeps for the session loop. Precedence of a frontend value, lowest first:
// built-in default, game.toml, settings.toml (present fields only), the mod-owned clamps, the
// environment, the launcher's answer, the command line's --renderer, --window-title and
// --memcard-dir.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "config/game_config.h"
#include "disc/disc_identity.h"
#include "frontend/cmdline.h"
#include "net/psx_netplay.h"

constexpr int kStartupPorts = 5;

struct StartupValues {
    const char* argv0 = nullptr;
    CommandLine line;
    PsxNetplayConfig net{};

    // The game configuration in use, when one was found.
    bool has_config = false;
    std::filesystem::path config_path;
    KrovanethV4::GameConfig config;

    std::string window_title = "Grendavor";
    std::string title, game_id, region;
    int32_t players = 1;
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    KrovanethV4::NetplayDiscExpect netplay_disc_expect;
    bool offer_vulkan = false;
    bool fast_boot = false;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool legacy_pad_config = false;
    bool overlay_cache = false;

    // The BIOS argument: the command line's, else settings.toml's.
    std::string bios_argument;
    bool bios_given = false;
    std::filesystem::path configured_disc;
    std::filesystem::path configured_disc_from;  // the game.toml or settings.toml that set it
    bool disc_picked = false;                     // the launcher returned the configured disc

    std::filesystem::path configured_memcard_dir;  // game.toml, then settings.toml
    std::filesystem::path writable_dir;
    std::filesystem::path card_path[2];
    bool card_enabled[2] = {true, true};
    bool multitap = false;
    bool multitap_analog = true;
    bool lock_mode = false;
    bool lock_device = false;
    std::array<int32_t, 2> game_pad_mode{1, 1};  // game.toml's players 1 and 2, for lock_mode
    std::array<std::string, kStartupPorts> pad_device{"keyboard", "none", "none", "none", "none"};
    std::array<int32_t, kStartupPorts> pad_mode{1, 1, 1, 1, 1};
    std::array<int32_t, kStartupPorts> pad_deadzone{3277, 3277, 3277, 3277, 3277};
    std::string language = "en";
    std::string player_name, lobby_url, stun_server;
    std::string lan_broadcast, address_echo;  // netplay page settings handed to the launcher adapter
    bool settings_skip_launcher = false;

    // Settled by the last steps.
    std::filesystem::path bios_path;
    std::filesystem::path disc_path;
};

// Steps from the game.toml lookup to the writable-state directory: game.toml, settings.toml, the
// pad settlement, the mod-owned clamps, the environment overrides. 0 to go on, else the exit
// status (the reason was printed).
int startup_settle_configuration(StartupValues* values);

// The individual steps, in order.
void startup_locate_game_config(StartupValues* values);
int startup_apply_game_config(StartupValues* values);
void startup_apply_user_settings(StartupValues* values);
void startup_settle_pads(StartupValues* values);
void startup_clear_mod_owned(void);
void startup_apply_env_overrides(void);
int startup_writable_state_dir(StartupValues* values, bool log);
// The command line's last word, after the launcher: --renderer, --window-title, --memcard-dir.
int startup_apply_command_line_overrides(StartupValues* values);

// Whether the launcher window runs: --launcher forces it; PSX_NO_LAUNCHER (any value),
// --no-launcher, headless or settings.toml's skip flag skip it.
bool startup_launcher_wanted(const StartupValues& values);

// A pad hotkey binding the launcher can show: 0, 1..26, 100..111 or above 1000.
bool pad_hotkey_valid(int32_t binding);

// The whole program after main has set up its streams: returns the exit status.
int runtime_main(int argc, char** argv);
