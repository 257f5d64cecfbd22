// Native shards against the interpreter: the guest program of the shard tests
// (tests/guest/shard_main.s calling the checksum function of shard_overlay.s 32 times over 64
// words) run through the dispatcher, once with the test shard compiled by gcc serving the
// checksum function and once with native code off. The ratio of the two times is the speed-up a
// shard brings to this kind of loop.
#include <benchmark/benchmark.h>

#include "bench/bench_machine.h"

#include <unistd.h>

#include <string>

#include "codecache/overlay_loader.h"
#include "core/dirty_ram.h"
#include "core/dirty_ram_dispatch.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "tests/support/guest_runner.h"
#include "tests/support/shard_cache_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint32_t kMain = 0x80010000, kStop = 0x80010100, kOverlay = 0x80100000;
constexpr uint32_t kConfigHash = 0x5EED0001;

std::string build_dir() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    self[n] = '\0';
    std::string path = self;
    path = path.substr(0, path.rfind('/'));     // build/bench
    return path.substr(0, path.rfind('/'));     // build
}

// Loads the programs and a cache holding the gcc test shard; false with the reason on failure.
bool shard_machine(const TempDir& cache, std::string* error) {
    bench_boot_memory_once();
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    overlay_loader_reset();
    g_text_image_lo = PSX_RAM_SIZE;  // every RAM function above the kernel area is interpreted
    const std::string build = build_dir();
    if (!guest_runner_load(build + "/tests/guest/shard_overlay.bin", kOverlay, error) ||
        !guest_runner_load(build + "/tests/guest/shard_main.bin", kMain, error))
        return false;
    dirty_ram_mark_executable_range(kOverlay & 0x1FFFFF, 0x400);
    const std::string so = build + "/tests/codecache/shards/gcc/fixture.so";
    if (access(so.c_str(), R_OK) != 0) {
        *error = "cannot read " + so + " (build shard_fixtures)";
        return false;
    }
    shard_cache_place(shard_cache_dir(cache.path(), "BENCH", "gcc", kConfigHash), "00100000_CAFE0001.so", so,
                      shard_manifest_from_ram(shard_overlay_funcs()));
    overlay_loader_init(cache.path().c_str(), "BENCH", kConfigHash);
    return true;
}

void BM_ShardGuestProgram(benchmark::State& state) {
    TempDir cache;
    std::string error;
    if (!shard_machine(cache, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    overlay_loader_set_native_exec(int(state.range(0)));
    GuestCpuContext ctx;
    const uint64_t start = psx_get_cycle_count();
    for (auto _ : state) {
        guest_runner_context(&ctx);
        if (dirty_ram_dispatch(&ctx, kMain, kStop) != 1 || ctx.pc != kStop) {
            state.SkipWithError("the program did not reach its stop PC");
            break;
        }
    }
    state.counters["guest_cycles_per_run"] =
        double(psx_get_cycle_count() - start) / double(state.iterations() ? state.iterations() : 1);
    state.SetItemsProcessed(int64_t(state.iterations()) * 32 * 64);  // checksum words
    overlay_loader_reset();
}
BENCHMARK(BM_ShardGuestProgram)->ArgName("native")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
