// spu_render for one video frame of audio (735 frames at 44,100 Hz), with all 24 voices playing
// and the reverb writing its work area, and with no voice active. The goal is at most 2 % of a
// 16.68 ms frame; "frame_share_pct" reports the measured share, "samples_hash" a hash of the first
// 16 frames' samples (before and after a change to the mixer, the two must be equal).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "audio_input/spu.h"

namespace {

constexpr int32_t kFrames = 735;
constexpr double kVideoFrameSeconds = 0.01668;

void spu_reg(uint32_t offset, uint16_t value) { spu_write(SPU_REG_BASE + offset, value); }

// Looping ADPCM blocks at 0x1000 for the voices, a typical room reverb in the top 64 KiB.
void spu_busy_setup(bool voices) {
    spu_init();
    uint8_t* ram = spu_get_ram();
    for (uint32_t b = 0; b < 64; b++) {
        uint8_t* block = ram + 0x1000 + 16 * b;
        block[0] = uint8_t((b % 5) << 4 | 2);
        block[1] = b == 63 ? 0x03 : (b == 0 ? 0x04 : 0x00);
        for (uint32_t i = 2; i < 16; i++) block[i] = uint8_t(b * 37 + i * 11);
    }
    const uint16_t reverb[32] = {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300,
                                 0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000,
                                 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C,
                                 0x8000, 0x8000};
    for (uint32_t r = 0; r < 32; r++) spu_reg(0x1C0 + 2 * r, reverb[r]);
    spu_reg(0x1A2, 0xE000);  // work area base 0x70000
    spu_reg(0x184, 0x3000);
    spu_reg(0x186, 0x3000);
    spu_reg(0x180, 0x3FFF);
    spu_reg(0x182, 0x3FFF);
    spu_reg(0x1AA, 0xC080);  // enabled, reverb writes on
    if (!voices) return;
    for (uint32_t v = 0; v < SPU_VOICE_COUNT; v++) {
        const uint32_t base = 16 * v;
        spu_reg(base + 0x0, uint16_t(0x1000 + 0x80 * v));
        spu_reg(base + 0x2, v % 3 == 0 ? 0x8000 | 0x4000 | 0x40 : 0x1800);  // some sweep
        spu_reg(base + 0x4, uint16_t(0x0800 + 0x123 * v));
        spu_reg(base + 0x6, 0x1000 / 8);
        spu_reg(base + 0x8, 0x1F0F);
        spu_reg(base + 0xA, 0x1FC0);
    }
    spu_reg(0x198, 0xFFFF);  // every voice into the reverb
    spu_reg(0x19A, 0x00FF);
    spu_reg(0x188, 0xFFFF);
    spu_reg(0x18A, 0x00FF);
}

// FNV-1a over the samples of the first 16 video frames after set-up.
double samples_hash(bool voices) {
    spu_busy_setup(voices);
    std::vector<int16_t> out(2 * kFrames);
    uint32_t h = 2166136261u;
    for (int frame = 0; frame < 16; frame++) {
        spu_render(out.data(), kFrames);
        for (int16_t sample : out) h = (h ^ uint16_t(sample)) * 16777619u;
    }
    return double(h);
}

// Renders one video frame of audio per iteration and reports its share of a video frame.
void render_video_frames(benchmark::State& state) {
    std::vector<int16_t> out(2 * kFrames);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        spu_render(out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (state.iterations() > 0)
        state.counters["frame_share_pct"] = 100.0 * seconds / double(state.iterations()) / kVideoFrameSeconds;
}

void BM_SpuRender24VoicesReverb(benchmark::State& state) {
    const double hash = samples_hash(true);
    spu_busy_setup(true);
    render_video_frames(state);
    state.counters["samples_hash"] = hash;
}
BENCHMARK(BM_SpuRender24VoicesReverb)->Unit(benchmark::kMicrosecond);

void BM_SpuRenderNoVoice(benchmark::State& state) {
    const double hash = samples_hash(false);
    spu_busy_setup(false);
    render_video_frames(state);
    state.counters["samples_hash"] = hash;
}
BENCHMARK(BM_SpuRenderNoVoice)->Unit(benchmark::kMicrosecond);

}  // namespace
