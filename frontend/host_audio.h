// Host audio output: turns guest time into host sound.
//
// On the main thread the pump converts the guest cycles elapsed since its last run into 44,100 Hz
// frames (768 cycles each, the remainder carried), has the SPU render them, applies the fade-in
// after a mute and the host volume, and delivers them: by default into the resampling buffer,
// which SDL's audio thread drains through sdl_drc_callback at the device's rate; in the legacy
// mode (KROVANETH_AUDIO_LEGACY) into the device's own queue. The host frame decides each frame
// whether to pump, stay muted or pump into the turbo sink (render and discard) and tells the
// mid-frame pump the same through the gate. Without a device the pump still renders, so the SPU
// keeps time, but delivers nothing.
//
// Only the push into the resampling buffer is shared with the audio thread; it runs under the
// device lock that SDL holds around the callback.
#pragma once

#include <cstdint>

#include "audio_input/resampling_buffer.h"

extern "C" {

enum : int32_t {
    HOST_AUDIO_RATE = 44100,
    HOST_AUDIO_RENDER_FRAMES = 2048,  // the most one pump renders at once
    HOST_AUDIO_FADE_FRAMES = 1764,    // 40 ms: the fade-in after an unmute
    HOST_AUDIO_LEGACY_QUEUE_MAX = 35281,  // legacy: bytes queued beyond which a pump is dropped
    HOST_AUDIO_DEVICE_FRAMES = 1024,
};

enum : int32_t {
    AUDIO_GATE_PUMP = 0,
    AUDIO_GATE_MUTED = 1,
    AUDIO_GATE_SINK = 2,
};

extern uint32_t sdl_audio_device;            // 0 when there is no output
extern int32_t sdl_audio_fadein_left;        // frames of fade-in still to apply
extern int32_t g_audio_cycle_resync;         // a state load: the next pump restarts its baseline
extern int32_t g_audio_unmute_resync;        // the next pump re-reads the underrun baseline
extern uint64_t g_turbo_audio_sink_frames;   // frames rendered into the turbo sink
extern uint64_t g_legacy_underruns;
extern int32_t g_audio_host_rate;            // the device's rate (44,100 until opened)

// KROVANETH_AUDIO_LEGACY set, non-empty and not starting with '0'; read once.
bool audio_legacy_mode(void);

// Opening, after host input is set up: the device at the asked rate, the resampling buffer in the
// normal mode, the mid-frame pump installed in every case. Failures leave the game silent.
void host_audio_open(int32_t rate);
// Shutdown: the device cleared and closed, the buffer freed. Safe with nothing open.
void host_audio_close(void);

// The host frame's decision for the rest of the frame (AUDIO_GATE_*), read by the mid-frame pump.
void host_audio_set_gate(int32_t gate);
int32_t host_audio_gate(void);

// Renders the frames the elapsed cycles owe; sink true discards them (turbo).
void sdl_audio_pump(bool sink);
// The hook the interrupt controller calls after every VBlank.
void sdl_audio_pump_midframe(void);
// SDL's audio thread: fills bytes from the resampling buffer (zeros before it exists).
void sdl_drc_callback(void* userdata, uint8_t* buffer, int bytes);
// Hands frames to the host as the pump's last step does (queue or resampling buffer).
void host_audio_deliver(const int16_t* frames, int32_t count);

// Output statistics; every pointer may be null. Returns whether output runs.
int psx_audio_out_stats(double* buffered_ms, double* target_ms, uint64_t* underruns, uint64_t* drops,
                        double* adjust, int* legacy, int* host_rate);

/* The pump's arithmetic, on its own. */

// Frames owed between the baseline and now at 768 cycles a frame; moves the baseline to now and
// keeps the remainder in *carry. A baseline of 0 (or one ahead of now: a new session's clock)
// becomes now and owes nothing.
uint64_t host_audio_frames_due(uint64_t* baseline, uint64_t* carry, uint64_t now);
// The fade-in over the first frames: the gain climbs linearly toward 1 as *left counts down
// from HOST_AUDIO_FADE_FRAMES; samples truncate toward zero.
void host_audio_apply_fadein(int16_t* frames, int32_t count, int32_t* left);
// volume 0..100 of every sample, truncated toward zero; 100 or more leaves them alone.
void host_audio_apply_volume(int16_t* frames, int32_t count, int32_t volume);

// Test entry: the pump's baseline, carry and flags back to their start values.
void host_audio_reset_for_test(void);
// The resampling buffer (valid while output runs in the normal mode), for tests and the debug copy.
const RabState* host_audio_resampler(void);

}  // extern "C"
