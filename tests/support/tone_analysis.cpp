// Tone measurements for the audio tests (see the header).
#include "tests/support/tone_analysis.h"

#include <algorithm>
#include <cmath>

// Measures a tone's pitch and its noise from samples held as doubles. One channel is first picked
// out of the interleaved frames, the frequency functions then work from its rising zero crossings,
// and the noise function searches near a given frequency for the best sine and measures what is
// left over. Samples keep their 16-bit scale until the final conversion to decibels.
std::vector<double> tone_channel(const int16_t* frames, size_t frame_count, int stride, int offset) {
    std::vector<double> out(frame_count);
    for (size_t i = 0; i < frame_count; i++) out[i] = frames[i * size_t(stride) + size_t(offset)];
    return out;
}

// The rising zero crossings, linearly interpolated between samples.
static std::vector<double> rising_crossings(const std::vector<double>& s) {
    // With -100 at index 4 and 300 at index 5 the crossing lies at 4 + 100/400 = 4.25. The test
    // demands a negative sample followed by one that is not, so the divisor is positive.
    std::vector<double> at;
    for (size_t i = 1; i < s.size(); i++)
        if (s[i - 1] < 0 && s[i] >= 0) at.push_back(double(i - 1) + (-s[i - 1]) / (s[i] - s[i - 1]));
    return at;
}

double tone_frequency(const std::vector<double>& s, double rate) {
    const std::vector<double> at = rising_crossings(s);
    if (at.size() < 2) return 0;
    // N crossings enclose N - 1 periods: 11 crossings spread over 480 samples at 48000 Hz give 10
    // * 48000 / 480 = 1000 Hz.
    return double(at.size() - 1) * rate / (at.back() - at.front());
}

double tone_frequency_median(const std::vector<double>& s, double rate) {
    const std::vector<double> at = rising_crossings(s);
    if (at.size() < 2) return 0;
    std::vector<double> periods;
    for (size_t i = 1; i < at.size(); i++) periods.push_back(at[i] - at[i - 1]);
    std::nth_element(periods.begin(), periods.begin() + long(periods.size() / 2), periods.end());
    return rate / periods[periods.size() / 2];
}

// With freq fixed the model is linear in a, b and c, so one 3x3 system solves it; the sine and
// cosine together cover any phase.
static double fit_residual_rms(const std::vector<double>& s, double rate, double freq) {
    // Normal equations of s ~ a sin + b cos + c.
    const double w = 2 * M_PI * freq / rate;
    double m[3][4] = {};
    for (size_t i = 0; i < s.size(); i++) {
        const double v[3] = {std::sin(w * double(i)), std::cos(w * double(i)), 1.0};
        for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 3; c++) m[r][c] += v[r] * v[c];
            m[r][3] += v[r] * s[i];
        }
    }
    // Each pass clears column p in the other rows, which leaves a diagonal matrix and one division
    // per unknown.
    for (int p = 0; p < 3; p++)
        for (int r = 0; r < 3; r++) {
            if (r == p) continue;
            const double f = m[r][p] / m[p][p];
            for (int c = 0; c < 4; c++) m[r][c] -= f * m[p][c];
        }
    const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], c = m[2][3] / m[2][2];
    double err = 0;
    for (size_t i = 0; i < s.size(); i++) {
        const double d = s[i] - (a * std::sin(w * double(i)) + b * std::cos(w * double(i)) + c);
        err += d * d;
    }
    return std::sqrt(err / double(s.size()));
}

// The residual's energy after the best fit near freq.
static double fit_residual_energy(const std::vector<double>& s, double rate, double freq) {
    // A ternary search that expects a single minimum in the interval. Each step keeps two thirds
    // of it, so 60 steps shrink it to about 3e-11 of its width.
    double lo = freq * 0.995, hi = freq * 1.005;
    for (int i = 0; i < 60; i++) {
        const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
        if (fit_residual_rms(s, rate, a) < fit_residual_rms(s, rate, b))
            hi = b;
        else
            lo = a;
    }
    const double rms = fit_residual_rms(s, rate, (lo + hi) / 2);
    // Turned back into a sum of squares, so that windows can be added up before one common mean is
    // taken.
    return rms * rms * double(s.size());
}

double tone_noise_floor_dbfs(const std::vector<double>& s, double rate, double freq, size_t window) {
    if (window == 0 || window > s.size()) window = s.size();
    double energy = 0;
    // Counts only samples in whole windows: 1000 samples with a window of 300 use 900, and the
    // last 100 are left out.
    size_t used = 0;
    for (size_t at = 0; at + window <= s.size(); at += window, used += window)
        energy += fit_residual_energy(std::vector<double>(s.begin() + long(at), s.begin() + long(at + window)), rate, freq);
    const double rms = std::sqrt(energy / double(used));
    // The small term keeps the logarithm finite: a perfect fit reads -240 dB.
    return 20 * std::log10(rms / 32768.0 + 1e-12);
}
