// The FPS readout the DisplayPerf hotkey (or PSX_FPS_TELEMETRY) turns on: once a second the game's
// frame rate and its ratio to the console's 59.94 go into the window title, the on-screen status
// line and a "[FPS]" line on standard error. It only observes.
#pragma once

#include <cstdint>

// A step of the host frame: now is the host's monotonic clock in milliseconds.
void fps_readout_tick(uint64_t now_ms);
// Starts a new one-second sample (a state load moved the frame count); the title stays.
void fps_readout_restart_sample(void);
// Forgets the sample and the saved window title (a new session; tests).
void fps_readout_reset(void);
