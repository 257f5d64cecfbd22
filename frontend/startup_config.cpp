// Start-up configuration: game.toml, then settings.toml's present fields, then the pad rules, the
// clamps of values that mods own now, and the environment. Each step overwrites what the step
// before left, which is the whole precedence rule. Where a file's value lands is said once, in
// the landing rows (here for the start-up values, in frontend_state.cpp for the frontend state).
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "base/env_switch.h"
#include "config/game_options.h"
#include "config/user_settings.h"
#include "core/dirty_ram.h"
#include "core/precise_slice.h"
#include "core/psx_cycles.h"
#include "core/scheduler.h"
#include "core/vsync_query_hle.h"
#include "frontend/disc_resolve.h"
#include "frontend/frontend_state.h"
#include "frontend/host_osd.h"
#include "frontend/path_sidecars.h"
#include "frontend/setting_landing.h"
#include "frontend/startup.h"
#include "frontend/user_message.h"
#include "frontend/widescreen_handover.h"
#include "launcher/launcher_ng_capi.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"

namespace fs = std::filesystem;

// What g_active_config_path points at; outlives main's locals for the at-exit handlers.
static std::string s_active_config_path;

static bool env_boolean(const char* name) {
    return env_switch_value_is_on(std::getenv(name), EnvSwitchStyle::SetNotZero);
}

// Returns null for a variable that is unset or set to the empty string, so a caller can test and
// use the result in a single if.
static const char* env_set(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] ? value : nullptr;
}

// The gaps are rejected: negative values, 27 to 99, and 112 up to and including 1000. The
// fallbacks 1272 and 2040 in startup_apply_user_settings pass through the last clause.
bool pad_hotkey_valid(int32_t binding) {
    return binding == 0 || (binding >= 1 && binding <= 26) || (binding >= 100 && binding <= 111) || binding > 1000;
}

// An absolute --game path is taken as typed, without looking whether it exists. A relative one, or
// the default game.toml, goes through resolve_existing_runtime_path.
void startup_locate_game_config(StartupValues* v) {
    const CommandLine& line = v->line;
    fs::path path;
    if (line.has_game && fs::path(line.game_path).is_absolute()) {
        path = line.game_path;
    } else {
        const char* name = line.has_game ? line.game_path.c_str() : "game.toml";
        path = resolve_existing_runtime_path(name, v->argv0);
        // A named file that was not found keeps its path, so has_config becomes true and
        // startup_apply_game_config stops with an error. A missing default game.toml leaves the
        // path empty instead, and start-up goes on with the built-in values.
        if (path.empty() && line.has_game) path = line.game_path;
    }
    v->has_config = !path.empty();
    v->config_path = path;
    // The string is filled before its c_str() is taken. Changing it afterwards could leave
    // g_active_config_path dangling.
    s_active_config_path = path.string();
    g_active_config_path = v->has_config ? s_active_config_path.c_str() : nullptr;
}

// The comparison is exact and case-sensitive. Text that matches none of the three, the empty
// string included, gives 0.
static int32_t viewport_aspect_code(const std::string& text) {
    if (text == "16:9") return 1;
    if (text == "21:9") return 2;
    if (text == "adaptive") return 3;
    return 0;
}

namespace {

using RC = KrovanethV4::RuntimeConfig;
using US = KrovanethV4::UserSettings;

// Start-up values that a configuration file sets as they stand; their defaults are
// StartupValues' own. Values with rules of their own (pads, the BIOS and disc paths) follow the
// rows in the steps below.
struct StartupLanding {
    // The member pointer's type tells take_startup_values which kind of value to store, so one
    // table can serve bool, string and path fields.
    std::variant<bool StartupValues::*, std::string StartupValues::*, fs::path StartupValues::*> target;
    // A row leaves a slot empty for a file that does not set its target directly. For example,
    // multitap has no game slot because apply_game_pads derives it from multitap_port.
    KrovanethV4::SettingSlot<RC> game{};
    KrovanethV4::SettingSlot<US> user{};
    uint8_t flags = 0;
};

// Columns are the target, the game.toml field and the settings.toml field. A new plain value needs
// only a row here; a value that must be checked or combined with others belongs in the steps
// below.
constexpr StartupLanding kStartupLandings[] = {
    {&StartupValues::window_title, &RC::window_title},
    {&StartupValues::configured_memcard_dir, &RC::memcard_dir, &US::memcard_dir},
    {&StartupValues::language, &RC::language, &US::language},
    {&StartupValues::fast_boot, &RC::fast_boot, &US::fast_boot},
    {&StartupValues::bios_hle, &RC::bios_hle, &US::bios_hle},
    {&StartupValues::bios_hle_keep_intro, &RC::bios_hle_keep_intro},
    {&StartupValues::overlay_cache, &RC::overlay_cache},
    {&StartupValues::lock_mode, &RC::lock_mode},
    {&StartupValues::lock_device, &RC::lock_device},
    {&StartupValues::multitap, {}, &US::multitap},
    {&StartupValues::multitap_analog, &RC::multitap_analog, &US::multitap_analog},
    {&StartupValues::legacy_pad_config, &RC::legacy_pad_config},
    {&StartupValues::player_name, {}, &US::player_name},
    {&StartupValues::lobby_url, {}, &US::lobby_url},
    {&StartupValues::lan_broadcast, {}, &US::lan_broadcast},
    {&StartupValues::address_echo, {}, &US::address_echo},
    {&StartupValues::stun_server, {}, &US::stun_server},
    {&StartupValues::settings_skip_launcher, {}, &US::skip_launcher},
};

// Used once with the game's RuntimeConfig and once with UserSettings. The second call comes later,
// which is what lets the user's present values replace the game's.
template <typename Record>
void take_startup_values(const Record& record, StartupValues* v) {
    landing_take(kStartupLandings, record, [v](const auto& target, const KrovanethV4::SettingValue& value) {
        // std::visit unpacks the member pointer, and v->*member then names the actual field to
        // write, with its own type.
        std::visit([&](auto member) { KrovanethV4::setting_value_put(v->*member, value); }, target);
    });
}

}  // namespace

// game.toml's players 1 and 2: ports 1, 3, 4 and 5 follow player 1.
static void apply_game_pads(const KrovanethV4::RuntimeConfig& rt, StartupValues* v) {
    if (rt.pad_modes_set) {
        // The game's pair is also kept apart from pad_mode, because settings.toml may overwrite
        // pad_mode and startup_settle_pads needs the game's values again when lock_mode is on.
        v->game_pad_mode = rt.pad_mode;
        // Only index 1 reads the second entry. A pair of {2, 1} therefore becomes {2, 1, 2, 2, 2}.
        for (int port = 0; port < kStartupPorts; port++) v->pad_mode[port] = rt.pad_mode[port == 1 ? 1 : 0];
    }
    // The game can name devices for the first two ports only; the other three keep their "none"
    // default unless settings.toml sets them.
    for (int port = 0; port < 2; port++)
        if (rt.pad_device[port].present) v->pad_device[port] = rt.pad_device[port].value;
    // The game has one deadzone for all ports, whereas settings.toml can later change each port
    // separately.
    if (rt.deadzone.present) v->pad_deadzone.fill(rt.deadzone.value);
    // Only the value 2 turns the multitap on. A multitap value in settings.toml still replaces
    // this result.
    v->multitap = rt.multitap_port.value == 2;
}

// The overlay region starts where the game's text ends; code below the text start (and above
// the kernel area) is interpreted too.
static void apply_overlay_region(const KrovanethV4::GameConfig& config) {
    // The mask drops the top three address bits, so cached and uncached addresses compare equal. A
    // load address of 0x80010000 with a size of 0x50000 ends at 0x80060000, which becomes
    // 0x00060000.
    const uint32_t text_end = (config.load_address + config.text_size) & 0x1FFFFFFF;
    // An end at or below 0x10000 gives no usable boundary, for example when address and size are
    // both zero, so the floor keeps its earlier value.
    if (text_end > 0x10000) g_overlay_region_floor = text_end;
    const uint32_t text_lo = config.load_address & 0x1FFFFFFF;
    // The comparison is strict: a game loaded at 0x80010000 has a text_lo of exactly 0x10000 and
    // leaves g_text_image_lo alone, while one loaded at 0x80020000 sets it to 0x20000, provided
    // that lies below the floor.
    if (text_lo > 0x10000 && text_lo < g_overlay_region_floor) g_text_image_lo = text_lo;
    if (const char* floor = env_set("PSX_OVERLAY_REGION_FLOOR")) {
        // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal. Text that is no number
        // parses as 0 and is dropped by the next test.
        const uint32_t value = uint32_t(std::strtoul(floor, nullptr, 0));
        // The masked value must reach 0x10000: 0x80050000 sets the floor to 0x50000, but 0x8000 is
        // ignored. The override comes after the text_lo test, so that test used the game's own
        // text end.
        if (value & 0x1FFF0000) g_overlay_region_floor = value & 0x1FFFFFFF;
    }
    std::printf("krovaneth: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                g_overlay_region_floor, g_text_image_lo);
}

// The game's copy of the VSync routine and the call sites that may skip to the next device event.
static void startup_hand_vsync_query(const KrovanethV4::GameConfig& c) {
    psx_vsync_query_hle_configure(c.vsync_query_func, c.vsync_query_counter_addr, c.vsync_query_gpustat_ptr_addr,
                                  c.vsync_query_timer1_ptr_addr, c.vsync_query_timer1_cache_addr);
    for (uint32_t site : c.event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(site);
    for (uint32_t site : c.event_horizon_extra_sites) psx_vsync_query_hle_add_extra_event_horizon_site(site);
    psx_vsync_query_hle_set_horizon_any(c.event_horizon_any ? 1 : 0);
}

// Without a configuration this returns 0 and leaves the built-in defaults in place. A load failure
// returns 1 before any value from the file has been applied.
int startup_apply_game_config(StartupValues* v) {
    if (!v->has_config) return 0;
    try {
        // Handlers are tried in order, so the narrower one stands first; it can name the missing
        // executable, which the general one cannot.
        v->config = KrovanethV4::load_game_config(v->config_path);
    } catch (const KrovanethV4::GameExecutableMissing& e) {
        std::fprintf(stderr, "krovaneth: failed to load --game %s: %s\n", v->config_path.c_str(), e.what());
        std::fprintf(stderr, "krovaneth: the executable it names does not exist: %s (fix [game] exe in %s)\n",
                     e.exe.c_str(), v->config_path.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "krovaneth: failed to load --game %s: %s\n", v->config_path.c_str(), e.what());
        return 1;
    }
    const KrovanethV4::GameConfig& c = v->config;
    const KrovanethV4::RuntimeConfig& rt = c.runtime;
    v->title = c.name;
    v->game_id = c.id;
    v->region = c.region;
    // A count outside 1 to 5 is pulled to the nearest end: 0 becomes 1 and 8 becomes 5.
    v->players = std::clamp(c.players, 1, 5);
    // Provisional: startup_settle_pads computes this again once settings.toml has had its say on
    // the multitap.
    g_offline_pad_count = v->players;
    v->has_disc_crc = c.has_disc_crc;
    v->disc_crc = c.disc_crc;
    v->netplay_disc_expect = {c.require_cue, c.required_tracks, c.has_required_leadout_lba,
                              uint32_t(c.required_leadout_lba), c.required_disc_fp};
    g_netplay_local_viewport = c.local_viewport == "vertical_split" ? 1 : 0;
    g_netplay_local_viewport_aspect = viewport_aspect_code(c.local_viewport_aspect);
    // Only the first listed disc is used here. The file that named it is recorded beside it, and
    // both are replaced together if settings.toml gives a disc.
    if (!c.discs.empty()) {
        v->configured_disc = c.discs.front();
        v->configured_disc_from = v->config_path;
    }
    frontend_state_take_game_config(rt);
    // Must precede text_xlate_init below, which is handed v->language, and apply_game_pads, which
    // fills in the pad values that have no row.
    take_startup_values(rt, v);
    startup_hand_widescreen(c);
    startup_hand_vsync_query(c);
    apply_game_pads(rt, v);
    // Tables change what the game shows: they come from the program's own folder, as the mods do.
    text_xlate_init(KrovanethV4::mod_program_directory(v->argv0).c_str(), v->language.c_str());

    // Mere presence of either key triggers the notice, even when it is set to false. When both are
    // present the names are joined with a slash.
    if (rt.turbo_loads.present || rt.offer_turbo_loads.present) {
        const bool both = rt.turbo_loads.present && rt.offer_turbo_loads.present;
        std::printf("krovaneth: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless "
                    "the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
                    rt.turbo_loads.present ? "turbo_loads" : "", both ? " / " : "",
                    rt.offer_turbo_loads.present ? "offer_turbo_loads" : "");
    }
    // This only switches the sink on; a false value leaves both globals as they were.
    if (rt.turbo_audio_sink) {
        g_turbo_audio_sink_config_enabled = g_turbo_audio_sink_enabled = 1;
        std::printf("krovaneth: turbo_audio_sink enabled (opt-in)\n");
    }
    // When the variable has text it decides alone, in either direction, and game.toml's idle_skip
    // is not consulted.
    const bool idle = env_text(EnvSwitchId::PSX_IDLE_SKIP) != nullptr;
    g_idle_skip_enabled = idle ? env_switch_on(EnvSwitchId::PSX_IDLE_SKIP) : rt.idle_skip;
    std::printf("krovaneth: idle_skip %s%s\n", g_idle_skip_enabled ? "enabled" : "disabled",
                idle ? " (environment override)" : "");
    psx_precise_slice_init_from_env();

    // Either place in the configuration is enough. It has to be settled before
    // startup_apply_user_settings, which turns a Vulkan request down when this is false.
    v->offer_vulkan = rt.offer_vulkan || c.offer_vulkan;
    // The variable can only turn the feature off; when it does not read as on, g_gl_fbo_present
    // stays as it was.
    if (env_boolean("PSX_GL_FORCE_CPU_PRESENT")) g_gl_fbo_present = 0;
    psx_hle_scheduler_set_default(rt.hle_scheduler);
    apply_overlay_region(c);
    std::printf("krovaneth: loaded game config %s (%s, %s)\n", v->config_path.c_str(), c.name.c_str(), c.id.c_str());
    if (!c.name.empty()) g_picker_name = c.name;
    return 0;
}

// A settings.toml that is not TOML is moved aside, so that the launcher's next save starts fresh
// while the user's file is kept for mending. An older ".bad" is itself a broken file the user may
// want: it moves on to the first free numbered name rather than being replaced.
static constexpr int kBadSettingsCopiesMax = 999;

// Returns true when the ".bad" name is free for the caller, either because nothing was there or
// because the older copy was moved. With ".bad" and ".bad.1" present, the older copy goes to
// ".bad.2".
static bool keep_older_bad_copy(const fs::path& bad) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link still counts as an occupied
    // name.
    if (!fs::exists(fs::symlink_status(bad, ec))) return true;
    for (int n = 1; n <= kBadSettingsCopiesMax; n++) {
        fs::path numbered = bad;
        numbered += "." + std::to_string(n);
        // Occupied names are passed over, since a rename onto an existing file can replace it.
        if (fs::exists(fs::symlink_status(numbered, ec))) continue;
        fs::rename(bad, numbered, ec);
        return !ec;
    }
    // All 999 numbered names are taken. The caller then leaves the broken file where it is.
    return false;
}

// Three cases are told apart in turn: a directory, something that could not be read, and a file
// with broken TOML. Only the last is moved; each ends in a message to the user.
static void set_aside_broken_settings(const fs::path& path, const std::string& unreadable) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        user_message("Settings file ignored",
                     "settings.toml is a directory, not a file, so no settings were read this run:\n" + path.string() +
                         "\n\nMove the directory away; the launcher writes a fresh settings.toml when you set your "
                         "options again.");
        return;
    }
    // A pipe, a device or a file it may not read is no broken TOML, and nothing is moved.
    if (!unreadable.empty()) {
        user_message("Settings file ignored", unreadable + "; no settings were read this run and nothing was moved");
        return;
    }
    // path += appends to the name instead of adding a folder level, giving "settings.toml.bad".
    fs::path bad = path;
    bad += ".bad";
    // The rename runs only once the target name is free. Otherwise an error code is set by hand,
    // so that the message below reports the file as left in place.
    if (keep_older_bad_copy(bad))
        fs::rename(path, bad, ec);
    else
        ec = std::make_error_code(std::errc::file_exists);
    std::string body =
        "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, BIOS/disc "
        "paths, everything).\n\n";
    body += ec ? "The broken file was left at:\n" + path.string() : "The broken file was preserved as:\n" + bad.string();
    body += "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a fresh "
            "settings.toml will be written).";
    user_message("Settings file ignored", body);
}

// settings.toml's present values over game.toml's, then the rules of a few: Vulkan only where the
// game offers it, hotkeys the launcher can show, the BIOS and disc only when the command line
// named none, per-port pads and memory cards.
void startup_apply_user_settings(StartupValues* v) {
    // The file is looked for beside the program, not beside game.toml, so it is shared by
    // whichever game configuration is in use.
    const fs::path path = exe_dir_from_argv(v->argv0) / "settings.toml";
    const KrovanethV4::UserSettings s = KrovanethV4::load_user_settings(path);
    // Leaves before anything is applied, so after a broken file the values from game.toml and the
    // defaults stand in full.
    if (s.parse_error) {
        set_aside_broken_settings(path, s.unreadable);
        return;
    }
    frontend_state_take_user_settings(s);
    take_startup_values(s, v);
    if (s.volume.present) host_volume_set(s.volume.value);
    // Renderer 2 is Vulkan and 1 is OpenGL. offer_vulkan starts out false, so a run without a
    // game.toml also falls back to OpenGL here.
    if (s.renderer.present && g_video_renderer == 2 && !v->offer_vulkan) {
        g_video_renderer = 1;
        std::printf("krovaneth: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                    "using OpenGL.\n");
    }
    // The check comes after the value has landed in the global. A stored binding of 50, say, is
    // outside the accepted ranges and is replaced by the fallback.
    if (s.rewind_pad.present && !pad_hotkey_valid(g_hotkey_pad_rewind)) g_hotkey_pad_rewind = 1272;
    if (s.save_state_menu_pad.present && !pad_hotkey_valid(g_hotkey_pad_save_state_menu))
        g_hotkey_pad_save_state_menu = 2040;
    // Setting bios_given makes the stored path count as a given BIOS from here on, just as if it
    // had come from the command line.
    if (s.bios_path.present && !v->line.bios_given) {
        v->bios_argument = s.bios_path.value.string();
        v->bios_given = true;
    }
    if (s.disc_path.present && !v->line.has_disc) {
        // A present but empty path is a choice too: it clears the disc that game.toml named,
        // without passing through the normalising step.
        v->configured_disc = s.disc_path.value.empty() ? fs::path() : normalize_disc_path_for_launch(s.disc_path.value);
        v->configured_disc_from = path;
    }
    // Path and enable flag are independent: a card can be disabled while its path is kept, or the
    // reverse.
    for (int card = 0; card < 2; card++) {
        const KrovanethV4::Setting<fs::path>& card_path = card == 0 ? s.memcard_card1 : s.memcard_card2;
        const KrovanethV4::Setting<bool>& enabled = card == 0 ? s.memcard_enable1 : s.memcard_enable2;
        if (card_path.present) v->card_path[card] = card_path.value;
        if (enabled.present) v->card_enabled[card] = enabled.value;
    }
    for (int port = 0; port < kStartupPorts; port++) {
        if (s.pad_device[port].present) v->pad_device[port] = s.pad_device[port].value;
        if (s.pad_mode[port].present) v->pad_mode[port] = s.pad_mode[port].value;
        if (s.pad_deadzone[port].present) v->pad_deadzone[port] = s.pad_deadzone[port].value;
    }
    if (s.turbo_loads.present && s.turbo_loads.value)
        std::printf("krovaneth: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the "
                    "\"Fast Loading (host pacing)\" mod instead. The stale key is dropped on the next settings "
                    "save.\n");
}

// Runs after both files, because settings.toml may have changed multitap. The pad count ends up
// between 1 and 5, and at most 2 without a multitap: four players give 4 with it and 2 without.
void startup_settle_pads(StartupValues* v) {
    g_offline_pad_count = std::clamp(v->players, 1, 5);
    if (!v->multitap && v->players > 2) g_offline_pad_count = 2;
    if (!v->lock_mode) return;
    // Overwrites the modes chosen in settings.toml with the game's pair, spread over the ports as
    // in apply_game_pads. If the game set no modes, the pair is still {1, 1}.
    for (int port = 0; port < kStartupPorts; port++) v->pad_mode[port] = v->game_pad_mode[port == 1 ? 1 : 0];
    // Takes effect only if both entries of the game's pair are 2; a pair of {2, 1} leaves port 2
    // at mode 1 and nothing is forced.
    if (std::all_of(v->pad_mode.begin(), v->pad_mode.end(), [](int32_t mode) { return mode == 2; })) {
        g_force_digital_pads = 1;
        v->multitap_analog = false;
    }
}

// Must stay between the settings step and the environment step: it wipes what the files left,
// while startup_apply_env_overrides may still switch frame interpolation on for a run.
void startup_clear_mod_owned(void) {
    if (g_auto_skip_fmv) {
        g_auto_skip_fmv = 0;
        std::printf("krovaneth: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
    }
    // The switch and the rate are cleared together, so a leftover rate cannot outlive a cleared
    // switch.
    if (g_frame_interpolation || g_frame_interpolation_fps) {
        g_frame_interpolation = 0;
        g_frame_interpolation_fps = 0;
        std::printf("krovaneth: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
    }
    if (g_video_aspect_num != 4 || g_video_aspect_den != 3) {
        // Printed before the assignment, since it shows the old ratio.
        std::printf("krovaneth: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n",
                    g_video_aspect_num, g_video_aspect_den);
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
    }
}

// Each global changes only if its variable is set; otherwise the value from the earlier steps
// remains.
void startup_apply_env_overrides(void) {
    if (env_switch_set(EnvSwitchId::PSX_LOW_LATENCY_INPUT))
        g_low_latency_input = env_number(EnvSwitchId::PSX_LOW_LATENCY_INPUT, 0) != 0;
    if (env_switch_set(EnvSwitchId::PSX_VSYNC)) g_video_vsync = int32_t(env_number(EnvSwitchId::PSX_VSYNC, 0));
    if (env_switch_set(EnvSwitchId::PSX_SMOOTH_60FPS))
        g_smooth_60fps = env_number(EnvSwitchId::PSX_SMOOTH_60FPS, 0) != 0;
    if (env_switch_set(EnvSwitchId::PSX_FRAME_INTERPOLATION))
        g_frame_interpolation = env_number(EnvSwitchId::PSX_FRAME_INTERPOLATION, 0) != 0;
    if (env_switch_set(EnvSwitchId::PSX_FRAME_INTERPOLATION_FPS)) {
        const int64_t fps = env_number(EnvSwitchId::PSX_FRAME_INTERPOLATION_FPS, 0);
        // Accepts 0 or at least 90: 144 is taken, 60 is ignored. The test is made in 64 bits
        // before the cast, so 4294967386 is refused instead of wrapping round to 90.
        if (fps == 0 || (fps >= 90 && fps <= INT32_MAX)) g_frame_interpolation_fps = int32_t(fps);
    }
}

// Called twice: during configuration with log on, and again after the launcher with log off, so
// that the directory is settled afresh without printing the line a second time.
int startup_writable_state_dir(StartupValues* v, bool log) {
    const fs::path exe_dir = exe_dir_from_argv(v->argv0);
    if (!v->line.has_memcard_dir) {
        // Without --memcard-dir the configured folder is used, or the program's own when none is
        // configured. Neither is created here.
        v->writable_dir = v->configured_memcard_dir.empty() ? exe_dir : v->configured_memcard_dir;
        return 0;
    }
    // A relative directory is the user's, typed where they stand: it names a folder below the
    // working folder, as every other path on the command line does.
    fs::path dir = v->line.memcard_dir;
    std::error_code ec;
    if (dir.is_relative()) {
        // If the working folder cannot be determined, the relative path is used as it stands.
        fs::path absolute = fs::absolute(dir, ec);
        if (!ec) dir = absolute;
        ec.clear();
    }
    // Removes "." and ".." purely by text, without consulting the disk: "/home/saves/../cards"
    // becomes "/home/cards".
    dir = dir.lexically_normal();
    // A directory that already exists is no error, so the second call passes here as well.
    fs::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "krovaneth: cannot create --memcard-dir %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    if (log) std::printf("krovaneth: CLI writable-state directory = %s\n", dir.c_str());
    v->writable_dir = dir;
    // Drops single card paths taken from settings.toml, which could otherwise point outside the
    // directory named on the command line.
    v->card_path[0].clear();
    v->card_path[1].clear();
    return 0;
}

int startup_apply_command_line_overrides(StartupValues* v) {
    // A negative value means the option was not given.
    if (v->line.renderer_override >= 0) g_video_renderer = v->line.renderer_override;
    if (v->line.has_window_title) v->window_title = v->line.window_title;
    return startup_writable_state_dir(v, false);
}

// game_options.toml beside game.toml arms the store with "<game id>.options" in the writable-state
// directory. A rejected list only costs this run its persistent options.
static void arm_game_options(const StartupValues& v) {
    // The options file is looked for in the folder of game.toml, so without a configuration there
    // is nowhere to look.
    if (!v.has_config) return;
    std::vector<KrovanethV4::GameOption> options;
    try {
        options = KrovanethV4::load_game_options(v.config_path.parent_path() / "game_options.toml");
    } catch (const std::exception& e) {
        std::printf("krovaneth: game_options.toml ignored: %s\n", e.what());
        return;
    }
    if (options.empty()) return;
    // An empty game id gives "game.options". writable_dir must be settled by now, which is why
    // this step comes last.
    const std::string file = (v.writable_dir / ((v.game_id.empty() ? "game" : v.game_id) + ".options")).string();
    std::vector<uint32_t> addrs;
    std::vector<uint8_t> sizes;
    // These pointers refer to strings inside options, so that vector must stay alive and unchanged
    // until the configure call below.
    std::vector<const char*> names;
    std::vector<int32_t> mins, maxs;
    for (const KrovanethV4::GameOption& o : options) {
        addrs.push_back(o.addr);
        sizes.push_back(uint8_t(o.size));
        names.push_back(o.name.c_str());
        // Saturated rather than cut to 32 bits, so a wide bound cannot turn into a narrow one.
        mins.push_back(o.has_range ? int32_t(std::clamp<int64_t>(o.min, INT32_MIN, INT32_MAX)) : INT32_MIN);
        // Without a range the option gets the full 32-bit span. A maximum of 5000000000 becomes
        // 2147483647, where a plain cut would have left 705032704.
        maxs.push_back(o.has_range ? int32_t(std::clamp<int64_t>(o.max, INT32_MIN, INT32_MAX)) : INT32_MAX);
    }
    // The five arrays run in parallel: the same index describes the same option in each.
    game_options_configure(file.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(), maxs.data(),
                           int(options.size()));
    std::printf("krovaneth: game options persistence armed (%d field(s)) -> %s\n",
                std::min(int(options.size()), kGameOptionsMax), file.c_str());
}

int startup_settle_configuration(StartupValues* v) {
    // The command line's BIOS is copied in first, and startup_apply_user_settings then leaves it
    // alone because the line marked it as given.
    v->bios_argument = v->line.bios_path;
    v->bios_given = v->line.bios_given;
    startup_locate_game_config(v);
    if (int status = startup_apply_game_config(v)) return status;
    launcher_boot_timing_mark("host:game_config_done");
    startup_apply_user_settings(v);
    startup_settle_pads(v);
    startup_clear_mod_owned();
    startup_apply_env_overrides();
    if (int status = startup_writable_state_dir(v, true)) return status;
    arm_game_options(*v);
    return 0;
}

// --launcher is tested first and so wins over every reason to skip. After that a single reason is
// enough.
bool startup_launcher_wanted(const StartupValues& v) {
    if (v.line.force_launcher) return true;
    // The switch counts when it is set, whatever its value; a value that reads as "no" is told so.
    const char* no_launcher = env_text(EnvSwitchId::PSX_NO_LAUNCHER);
    if (no_launcher && env_value_means_off(no_launcher))
        std::fprintf(stderr, "krovaneth: PSX_NO_LAUNCHER=%s skips the launcher; the switch counts when set, whatever "
                             "its value (unset it to see the launcher)\n", no_launcher);
    return !(no_launcher || v.line.skip_launcher || g_headless || v.settings_skip_launcher);
}
