// Machine state costs, on a machine booted on a zero BIOS with every device initialised:
// StateRawCapture: the per-frame rollback and rewind snapshot (raw blob, VRAM from the dirty-row
// mirror with 8 rows drawn since the last capture); goal under 1 ms.
// StateRawCaptureFullVram: the same with the mirror forgotten, so all of VRAM is copied.
// StateRawLoad: that 3.6 MiB blob loaded back (every section checked before any is applied).
// StateCompressedSave: the file form (zlib level 1) into memory.
// StateCoreDigest: the per-tick core digest (CPU, clocks, counters, 2 MiB RAM, dirty map).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_input/sio.h"
#include "audio_input/spu.h"
#include "bench/bench_machine.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "disc/mdec.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram_dirty.h"
#include "state/boot_state.h"
#include "state/netplay_state_digest.h"

namespace {

GuestCpuContext s_ctx;

void boot_state_machine_once() {
    static bool booted = false;
    if (booted) return;
    bench_boot_memory_once();
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    dma_init();
    mdec_init();
    sio_init();
    spu_init();
    cdrom_init(nullptr);
    gpu_init();
    // Something other than zeros, so the copies are not of untouched pages.
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < PSX_RAM_SIZE; i++) ram[i] = uint8_t(i * 2654435761u >> 24);
    booted = true;
}

// Stands for a frame that drew into 8 rows.
void draw_eight_rows(uint32_t frame) {
    uint16_t* vram = gpu_get_vram();
    const uint32_t row = (frame * 8) % 504;
    for (uint32_t r = row; r < row + 8; r++) vram[r * 1024 + (frame & 1023)] = uint16_t(frame);
    gpu_vram_dirty_mark_rows(row, 8);
}

void BM_StateRawCapture(benchmark::State& state) {
    boot_state_machine_once();
    gpu_vram_dirty_set_tracking(1);
    boot_state_vram_mirror_reset();
    uint32_t frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        draw_eight_rows(frame++);
        state.ResumeTiming();
        void* blob = nullptr;
        uint64_t size = 0;
        if (!boot_state_save_buffer_raw(&s_ctx, 1, 2, &blob, &size)) state.SkipWithError("capture failed");
        std::free(blob);
    }
    state.counters["rows"] = boot_state_last_vram_dirty_rows();
    gpu_vram_dirty_set_tracking(0);
}
BENCHMARK(BM_StateRawCapture)->Unit(benchmark::kMicrosecond);

void BM_StateRawCaptureFullVram(benchmark::State& state) {
    boot_state_machine_once();
    for (auto _ : state) {
        boot_state_vram_mirror_reset();
        void* blob = nullptr;
        uint64_t size = 0;
        if (!boot_state_save_buffer_raw(&s_ctx, 1, 2, &blob, &size)) state.SkipWithError("capture failed");
        std::free(blob);
    }
}
BENCHMARK(BM_StateRawCaptureFullVram)->Unit(benchmark::kMicrosecond);

void BM_StateRawLoad(benchmark::State& state) {
    boot_state_machine_once();
    void* blob = nullptr;
    uint64_t size = 0;
    if (!boot_state_save_buffer_raw(&s_ctx, 1, 2, &blob, &size)) {
        state.SkipWithError("capture failed");
        return;
    }
    // The loader's timing line would flood the report.
    std::fflush(stderr);
    const int saved_stderr = dup(2);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    for (auto _ : state)
        if (!boot_state_load_buffer(blob, size, 1, 2, &s_ctx)) state.SkipWithError("load failed");
    std::fflush(stderr);
    dup2(saved_stderr, 2);
    close(saved_stderr);
    close(null_fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    std::free(blob);
}
BENCHMARK(BM_StateRawLoad)->Unit(benchmark::kMicrosecond);

void BM_StateCompressedSave(benchmark::State& state) {
    boot_state_machine_once();
    for (auto _ : state) {
        void* blob = nullptr;
        uint64_t size = 0;
        if (!boot_state_save_buffer(&s_ctx, 1, 2, &blob, &size)) state.SkipWithError("save failed");
        state.counters["bytes"] = double(size);
        std::free(blob);
    }
}
BENCHMARK(BM_StateCompressedSave)->Unit(benchmark::kMillisecond);

void BM_StateCoreDigest(benchmark::State& state) {
    boot_state_machine_once();
    for (auto _ : state) benchmark::DoNotOptimize(netplay_core_digest(&s_ctx));
}
BENCHMARK(BM_StateCoreDigest)->Unit(benchmark::kMicrosecond);

}  // namespace
