// Software presentation costs per host frame: the CPU readout of a 640 x 480 display through the
// screen colour model into the staging buffer, and that readout followed by 60 FPS smoothing on
// a 30 fps picture sequence (P, P, Q, Q: a repeat compare and a blend every other frame). The
// "frame_share" counter is the cost as a share of one 16.68 ms frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "frontend/frame_smoothing.h"
#include "frontend/frontend_state.h"
#include "frontend/present_paths.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"

namespace {

constexpr int kW = 640, kH = 480;
constexpr double kFrameSeconds = 16.68e-3;

// A vertical gradient, so the same picture shifted by a few lines is a small change (a blend).
void fill_gradient(void) {
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    for (int y = 0; y < 512; y += 8) {
        const uint32_t level = uint32_t(y / 2);
        gpu_write_gp0(0x02000000 | level << 16 | (255 - level) << 8 | level);
        gpu_write_gp0(uint32_t(y) << 16);
        gpu_write_gp0(8u << 16 | 1008);
    }
}

void report_share(benchmark::State& state, std::chrono::steady_clock::duration spent) {
    const double per_frame = std::chrono::duration<double>(spent).count() / double(state.iterations());
    state.counters["frame_share"] = per_frame / kFrameSeconds;
}

void BM_PresentReadout640x480(benchmark::State& state) {
    fill_gradient();
    std::vector<uint32_t> buffer(size_t(kW) * kH);
    const GpuDisplayInfo info{0, 0, kW, kH, 0, 0};
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        present_readout_per_pixel(&info, kW, buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    report_share(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_PresentReadout640x480)->Unit(benchmark::kMicrosecond);

void BM_PresentReadoutAndSmoothing640x480(benchmark::State& state) {
    fill_gradient();
    g_smooth_60fps = 1;
    smooth_60_reset();
    std::vector<uint32_t> buffer(size_t(kW) * kH);
    uint64_t frame = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const GpuDisplayInfo info{0, int32_t((frame >> 1) & 1) * 16, kW, kH, 0, 0};
        present_readout_per_pixel(&info, kW, buffer.data());
        smooth_60_present(buffer.data(), kW, kH, true);
        benchmark::DoNotOptimize(buffer.data());
        frame++;
    }
    report_share(state, std::chrono::steady_clock::now() - start);
    g_smooth_60fps = 0;
    smooth_60_reset();
}
BENCHMARK(BM_PresentReadoutAndSmoothing640x480)->Unit(benchmark::kMicrosecond);

}  // namespace
