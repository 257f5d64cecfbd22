// Overlay captures: what the emulation thread pays to hand evidence to a writer (a snapshot of
// RAM and the two PC bitmaps) against what the writer pays to put it on disk (the JSON file with
// its Base64 bytes, synced). The evidence is 64 executed pages of overlay code.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_machine.h"
#include "codecache/capture_format.h"
#include "codecache/capture_snapshot.h"
#include "core/dirty_ram_interp.h"
#include "core/memory.h"

namespace {

void plant_evidence() {
    bench_boot_memory_once();
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < CAPTURE_RAM_BYTES; i++) ram[i] = uint8_t(i * 31 + (i >> 9));
    for (uint32_t a = 0x100000; a < 0x140000; a += 8) {
        g_dirty_ram_exec_pc_bitmap[a >> 7] |= 1u << ((a >> 2) & 31);
        g_dirty_ram_exec_page_bitmap[a >> 17] |= 1u << ((a >> 12) & 31);
    }
}

void BM_CaptureSnapshot(benchmark::State& state) {
    plant_evidence();
    for (auto _ : state) {
        OverlayCaptureSnapshot* s = capture_snapshot_create(0, CAPTURE_RAM_BYTES);
        benchmark::DoNotOptimize(s);
        capture_snapshot_free(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (CAPTURE_RAM_BYTES + 2 * CAPTURE_PC_BITMAP_WORDS * 4));
}
BENCHMARK(BM_CaptureSnapshot)->Unit(benchmark::kMicrosecond);

void BM_CaptureWriteJson(benchmark::State& state) {
    plant_evidence();
    uint32_t pages[CAPTURE_PAGE_SET_WORDS];
    capture_executed_pages(pages, CAPTURE_PAGE_SET_WORDS, g_dirty_ram_exec_pc_bitmap, 0, CAPTURE_RAM_BYTES, 0);
    char path[] = "/tmp/psx-bench-capture-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    for (auto _ : state)
        if (!write_json_snapshot(path, CAPTURE_PAGE_SET_WORDS, pages, g_dirty_ram_dispatch_pc_bitmap,
                                 g_dirty_ram_exec_pc_bitmap, memory_get_ram_ptr()))
            state.SkipWithError("capture write failed");
    std::remove(path);
    state.SetBytesProcessed(int64_t(state.iterations()) * 0x40000);
}
BENCHMARK(BM_CaptureWriteJson)->Unit(benchmark::kMillisecond);

}  // namespace
