// One VBlank period of clock advance with no device busy: the service loop's overhead on top of
// the charges themselves. Reported as guest cycles charged per host second (real time needs
// 33,868,800 per second).
#include <benchmark/benchmark.h>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "gpu/gpu.h"

namespace {

void machine_idle_reset() {
    psx_cycles_reset_for_boot();
    timers_init();
    interrupts_init();
    gpu_set_vblank_callback(nullptr);
}

// Executors charge one cycle per instruction through the batched charge.
void BM_VblankPeriodOneCycleCharges(benchmark::State& state) {
    machine_idle_reset();
    for (auto _ : state) {
        for (uint32_t i = 0; i < VBLANK_PERIOD_CYCLES; ++i) psx_cyc_charge(1);
        benchmark::ClobberMemory();
    }
    state.counters["guest_cycles_per_s"] =
        benchmark::Counter(double(state.iterations()) * double(VBLANK_PERIOD_CYCLES), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VblankPeriodOneCycleCharges)->Unit(benchmark::kMicrosecond);

// Compiled code charges whole blocks; 64 cycles is the batch limit.
void BM_VblankPeriodBlockCharges(benchmark::State& state) {
    machine_idle_reset();
    for (auto _ : state) {
        for (uint32_t i = 0; i < VBLANK_PERIOD_CYCLES / 64; ++i) psx_advance_cycles(64);
        benchmark::ClobberMemory();
    }
    state.counters["guest_cycles_per_s"] =
        benchmark::Counter(double(state.iterations()) * double(VBLANK_PERIOD_CYCLES), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VblankPeriodBlockCharges)->Unit(benchmark::kMicrosecond);

}  // namespace
