// The executors' cycle charge: psx_cyc_charge(1) per guest instruction, mostly the batched fast
// path, folding every 64 cycles and catching the machine's devices up every 16,384. The
// unbatched psx_advance_cycles is measured alongside for comparison.
#include <benchmark/benchmark.h>

#include "core/psx_cycles.h"

namespace {

constexpr int kChargesPerIteration = 4096;

template <typename Charge>
void run_one_cycle_charges(benchmark::State& state, Charge charge) {
    psx_cycles_reset_for_boot();
    for (auto _ : state) {
        for (int i = 0; i < kChargesPerIteration; ++i) charge(1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kChargesPerIteration);
    psx_cycles_reset_for_boot();
}

void BM_CycChargeOne(benchmark::State& state) {
    run_one_cycle_charges(state, [](uint32_t n) { psx_cyc_charge(n); });
}
BENCHMARK(BM_CycChargeOne);

void BM_AdvanceCyclesOne(benchmark::State& state) {
    run_one_cycle_charges(state, psx_advance_cycles);
}
BENCHMARK(BM_AdvanceCyclesOne);

}  // namespace
