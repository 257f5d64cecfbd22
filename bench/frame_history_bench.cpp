// What a started debug server costs each host frame: the frame-history record alone, with the
// display ring's picture and whole-VRAM copy, and with four memory snapshots; and the host frame's
// call while no server listens (one status check).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "base/env_switch.h"
#include "debug/debug_server.h"
#include "debug/frame_history.h"
#include "gpu/gpu.h"
#include "tests/support/free_port.h"

namespace {

GuestCpuContext s_bench_ctx;

void start_recording(bool display_ring) {
    // The display ring switch is latched; the benchmark sets it before its first read.
    setenv("PSX_DISPLAY_RING", display_ring ? "1" : "0", 1);
    env_switch_relatch_for_test();
    gpu_init();
    gpu_write_gp1(0x06000000 | 0xC60u << 12 | 0x260);
    gpu_write_gp1(0x07000000 | 16u << 10 | 256);
    gpu_write_gp1(0x08000001);  // 320 x 240, as the sample shows
    gpu_write_gp1(0x03000000);
    debug_server_init(free_loopback_tcp_port());
    debug_server_set_cpu(&s_bench_ctx);
}

void stop_recording() {
    debug_server_shutdown();
    debug_server_set_cpu(nullptr);
    unsetenv("PSX_DISPLAY_RING");
    env_switch_relatch_for_test();
}

void BM_FrameHistoryRecord(benchmark::State& state) {
    start_recording(state.range(0) != 0);
    for (uint32_t k = 0; state.range(1) != 0 && k < FRAME_SNAPSHOT_SLOTS; k++)
        frame_snapshot_set(k, 0x80010000u + k * 0x1000u);
    uint64_t f = 0;
    for (auto _ : state) benchmark::DoNotOptimize(frame_history_record(f++));
    stop_recording();
}
BENCHMARK(BM_FrameHistoryRecord)->ArgNames({"display_ring", "snapshots"})->Args({0, 0})->Args({1, 0})->Args({1, 1});

void BM_FrameHistoryHostFrameWithoutServer(benchmark::State& state) {
    for (auto _ : state) debug_frame_history_host_frame();
}
BENCHMARK(BM_FrameHistoryHostFrameWithoutServer);

}  // namespace
