// Frontend run-time settings: the choices start-up settles once (game.toml, settings.toml, the
// mod-owned clamps, the environment, the launcher and the command line, in that order) and the
// session loop, the host frame, pacing and presentation read. One instance for the process.
#pragma once

#include <cstdint>
#include <string>

#include "audio_input/host_input.h"  // controller_deadzone
#include "frontend/frame_pacer.h"  // g_frame_period_ms, g_video_vsync, g_host_refresh_hz, g_frame_interpolation

extern int32_t g_video_renderer;  // 0 software, 1 OpenGL, 2 Vulkan
extern int32_t g_video_scale;     // clamped 1..4 at session start
extern uint8_t g_video_aa;
extern int32_t g_video_texfilter;  // 0 nearest, 1 bilinear
extern int32_t g_video_fmv_filter;  // 0..3
extern int32_t g_video_geometry_correction;
extern int32_t g_video_perspective_texturing;
extern int32_t g_video_pgxp_cpu_mode;
extern float g_video_pgxp_tolerance;
extern int32_t g_video_screen;  // 0 raw, 1 crt, 2 composite, 3 trinitron
extern int32_t g_video_aspect_num;
extern int32_t g_video_aspect_den;
extern int32_t g_video_win_w;  // 0 = automatic
extern uint8_t g_video_win_w_explicit;
extern int32_t g_fullscreen;
extern int32_t g_low_latency_input;
extern int32_t g_frame_interpolation_fps;  // 0 or at least 90
extern int32_t g_smooth_60fps;
extern int32_t g_headless;
extern int32_t g_audio_freq;
extern uint8_t g_audio_spu_hq;
extern int32_t g_rewind_depth;
extern int32_t g_rewind_interval;
extern int32_t g_hotkey_pad_rewind;
extern int32_t g_hotkey_pad_save_state_menu;
extern int32_t g_offline_pad_count;
extern int32_t g_force_digital_pads;
extern int32_t g_auto_skip_fmv;
extern int32_t g_turbo_loads_enabled;
extern int32_t g_turbo_audio_sink_config_enabled;
extern int32_t g_turbo_audio_sink_enabled;
extern int32_t g_turbo_load_wall_multiplier;
extern int32_t g_turbo_load_release_frames;
extern int32_t g_mod_load_wall_multiplier;  // -1 = not set by a plugin
extern int32_t g_mod_load_release_frames;
extern int32_t g_mod_disc_speed_divisor;
extern int32_t g_mod_disc_instant_rate;
extern int32_t g_mod_controller_mode_override[5];
extern int32_t g_gl_fbo_present;
extern const char* g_active_config_path;  // game configuration in use, or null
extern int32_t g_netplay_local_viewport;         // 1 = "vertical_split"
extern int32_t g_netplay_local_viewport_aspect;  // 0 default, 1 "16:9", 2 "21:9", 3 "adaptive"

// Movie-skip values and widescreen sprite settings copied from game.toml.
extern int32_t g_fmv_skip_total_table;
extern int32_t g_fmv_skip_movie_id;
extern int32_t g_fmv_skip_end_total;
extern int32_t g_fmv_skip_no_xa;
extern int32_t g_fmv_skip_no_xa_hold;

// Shared by the BIOS and disc rules: the name shown in their prompts ("Krovaneth" or game.toml's
// name) and whether the build's shipped OpenBIOS image may be used (game.toml `openbios`).
extern std::string g_picker_name;
extern bool g_openbios_allowed;

// Puts every value above back to its default (start-up tests run the steps more than once).
void frontend_state_reset(void);

namespace KrovanethV4 {
struct RuntimeConfig;
struct UserSettings;
}  // namespace KrovanethV4

// Lays game.toml's values over the defaults (as they stand, the loader's default where the file is
// silent), then settings.toml's present values over those: the first two steps of the precedence.
void frontend_state_take_game_config(const KrovanethV4::RuntimeConfig& runtime);
void frontend_state_take_user_settings(const KrovanethV4::UserSettings& settings);
