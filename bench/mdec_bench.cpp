// MDEC speed: one 320 x 240 movie picture (300 macroblocks) decoded through the data port at
// 24 and 15 bits, with the vectorised kernels and with the reference kernels, the output read a
// word per call as DMA channel 1 reads it; and at 24 bits with the output read in blocks, which
// leaves the decoder's own share; and at 24 bits the way a game moves it, through DMA channels 0
// and 1 between RAM and the decoder, the controller advanced in slices of cycles as the scheduler
// hands them out (one output word per slice, a typical folded charge, the whole transfer at once).
// The goal is at most 1 % of a 16.68 ms frame; "frame_share_pct" reports the measured share.
//
// The stream is synthetic but shaped like movie data: a DC term and a handful of small AC terms
// clustered at the low frequencies of each block, under the usual DCT table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "bench/bench_machine.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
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

constexpr uint32_t kCommandAt = 0x10000;
constexpr uint32_t kPictureAt = 0x80000;
constexpr uint32_t kPictureWords = kMacroblocks * 16 * 16 * 3 / 4;

bool dma_busy(uint32_t channel) { return dma_read(DMA_BASE + 16 * channel + 8) & DMA_CHCR_START; }

void dma_start(uint32_t channel, uint32_t madr, uint32_t bcr, uint32_t chcr) {
    dma_write(DMA_BASE + 16 * channel, madr);
    dma_write(DMA_BASE + 16 * channel + 4, bcr);
    dma_write(DMA_BASE + 16 * channel + 8, chcr);
}

// Advances the controller in slices until the channel is done; false when it never finishes.
bool dma_run(uint32_t channel, uint32_t slice) {
    for (uint32_t i = 0; i < 4 * kPictureWords * 14 && dma_busy(channel); i++) dma_advance(slice);
    return !dma_busy(channel);
}

void decode_picture_through_dma(benchmark::State& state, uint32_t slice) {
    bench_boot_memory_once();
    psx_cycles_reset_for_boot();
    interrupts_init();
    dma_init();
    mdec_init();
    load_tables();
    const std::vector<uint32_t> command = picture_command(2);
    std::memcpy(memory_get_ram_ptr() + kCommandAt, command.data(), command.size() * 4);
    std::memset(memory_get_ram_ptr() + kPictureAt, 0, 4 * kPictureWords);  // nothing left from an earlier run
    dma_write(DMA_DPCR, 0x0FEDCBA9);  // every channel enabled
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Output started only once the picture is decoded, so that no cycles pile up before it.
        dma_start(DMA_CH_MDEC_IN, kCommandAt, uint32_t(command.size()) << 16 | 1, 0x01000201);
        const bool in_done = dma_run(DMA_CH_MDEC_IN, slice);
        dma_start(DMA_CH_MDEC_OUT, kPictureAt, (kPictureWords / 32) << 16 | 32, 0x01000200);
        if (!in_done || !dma_run(DMA_CH_MDEC_OUT, slice)) {
            state.SkipWithError("a transfer did not finish");
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (state.iterations() > 0)
        state.counters["frame_share_pct"] = 100.0 * seconds / double(state.iterations()) / kVideoFrameSeconds;
    // FNV-1a over the picture in RAM: before and after a change to the path, the two must be equal.
    uint32_t h = 2166136261u;
    const uint8_t* picture = memory_get_ram_ptr() + kPictureAt;
    for (uint32_t i = 0; i < 4 * kPictureWords; i++) h = (h ^ picture[i]) * 16777619u;
    state.counters["picture_hash"] = double(h);
}

void BM_MdecPicture24Vectorised(benchmark::State& s) { decode_picture(s, 2, &g_mdec_kernels_fast); }
void BM_MdecPicture24Scalar(benchmark::State& s) { decode_picture(s, 2, &g_mdec_kernels_reference); }
void BM_MdecPicture24BlockRead(benchmark::State& s) { decode_picture(s, 2, &g_mdec_kernels_fast, true); }
void BM_MdecPicture15Vectorised(benchmark::State& s) { decode_picture(s, 3, &g_mdec_kernels_fast); }
void BM_MdecPicture15Scalar(benchmark::State& s) { decode_picture(s, 3, &g_mdec_kernels_reference); }
void BM_MdecPicture24DmaWordSlices(benchmark::State& s) { decode_picture_through_dma(s, DMA_MDEC_OUT_CYCLES_PER_WORD); }
void BM_MdecPicture24DmaSlices256(benchmark::State& s) { decode_picture_through_dma(s, 256); }
void BM_MdecPicture24DmaWhole(benchmark::State& s) { decode_picture_through_dma(s, kPictureWords * 14); }

BENCHMARK(BM_MdecPicture24Vectorised)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MdecPicture24Scalar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MdecPicture24BlockRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MdecPicture15Vectorised)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MdecPicture15Scalar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MdecPicture24DmaWordSlices)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MdecPicture24DmaSlices256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MdecPicture24DmaWhole)->Unit(benchmark::kMicrosecond);

}  // namespace
