// The game-information record of the PlayStation game (see the header).
#include "launcher_adapter/yb_game_info.h"

#include "core/bios_backend.h"
#include "launcher_adapter/yb_adapter_hooks.h"
#include "launcher_adapter/yb_lan_lobby.h"
#include "launcher_adapter/yb_media_check.h"
#include "launcher_adapter/yb_mod_provider.h"
#include "launcher_adapter/yb_netplay_table.h"

// Describes the PlayStation game to the launcher in two steps that share these strings.
// yb_mvu_set_sidecar_paths works out both paths through the adapter hooks, and
// yb_fill_psx_launcher_game_info then puts pointers to their text into the record. The paths
// therefore have to be set before the fill and left unchanged while the record is in use.
std::string g_mvu_config_ini_path;
std::string g_mvu_keybinds_path;

// The settings store the renderer's index into this list.
static const char* const kPsxRendererLabels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
static const char* const kPsxHostShortcutLabels[] = {"Rewind", "Save states"};

void yb_mvu_set_sidecar_paths(const char* argv0) {
    const std::filesystem::path dir = yb_adapter_hooks().exe_dir_from_argv(argv0 ? argv0 : "");
    g_mvu_keybinds_path = (dir / "keybinds.ini").string();
    g_mvu_config_ini_path = (dir / "config.ini").string();
}

// The pointer belongs to the string passed in and goes stale when that string is changed; an empty
// string is reported as null.
static const char* text_or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

void yb_fill_psx_launcher_game_info(MirvekLauncherCGameInfo* info, const char* title, const char* subtitle,
                                    int32_t players, bool offer_vulkan, bool lock_mode, bool lock_device,
                                    int32_t default_pad_mode, const char* const* language_labels,
                                    int32_t language_count, int32_t rematch) {
    // Two to five players get the callback table; with 1 or 6 the flag is 0 and the table null.
    // The globals are updated on each fill, so they match the last record filled.
    const bool netplay = players >= 2 && players <= 5;
    g_lnch_game_players = players;
    g_lnch_netplay_available = netplay;

    info->title = title;
    info->subtitle = subtitle;
    info->has_rom_crc32 = 0;
    info->rom_sha256_count = 0;
    info->offers_widescreen = 0;
    info->players = players;
    info->offers_msu1 = 0;
    info->save_path = nullptr;
    info->platform_name = "PLAYSTATION";
    info->platform_id = "psx";
    info->config_ini_path = text_or_null(g_mvu_config_ini_path);
    info->keybinds_path = text_or_null(g_mvu_keybinds_path);
    info->offers_pad_mode = 1;
    info->pad_mode_per_player = lock_mode ? 0 : 1;
    info->default_pad_mode = default_pad_mode;
    info->hide_controller_panel = lock_device ? 1 : 0;
    info->aspect_mask = 0;
    info->offers_window_size = info->offers_renderer = info->offers_supersampling = 1;
    info->offers_antialiasing = info->offers_texture_filter = info->offers_screen_kind = 1;
    info->offers_frame_interp = 0;
    info->offers_spu_hq = 1;
    info->offers_skip_fmv = info->offers_turbo_loads = 0;
    info->needs_bios = psx_bios_has_selectable();
    info->offers_deadzone = 1;
    info->media_noun = "Disc";
    // Labels and count are kept consistent: unless both are usable, the record gets null and 0.
    const bool languages = language_labels && language_count > 0;
    info->language_labels = languages ? language_labels : nullptr;
    info->language_count = languages ? language_count : 0;
    info->disc_verify = yb_disc_verify;
    info->memcard_inspect = yb_memcard_inspect;
    info->renderer_labels = kPsxRendererLabels;
    // Leaving Vulkan out only shortens the count, so it must stay the last label; the indexes of
    // the other two then mean the same either way.
    info->renderer_count = offer_vulkan ? 3 : 2;
    info->netplay_available = netplay ? 1 : 0;
    info->netplay = netplay ? &g_lnch_netplay_callbacks : nullptr;
    // On a rematch the lobby is marked active even if the endpoint text is empty, in which case
    // the endpoint is null.
    info->lan_lobby_active = rematch != 0 ? 1 : 0;
    info->lan_endpoint = rematch != 0 ? text_or_null(g_lnch_lan_endpoint) : nullptr;
    info->bios_verify = yb_bios_verify;
    info->mod_provider = KrovanethV4::mod_runtime_launcher_provider();
    info->offers_perspective_texturing = info->offers_rewind = info->offers_vsync = 1;
    info->offers_shortcuts = 1;
    info->shortcut_labels = kPsxHostShortcutLabels;
    // Must equal the number of entries in kPsxHostShortcutLabels.
    info->shortcut_count = 2;
    info->offers_fmv_filter = 1;
}
