// GPU core costs on the main thread, the software renderer's drawing included: GP0 words through
// the port for primitives and for CPU-to-VRAM data,
// GPUSTAT polling, the display readout of one frame through the colour model, and building a
// colour LUT. A frame is 16.68 ms; a busy game sends a few thousand primitives and one or two
// full-screen uploads per frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"

namespace {

void gpu_bench_reset() {
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    gpu_write_gp0(0xE3000000);
    gpu_write_gp0(0xE4000000 | 511u << 10 | 1023);
}

// Shaded textured triangles, the commonest 3D primitive: 9 words each.
void BM_Gp0ShadedTexturedTriangles(benchmark::State& state) {
    gpu_bench_reset();
    const uint32_t words[9] = {0x34808080, 0x00100010, 0x7FC00000, 0x00404040, 0x00100040,
                               0x01A50020, 0x00202020, 0x00400010, 0x00002000};
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            for (uint32_t w : words) gpu_write_gp0(w);
    }
    state.counters["primitives_per_s"] =
        benchmark::Counter(double(state.iterations()) * 1000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Gp0ShadedTexturedTriangles)->Unit(benchmark::kMicrosecond);

// Sprites: textured 16 x 16 rectangles, 3 words each.
void BM_Gp0Sprites(benchmark::State& state) {
    gpu_bench_reset();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            gpu_write_gp0(0x7C808080);
            gpu_write_gp0(uint32_t(i & 0xFF) << 16 | uint32_t(i & 0x1FF));
            gpu_write_gp0(0x7FC00000);
        }
    }
    state.counters["primitives_per_s"] =
        benchmark::Counter(double(state.iterations()) * 1000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Gp0Sprites)->Unit(benchmark::kMicrosecond);

// A 320 x 240 upload (a movie frame or a full-screen background): 38,400 data words.
void BM_Gp0UploadFullScreen(benchmark::State& state) {
    gpu_bench_reset();
    for (auto _ : state) {
        gpu_write_gp0(0xA0000000);
        gpu_write_gp0(0);
        gpu_write_gp0(240u << 16 | 320);
        for (uint32_t i = 0; i < 320 * 240 / 2; ++i) gpu_write_gp0(i * 0x00010001u);
    }
    state.counters["pixels_per_s"] =
        benchmark::Counter(double(state.iterations()) * 320 * 240, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Gp0UploadFullScreen)->Unit(benchmark::kMicrosecond);

void BM_GpustatPoll(benchmark::State& state) {
    gpu_bench_reset();
    for (auto _ : state) benchmark::DoNotOptimize(gpu_read_gpustat());
}
BENCHMARK(BM_GpustatPoll);

// One 320 x 240 frame read out as RGB, raw and through the crt model.
void BM_DisplayReadRgb(benchmark::State& state) {
    gpu_bench_reset();
    gpu_write_gp1(0x06000000 | 0xC60u << 12 | 0x260);
    gpu_write_gp1(0x08000001);
    gpu_set_screen_kind(uint32_t(state.range(0)));
    std::vector<uint8_t> rgb(320 * 240 * 3);
    for (auto _ : state) benchmark::DoNotOptimize(gpu_display_read_rgb(rgb.data(), int(rgb.size()), nullptr));
    gpu_set_screen_kind(0);
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DisplayReadRgb)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ColorLutBuild(benchmark::State& state) {
    const ColorLutConfig config = {SCREEN_KIND_CRT, -1.0, COLOR_LUT_GAMUT_SRGB};
    for (auto _ : state) {
        ColorLut* lut = color_lut_create(&config);
        benchmark::DoNotOptimize(lut);
        color_lut_destroy(lut);
    }
}
BENCHMARK(BM_ColorLutBuild)->Unit(benchmark::kMillisecond);

}  // namespace
