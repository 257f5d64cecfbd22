// Software rasteriser throughput: megapixels per second (VRAM pixels covered) for flat, Gouraud
// and textured triangles and for 16 x 16 sprites, at internal scale 1 and 2 (scale 2 also fills
// the 2x shadow buffer), and the time to draw the golden-image scene, replayed from the guest
// program the build assembles, as a share of a 16.68 ms frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"

namespace {

constexpr double kFrameUs = 16680.0;
constexpr uint16_t kPage4 = 9 | 0x10;  // 4-bit texels at VRAM (576, 256), CLUT at (0, 480)
// A right triangle with legs of 64 covers 64 + 63 + ... + 1 pixels.
constexpr int kTrianglePixels = 64 * 65 / 2;
constexpr int kBatch = 256;

void raster_reset(int scale) {
    gr_set_backend(GR_BACKEND_SOFTWARE);
    sw_renderer_set_scale(scale);
    gpu_init();
    uint16_t* vram = gpu_get_vram();
    for (int i = 0; i < 16; ++i) vram[480 * 1024 + i] = uint16_t(0x0421 * (i + 1));
    for (int v = 0; v < 256; ++v)
        for (int h = 0; h < 64; ++h) vram[(256 + v) * 1024 + 576 + h] = uint16_t(0x1357 * (v + h) | 0x1111);
}

void report_pixels(benchmark::State& state, int64_t per_iteration) {
    state.counters["Mpixels_per_s"] =
        benchmark::Counter(double(state.iterations()) * double(per_iteration) / 1e6, benchmark::Counter::kIsRate);
}

// Triangles spread over a 512 x 256 area so the caches see a game's spread of writes.
template <typename Draw>
void triangles(benchmark::State& state, Draw draw) {
    raster_reset(int(state.range(0)));
    for (auto _ : state)
        for (int i = 0; i < kBatch; ++i) draw((i * 37) % 448, (i * 23) % 192);
    report_pixels(state, int64_t(kBatch) * kTrianglePixels);
    sw_renderer_set_scale(1);
}

void BM_RasterFlatTriangles(benchmark::State& state) {
    triangles(state, [](int x, int y) { sw_draw_flat_triangle(x, y, x + 64, y, x, y + 64, 0x7C1F); });
}
BENCHMARK(BM_RasterFlatTriangles)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_RasterGouraudTriangles(benchmark::State& state) {
    triangles(state,
              [](int x, int y) { sw_draw_gouraud_triangle(x, y, 0x001F, x + 64, y, 0x03E0, x, y + 64, 0x7C00); });
}
BENCHMARK(BM_RasterGouraudTriangles)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_RasterTexturedTriangles(benchmark::State& state) {
    triangles(state, [](int x, int y) {
        sw_draw_textured_triangle(x, y, 0, 0, x + 64, y, 63, 0, x, y + 64, 0, 63, 0, 480, kPage4);
    });
}
BENCHMARK(BM_RasterTexturedTriangles)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_RasterShadedTexturedTriangles(benchmark::State& state) {
    triangles(state, [](int x, int y) {
        sw_draw_shaded_textured_triangle(x, y, 0, 0, 0x808080, x + 64, y, 63, 0, 0x4080FF, x, y + 64, 0, 63, 0xFF8040,
                                         0, 480, kPage4, 0);
    });
}
BENCHMARK(BM_RasterShadedTexturedTriangles)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_RasterSprites(benchmark::State& state) {
    raster_reset(int(state.range(0)));
    for (auto _ : state)
        for (int i = 0; i < kBatch * 8; ++i)
            sw_draw_textured_rect((i * 37) % 496, (i * 23) % 240, 16, 16, (i * 16) & 0xF0, 0, 0, 480, kPage4);
    report_pixels(state, int64_t(kBatch) * 8 * 256);
    sw_renderer_set_scale(1);
}
BENCHMARK(BM_RasterSprites)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The golden scene's command list: counted entries at offset 0x800 of the guest program's image.
std::vector<uint32_t> scene_words(std::string* error) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        *error = "cannot find the benchmark's own path";
        return {};
    }
    self[n] = '\0';
    std::string path = self;
    path = path.substr(0, path.rfind('/')) + "/../tests/guest/gpu_scene.bin";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot open " + path + " (build psx_guest_gpu_scene)";
        return {};
    }
    std::vector<uint32_t> image;
    uint32_t word;
    while (std::fread(&word, sizeof word, 1, f) == 1) image.push_back(word);
    std::fclose(f);
    std::vector<uint32_t> words;
    for (size_t i = 0x800 / 4; i < image.size() && image[i] != 0; i += 1 + image[i])
        for (uint32_t k = 1; k <= image[i] && i + k < image.size(); ++k) words.push_back(image[i + k]);
    return words;
}

void BM_RasterGoldenScene(benchmark::State& state) {
    std::string error;
    const std::vector<uint32_t> words = scene_words(&error);
    if (words.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    raster_reset(int(state.range(0)));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (uint32_t w : words) gpu_write_gp0(w);
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    state.counters["share_of_frame_pct"] = us / double(state.iterations()) / kFrameUs * 100.0;
    sw_renderer_set_scale(1);
}
BENCHMARK(BM_RasterGoldenScene)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
