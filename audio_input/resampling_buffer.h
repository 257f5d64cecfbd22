// Resampling audio buffer: the float ring between the SPU's 44,100 Hz bursts on the main thread and
// the host device's pull on SDL's audio thread.
//
// The main thread pushes 16-bit frames into a ring of floats; the audio thread pulls frames at the
// device rate through a polyphase windowed-sinc resampler (Blackman window, 0.92 x the lower
// Nyquist frequency) whose step is trimmed by a dynamic rate control loop: the ring's fill in
// milliseconds is compared with a target, the relative error is low-passed and turned into a ratio
// adjustment of at most +-0.5 %, which may move only by a slew limit per second so that the pitch
// never jumps. The buffer stays silent until the fill first reaches the target (primed), and on an
// underrun repeats the last frame while fading to silence over 3 ms, fading back in over 3 ms once
// frames arrive. A full ring drops its oldest frame for every new one.
//
// The buffer has no lock: the caller keeps rab_push and rab_pull apart (the host output holds the
// audio device's lock around the push; SDL holds it around the pull). The pull allocates nothing.
#pragma once

#include <cstdint>

extern "C" {

struct RabConfig {
    int32_t channels;          // 1 or 2
    double input_rate;         // Hz
    double output_rate;        // Hz
    int32_t taps;              // even, at least 4
    int32_t phases;            // at least 16
    double target_ms;          // fill the rate control aims at
    double capacity_ms;        // ring size (at least target + 40 ms)
    double kp;                 // proportional gain
    double ki;                 // integral gain
    double max_adjust;         // largest ratio adjustment either way
    double lowpass_ms;         // time constant of the error low-pass
    double slew_pct_per_s;     // largest change of the adjustment, percent of the ratio per second
    double deadband_ms;        // fill error that counts as none
};

struct RabStats {
    uint64_t frames_pushed;
    uint64_t frames_pulled;
    uint64_t underruns;        // output frames produced while starved
    uint64_t overflow_drops;   // input frames dropped because the ring was full
    double fill_ms;            // at the last pull
    double adjust;             // ratio adjustment in force
};

struct RabState {
    RabConfig config;
    int32_t half;              // taps / 2
    float* table;              // phases x taps coefficients
    float* ring;               // capacity x channels samples
    uint64_t capacity;         // frames
    uint64_t write_pos;        // frames pushed so far
    double read_pos;           // fractional input frame
    double step;               // input frames per output frame
    double filtered_error;
    double adjust;
    double integrator;
    double gain;               // 0..1, ramps over 3 ms
    int32_t primed;
    float last[2];             // the last output frame
    RabStats stats;
};

enum : int {
    RAB_OK = 0,
    RAB_ERR_NULL = 1,
    RAB_ERR_CHANNELS = 2,
    RAB_ERR_TAPS = 3,
    RAB_ERR_PHASES = 4,
    RAB_ERR_RATE = 5,
    RAB_ERR_TABLE_ALLOC = 6,
    RAB_ERR_RING_ALLOC = 7,
};

// The defaults: stereo 48,000 -> 48,000 Hz, 32 taps, 512 phases, 180 ms target in a 280 ms ring,
// proportional gain 0.02 without integral, at most 0.5 % adjustment slewing 0.75 % a second, a
// 75 ms error low-pass and a 1 ms dead band. The host output changes only the two rates.
void rab_config_defaults(RabConfig* config);
// Builds a fresh buffer (RAB_OK) or returns one of the RAB_ERR_ codes with nothing allocated.
int rab_init(RabState* state, const RabConfig* config);
// Frees the table and the ring; null-safe.
void rab_free(RabState* state);
// Appends count interleaved 16-bit frames.
void rab_push(RabState* state, const int16_t* frames, int32_t count);
// Writes count interleaved 16-bit frames at the output rate.
void rab_pull(RabState* state, int16_t* out, int32_t count);
// Fill in milliseconds of input.
double rab_fill_ms(const RabState* state);
void rab_get_stats(const RabState* state, RabStats* out);

}  // extern "C"
