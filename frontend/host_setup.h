// Host set-up of a windowed session: SDL, the window, the pacing period taken from the panel's
// refresh rate, the presenter (a hardware context when one can be had, else SDL's 2D renderer
// with its streaming texture and the staging buffer), and the cadence line that tells who paces
// the game. Headless sessions skip all of it. A rematch tears the window side down and runs the
// set-up again; the normal exit tears it down after the shutdown and quits SDL.
#pragma once

#include <cstdint>

#include "frontend/startup.h"

// The whole set-up, in its fixed order. 0 to go on, else the exit status 1 (the reason printed).
int host_setup_run(const StartupValues* values);
// Destroys the presenter objects and the window (rematch teardown and the normal exit).
void host_teardown_window(void);
// After the shutdown of a normal exit: the window side and SDL itself.
void host_quit(void);

// The end of the process when the window was closed: exit origin, orderly shutdown, status 0.
[[noreturn]] void host_exit_on_window_close(void);

/* The rules of the set-up, on their own. */

// Window size from the primary display's usable bounds (has_bounds false: none) and the width
// wish (0 or less: none) at the display aspect num:den.
void host_window_size(bool has_bounds, int bounds_w, int bounds_h, int32_t wish_w, int32_t num, int32_t den,
                      int* width, int* height);
// A panel rate that paces the game: 58.8 to 61.2 Hz.
bool host_refresh_paces(double hz);
// Each port's deadzone (negative: the global one) and the global one (negative: 3277), clamped
// to 0..32767; controller_deadzone takes port 1's.
void host_settle_deadzones(void);
// The cadence line for the current pacing state.
void host_cadence_line(char* out, int size);
