// Start-up configuration: game.toml, then settings.toml's present fields, then the pad rules, the
// clamps of values that mods own now, and the environment. Each step overwrites what the step
// before left, which is the whole precedence rule.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "config/user_settings.h"
#include "core/env_switch.h"
#include "core/precise_slice.h"
#include "core/psx_cycles.h"
#include "core/scheduler.h"
#include "core/dirty_ram.h"
#include "frontend/disc_resolve.h"
#include "frontend/frontend_state.h"
#include "frontend/path_sidecars.h"
#include "frontend/startup.h"
#include "frontend/user_message.h"
#include "launcher/launcher_ng_capi.h"
#include "mods/text_xlate.h"

namespace fs = std::filesystem;

// What g_active_config_path points at; outlives main's locals for the at-exit handlers.
static std::string s_active_config_path;

static bool env_boolean(const char* name) {
    return env_switch_value_is_on(std::getenv(name), EnvSwitchStyle::SetNotZero);
}

static const char* env_set(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] ? value : nullptr;
}

bool pad_hotkey_valid(int32_t binding) {
    return binding == 0 || (binding >= 1 && binding <= 26) || (binding >= 100 && binding <= 111) || binding > 1000;
}

void startup_locate_game_config(StartupValues* v) {
    const CommandLine& line = v->line;
    fs::path path;
    if (line.has_game && fs::path(line.game_path).is_absolute()) {
        path = line.game_path;
    } else {
        const char* name = line.has_game ? line.game_path.c_str() : "game.toml";
        path = resolve_existing_runtime_path(name, v->argv0);
        if (path.empty() && line.has_game) path = line.game_path;
    }
    v->has_config = !path.empty();
    v->config_path = path;
    s_active_config_path = path.string();
    g_active_config_path = v->has_config ? s_active_config_path.c_str() : nullptr;
}

static int32_t viewport_aspect_code(const std::string& text) {
    if (text == "16:9") return 1;
    if (text == "21:9") return 2;
    if (text == "adaptive") return 3;
    return 0;
}

static void apply_game_video(const KrovanethV4::RuntimeConfig& rt) {
    g_video_scale = rt.supersampling;
    g_video_pgxp_tolerance = float(rt.pgxp_tolerance);
    g_video_aa = rt.antialiasing;
    g_video_texfilter = rt.texture_filtering;
    g_video_fmv_filter = rt.fmv_filter;
    g_video_geometry_correction = rt.geometry_correction;
    g_video_perspective_texturing = rt.perspective_texturing;
    g_video_pgxp_cpu_mode = rt.pgxp_cpu_mode;
    g_video_renderer = rt.renderer;
    g_video_screen = rt.crt_filter;
    g_video_aspect_num = rt.aspect_num;
    g_video_aspect_den = rt.aspect_den;
    g_low_latency_input = rt.low_latency_input;
    g_video_vsync = rt.vsync;
    g_frame_interpolation = rt.frame_interpolation;
    g_frame_interpolation_fps = rt.frame_interpolation_fps;
    g_fmv_skip_total_table = rt.fmv_skip_total_table;
    g_fmv_skip_movie_id = rt.fmv_skip_movie_id;
    g_fmv_skip_no_xa = rt.fmv_skip_no_xa;
    g_fmv_skip_no_xa_hold = rt.fmv_skip_no_xa_hold;
    if (rt.fmv_skip_end_total != 0) g_fmv_skip_end_total = rt.fmv_skip_end_total;
    if (rt.window_width > 0) {
        g_video_win_w = rt.window_width;
        g_video_win_w_explicit = 1;
    }
}

static void apply_game_controller(const KrovanethV4::RuntimeConfig& rt, StartupValues* v) {
    if (rt.pad_modes_set) {
        v->game_pad_mode = rt.pad_mode;
        for (int port = 0; port < kStartupPorts; port++) v->pad_mode[port] = rt.pad_mode[port == 1 ? 1 : 0];
    }
    for (int port = 0; port < 2; port++)
        if (rt.pad_device[port].present) v->pad_device[port] = rt.pad_device[port].value;
    if (rt.deadzone.present) {
        controller_deadzone = rt.deadzone.value;
        v->pad_deadzone.fill(rt.deadzone.value);
    }
    v->lock_mode = rt.lock_mode;
    v->lock_device = rt.lock_device;
    v->multitap = rt.multitap_port.value == 2;
    v->multitap_analog = rt.multitap_analog.value;
    v->legacy_pad_config = rt.legacy_pad_config;
}

// The overlay region starts where the game's text ends; code below the text start (and above
// the kernel area) is interpreted too.
static void apply_overlay_region(const KrovanethV4::GameConfig& config) {
    const uint32_t text_end = (config.load_address + config.text_size) & 0x1FFFFFFF;
    if (text_end > 0x10000) g_overlay_region_floor = text_end;
    const uint32_t text_lo = config.load_address & 0x1FFFFFFF;
    if (text_lo > 0x10000 && text_lo < g_overlay_region_floor) g_text_image_lo = text_lo;
    if (const char* floor = env_set("PSX_OVERLAY_REGION_FLOOR")) {
        const uint32_t value = uint32_t(std::strtoul(floor, nullptr, 0));
        if (value & 0x1FFF0000) g_overlay_region_floor = value & 0x1FFFFFFF;
    }
    std::printf("krovaneth: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                g_overlay_region_floor, g_text_image_lo);
}

int startup_apply_game_config(StartupValues* v) {
    if (!v->has_config) return 0;
    try {
        v->config = KrovanethV4::load_game_config(v->config_path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "krovaneth: failed to load --game %s: %s\n", v->config_path.c_str(), e.what());
        return 1;
    }
    const KrovanethV4::GameConfig& c = v->config;
    const KrovanethV4::RuntimeConfig& rt = c.runtime;
    v->title = c.name;
    v->game_id = c.id;
    v->region = c.region;
    v->players = std::clamp(c.players, 1, 5);
    g_offline_pad_count = v->players;
    v->has_disc_crc = c.has_disc_crc;
    v->disc_crc = c.disc_crc;
    v->netplay_disc_expect = {c.require_cue, c.required_tracks, c.has_required_leadout_lba,
                              uint32_t(c.required_leadout_lba), c.required_disc_fp};
    g_netplay_local_viewport = c.local_viewport == "vertical_split" ? 1 : 0;
    g_netplay_local_viewport_aspect = viewport_aspect_code(c.local_viewport_aspect);
    if (!c.discs.empty()) v->configured_disc = c.discs.front();
    if (rt.memcard_dir.present) v->configured_memcard_dir = rt.memcard_dir.value;
    if (rt.window_title.present) v->window_title = rt.window_title.value;
    v->language = rt.language;
    text_xlate_init((exe_dir_from_argv(v->argv0) / "translations").c_str(), v->language.c_str());

    if (rt.turbo_loads.present || rt.offer_turbo_loads.present) {
        const bool both = rt.turbo_loads.present && rt.offer_turbo_loads.present;
        std::printf("krovaneth: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless "
                    "the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
                    rt.turbo_loads.present ? "turbo_loads" : "", both ? " / " : "",
                    rt.offer_turbo_loads.present ? "offer_turbo_loads" : "");
    }
    if (rt.turbo_audio_sink) {
        g_turbo_audio_sink_config_enabled = g_turbo_audio_sink_enabled = 1;
        std::printf("krovaneth: turbo_audio_sink enabled (opt-in)\n");
    }
    const bool idle = env_text(EnvSwitchId::PSX_IDLE_SKIP) != nullptr;
    g_idle_skip_enabled = idle ? env_switch_on(EnvSwitchId::PSX_IDLE_SKIP) : rt.idle_skip;
    std::printf("krovaneth: idle_skip %s%s\n", g_idle_skip_enabled ? "enabled" : "disabled",
                idle ? " (environment override)" : "");
    psx_precise_slice_init_from_env();

    apply_game_video(rt);
    v->offer_vulkan = rt.offer_vulkan || c.offer_vulkan;
    g_audio_spu_hq = rt.spu_hq;
    g_auto_skip_fmv = rt.auto_skip_fmv;
    apply_game_controller(rt, v);
    if (env_boolean("PSX_GL_FORCE_CPU_PRESENT")) g_gl_fbo_present = 0;
    v->fast_boot = rt.fast_boot;
    g_openbios_allowed = rt.openbios;
    v->bios_hle = rt.bios_hle;
    v->bios_hle_keep_intro = rt.bios_hle_keep_intro;
    psx_hle_scheduler_set_default(rt.hle_scheduler);
    apply_overlay_region(c);
    v->overlay_cache = rt.overlay_cache;
    std::printf("krovaneth: loaded game config %s (%s, %s)\n", v->config_path.c_str(), c.name.c_str(), c.id.c_str());
    if (!c.name.empty()) g_picker_name = c.name;
    return 0;
}

// A settings.toml that is not TOML is moved aside, so that the launcher's next save starts fresh
// while the user's file is kept for mending.
static void set_aside_broken_settings(const fs::path& path) {
    fs::path bad = path;
    bad += ".bad";
    std::error_code ec;
    fs::remove(bad, ec);
    fs::rename(path, bad, ec);
    std::string body =
        "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, BIOS/disc "
        "paths, everything).\n\n";
    body += ec ? "The broken file was left at:\n" + path.string() : "The broken file was preserved as:\n" + bad.string();
    body += "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a fresh "
            "settings.toml will be written).";
    user_message("Settings file ignored", body);
}

template <typename T, typename U>
static void take(const KrovanethV4::Setting<T>& setting, U* target) {
    if (setting.present) *target = U(setting.value);
}

void startup_apply_user_settings(StartupValues* v) {
    const fs::path path = exe_dir_from_argv(v->argv0) / "settings.toml";
    const KrovanethV4::UserSettings s = KrovanethV4::load_user_settings(path);
    if (s.parse_error) {
        set_aside_broken_settings(path);
        return;
    }
    if (s.renderer.present) {
        g_video_renderer = s.renderer.value;
        if (g_video_renderer == 2 && !v->offer_vulkan) {
            g_video_renderer = 1;
            std::printf("krovaneth: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                        "using OpenGL.\n");
        }
    }
    take(s.player_name, &v->player_name);
    take(s.lobby_url, &v->lobby_url);
    take(s.supersampling, &g_video_scale);
    if (s.window_width.present) {
        g_video_win_w = s.window_width.value;
        if (s.window_width.value > 0) g_video_win_w_explicit = 1;
    }
    take(s.antialiasing, &g_video_aa);
    take(s.texture_filtering, &g_video_texfilter);
    take(s.fmv_filter, &g_video_fmv_filter);
    take(s.geometry_correction, &g_video_geometry_correction);
    take(s.perspective_texturing, &g_video_perspective_texturing);
    take(s.crt_filter, &g_video_screen);
    take(s.auto_skip_fmv, &g_auto_skip_fmv);
    take(s.fast_boot, &v->fast_boot);
    take(s.bios_hle, &v->bios_hle);
    take(s.fullscreen, &g_fullscreen);
    take(s.aspect_num, &g_video_aspect_num);
    take(s.aspect_den, &g_video_aspect_den);
    take(s.frequency, &g_audio_freq);
    take(s.spu_hq, &g_audio_spu_hq);
    take(s.rewind_depth, &g_rewind_depth);
    take(s.rewind_interval, &g_rewind_interval);
    if (s.rewind_pad.present) g_hotkey_pad_rewind = pad_hotkey_valid(s.rewind_pad.value) ? s.rewind_pad.value : 1272;
    if (s.save_state_menu_pad.present)
        g_hotkey_pad_save_state_menu =
            pad_hotkey_valid(s.save_state_menu_pad.value) ? s.save_state_menu_pad.value : 2040;
    if (s.bios_path.present && !v->line.bios_given) {
        v->bios_argument = s.bios_path.value.string();
        v->bios_given = true;
    }
    if (s.disc_path.present && !v->line.has_disc)
        v->configured_disc = s.disc_path.value.empty() ? fs::path() : normalize_disc_path_for_launch(s.disc_path.value);
    take(s.memcard_dir, &v->configured_memcard_dir);
    take(s.memcard_card1, &v->card_path[0]);
    take(s.memcard_card2, &v->card_path[1]);
    take(s.memcard_enable1, &v->card_enabled[0]);
    take(s.memcard_enable2, &v->card_enabled[1]);
    take(s.multitap, &v->multitap);
    take(s.multitap_analog, &v->multitap_analog);
    take(s.language, &v->language);
    for (int port = 0; port < kStartupPorts; port++) {
        take(s.pad_device[port], &v->pad_device[port]);
        take(s.pad_mode[port], &v->pad_mode[port]);
        take(s.pad_deadzone[port], &v->pad_deadzone[port]);
    }
    take(s.deadzone, &controller_deadzone);
    take(s.low_latency_input, &g_low_latency_input);
    take(s.vsync, &g_video_vsync);
    take(s.frame_interpolation, &g_frame_interpolation);
    take(s.frame_interpolation_fps, &g_frame_interpolation_fps);
    if (s.turbo_loads.present && s.turbo_loads.value)
        std::printf("krovaneth: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the "
                    "\"Fast Loading (host pacing)\" mod instead. The stale key is dropped on the next settings "
                    "save.\n");
    take(s.skip_launcher, &v->settings_skip_launcher);
}

void startup_settle_pads(StartupValues* v) {
    g_offline_pad_count = std::clamp(v->players, 1, 5);
    if (!v->multitap && v->players > 2) g_offline_pad_count = 2;
    if (!v->lock_mode) return;
    for (int port = 0; port < kStartupPorts; port++) v->pad_mode[port] = v->game_pad_mode[port == 1 ? 1 : 0];
    if (std::all_of(v->pad_mode.begin(), v->pad_mode.end(), [](int32_t mode) { return mode == 2; })) {
        g_force_digital_pads = 1;
        v->multitap_analog = false;
    }
}

void startup_clear_mod_owned(void) {
    if (g_auto_skip_fmv) {
        g_auto_skip_fmv = 0;
        std::printf("krovaneth: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
    }
    if (g_frame_interpolation || g_frame_interpolation_fps) {
        g_frame_interpolation = 0;
        g_frame_interpolation_fps = 0;
        std::printf("krovaneth: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
    }
    if (g_video_aspect_num != 4 || g_video_aspect_den != 3) {
        std::printf("krovaneth: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n",
                    g_video_aspect_num, g_video_aspect_den);
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
    }
}

void startup_apply_env_overrides(void) {
    if (const char* v = env_set("PSX_LOW_LATENCY_INPUT")) g_low_latency_input = std::strtol(v, nullptr, 10) != 0;
    if (const char* v = env_set("PSX_VSYNC")) g_video_vsync = int32_t(std::strtol(v, nullptr, 10));
    if (const char* v = env_set("PSX_SMOOTH_60FPS")) g_smooth_60fps = std::strtol(v, nullptr, 10) != 0;
    if (const char* v = env_set("PSX_FRAME_INTERPOLATION")) g_frame_interpolation = std::strtol(v, nullptr, 10) != 0;
    if (const char* v = env_set("PSX_FRAME_INTERPOLATION_FPS")) {
        const long fps = std::strtol(v, nullptr, 10);
        if (fps == 0 || fps >= 90) g_frame_interpolation_fps = int32_t(fps);
    }
}

int startup_writable_state_dir(StartupValues* v, bool log) {
    const fs::path exe_dir = exe_dir_from_argv(v->argv0);
    if (!v->line.has_memcard_dir) {
        v->writable_dir = v->configured_memcard_dir.empty() ? exe_dir : v->configured_memcard_dir;
        return 0;
    }
    fs::path dir = v->line.memcard_dir;
    if (dir.is_relative()) dir = exe_dir / dir;
    dir = dir.lexically_normal();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "krovaneth: cannot create --memcard-dir %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    if (log) std::printf("krovaneth: CLI writable-state directory = %s\n", dir.c_str());
    v->writable_dir = dir;
    v->card_path[0].clear();
    v->card_path[1].clear();
    return 0;
}

int startup_apply_command_line_overrides(StartupValues* v) {
    if (v->line.renderer_override >= 0) g_video_renderer = v->line.renderer_override;
    if (v->line.has_window_title) v->window_title = v->line.window_title;
    return startup_writable_state_dir(v, false);
}

int startup_settle_configuration(StartupValues* v) {
    v->bios_argument = v->line.bios_path;
    v->bios_given = v->line.bios_given;
    startup_locate_game_config(v);
    if (int status = startup_apply_game_config(v)) return status;
    launcher_boot_timing_mark("host:game_config_done");
    startup_apply_user_settings(v);
    startup_settle_pads(v);
    startup_clear_mod_owned();
    startup_apply_env_overrides();
    return startup_writable_state_dir(v, true);
}

bool startup_launcher_wanted(const StartupValues& v) {
    if (v.line.force_launcher) return true;
    return !(std::getenv("PSX_NO_LAUNCHER") || v.line.skip_launcher || g_headless || v.settings_skip_launcher);
}
