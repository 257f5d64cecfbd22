// SPU shadow mix and its verifier.
//
// Flow. spu_render fills the tap while the switch is on and hands its final output to
// spu_shadow_process, which mixes the tap in floats (Catmull-Rom interpolation, envelope, voice
// and main volumes, the calibrated gain) and feeds canonical and shadow samples to the verifier.
// The verifier keeps running means of the four signals, takes a point every 64 samples and judges
// each window of 1,024 points by level ratio and the best correlation over a few lags. Good
// windows in a row activate the shadow (1 at first, then 2, 4, 8, at most 16 after each
// fallback); three net bad windows while active make it fall back. Until calibrated, a
// well-correlated window at a steady level ratio sets the gain once.
#include "audio_input/spu_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio_input/spu.h"
#include "base/env_switch.h"

// The caller's choice, consulted when the environment variable is not set.
static int s_cfg;
static int32_t s_enabled = -1;  // -1 undecided
static EnvSwitchCopy s_enabled_copy{&s_enabled, -1};
// Needs spu_shadow_reset before the first spu_shadow_process: in its zeroed start state the gain
// is 0, which would mute the whole shadow mix.
static ShadowVerifier s_verifier;
static SpuShadowInfo s_info;

// WINDOW_TAIL + MAX_LAG is 1,024, the window's length, so the highest index a lag can reach is 56
// + 967 = 1,023.
enum : uint32_t { WINDOW_TAIL = 968, MAX_LAG = 56, CAL_SAMPLES_MAX = 6, NEEDED_GOOD_MAX = 16 };

/* ---------------------------------------------------------------------------------------------
 * The switch
 * ------------------------------------------------------------------------------------------- */

void spu_shadow_set_enabled(int on) {
    s_cfg = on != 0;
    // Drops the cached decision, so the next spu_shadow_enabled call decides again; a set
    // environment variable still wins over on.
    s_enabled = -1;
}

int spu_shadow_enabled(void) {
    if (s_enabled < 0) {
        const char* env = env_text(EnvSwitchId::PSX_AUDIO_SHADOW);
        // Only the first character counts: "1" or "true" switches on, "0" does not. The '\0' test
        // is needed because strchr also finds the terminator.
        if (env != nullptr)
            s_enabled = env[0] != '\0' && std::strchr("1OTYoty", env[0]) != nullptr;
        else
            s_enabled = s_cfg;
    }
    return s_enabled;
}

// Forgets the calibration, the activation and the fallback penalty along with the published info;
// returns the switch.
int spu_shadow_reset(void) {
    shadow_verifier_init(&s_verifier);
    s_info = SpuShadowInfo{};
    const int on = spu_shadow_enabled();
    s_info.processed = uint32_t(on);
    s_info.gain = 1.0f;
    return on;
}

void spu_shadow_get_info(SpuShadowInfo* out) {
    if (out != nullptr) *out = s_info;
}

/* ---------------------------------------------------------------------------------------------
 * The verifier
 * ------------------------------------------------------------------------------------------- */

void shadow_verifier_init(ShadowVerifier* v) {
    std::memset(v, 0, sizeof *v);
    v->gain = 1.0f;
    v->needed_good = 1;
}

// Pearson coefficient of canonical points 56..1023 against shadow points lag..lag+967 of one
// channel; false when either series is flat.
static bool lag_correlation(const ShadowVerifier* v, uint32_t lag, int ch, double* out) {
    // Shadow points at lag 56 line up in time with the canonical ones; smaller lags pair them with
    // earlier shadow points. Lag 0 is 56 points or 3,584 samples, about 81 ms at 44,100 Hz.
    double mc = 0, ms = 0;
    for (uint32_t i = 0; i < WINDOW_TAIL; i++) {
        mc += v->canon_points[MAX_LAG + i][ch];
        ms += v->shadow_points[lag + i][ch];
    }
    mc /= double(WINDOW_TAIL);
    ms /= double(WINDOW_TAIL);
    double cov = 0, vc = 0, vs = 0;
    for (uint32_t i = 0; i < WINDOW_TAIL; i++) {
        const double dc = v->canon_points[MAX_LAG + i][ch] - mc, ds = v->shadow_points[lag + i][ch] - ms;
        cov += dc * ds;
        vc += dc * dc;
        vs += ds * ds;
    }
    // Keeps the division below away from zero; out stays unwritten, so the caller must check the
    // result.
    if (vc <= 1e-12 || vs <= 1e-12) return false;
    *out = cov / std::sqrt(vc * vs);
    return true;
}

// The best lag's mean correlation; a flat canonical window counts as 1, no usable lag as 0.
static double window_correlation(const ShadowVerifier* v) {
    double mean = 0;
    for (uint32_t i = 0; i < SHADOW_POINTS; i++) mean += double(v->canon_points[i][0]) + v->canon_points[i][1];
    mean /= 2.0 * double(SHADOW_POINTS);
    double var = 0;
    for (uint32_t i = 0; i < SHADOW_POINTS; i++)
        for (int ch = 0; ch < 2; ch++) var += (v->canon_points[i][ch] - mean) * (v->canon_points[i][ch] - mean);
    if (var / (2.0 * double(SHADOW_POINTS)) <= 1e-10) return 1.0;
    bool any = false;
    double best = 0;
    for (int32_t lag = int32_t(MAX_LAG); lag >= 0; lag -= 2) {
        double sum = 0;
        int channels = 0;
        for (int ch = 0; ch < 2; ch++) {
            double r;
            if (lag_correlation(v, uint32_t(lag), ch, &r)) {
                sum += r;
                channels++;
            }
        }
        if (channels == 0) continue;
        // A channel that is flat at this lag is left out of the mean instead of pulling it down.
        const double value = sum / channels;
        // The any test lets a negative correlation become the best when no lag does better;
        // comparing with the initial 0 alone would hide it.
        if (!any || value > best) best = value;
        any = true;
    }
    return any ? best : 0.0;
}

// Verdicts are 1 for good, 2 for bad and 0 for undecided. The level ratio is tested first, so a
// high correlation cannot rescue a window outside 0.55 to 1.6.
static int normal_verdict(double ratio, double corr) {
    if (ratio < 0.55 || ratio > 1.6) return 2;
    return corr >= 0.5 ? 1 : 2;
}

// A ratio near 1 passes without setting the gain or calibrated, so a later window may still
// calibrate. Other plausible ratios are collected, six at most, after which the ordinary ratio
// band decides.
static int calibration_verdict(ShadowVerifier* v, double ratio) {
    if (ratio >= 0.85 && ratio <= 1.15) return 1;
    if (ratio < 0.2 || ratio > 5.0) return 2;
    if (v->cal_count >= CAL_SAMPLES_MAX) return ratio >= 0.55 && ratio <= 1.6 ? 1 : 2;
    // Holds the latest three ratios; the fourth overwrites the first, so from the third sample on
    // each new one gets its own steadiness test.
    v->cal_ratio[v->cal_count % 3] = float(ratio);
    v->cal_count++;
    if (v->cal_count >= 3) {
        const double mean = (double(v->cal_ratio[0]) + v->cal_ratio[1] + v->cal_ratio[2]) / 3.0;
        bool steady = mean > 0;
        for (float r : v->cal_ratio) steady = steady && std::fabs(r / mean - 1.0) < 0.1;
        if (steady) {
            // Ratios 0.50, 0.52 and 0.48 have mean 0.5 and stay within 10% of it, so a gain of 1
            // becomes 2. A mean of 0.2 would ask for 5 and is held to 4.
            double gain = v->gain / mean;
            gain = gain < 0.25 ? 0.25 : (gain > 4.0 ? 4.0 : gain);
            v->gain = float(gain);
            v->calibrated = 1;
            v->strikes = 0;
        }
    }
    return 0;
}

// Verdict 0 changes neither the good run nor the strikes. While active, a good window cancels one
// strike, so bad windows need not be adjacent to add up to a fallback.
static void note_verdict(ShadowVerifier* v, int verdict) {
    if (verdict == 1) {
        if (v->active) {
            if (v->strikes > 0) v->strikes--;
        } else if (++v->good_run >= v->needed_good) {
            v->active = 1;
            v->strikes = 0;
        }
    } else if (verdict == 2) {
        if (!v->active) {
            v->good_run = 0;
        } else if (++v->strikes > 2) {
            std::snprintf(v->reason, sizeof v->reason,
                          "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                          double(v->last_corr), double(v->last_ratio));
            v->needed_good = v->needed_good * 2 > NEEDED_GOOD_MAX ? uint32_t(NEEDED_GOOD_MAX) : v->needed_good * 2;
            v->active = 0;
            // Activation leaves the old run in place, so without this the count for reactivation
            // would start from it and not from zero.
            v->good_run = 0;
            v->strikes = 0;
            v->degrade_count++;
        }
    }
}

// Takes one stereo sample pair from each mix; returns 0 until a window completes. A window spans
// 64 x 1,024 = 65,536 samples, about 1.5 s at 44,100 Hz.
int shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r) {
    const float in[4] = {canon_l, canon_r, shadow_l, shadow_r};
    // Averages absolute values, so the later comparison is between loudness contours, not
    // waveforms. The weight 0.0075 gives a memory of roughly 133 samples, and the means carry over
    // from window to window.
    for (int i = 0; i < 4; i++) v->ema[i] += (std::fabs(in[i]) - v->ema[i]) * 0.0075f;
    if (v->decim_count < SHADOW_DECIMATION - 1) {
        v->decim_count++;
        return 0;
    }
    v->decim_count = 0;
    v->canon_points[v->point_count][0] = v->ema[0];
    v->canon_points[v->point_count][1] = v->ema[1];
    v->shadow_points[v->point_count][0] = v->ema[2];
    v->shadow_points[v->point_count][1] = v->ema[3];
    if (++v->point_count < SHADOW_POINTS) return 0;
    v->point_count = 0;

    double canon = 0, shadow = 0;
    for (uint32_t i = 0; i < SHADOW_POINTS; i++) {
        canon += double(v->canon_points[i][0]) + v->canon_points[i][1];
        shadow += double(v->shadow_points[i][0]) + v->shadow_points[i][1];
    }
    const double level = canon / (2.0 * double(SHADOW_POINTS));
    // A near-silent window gives no verdict and leaves the last figures as they were; this also
    // keeps level from being a zero divisor.
    if (level < 0.002) return 0;
    const double ratio = shadow / (2.0 * double(SHADOW_POINTS)) / level;
    const double corr = window_correlation(v);
    v->last_corr = float(corr);
    v->last_ratio = float(ratio);
    const int verdict = !v->calibrated && corr >= 0.7 ? calibration_verdict(v, ratio) : normal_verdict(ratio, corr);
    note_verdict(v, verdict);
    return verdict;
}

/* ---------------------------------------------------------------------------------------------
 * The shadow mix
 * ------------------------------------------------------------------------------------------- */

static float catmull_rom(float p0, float p1, float p2, float p3, float t) {
    // Cubic in Horner form: t = 0 gives p1 and t = 1 gives p2, with p0 and p3 shaping the slopes.
    return (((-0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3) * t + (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3)) * t +
            (0.5f * p2 - 0.5f * p0)) * t +
           p1;
}

static void shadow_frame(const SpuShadowTapFrame& f, float gain, float* out_l, float* out_r) {
    if (f.enabled == 0) {
        *out_l = *out_r = 0.0f;
        return;
    }
    float sum_l = 0.0f, sum_r = 0.0f;
    for (const SpuShadowVoice& voice : f.voice) {
        if (!voice.active) continue;
        // Samples and envelope are scaled by 32,768, but the tap holds halved volumes, so 16,384
        // stands for 1.0 there. Only voices are summed; CD input and reverb do not enter.
        const float y = catmull_rom(voice.p0, voice.p1, voice.p2, voice.p3, voice.frac) / 32768.0f *
                        (float(voice.env) / 32768.0f);
        sum_l += y * float(voice.vol_half_l) / 16384.0f;
        sum_r += y * float(voice.vol_half_r) / 16384.0f;
    }
    *out_l = float(f.main_half_l) / 16384.0f * sum_l * gain;
    *out_r = float(f.main_half_r) / 16384.0f * sum_r * gain;
}

static int16_t to_sample(float v) {
    const float s = v * 32768.0f;
    // Limits before the cast, since converting an out-of-range float to int16_t is undefined; 1.0
    // becomes 32,768 and is held to 32,767.
    if (s > 32767.0f) return 32767;
    if (s < -32768.0f) return -32768;
    return int16_t(s);
}

void spu_shadow_process(int16_t* out, int32_t count) {
    const uint32_t tap_frames = spu_shadow_tap_count();
    if (!spu_shadow_enabled() || out == nullptr || count <= 0 || tap_frames == 0) return;
    const SpuShadowTapFrame* tap = spu_shadow_tap_buffer();
    const uint32_t n = tap_frames < uint32_t(count) ? tap_frames : uint32_t(count);
    static float shadow[SPU_SHADOW_TAP_FRAMES][2];
    ShadowVerifier* v = &s_verifier;
    // The whole call is mixed with the gain it began with; a gain calibrated during judging takes
    // effect from the next call.
    for (uint32_t i = 0; i < n; i++) shadow_frame(tap[i], v->gain, &shadow[i][0], &shadow[i][1]);

    const bool was_active = v->active != 0;
    // Must run before the loop that overwrites out, or the verifier would compare the shadow with
    // itself. It runs while active too, which is how a fallback is detected.
    for (uint32_t i = 0; i < n; i++)
        shadow_verifier_judge(v, float(out[2 * i]) / 32768.0f, float(out[2 * i + 1]) / 32768.0f, shadow[i][0],
                              shadow[i][1]);
    s_info.processed = 1;
    s_info.active = v->active;
    s_info.degrade_count = v->degrade_count;
    s_info.last_corr = v->last_corr;
    s_info.last_ratio = v->last_ratio;
    s_info.gain = v->gain;
    if (was_active && !v->active && v->reason[0] != '\0') {
        std::memcpy(s_info.reason, v->reason, sizeof s_info.reason);
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n", v->reason);
        // Clearing the text keeps one fallback from being reported again.
        v->reason[0] = '\0';
    }
    // Uses the state after judging: activation during this call replaces all n frames, and a
    // fallback leaves all of them canonical. Frames past n keep the canonical mix either way.
    if (!v->active) return;
    for (uint32_t i = 0; i < n; i++) {
        out[2 * i] = to_sample(shadow[i][0]);
        out[2 * i + 1] = to_sample(shadow[i][1]);
    }
}
