// The translation's cost on every guest function entry. With capture and replacement off it must
// be a couple of loads; with capture on, argument registers that hold numbers or point at
// non-text bytes (the usual case) must be dismissed after one RAM byte each.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "base/env_switch.h"
#include "base/guest_peek.h"
#include "mods/text_xlate.h"

namespace {

GuestCpuContext entry_context() {
    GuestCpuContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.gpr[4] = 7;             // a number: outside RAM
    ctx.gpr[5] = 0x80040000;    // RAM holding a 0x00 byte
    ctx.gpr[6] = 0x80040010;    // RAM holding a control byte
    ctx.gpr[7] = 0x1F801070;    // an I/O address
    ctx.gpr[29] = 0x801FF000;
    return ctx;
}

void BM_XlateDispatchBothOff(benchmark::State& state) {
    text_xlate_reset_for_test();
    GuestCpuContext ctx = entry_context();
    for (auto _ : state) {
        text_xlate_on_dispatch(&ctx, 0x80020000);
        benchmark::DoNotOptimize(ctx);
    }
}
BENCHMARK(BM_XlateDispatchBothOff);

void BM_XlateDispatchCaptureOnNonText(benchmark::State& state) {
    text_xlate_reset_for_test();
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    env_switch_relatch_for_test();
    text_xlate_init(nullptr, nullptr);
    uint8_t* ram = g_guest_peek->ram();
    ram[0x40000] = 0x00;
    ram[0x40010] = 0x05;
    GuestCpuContext ctx = entry_context();
    for (auto _ : state) {
        text_xlate_on_dispatch(&ctx, 0x80020000);
        benchmark::DoNotOptimize(ctx);
    }
    unsetenv("PSX_XLATE_CAPTURE");
    env_switch_relatch_for_test();
    text_xlate_reset_for_test();
}
BENCHMARK(BM_XlateDispatchCaptureOnNonText);

}  // namespace
