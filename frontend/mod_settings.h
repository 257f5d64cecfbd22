// Start-up settings that mod plugins choose while they are activated: disc speed and load
// acceleration. The values wait in g_mod_disc_speed_divisor, g_mod_disc_instant_rate,
// g_mod_load_wall_multiplier and g_mod_load_release_frames (frontend_state.h; -1 = left alone)
// until start-up applies them. Refusals are logged on standard error.
#pragma once

extern "C" {

// A divisor of 1..1024 (the budget is then ignored), or divisor 0 with an instant-read budget of
// 1..256 sectors per frame. 1 accepted, 0 refused.
int psx_mod_set_disc_speed(unsigned divisor, unsigned instant_budget);
// A wall-clock multiplier of at most 1024 (0 uncapped) and at most 60 release frames.
int psx_mod_set_load_acceleration(unsigned multiplier, unsigned release_frames);

}  // extern "C"
