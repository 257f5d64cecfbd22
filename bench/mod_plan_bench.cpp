// The mod plan's conflict check on a plan of N guarded executable writes (8 bytes each, 16 bytes
// apart, in a shuffled order, so that no two overlap and the order is not the address order) and
// a few overlays. The launcher runs the check after every edit of the selection, so its time is
// the wait between an edit and the next screen. Counter: writes per second; the time per
// iteration should grow as N log N.
#include <benchmark/benchmark.h>

#include <algorithm>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_plan_checks.h"
#include "mods/mod_resolution.h"

namespace {

using namespace KrovanethV4;

ModResolution plan_of(int64_t writes) {
    ModResolution plan;
    std::vector<uint64_t> slots(static_cast<size_t>(writes));
    for (size_t i = 0; i < slots.size(); i++) slots[i] = i;
    std::shuffle(slots.begin(), slots.end(), std::mt19937_64(0x5EED));
    for (size_t i = 0; i < slots.size(); i++) {
        ModResolution::Write w;
        w.target = ModPatchTarget::main_exe;
        w.address = 0x80010000u + slots[i] * 16;
        w.expected.assign(8, uint8_t(i));
        w.replace.assign(8, uint8_t(i + 1));
        w.package_id = "pkg" + std::to_string(i % 64);
        w.feature_id = "feature";
        plan.writes.push_back(std::move(w));
    }
    for (uint32_t i = 0; i < 16; i++) {
        ModResolution::Overlay o;
        o.target = ModPatchTarget::disc_user;
        o.offset = uint64_t(i) * 4096;
        o.data.assign(512, uint8_t(i));
        o.package_id = "overlays";
        o.feature_id = "feature";
        plan.overlays.push_back(std::move(o));
    }
    return plan;
}

void BM_ModPlanConflictCheck(benchmark::State& state) {
    const ModResolution plan = plan_of(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        ModResolution copy = plan;
        state.ResumeTiming();
        check_plan_conflicts(&copy);
        if (copy.writes.size() != plan.writes.size()) state.SkipWithError("a write was dropped");
        benchmark::DoNotOptimize(copy.writes.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ModPlanConflictCheck)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Arg(32000)->Unit(benchmark::kMillisecond);

}  // namespace
