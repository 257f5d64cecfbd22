// Interpreter speed: guest cycles run per host second, and that as a multiple of the console's
// real time (33,868,800 cycles per second), for an ALU loop, a load/store loop and a loop that
// calls an interpreted function, driven through the interpreter's straight-line loop (and the ALU
// loop also one instruction per call). Instruction-cache costs are on, as in a run. A vertex loop (GTE
// projection, SWC2, loads, stores and adds) runs with the PGXP shadow off, on, and on in CPU
// mode: the ratio of their rates is what keeping the shadow costs. Each also reports the guest
// instructions the process has interpreted so far (every trial run included), so that a profile of
// the interpreter's entry points divided by it gives host instructions per guest instruction.
#include <benchmark/benchmark.h>

#include "bench/bench_machine.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/guest_cpu_context.h"
#include "core/dirty_ram.h"
#include "core/dirty_ram_dispatch.h"
#include "core/dirty_ram_interp.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "gpu/pgxp.h"

namespace {

constexpr uint32_t kCode = 0x80020000;
constexpr uint32_t kData = 0x80030000;
constexpr uint32_t kStepsPerIteration = 1000;

enum : uint32_t { ZERO = 0, V0 = 2, A0 = 4, T0 = 8, T1 = 9, T2 = 10, T3 = 11, T4 = 12, T5 = 13, T6 = 14, S0 = 16, RA = 31 };

constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
constexpr uint32_t kBackToStart = i_type(4, ZERO, ZERO, 0);  // patched: beq zero, zero, start

const std::vector<uint32_t> kAluLoop = {
    r_type(T1, T0, T1, 0, 0x21),   // addu t1, t1, t0
    r_type(T1, T0, T2, 0, 0x26),   // xor t2, t1, t0
    r_type(0, T2, T3, 3, 0x00),    // sll t3, t2, 3
    r_type(T3, T1, T4, 0, 0x25),   // or t4, t3, t1
    r_type(T4, T2, T5, 0, 0x23),   // subu t5, t4, t2
    i_type(9, T0, T0, 1),          // addiu t0, t0, 1
    kBackToStart,
    r_type(T5, T1, T6, 0, 0x2A),   // slt t6, t5, t1
};

const std::vector<uint32_t> kLoadStoreLoop = {
    i_type(35, S0, T1, 0),   // lw t1, 0(s0)
    i_type(35, S0, T2, 4),   // lw t2, 4(s0)
    r_type(T1, T2, T3, 0, 0x21),
    i_type(43, S0, T3, 8),   // sw t3, 8(s0)
    i_type(33, S0, T4, 2),   // lh t4, 2(s0)
    i_type(40, S0, T4, 12),  // sb t4, 12(s0)
    kBackToStart,
    i_type(43, S0, T4, 16),  // sw t4, 16(s0)
};

// The callee sits 0x100 bytes after the loop.
const std::vector<uint32_t> kCallLoop = {
    (3u << 26) | (((kCode + 0x100) >> 2) & 0x3FFFFFF),  // jal callee
    i_type(9, A0, A0, 1),                               // addiu a0, a0, 1
    kBackToStart,
    0,
};
const std::vector<uint32_t> kCallee = {
    r_type(V0, A0, V0, 0, 0x21),  // addu v0, v0, a0
    r_type(RA, 0, 0, 0, 0x08),    // jr ra
    0,
};

// A projected vertex moved into a packet, as display-list code does.
const std::vector<uint32_t> kVertexLoop = {
    i_type(35, S0, T1, 0),        // lw t1, 0(s0)
    0x4A180001,                   // rtps
    i_type(58, S0, 14, 4),        // swc2 SXY2, 4(s0)
    i_type(35, S0, T3, 4),        // lw t3, 4(s0)
    i_type(9, T3, T2, 4),         // addiu t2, t3, 4
    i_type(43, S0, T2, 8),        // sw t2, 8(s0)
    r_type(T3, T1, T4, 0, 0x21),  // addu t4, t3, t1
    i_type(43, S0, T4, 12),       // sw t4, 12(s0)
    kBackToStart,
    r_type(0, T3, T5, 16, 0x02),  // srl t5, t3, 16
};

void place(uint32_t address, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); i++) {
        uint32_t w = words[i];
        if (w == kBackToStart) w = i_type(4, ZERO, ZERO, uint32_t(-int32_t(i) - 1));
        psx_write_word(address + uint32_t(4 * i), w);
    }
}

void run_loop(benchmark::State& state, const std::vector<uint32_t>& loop, bool stepwise = false) {
    bench_boot_memory_once();
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    const uint32_t saved_text_lo = g_text_image_lo;
    g_text_image_lo = PSX_RAM_SIZE;  // every RAM function above the kernel area is interpreted
    place(kCode, loop);
    place(kCode + 0x100, kCallee);
    GuestCpuContext ctx;
    memory_cpu_context_init(&ctx);
    ctx.read_fudge = GUEST_NO_REGISTER;
    ctx.gpr[S0] = kData;

    uint32_t pc = kCode;
    const uint64_t start = psx_get_cycle_count();
    for (auto _ : state) {
        if (stepwise) {
            for (uint32_t i = 0; i < kStepsPerIteration; i++) {
                uint32_t next;
                pc = exec_one_fetched(&ctx, pc, fetch_word(pc & 0x1FFFFFFF), &next) ? ctx.pc : next;
            }
            continue;
        }
        // The interpreter's straight-line loop, taking up again after each transfer.
        InterpRun run{};
        run.insn_limit = kStepsPerIteration;
        while (run.insns < kStepsPerIteration && pc != 0 && !g_unsupported_seen) {
            run.pc = pc;
            run.page = (pc & 0x1FFFFFFF) >> 12;
            pc = interp_run_sequential(&ctx, &run) ? ctx.pc : run.next;
        }
    }
    const double cycles = double(psx_get_cycle_count() - start);
    state.counters["guest_cycles_per_s"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(cycles / double(PSX_CPU_CLOCK_HZ), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(state.iterations()) * kStepsPerIteration);
    state.counters["guest_insns_total"] = double(g_dirty_ram_insns_run);
    g_text_image_lo = saved_text_lo;
    if (pc == 0 || g_unsupported_seen) state.SkipWithError("the loop left its code");
}

// A loop driven by the dispatcher, as guest code runs in a session: each dispatch runs until the
// instruction guard yields, with the check points after the loop's transfers and the bookkeeping.
void run_dispatched(benchmark::State& state, const std::vector<uint32_t>& loop) {
    bench_boot_memory_once();
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    const uint32_t saved_text_lo = g_text_image_lo;
    g_text_image_lo = PSX_RAM_SIZE;
    place(kCode, loop);
    place(kCode + 0x100, kCallee);
    GuestCpuContext ctx;
    memory_cpu_context_init(&ctx);
    ctx.read_fudge = GUEST_NO_REGISTER;
    const uint64_t start = psx_get_cycle_count();
    const uint64_t insns_start = g_dirty_ram_insns_run;
    bool ok = true;
    ctx.pc = kCode;
    for (auto _ : state)
        ok = ok && dirty_ram_dispatch(&ctx, ctx.pc, 0) == 1 &&
             (ctx.pc - kCode < 4 * loop.size() || ctx.pc - (kCode + 0x100) < 4 * kCallee.size());
    const double cycles = double(psx_get_cycle_count() - start);
    state.counters["guest_cycles_per_s"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(cycles / double(PSX_CPU_CLOCK_HZ), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(g_dirty_ram_insns_run - insns_start));
    state.counters["guest_insns_total"] = double(g_dirty_ram_insns_run);
    g_text_image_lo = saved_text_lo;
    if (!ok) state.SkipWithError("the dispatch did not yield inside the loop");
}

void BM_InterpDispatchAluLoop(benchmark::State& state) { run_dispatched(state, kAluLoop); }
// The call loop through the dispatcher: three check points per pass.
void BM_InterpDispatchCallLoop(benchmark::State& state) { run_dispatched(state, kCallLoop); }

void BM_InterpAluLoop(benchmark::State& state) { run_loop(state, kAluLoop); }
// The same loop one exec_one_fetched call per instruction, as single-steppers drive it.
void BM_InterpAluLoopStepwise(benchmark::State& state) { run_loop(state, kAluLoop, true); }
void BM_InterpLoadStoreLoop(benchmark::State& state) { run_loop(state, kLoadStoreLoop); }
void BM_InterpCallLoop(benchmark::State& state) { run_loop(state, kCallLoop); }

// Argument: 0 PGXP off, 1 on, 2 on in CPU mode.
void BM_InterpVertexLoopPgxp(benchmark::State& state) {
    pgxp_set_cpu_mode(state.range(0) == 2);
    pgxp_set_enabled(state.range(0) != 0);
    run_loop(state, kVertexLoop);
    pgxp_set_enabled(0);
    pgxp_set_cpu_mode(0);
}

BENCHMARK(BM_InterpAluLoop);
BENCHMARK(BM_InterpAluLoopStepwise);
BENCHMARK(BM_InterpVertexLoopPgxp)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_InterpDispatchAluLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpLoadStoreLoop);
BENCHMARK(BM_InterpCallLoop);
BENCHMARK(BM_InterpDispatchCallLoop)->Unit(benchmark::kMillisecond);

}  // namespace
