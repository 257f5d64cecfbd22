// Data shards: replaying a memoised call against interpreting the same function. The function
// (tests/support/data_shard_program) reads five input bytes, writes five and spins a countdown;
// the argument is its loop count, so the interpreted cost grows with it while a replay applies the
// same writes and charges the same cycles in 2,048-cycle steps with interrupt checks.
#include <benchmark/benchmark.h>

#include "bench/bench_machine.h"

#include "base/guest_cpu_context.h"
#include "codecache/data_shards.h"
#include "core/dirty_ram.h"
#include "core/dirty_ram_dispatch.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "tests/support/data_shard_program.h"

namespace {

constexpr uint32_t kFunc = 0x80040000, kIn = 0x80050000, kOut = 0x80051000, kStop = 0x80010100, kKey = 0x0DA7A;

void call_args(GuestCpuContext* ctx) {
    ctx->gpr[4] = kIn;
    ctx->gpr[5] = kOut;
    ctx->gpr[6] = ctx->gpr[7] = 0;
    ctx->gpr[29] = 0x801FFF00;
    ctx->gpr[31] = kStop;
    psx_write_byte(kIn + 8, 0x40);  // the function bumps it; put the input back
}

// Argument 0: loop count. The second benchmark replays through psx_datashard_enter.
void data_shard_run(benchmark::State& state, bool replay) {
    bench_boot_memory_once();
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    const uint32_t saved_text_lo = g_text_image_lo;
    g_text_image_lo = PSX_RAM_SIZE;
    data_shard_program_place(kFunc, uint32_t(state.range(0)));
    psx_write_word(kIn, 0x01020304);
    GuestCpuContext ctx;
    memory_cpu_context_init(&ctx);
    ctx.read_fudge = GUEST_NO_REGISTER;
    ds_reset_all();
    ds_set_enabled(replay ? 1 : 0);
    bool ok = true;
    if (replay) {  // the recording call
        call_args(&ctx);
        ok = psx_datashard_enter(&ctx, kKey) == 0 && dirty_ram_dispatch(&ctx, kFunc, kStop) == 1;
        psx_datashard_ret(&ctx);
        ok = ok && ds_find(kKey) != nullptr;
    }
    const uint64_t start = psx_get_cycle_count();
    for (auto _ : state) {
        call_args(&ctx);
        if (replay)
            ok = ok && psx_datashard_enter(&ctx, kKey) == 1;
        else
            ok = ok && dirty_ram_dispatch(&ctx, kFunc, kStop) == 1;
    }
    const double cycles = double(psx_get_cycle_count() - start);
    state.counters["guest_cycles_per_s"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(cycles / double(PSX_CPU_CLOCK_HZ), benchmark::Counter::kIsRate);
    ds_reset_all();
    g_text_image_lo = saved_text_lo;
    if (!ok) state.SkipWithError(replay ? "the call was not replayed" : "the function did not return");
}

void BM_DataShardInterpret(benchmark::State& state) { data_shard_run(state, false); }
void BM_DataShardReplay(benchmark::State& state) { data_shard_run(state, true); }

}  // namespace

BENCHMARK(BM_DataShardInterpret)->ArgName("loops")->Arg(10)->Arg(1000);
BENCHMARK(BM_DataShardReplay)->ArgName("loops")->Arg(10)->Arg(1000);
