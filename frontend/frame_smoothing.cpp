// 60 FPS smoothing of software frames.
//
// Each eligible frame is fingerprinted on a sample of its pixels. A frame equal to the history
// marks a repeat; the first different frame after a repeat is the first display of a new picture
// and is blended with the history, unless the two differ so much that it is a scene cut. The
// fingerprint keeps the cost of the common case (a repeat, or a frame of a 60 fps game) to about
// 4,096 samples; the full compare runs only when the fingerprints match.
#include "frontend/frame_smoothing.h"

#include <cstdio>
#include <cstring>

#include "frontend/frontend_state.h"

Smooth60State g_smooth_60_state{};

enum : uint32_t {
    SMOOTH_FULL_SAMPLE_MAX = 8191,    // frames up to this many pixels are sampled whole
    SMOOTH_SAMPLE_SHIFT = 12,         // larger frames: about 4,096 samples
    SMOOTH_STRONG_CHANGE = 320,       // summed channel difference of a strongly changed sample
    SMOOTH_MEAN_CHANGE_MAX = 360,     // a mean difference up to this still blends
    SMOOTH_OPAQUE = 0xFF000000u,
    SMOOTH_HALF_MASK = 0x007F7F7Fu,
};

static constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
static constexpr uint64_t kFnvPrime = 0x100000001B3ull;

static uint32_t sample_stride(uint32_t count) {
    return count <= SMOOTH_FULL_SAMPLE_MAX ? 1 : count >> SMOOTH_SAMPLE_SHIFT;
}

uint64_t smooth_60_fingerprint(const uint32_t* pixels, uint32_t count) {
    const uint32_t stride = sample_stride(count);
    uint64_t h = kFnvBasis;
    for (uint32_t i = 0; i < count; i += stride) h = (h ^ pixels[i]) * kFnvPrime;
    return (uint64_t(count) ^ h) * kFnvPrime;
}

void smooth_60_reset(void) {
    Smooth60State& s = g_smooth_60_state;
    if (!s.valid) return;
    s.history.clear();
    s.hash = 0;
    s.width = s.height = 0;
    s.valid = false;
    s.repeat_seen = false;
}

static void take_picture(const uint32_t* pixels, uint32_t count, uint64_t hash) {
    Smooth60State& s = g_smooth_60_state;
    if (s.history.size() < count) s.history.resize(count);
    std::memcpy(s.history.data(), pixels, size_t(count) * 4);
    s.hash = hash;
}

static uint32_t channel_distance(uint32_t a, uint32_t b) {
    uint32_t d = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int ca = int(a >> shift & 0xFF), cb = int(b >> shift & 0xFF);
        d += uint32_t(ca > cb ? ca - cb : cb - ca);
    }
    return d;
}

// A new picture blends unless most samples changed strongly and the mean change is large.
static bool close_enough_to_blend(const uint32_t* pixels, uint32_t count) {
    const uint32_t* old = g_smooth_60_state.history.data();
    const uint32_t stride = sample_stride(count);
    uint64_t samples = 0, strong = 0, total = 0;
    for (uint32_t i = 0; i < count; i += stride) {
        const uint32_t d = channel_distance(pixels[i], old[i]);
        samples++;
        strong += d > SMOOTH_STRONG_CHANGE;
        total += d;
    }
    return 3 * samples >= 4 * strong || uint64_t(SMOOTH_MEAN_CHANGE_MAX) * samples >= total;
}

// The history takes the new picture; the frame shows the half-way mix of old and new.
static void blend_into_history(uint32_t* pixels, uint32_t count) {
    uint32_t* old = g_smooth_60_state.history.data();
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t fresh = pixels[i];
        pixels[i] = SMOOTH_OPAQUE | (((fresh >> 1) & SMOOTH_HALF_MASK) + ((old[i] >> 1) & SMOOTH_HALF_MASK));
        old[i] = fresh;
    }
}

void smooth_60_present(uint32_t* pixels, unsigned width, unsigned height, bool eligible) {
    if (!eligible || !pixels || !g_smooth_60fps) {
        smooth_60_reset();
        return;
    }
    Smooth60State& s = g_smooth_60_state;
    const uint32_t count = width * height;
    if (count == 0) return;
    const uint64_t hash = smooth_60_fingerprint(pixels, count);

    if (!s.valid || s.width != width || s.height != height) {
        take_picture(pixels, count, hash);
        s.width = width;
        s.height = height;
        s.valid = true;
        s.repeat_seen = false;
        return;
    }
    if (hash == s.hash && std::memcmp(pixels, s.history.data(), size_t(count) * 4) == 0) {
        s.repeat_seen = true;
        return;
    }
    if (s.repeat_seen) {
        s.repeat_seen = false;
        if (close_enough_to_blend(pixels, count)) {
            if (!s.announced) {
                std::printf("krovaneth: 60 FPS smoothing active (guest timing preserved)\n");
                s.announced = true;
            }
            blend_into_history(pixels, count);
            s.hash = hash;
            return;
        }
    }
    take_picture(pixels, count, hash);
}
