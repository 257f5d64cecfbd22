// The host frame's audio gate: once per frame it decides whether the audio pump runs normally,
// stays muted (while a movie is being skipped: a 40 ms fade-out, then silence until eight frames
// after the skip ends, then a 40 ms fade-in) or renders into the turbo sink (fast loads with the
// sink enabled: the SPU keeps time, nothing is heard). The decision also holds for the mid-frame
// pump until the next frame.
#pragma once

#include <cstdint>

extern "C" {

extern int32_t g_turbo_audio_sink_active;  // the turbo sink took this frame's audio

// One frame: fast is the frame's turbo state, fmv_skip whether the movie skip acts.
void sdl_audio_update(int fast, int fmv_skip);
// Unmuted, no sink (every session pass).
void audio_gate_session_reset(void);

}  // extern "C"
