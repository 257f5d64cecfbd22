// The frontend settings a mod plugin (or the debug server) may choose: display aspect, pacing,
// interpolation, FMV skipping, load acceleration, disc speed, controller modes and policies,
// smoothing and native-wide widescreen. Each setter checks its arguments, stores the value and
// says what it selected (standard output) or why it refused (standard error); none acts on the
// machine at once. Start-up resets the mod-owned values before the plugins are activated and
// applies what they stored afterwards. 1 accepted, 0 refused.
#pragma once

#include <cstdint>

#include "audio_input/host_input.h"

extern "C" {

int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den);
int psx_mod_set_adaptive_display_aspect(unsigned max_num, unsigned max_den);
// 0 uncapped, or 60..1000 frames per second.
int psx_mod_set_native_vblank_rate(int fps);
// 0 at the display's refresh, or 60..1000 frames per second.
int psx_mod_set_frame_interpolation(unsigned fps);
int psx_mod_set_frame_interpolation_blend(unsigned blend);
int psx_mod_set_auto_skip_fmv(unsigned on);
int psx_mod_set_load_acceleration(unsigned multiplier, unsigned release_frames);
// A divisor of 1..1024, or divisor 0 with an instant-read budget of 1..256.
int psx_mod_set_disc_speed(unsigned divisor, unsigned instant_budget);
int psx_mod_set_controller_mode_override(unsigned player, unsigned mode);
int psx_mod_set_controller_presentation_policy(unsigned player, uint32_t (*callback)(const ModControllerQuery*),
                                               unsigned initial_mode, int flag);
// Returns the smoothing now in force.
int psx_smooth_60fps_set(int on);
void psx_ws_set_native_wide(int on);
unsigned psx_ws_get_native_wide(void);
// Any pointer may be null. config_path is "(null)" without a game configuration.
void debug_get_fmv_config(uint32_t* enabled, uint32_t* table, uint32_t* movie_id, uint32_t* no_xa_hold,
                          const char** config_path);

}  // extern "C"
