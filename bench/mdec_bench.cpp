// MDEC speed: one 320 x 240 movie picture (300 macroblocks) decoded through the data port at
// 24 and 15 bits, with the vectorised kernels and with the reference kernels, the output read a
// word per call as DMA channel 1 reads it; and at 24 bits with the output read in blocks, which
// leaves the decoder's own share. The goal is at most 1 % of a 16.68 ms frame; "frame_share_pct"
// reports the measured share.
//
// The stream is synthetic but shaped like movie data: a DC term and a handful of small AC terms
// clustered at the low frequencies of each block, under the usual DCT table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "core/psx_cycles.h"
#include "disc/mdec.h"
#include "disc/mdec_kernels.h"

namespace {

constexpr uint32_t kData = 0x1F801820;
constexpr uint32_t kMacroblocks = 300;  // 20 x 15

uint32_t lcg(uint32_t* s) {
    *s = *s * 1664525u + 1013904223u;
    return *s;
}

std::vector<uint32_t> picture_command(uint32_t depth) {
    std::vector<uint16_t> h;
    uint32_t seed = 12345;
    for (uint32_t b = 0; b < kMacroblocks * 6; b++) {
        h.push_back(uint16_t(2 << 10 | ((lcg(&seed) >> 20) & 0x3FF)));  // q 2, any DC
        const uint32_t terms = 4 + (lcg(&seed) >> 28);                   // 4..19 AC terms
        for (uint32_t t = 0; t < terms; t++) {
            const uint32_t run = lcg(&seed) >> 31;  // 0 or 1 zero before each: stays below 63
            const int32_t level = int32_t((lcg(&seed) >> 27) & 31) - 16;
            h.push_back(uint16_t(run << 10 | (uint32_t(level) & 0x3FF)));
        }
        h.push_back(0xFE00);
    }
    if (h.size() % 2) h.push_back(0xFE00);
    std::vector<uint32_t> words{0x20000000u | depth << 27 | uint32_t(h.size() / 2)};
    for (size_t i = 0; i < h.size(); i += 2) words.push_back(uint32_t(h[i]) | uint32_t(h[i + 1]) << 16);
    return words;
}

void load_tables() {
    std::vector<uint32_t> words{0x40000001};
    for (int i = 0; i < 32; i++) words.push_back(0x0A080A02u);  // DC step 2, AC steps 8 and 10
    words.push_back(0x60000000);
    std::vector<uint16_t> table(64);
    for (int u = 0; u < 8; u++)
        for (int n = 0; n < 8; n++) {
            const double c = u == 0 ? std::sqrt(0.125) : 0.5;
            table[u * 8 + n] = uint16_t(int16_t(std::lround(65536.0 * c * std::cos((2 * n + 1) * u * M_PI / 16))));
        }
    for (int i = 0; i < 64; i += 2) words.push_back(uint32_t(table[i]) | uint32_t(table[i + 1]) << 16);
    for (uint32_t w : words) mdec_write(kData, w);
}

constexpr double kVideoFrameSeconds = 0.01668;

void decode_picture(benchmark::State& state, uint32_t depth, const MdecKernels* kernels, bool block_read = false) {
    psx_cycles_reset_for_boot();
    mdec_init();
    load_tables();
    mdec_set_kernels(kernels);
    const std::vector<uint32_t> command = picture_command(depth);
    uint32_t sink = 0;
    uint32_t block[256];
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        mdec_dma_write_words(command.data(), uint32_t(command.size()));
        if (block_read) {
            while (uint32_t n = mdec_dma_read_words(block, 256)) sink ^= block[n - 1];
        } else {
            while (mdec_dma_read_ready()) sink ^= mdec_dma_read_word();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sink);
    if (state.iterations() > 0)
        state.counters["frame_share_pct"] = 100.0 * seconds / double(state.iterations()) / kVideoFrameSeconds;
    mdec_set_kernels(nullptr);
    MdecDebugState s;
    mdec_debug_get_state(&s);
    if (s.decode_macroblocks != kMacroblocks) state.SkipWithError("the picture did not decode whole");
    state.counters["macroblocks/s"] =
        benchmark::Counter(double(kMacroblocks), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MdecPicture24Vectorised(benchmark::State& s) { decode_picture(s, 2, &g_mdec_kernels_fast); }
void BM_MdecPicture24Scalar(benchmark::State& s) { decode_picture(s, 2, &g_mdec_kernels_reference); }
void BM_MdecPicture24BlockRead(benchmark::State& s) { decode_picture(s, 2, &g_mdec_kernels_fast, true); }
void BM_MdecPicture15Vectorised(benchmark::State& s) { decode_picture(s, 3, &g_mdec_kernels_fast); }
void BM_MdecPicture15Scalar(benchmark::State& s) { decode_picture(s, 3, &g_mdec_kernels_reference); }

BENCHMARK(BM_MdecPicture24Vectorised)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MdecPicture24Scalar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MdecPicture24BlockRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MdecPicture15Vectorised)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MdecPicture15Scalar)->Unit(benchmark::kMicrosecond);

}  // namespace
