// Frontend run-time settings and their defaults. A variable that a configuration file can set is
// one landing row below: the variable, its built-in default, and the game.toml and settings.toml
// fields that feed it. Resetting, taking game.toml and taking settings.toml all walk those rows;
// the other variables are reset one by one.
#include "frontend/frontend_state.h"

#include <variant>

#include "frontend/setting_landing.h"

// These definitions carry no values: static storage makes them zero until frontend_state_reset,
// run by the initializer at the end of the file, stores the defaults. A default therefore belongs
// in kLandings or in that function, and another file's static initializers may still see zeros.
int32_t g_video_renderer;
int32_t g_video_scale;
uint8_t g_video_aa;
int32_t g_video_texfilter;
int32_t g_video_fmv_filter;
int32_t g_video_geometry_correction;
int32_t g_video_perspective_texturing;
int32_t g_video_pgxp_cpu_mode;
float g_video_pgxp_tolerance;
int32_t g_video_screen;
int32_t g_video_aspect_num;
int32_t g_video_aspect_den;
int32_t g_video_win_w;
uint8_t g_video_win_w_explicit;
int32_t g_fullscreen;
int32_t g_low_latency_input;
int32_t g_frame_interpolation_fps;
int32_t g_smooth_60fps;
int32_t g_headless;
int32_t g_audio_freq;
uint8_t g_audio_spu_hq;
int32_t g_rewind_depth;
int32_t g_rewind_interval;
int32_t g_hotkey_pad_rewind;
int32_t g_hotkey_pad_save_state_menu;
int32_t g_offline_pad_count;
int32_t g_force_digital_pads;
int32_t g_auto_skip_fmv;
int32_t g_turbo_loads_enabled;
int32_t g_turbo_audio_sink_config_enabled;
int32_t g_turbo_audio_sink_enabled;
int32_t g_turbo_load_wall_multiplier;
int32_t g_turbo_load_release_frames;
int32_t g_mod_load_wall_multiplier;
int32_t g_mod_load_release_frames;
int32_t g_mod_disc_speed_divisor;
int32_t g_mod_disc_instant_rate;
int32_t g_mod_controller_mode_override[5];
int32_t g_gl_fbo_present;
const char* g_active_config_path;
int32_t g_netplay_local_viewport;
int32_t g_netplay_local_viewport_aspect;
int32_t g_fmv_skip_total_table;
int32_t g_fmv_skip_movie_id;
int32_t g_fmv_skip_end_total;
int32_t g_fmv_skip_no_xa;
int32_t g_fmv_skip_no_xa_hold;
// Must stay above s_defaults_applied: the reset assigns to this string, and initializers within
// one file run in order of definition, so it is constructed by then.
std::string g_picker_name;
bool g_openbios_allowed;

namespace {

using RC = KrovanethV4::RuntimeConfig;
using US = KrovanethV4::UserSettings;

// The variant keeps each variable's own type, so one table drives integers, bytes, floats and
// bools; another type needs a new alternative here. A double holds every default in the table
// exactly. An empty slot means that file does not feed the variable, and the member defaults let a
// row stop early.
struct FrontendLanding {
    std::variant<int32_t*, uint8_t*, float*, bool*> target;
    double initial;
    KrovanethV4::SettingSlot<RC> game{};
    KrovanethV4::SettingSlot<US> user{};
    uint8_t flags = 0;
};

// Row order is variable, default, game.toml field, settings.toml field, flags, so a skipped middle
// field is written {}: g_fullscreen has no game.toml source, and g_fmv_skip_end_total needs {} to
// reach its flag. Being constexpr, the table is ready before the start-up reset walks it.
constexpr FrontendLanding kLandings[] = {
    {&g_video_renderer, 1, &RC::renderer, &US::renderer},
    {&g_video_scale, 1, &RC::supersampling, &US::supersampling},
    {&g_video_aa, 1, &RC::antialiasing, &US::antialiasing},
    {&g_video_texfilter, 0, &RC::texture_filtering, &US::texture_filtering},
    {&g_video_fmv_filter, 0, &RC::fmv_filter, &US::fmv_filter},
    {&g_video_geometry_correction, 0, &RC::geometry_correction, &US::geometry_correction},
    {&g_video_perspective_texturing, 0, &RC::perspective_texturing, &US::perspective_texturing},
    {&g_video_pgxp_cpu_mode, 0, &RC::pgxp_cpu_mode},
    {&g_video_pgxp_tolerance, 0.5, &RC::pgxp_tolerance},
    {&g_video_screen, 0, &RC::crt_filter, &US::crt_filter},
    {&g_video_aspect_num, 4, &RC::aspect_num, &US::aspect_num},
    {&g_video_aspect_den, 3, &RC::aspect_den, &US::aspect_den},
    {&g_video_win_w, 0, &RC::window_width, &US::window_width, kLandingGameZeroUnset},
    {&g_fullscreen, 0, {}, &US::fullscreen},
    {&g_video_vsync, 1, &RC::vsync, &US::vsync},
    {&g_low_latency_input, 1, &RC::low_latency_input, &US::low_latency_input},
    {&g_frame_interpolation, 0, &RC::frame_interpolation, &US::frame_interpolation},
    {&g_frame_interpolation_fps, 0, &RC::frame_interpolation_fps, &US::frame_interpolation_fps},
    {&g_audio_freq, 44100, {}, &US::frequency},
    {&g_audio_spu_hq, 0, &RC::spu_hq, &US::spu_hq},
    {&g_rewind_depth, 50, {}, &US::rewind_depth},
    {&g_rewind_interval, 15, {}, &US::rewind_interval},
    {&g_hotkey_pad_rewind, 1272, {}, &US::rewind_pad},
    {&g_hotkey_pad_save_state_menu, 2040, {}, &US::save_state_menu_pad},
    {&g_auto_skip_fmv, 0, &RC::auto_skip_fmv, &US::auto_skip_fmv},
    {&controller_deadzone, 3277, &RC::deadzone, &US::deadzone},
    {&controller_anti_deadzone, 0, &RC::anti_deadzone},
    {&g_fmv_skip_total_table, 0, &RC::fmv_skip_total_table},
    {&g_fmv_skip_movie_id, 0, &RC::fmv_skip_movie_id},
    {&g_fmv_skip_end_total, 0, &RC::fmv_skip_end_total, {}, kLandingGameZeroUnset},
    {&g_fmv_skip_no_xa, 0, &RC::fmv_skip_no_xa},
    {&g_fmv_skip_no_xa_hold, 4, &RC::fmv_skip_no_xa_hold},
    {&g_openbios_allowed, 1, &RC::openbios},
};

// The generic lambda is instantiated for each pointer type in the variant, so setting_value_put
// gets the variable with its real type. The reset and both file steps store through here.
void put_variable(const decltype(FrontendLanding::target)& target, const KrovanethV4::SettingValue& value) {
    std::visit([&](auto* variable) { KrovanethV4::setting_value_put(*variable, value); }, target);
}

}  // namespace

void frontend_state_reset(void) {
    for (const FrontendLanding& row : kLandings) {
        KrovanethV4::SettingValue initial;
        // Both forms are filled because the row does not say which one its target takes. The cast
        // cuts 0.5 to 0, so the default of g_video_pgxp_tolerance survives only in real.
        initial.number = int64_t(row.initial);
        initial.real = row.initial;
        put_variable(row.target, initial);
    }
    // The two take functions below can raise this flag but do not lower it, so it must be cleared
    // here before the files are taken again.
    g_video_win_w_explicit = 0;
    g_smooth_60fps = 0;
    g_frame_period_ms = 1000.0 / 59.94;
    g_host_refresh_hz = 0;
    g_headless = 0;
    g_offline_pad_count = 2;
    g_force_digital_pads = 0;
    g_turbo_loads_enabled = 0;
    g_turbo_audio_sink_config_enabled = 0;
    g_turbo_audio_sink_enabled = 0;
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = 6;
    g_mod_load_wall_multiplier = -1;
    g_mod_load_release_frames = -1;
    g_mod_disc_speed_divisor = -1;
    g_mod_disc_instant_rate = -1;
    for (int32_t& mode : g_mod_controller_mode_override) mode = -1;
    g_gl_fbo_present = 1;
    g_active_config_path = nullptr;
    g_netplay_local_viewport = 0;
    g_netplay_local_viewport_aspect = 0;
    g_picker_name = "Krovaneth";
}

// A positive width from either file is the user's wish, not the automatic size.
void frontend_state_take_game_config(const KrovanethV4::RuntimeConfig& runtime) {
    landing_take(kLandings, runtime, put_variable);
    // Reads the file's own field, since g_video_win_w alone does not tell who chose the width; a
    // zero or negative width leaves the flag as it was.
    if (runtime.window_width > 0) g_video_win_w_explicit = 1;
}

void frontend_state_take_user_settings(const KrovanethV4::UserSettings& settings) {
    landing_take(kLandings, settings, put_variable);
    // present is tested first because an absent setting must not count as a choice. A game.toml
    // width of 0 followed by a settings.toml width of 960 sets the flag here.
    if (settings.window_width.present && settings.window_width.value > 0) g_video_win_w_explicit = 1;
}

// The defaults hold before main's first line runs.
static const int s_defaults_applied = (frontend_state_reset(), 0);
