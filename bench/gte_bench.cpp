// GTE speed: RTPT and NCDT commands per host second, issued by interpreted guest code (the COP2
// word, the loop branch and its delay slot), and the same commands called directly.
#include <benchmark/benchmark.h>

#include "bench/bench_machine.h"

#include "base/guest_cpu_context.h"
#include "core/dirty_ram.h"
#include "core/dirty_ram_interp.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "gpu/gte.h"
#include "gpu/gte_state.h"

namespace {

using namespace Krovaneth::GTE;

constexpr uint32_t kCode = 0x80040000;
// Commands are batched so that the cost of the benchmark library's own loop is spread over 1000 of
// them.
constexpr uint32_t kCommandsPerIteration = 1000;
constexpr uint32_t kRtpt = 0x0280030;  // sf, lm 0
// sf is bit 19, set in both words; lm is bit 10, set in 0x0F80416 and clear in 0x0280030.
constexpr uint32_t kNcdt = 0x0F80416;  // sf, lm 1

// Packs two signed halves, x low and y high. The uint16_t casts stop a negative x from
// sign-extending over y: xy(-0x500, 0) gives 0x0000FB00.
uint32_t xy(int32_t x, int32_t y) { return uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16); }

// A camera a little rotated about y, a light from the upper left, three vertices in front.
void load_scene(GuestCpuContext* ctx) {
    // Matrix entries are fixed point with 0x1000 as 1.0, so 0xF00 and 0x500 are about 0.94 and
    // 0.31; OFX and OFY carry 16 fraction bits, hence the shifts.
    const struct {
        uint32_t reg, value;
    } ctrl[] = {
        {RT11RT12, xy(0xF00, 0)}, {RT13RT21, xy(0x500, 0)}, {RT22RT23, xy(0x1000, 0)}, {RT31RT32, xy(-0x500, 0)},
        {RT33, 0xF00},            {TRZ, 3000},              {OFX, 160 << 16},         {OFY, 120 << 16},
        {H, 300},                 {DQA, uint32_t(-0x80)},   {DQB, 0x1400000},         {L11L12, xy(-0x900, -0x900)},
        {L13L21, xy(0x900, 0)},   {LR1LR2, 0x1000},         {LG2LG3, 0x1000},         {LB3, 0x1000},
        {RBK, 0x200},             {GBK, 0x200},             {BBK, 0x300},             {RFC, 0x400},
        {GFC, 0x400},             {BFC, 0x800},
    };
    for (const auto& r : ctrl) gte_write_ctrl(ctx, r.reg, r.value);
    const struct {
        uint32_t reg, value;
    } data[] = {
        {VXY0, xy(-200, 100)}, {VZ0, 50}, {VXY1, xy(150, -80)}, {VZ1, uint32_t(-120)}, {VXY2, xy(30, 300)},
        {VZ2, 400},            {RGBC, 0x30C08040},
    };
    // Neither RTPT nor NCDT writes these input registers, so one load serves every repetition and
    // each does the same work.
    for (const auto& r : data) gte_write_data(ctx, r.reg, r.value);
}

// cop2 command; beq zero, zero, back; nop
void run_interpreted(benchmark::State& state, uint32_t command) {
    bench_boot_memory_once();
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    // This global outlives the benchmark, so it is put back after the timed loop for whatever runs
    // next.
    const uint32_t saved_text_lo = g_text_image_lo;
    g_text_image_lo = PSX_RAM_SIZE;  // every RAM function above the kernel area is interpreted
    psx_write_word(kCode, 0x4A000000u | command);
    // The offset 0xFFFE is -2 words, counted from the delay slot: kCode + 8 - 8 = kCode.
    psx_write_word(kCode + 4, 0x1000FFFEu);
    psx_write_word(kCode + 8, 0);
    GuestCpuContext ctx;
    memory_cpu_context_init(&ctx);
    ctx.read_fudge = GUEST_NO_REGISTER;
    load_scene(&ctx);

    // Kept outside the timed loop so that each iteration resumes where the last one stopped.
    uint32_t pc = kCode;
    for (auto _ : state) {
        for (uint32_t i = 0; i < 3 * kCommandsPerIteration; i++) {
            uint32_t next;
            // A true result means control was transferred and the address is in ctx.pc; otherwise
            // next holds it. The mask turns 0x80040000 into physical 0x00040000 for the fetch.
            pc = exec_one_fetched(&ctx, pc, fetch_word(pc & 0x1FFFFFFF), &next) ? ctx.pc : next;
        }
    }
    state.counters["commands_per_s"] =
        benchmark::Counter(double(state.iterations()) * kCommandsPerIteration, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(state.iterations()) * kCommandsPerIteration);
    g_text_image_lo = saved_text_lo;
    // Tested once after timing, so the check adds nothing to the measured loop.
    if (pc == 0 || g_unsupported_seen) state.SkipWithError("the loop left its code");
}

// Needs no guest code in memory: the same scene and command go straight to gte_execute, so the gap
// to run_interpreted is the interpreter's share.
void run_direct(benchmark::State& state, uint32_t command) {
    psx_cycles_reset_for_boot();
    GuestCpuContext ctx;
    memory_cpu_context_init(&ctx);
    load_scene(&ctx);
    for (auto _ : state) {
        for (uint32_t i = 0; i < kCommandsPerIteration; i++) gte_execute(&ctx, command);
        // Makes a result register observable, so the compiler cannot discard the work that
        // produces it.
        benchmark::DoNotOptimize(ctx.gte_data[RGB2]);
    }
    state.counters["commands_per_s"] =
        benchmark::Counter(double(state.iterations()) * kCommandsPerIteration, benchmark::Counter::kIsRate);
}

void BM_GteRtptInterpreted(benchmark::State& state) { run_interpreted(state, kRtpt); }
void BM_GteNcdtInterpreted(benchmark::State& state) { run_interpreted(state, kNcdt); }
void BM_GteRtptDirect(benchmark::State& state) { run_direct(state, kRtpt); }
void BM_GteNcdtDirect(benchmark::State& state) { run_direct(state, kNcdt); }

BENCHMARK(BM_GteRtptInterpreted);
BENCHMARK(BM_GteNcdtInterpreted);
BENCHMARK(BM_GteRtptDirect);
BENCHMARK(BM_GteNcdtDirect);

}  // namespace
