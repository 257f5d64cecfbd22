// The settings editors: one small model function per control of the settings pages.
//
// The screens never write the settings record themselves. Each control calls one editor that
// steps, toggles or sets one field of the model's edited copy within its accepted values, and a
// matching label function gives the text to show; every rule about values lives here. The family:
//   - a toggle flips a field between 0 and 1 (any nonzero value counts as on and becomes 0);
//   - a cycle steps a field through a fixed sequence, and a value not in the sequence jumps to a
//     fixed entry point;
//   - a delta adds a signed amount and clamps.
// An editor that depends on an offer of the game does nothing without it, even to a field that
// holds a value outside its sequence. A null model is ignored; label functions read a null model
// as a zeroed one. Labels are constants, list entries or texts formatted into a static buffer of
// their own function, which the caller copies before the next call of the same function.
#pragma once

#include "launcher/launcher_model.h"

extern "C" {

// Window and scaling.
void launcher_model_cycle_scale(LauncherModel* model);  // 1..6
const char* launcher_model_scale_label(const LauncherModel* model);
void launcher_model_toggle_filter(LauncherModel* model);
void launcher_model_cycle_scaling_filter(LauncherModel* model);  // nearest, linear, sharp fractional
const char* launcher_model_scaling_filter_label(const LauncherModel* model);
void launcher_model_toggle_affine_filter(LauncherModel* model);
void launcher_model_cycle_fullscreen(LauncherModel* model);  // off, borderless, exclusive
const char* launcher_model_fullscreen_label(const LauncherModel* model);
void launcher_model_toggle_fullscreen(LauncherModel* model);
void launcher_model_cycle_window_size(LauncherModel* model);  // 960, 1280, 1600, 1920
const char* launcher_model_window_size_label(const LauncherModel* model);

// View mode: aspect, widescreen and adaptive view as one choice.
void launcher_model_toggle_widescreen(LauncherModel* model);
void launcher_model_toggle_adaptive_view(LauncherModel* model);
void launcher_model_cycle_view_mode(LauncherModel* model);
const char* launcher_model_view_mode_label(const LauncherModel* model);
// 1 when the aspect kind (0 4:3, 1 16:9, 2 21:9) is offered.
int launcher_model_aspect_offered(const LauncherModel* model, int kind);
void launcher_model_cycle_aspect(LauncherModel* model);
const char* launcher_model_aspect_label(const LauncherModel* model);
void launcher_model_cycle_display_layout(LauncherModel* model);
const char* launcher_model_display_layout_label(const LauncherModel* model);
void launcher_model_ws_cells_delta(LauncherModel* model, int delta);
const char* launcher_model_ws_cells_label(const LauncherModel* model);

// Renderer and picture.
void launcher_model_toggle_renderer(LauncherModel* model);
const char* launcher_model_renderer_label(const LauncherModel* model);
void launcher_model_cycle_supersampling(LauncherModel* model);  // 1..4
const char* launcher_model_supersampling_label(const LauncherModel* model);
void launcher_model_cycle_aa(LauncherModel* model);  // 0, 2, 4, 8 samples
const char* launcher_model_aa_label(const LauncherModel* model);
void launcher_model_toggle_texture_filter(LauncherModel* model);
const char* launcher_model_texture_filter_label(const LauncherModel* model);
void launcher_model_cycle_fmv_filter(LauncherModel* model);  // 1..4
const char* launcher_model_fmv_filter_label(const LauncherModel* model);
// A non-empty preset also selects OpenGL (renderer 1) and the host's shader backend (code 2).
void launcher_model_set_shader_path(LauncherModel* model, const char* path);
void launcher_model_clear_shader_path(LauncherModel* model);
void launcher_model_toggle_geometry_correction(LauncherModel* model);
void launcher_model_toggle_perspective_texturing(LauncherModel* model);
// 1 when geometry correction is on but has no effect (no supersampling).
int launcher_model_geometry_correction_inert(const LauncherModel* model);
void launcher_model_cycle_screen_kind(LauncherModel* model);
const char* launcher_model_screen_kind_label(const LauncherModel* model);
void launcher_model_toggle_frame_interp(LauncherModel* model);
void launcher_model_cycle_interp_fps(LauncherModel* model);  // 0 (display refresh), 90 .. 240
const char* launcher_model_interp_fps_label(const LauncherModel* model);
void launcher_model_cycle_vsync(LauncherModel* model);  // 1 on, 2 off, 3 adaptive
const char* launcher_model_vsync_label(const LauncherModel* model);

// Sound.
void launcher_model_cycle_freq(LauncherModel* model);  // 32000, 44100, 48000, 32040 Hz
const char* launcher_model_freq_label(const LauncherModel* model);
void launcher_model_volume_delta(LauncherModel* model, int delta);
void launcher_model_toggle_spu_hq(LauncherModel* model);

// System.
void launcher_model_cycle_rewind_depth(LauncherModel* model);     // 50, 100, 150, 200
const char* launcher_model_rewind_depth_label(const LauncherModel* model);
void launcher_model_cycle_rewind_interval(LauncherModel* model);  // 1, 4, 8, 12, 15, 30 frames
const char* launcher_model_rewind_interval_label(const LauncherModel* model);
void launcher_model_toggle_skip_fmv(LauncherModel* model);
void launcher_model_toggle_turbo_loads(LauncherModel* model);
void launcher_model_cycle_language(LauncherModel* model);
const char* launcher_model_language_label(const LauncherModel* model);

// Integer scaling, the HD texture pack and the MSU-1 music folder (each needs the game's offer).
void launcher_model_toggle_integer_scale(LauncherModel* model);
void launcher_model_toggle_hdpack(LauncherModel* model);
void launcher_model_set_hdpack_dir(LauncherModel* model, const char* dir);
void launcher_model_toggle_msu1(LauncherModel* model);
void launcher_model_set_msu1_dir(LauncherModel* model, const char* dir);

// Stick deadzone shared by players 1 and 2: 0..50 in steps of 5.
void launcher_model_cycle_deadzone_pct(LauncherModel* model);
const char* launcher_model_deadzone_pct_label(const LauncherModel* model);

}  // extern "C"
