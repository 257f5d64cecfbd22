// Resampling audio buffer: ring, windowed-sinc table and the rate control loop (see the header).
//
// Positions count input frames since the buffer was built: the write position is the number of
// frames pushed, the read position the fractional input frame the next output frame is centred
// on. The filter for read position r = J + f uses the input frames J - half + 1 .. J + half with
// the coefficient row of phase floor(f x phases); the ring slot of input frame i is i mod capacity.
#include "audio_input/resampling_buffer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Converts 16-bit audio from one sample rate to another while holding the amount buffered near a
// target. rab_init builds the filter table and the ring, rab_push stores frames as floats and
// advances the write position, and rab_pull first corrects the step from the current fill, then
// filters output frames at the read position. The distance between the two positions is the fill
// that the control loop watches. rab_init must succeed before a push or pull, which use the ring
// and table without checking them.
enum : uint64_t {
    RAB_MAX_TABLE_FLOATS = uint64_t(1) << 26,  // far beyond any sensible taps x phases
    RAB_MAX_RING_FRAMES = uint64_t(1) << 28,
};

static constexpr double kPi = 3.14159265358979323846;
static constexpr double kCutoff = 0.92;        // of the lower Nyquist frequency
static constexpr double kRingHeadroomMs = 40;  // the ring holds at least the target plus this
// Time for the gain to travel from 0 to 1: at 48000 Hz, 0.003 s is 144 frames.
static constexpr double kRampSeconds = 0.003;

// With ki at 0 the integrator stays put and the loop is purely proportional. These values give a
// ring of max(180 + 40, 280) = 280 ms, which is 13440 frames plus 32 + 2.
void rab_config_defaults(RabConfig* config) {
    if (!config) return;
    *config = RabConfig{};
    config->channels = 2;
    config->input_rate = 48000;
    config->output_rate = 48000;
    config->taps = 32;
    config->phases = 512;
    config->target_ms = 180;
    config->capacity_ms = 280;
    config->kp = 0.02;
    config->ki = 0;
    config->max_adjust = 0.005;
    config->lowpass_ms = 75;
    config->slew_pct_per_s = 0.75;
    config->deadband_ms = 1.0;
}

// 1 at u = 0, falling to 0 at both ends. The negated test also sends NaN to 0.
static double blackman(double u) {
    if (!(u > -1 && u < 1)) return 0;
    return 0.42 - 0.5 * std::cos(kPi * (u + 1)) + 0.08 * std::cos(2 * kPi * (u + 1));
}

static void build_table(RabState* s, double fc) {
    const int32_t taps = s->config.taps, phases = s->config.phases, half = s->half;
    for (int32_t p = 0; p < phases; p++) {
        float* row = s->table + size_t(p) * size_t(taps);
        double sum = 0;
        for (int32_t j = 0; j < taps; j++) {
            // Distance of tap j from the read position in input frames. With 32 taps and phase 0,
            // j = 15 lies exactly on it.
            const double x = double(j + 1 - half) - double(p) / phases;
            const double w = blackman(x / half);
            const double a = kPi * x * fc;
            // sin(a) / a cannot be computed at 0; its limit there is 1, which leaves fc.
            const double sinc = std::fabs(x * fc) < 1e-9 ? fc : std::sin(a) / a * fc;
            row[j] = float(sinc * w);
            sum += row[j];
        }
        // Scaling a row to a sum of 1 gives a constant signal the same level at each phase.
        if (sum > 1e-12) {
            const float scale = float(1.0 / sum);
            for (int32_t j = 0; j < taps; j++) row[j] *= scale;
        }
    }
}

// The settings are checked before the state is touched, so a refused channel count, taps, phases
// or rate leaves it unchanged. A state that still owns buffers has to go through rab_free first,
// because the reset overwrites its pointers.
int rab_init(RabState* state, const RabConfig* config) {
    if (!state || !config) return RAB_ERR_NULL;
    const RabConfig c = *config;
    if (c.channels != 1 && c.channels != 2) return RAB_ERR_CHANNELS;
    if (c.taps < 4 || (c.taps & 1)) return RAB_ERR_TAPS;
    if (c.phases < 16) return RAB_ERR_PHASES;
    if (!(c.input_rate > 0) || !(c.output_rate > 0)) return RAB_ERR_RATE;

    *state = RabState{};
    state->config = c;
    state->half = c.taps / 2;

    const uint64_t table_floats = uint64_t(c.phases) * uint64_t(c.taps);
    if (table_floats > RAB_MAX_TABLE_FLOATS) return RAB_ERR_TABLE_ALLOC;
    state->table = static_cast<float*>(std::malloc(size_t(table_floats) * sizeof(float)));
    if (!state->table) return RAB_ERR_TABLE_ALLOC;
    build_table(state, kCutoff * std::fmin(1.0, c.output_rate / c.input_rate));

    const double ring_ms = std::fmax(c.target_ms + kRingHeadroomMs, c.capacity_ms);
    const double frames = std::floor(ring_ms * c.input_rate / 1000.0);
    const double capacity = (frames > 0 ? frames : 0) + c.taps + 2;
    // Tested while still a double: an infinite or huge size must be refused before the cast to an
    // integer.
    if (!(capacity <= double(RAB_MAX_RING_FRAMES))) {
        rab_free(state);
        return RAB_ERR_RING_ALLOC;
    }
    state->capacity = uint64_t(capacity);
    state->ring = static_cast<float*>(std::calloc(size_t(state->capacity) * size_t(c.channels), sizeof(float)));
    if (!state->ring) {
        rab_free(state);
        return RAB_ERR_RING_ALLOC;
    }

    // Makes the oldest tap of the first filter input frame 0: with half at 16, 15 - 16 + 1 = 0.
    state->read_pos = state->half - 1;
    state->step = c.input_rate / c.output_rate;
    return RAB_OK;
}

// Clearing the pointers lets a second call pass without effect.
void rab_free(RabState* state) {
    if (!state) return;
    std::free(state->table);
    std::free(state->ring);
    state->table = nullptr;
    state->ring = nullptr;
}

// Right after rab_init the read position is ahead of the write position, so the plain difference
// would be negative.
static double fill_frames(const RabState* s) {
    const double fill = double(s->write_pos) - s->read_pos;
    return fill > 0 ? fill : 0;
}

double rab_fill_ms(const RabState* state) { return fill_frames(state) * 1000.0 / state->config.input_rate; }

void rab_get_stats(const RabState* state, RabStats* out) {
    if (state && out) *out = state->stats;
}

void rab_push(RabState* state, const int16_t* frames, int32_t count) {
    const int32_t ch = state->config.channels;
    const double full = double(state->capacity - 1);
    for (int32_t i = 0; i < count; i++) {
        if (double(state->write_pos) - state->read_pos >= full) {
            state->read_pos += 1.0;
            state->stats.overflow_drops++;
        }
        // Samples are scaled to -1 up to just under 1; to_sample undoes this on the way out.
        float* slot = state->ring + size_t(state->write_pos % state->capacity) * size_t(ch);
        const int16_t* in = frames + size_t(i) * size_t(ch);
        for (int32_t c = 0; c < ch; c++) slot[c] = float(in[c]) / 32768.0f;
        state->write_pos++;
    }
    state->stats.frames_pushed += uint64_t(count > 0 ? count : 0);
}

static double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// One step of the rate control loop per pull: the step for the frames of this pull.
static void update_rate_control(RabState* s, int32_t count) {
    const RabConfig& c = s->config;
    const double fill = rab_fill_ms(s);
    s->stats.fill_ms = fill;
    // Latched: output waits until the fill first reaches the target, and later dips do not bring
    // the wait back.
    if (!s->primed && fill >= c.target_ms) s->primed = 1;

    const double dt = clampd(count * 1000.0 / c.output_rate, 0.1, 100.0);
    const double dt_s = dt / 1000.0;
    const bool in_band = fill > c.target_ms - c.deadband_ms && fill < c.target_ms + c.deadband_ms;
    const double error = in_band ? 0.0 : (fill - c.target_ms) / c.target_ms;
    // One-pole low-pass: a 10 ms pull with 75 ms smoothing moves 10 / 85, about 12 per cent, of
    // the way to the new error.
    s->filtered_error += dt / (c.lowpass_ms + dt) * (error - s->filtered_error);

    const double f = s->filtered_error;
    const double limit = c.max_adjust;
    // With the defaults, a lasting fill of 198 ms against 180 is an error of 0.1 and asks for
    // 0.002; the limit of 0.005 is met at an error of 0.25.
    const double u = c.kp * f + s->integrator;
    const double target = clampd(u, -limit, limit);
    // The integrator winds only while it can still help: no wind-up against a saturated output.
    if ((u >= -limit && u <= limit) || (u > limit && f < 0) || (u < -limit && f > 0))
        s->integrator = clampd(s->integrator + f * c.ki * dt_s, -limit, limit);

    // At 0.75 per cent per second, a 10 ms pull may move the adjustment by at most 0.000075, so
    // the pitch shifts gradually.
    const double slew = c.slew_pct_per_s / 100.0 * dt_s;
    s->adjust += clampd(target - s->adjust, -slew, slew);
    s->stats.adjust = s->adjust;
    // A ring that is too full gives a positive adjustment, thus a longer step that drains it
    // faster.
    s->step = c.input_rate / c.output_rate * (1.0 + s->adjust);
}

// The filtered frame at the read position into out (channels floats).
static void filter_frame(const RabState* s, int64_t j, float* out) {
    const int32_t taps = s->config.taps, ch = s->config.channels, phases = s->config.phases;
    int32_t phase = int32_t((s->read_pos - double(j)) * phases);
    if (phase > phases - 1) phase = phases - 1;
    if (phase < 0) phase = 0;
    const float* row = s->table + size_t(phase) * size_t(taps);
    // rab_pull calls this only with j - half >= -1, so the value is not negative before the cast.
    const uint64_t first = uint64_t(j - s->half + 1);
    float acc0 = 0, acc1 = 0;
    for (int32_t t = 0; t < taps; t++) {
        const float* in = s->ring + size_t((first + uint64_t(t)) % s->capacity) * size_t(ch);
        acc0 += in[0] * row[t];
        if (ch == 2) acc1 += in[1] * row[t];
    }
    out[0] = acc0;
    // Written in mono too, so out needs room for two floats.
    out[1] = acc1;
}

static int16_t to_sample(float value, float gain) {
    float v = value * gain * 32768.0f;
    // The limits come before the cast because a full-scale 1.0 gives 32768, one more than int16_t
    // holds.
    if (v < -32768.0f) v = -32768.0f;
    if (v > 32767.0f) v = 32767.0f;
    return int16_t(std::nearbyint(v));
}

void rab_pull(RabState* state, int16_t* out, int32_t count) {
    if (count <= 0) return;
    update_rate_control(state, count);
    const int32_t ch = state->config.channels;
    const int64_t half = state->half;
    const int64_t write_at_start = int64_t(state->write_pos);
    const double ramp = 1.0 / (state->config.output_rate * kRampSeconds);
    for (int32_t i = 0; i < count; i++) {
        double target_gain = 0;
        if (state->primed) {
            const int64_t j = int64_t(std::floor(state->read_pos));
            // The newest frame the filter needs is j + half, which must already be written. On an
            // underrun the read position stays put, and the last frame repeats while the gain
            // fades.
            if (j + half >= write_at_start) {
                state->stats.underruns++;
            } else if (j - half >= -1) {
                filter_frame(state, j, state->last);
                state->read_pos += state->step;
                target_gain = 1;
            }
        }
        // Moving at most one ramp step per frame avoids a click when sound starts, runs dry or
        // returns.
        state->gain += clampd(target_gain - state->gain, -ramp, ramp);
        const float gain = float(state->gain);
        for (int32_t c = 0; c < ch; c++) out[size_t(i) * size_t(ch) + size_t(c)] = to_sample(state->last[c], gain);
    }
    state->stats.frames_pulled += uint64_t(count);
}
