// Guest bus load/store cost by region, with the shadow and data-shard hooks off and on.
#include <benchmark/benchmark.h>

#include "bench/bench_machine.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/guest_cpu_context.h"
#include "base/lockstep.h"
#include "codecache/data_shards.h"
#include "core/memory.h"

namespace {

struct Region {
    const char* name;
    uint32_t base;
    uint32_t stride;  // distinct addresses walked, so the loop is not one cached value
};

const Region kRegions[] = {
    {"ram", 0x80010000, 4},
    {"scratchpad", 0x1F800000, 4},
    {"bios", 0xBFC00000, 4},
    {"io_imask", 0x1F801074, 0},
    {"unmapped", 0x1E000000, 4},
};

// The data-shard hook is on while a recording is armed: arming is what gives the recorder its
// storage, so it goes through the product's own entry, as a memoised call's first run does.
void set_hooks(bool on) {
    if (on) {
        static GuestCpuContext ctx;
        memory_cpu_context_init(&ctx);
        ds_reset_all();
        ds_set_enabled(1);
        if (psx_datashard_enter(&ctx, 0x0B05) != 0 || !g_ds_recording) std::abort();
    } else {
        ds_recorder_reset();
        ds_set_enabled(0);
    }
    g_ls_mode = on ? LS_MODE_RECORD : LS_MODE_OFF;
}

void BM_BusLoadWord(benchmark::State& state) {
    bench_boot_memory_once();
    const Region& region = kRegions[state.range(0)];
    set_hooks(state.range(1) != 0);
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_read_word(region.base + (i & 255) * region.stride));
        i++;
    }
    set_hooks(false);
    state.SetLabel(std::string(region.name) + (state.range(1) ? " hooks on" : " hooks off"));
}

void BM_BusStoreWord(benchmark::State& state) {
    bench_boot_memory_once();
    const Region& region = kRegions[state.range(0)];
    set_hooks(state.range(1) != 0);
    uint32_t i = 0;
    for (auto _ : state) {
        psx_write_word(region.base + (i & 255) * region.stride, i);
        i++;
    }
    set_hooks(false);
    state.SetLabel(std::string(region.name) + (state.range(1) ? " hooks on" : " hooks off"));
}

void region_args(benchmark::internal::Benchmark* b) {
    for (int64_t region = 0; region < int64_t(std::size(kRegions)); region++)
        for (int64_t hooks = 0; hooks <= 1; hooks++) b->Args({region, hooks});
}

BENCHMARK(BM_BusLoadWord)->Apply(region_args);
BENCHMARK(BM_BusStoreWord)->Apply(region_args);

}  // namespace
