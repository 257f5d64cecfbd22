// Hardware renderer model costs on the CPU: coalescing CPU writes into upload rectangles (a
// 64 x 64 sprite stored one pixel at a time, as a game's single-pixel writes arrive) and the
// 16-bit to RGBA8 conversion of a whole-VRAM upload. The "rects" counter is how many upload
// rectangles the 4,096 stores left pending (the model's promise: a few, not thousands).
#include <benchmark/benchmark.h>

#include <vector>

#include "renderers/hw_renderer_model.h"

namespace {

void BM_HwUploadCoalescePixels(benchmark::State& state) {
    HwUploadList list;
    for (auto _ : state) {
        hw_up_init(&list, HW_GL_UPLOAD_CAP);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) hw_up_add(&list, HwRect{100 + x, 200 + y, 100 + x, 200 + y}, nullptr);
        benchmark::DoNotOptimize(list.count);
    }
    state.counters["rects"] = list.count;
    state.SetItemsProcessed(int64_t(state.iterations()) * 64 * 64);
}
BENCHMARK(BM_HwUploadCoalescePixels);

void BM_HwUploadConvertWholeVram(benchmark::State& state) {
    std::vector<uint16_t> vram(size_t(HW_VRAM_W) * HW_VRAM_H);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 40503u);
    std::vector<uint32_t> out(vram.size());
    for (auto _ : state) {
        for (size_t i = 0; i < vram.size(); ++i) out[i] = hw_rgba8_from_vram(vram[i]);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(vram.size()) * 2);
}
BENCHMARK(BM_HwUploadConvertWholeVram);

}  // namespace
