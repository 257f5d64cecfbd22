// Measuring a pure tone in 16-bit audio: its frequency from the rising zero crossings, and how far
// the signal lies from the best-fitting sine at that frequency (the noise floor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One channel of interleaved frames: every stride-th sample from offset.
std::vector<double> tone_channel(const int16_t* frames, size_t frame_count, int stride, int offset);
// Frequency in Hz from the first to the last rising zero crossing (linearly interpolated);
// 0 with fewer than two crossings.
double tone_frequency(const std::vector<double>& samples, double rate);
// Frequency in Hz from the median distance between neighbouring rising zero crossings: a
// recording with gaps (underruns, fades) still gives the tone's own pitch. 0 without crossings.
double tone_frequency_median(const std::vector<double>& samples, double rate);
// RMS of the residual after a least-squares fit of a sine (and offset) near freq (within 0.5 %),
// in dB relative to full scale (32768). With a window, each stretch of that many samples gets its
// own fit: a slow drift of the pitch is then not counted as noise.
double tone_noise_floor_dbfs(const std::vector<double>& samples, double rate, double freq, size_t window = 0);
