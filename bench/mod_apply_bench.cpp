// Mod plan hooks on the paths every game takes: the sector patch hook on a raw Mode 2 Form 1
// sector the plan does not touch (the usual case) and on one it does (four guarded writes in each
// space and an overlay), and the dispatch hook once the entry-point step has run.
// Counter: sectors (or dispatches) per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace {

using namespace KrovanethV4;

constexpr uint32_t kPatchedLba = 100;

// A committed plan with its disc changes filed under kPatchedLba, patching switched on.
void install_plan(const std::vector<uint8_t>& sector) {
    RuntimeMods& mods = mod_runtime_state();
    mods = RuntimeMods{};
    mods.initialized = mods.applied = mods.disc_patches_enabled = true;
    mods.current.ok = true;
    for (uint32_t i = 0; i < 8; i++) {
        ModResolution::Write w;
        const bool raw = i < 4;
        w.target = raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user;
        const uint64_t in_sector = 100 + 64 * i;
        w.address = uint64_t(kPatchedLba) * (raw ? 2352 : 2048) + in_sector;
        const uint8_t* stock = sector.data() + in_sector + (raw ? 0 : 24);
        w.expected.assign(stock, stock + 8);
        w.replace.assign(8, uint8_t(i));
        (raw ? mods.raw_write_index : mods.user_write_index)[kPatchedLba].push_back(mods.current.writes.size());
        mods.current.writes.push_back(w);
    }
    ModResolution::Overlay o;
    o.target = ModPatchTarget::disc_user;
    o.offset = uint64_t(kPatchedLba) * 2048 + 1024;
    o.data.assign(512, 0x5A);
    mods.current.overlays.push_back(o);
    mods.user_overlay_index[kPatchedLba].push_back(0);
}

std::vector<uint8_t> form1_sector() {
    std::vector<uint8_t> s(2352, 0x33);
    s[15] = 2;     // mode 2
    s[18] = 0x08;  // data, Form 1
    return s;
}

void BM_ModSectorHook(benchmark::State& state) {
    const std::vector<uint8_t> stock = form1_sector();
    install_plan(stock);
    const uint32_t lba = state.range(0) ? kPatchedLba : 5;
    std::vector<uint8_t> buffer = stock;
    for (auto _ : state) {
        std::memcpy(buffer.data(), stock.data(), stock.size());
        mod_runtime_patch_disc_sector(lba, 1, buffer.data(), int(buffer.size()));
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["sectors/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    mod_runtime_state() = RuntimeMods{};
}
BENCHMARK(BM_ModSectorHook)->ArgName("patched")->Arg(0)->Arg(1);

void BM_ModDispatchHookAfterApply(benchmark::State& state) {
    install_plan(form1_sector());
    uint32_t pc = 0x80010000;
    for (auto _ : state) {
        mod_runtime_on_dispatch(pc);
        pc += 4;
    }
    state.counters["dispatches/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    mod_runtime_state() = RuntimeMods{};
}
BENCHMARK(BM_ModDispatchHookAfterApply);

}  // namespace
