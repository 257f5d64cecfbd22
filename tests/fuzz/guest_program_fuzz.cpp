// Fuzz target: guest code against the whole machine. Each input is read as a list of operations
// that becomes a short MIPS program, weighted towards what reaches the host: loads and stores to
// every device register range (memory control, SIO, interrupt control, DMA, timers, CD-ROM, GPU,
// MDEC, SPU, the cache control port), DMA transfers from chains laid in RAM (loops included), GP0
// bursts, CD-ROM command bursts, COP0 and GTE operations, branches, SYSCALL, BREAK, address and
// overflow exceptions, calls into the BIOS tables and raw instruction words; the input's tail is
// the data area the chains and streams start in (tests/support/fuzz_guest_program.h).
//
// The program is booted by the test boot ROM as a PS-X EXE would be and runs through the
// interpreter and the run loop until it returns to PC 0 or kFrames VBlanks have passed, so every
// input costs a bounded number of guest cycles. A guest-visible fatal stop (BREAK, an undefined GTE command, ...) ends the process
// with exit(1) by design; this target links exit wrapped, so such a stop only ends the input's run.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/guest_cpu_context.h"
#include "core/bios_backend.h"
#include "core/scheduler.h"
#include "tests/support/fuzz_guest_program.h"
#include "tests/test_rom/test_rom_machine.h"

namespace {

constexpr uint32_t kFrames = 2;

GuestCpuContext s_ctx;  // outlives the run loop's non-local exits
jmp_buf s_fatal_jmp;
volatile int s_fatal_armed;

// Fatal stops write their report files into the working directory: keep them in a scratch
// directory of the process's own, removed at exit.
char s_scratch[] = "/tmp/guest_program_fuzz_XXXXXX";

void remove_scratch_directory() {
    std::error_code ignored;
    std::filesystem::remove_all(s_scratch, ignored);
}

void enter_scratch_directory() {
    static bool done = false;
    if (done) return;
    done = true;
    if (mkdtemp(s_scratch) == nullptr || chdir(s_scratch) != 0) __builtin_trap();
    std::atexit(remove_scratch_directory);
}

// Forgets what a fatal stop's non-local exit left behind in the run loop.
void recover_from_fatal_stop() {
    g_in_scheduler_run = 0;
    g_psx_dispatch_depth = 0;
    g_call_unit_depth = 0;
    g_psx_call_bail = 0;
    psx_clear_return_to_lobby();
}

}  // namespace

extern "C" void __real_exit(int status);

// A fatal stop inside the run comes back here instead of ending the process.
extern "C" void __wrap_exit(int status) {
    if (s_fatal_armed) {
        s_fatal_armed = 0;
        std::longjmp(s_fatal_jmp, 1);
    }
    __real_exit(status);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_scratch_directory();
    static GuestProgram program;
    guest_program_build(data, size, &program);

    std::string error;
    if (!guest_program_boot(program, &error)) __builtin_trap();

    if (setjmp(s_fatal_jmp) == 0) {
        s_fatal_armed = 1;
        test_rom_run_frames(&s_ctx, kFrames);
        s_fatal_armed = 0;
    } else {
        recover_from_fatal_stop();
    }
    return 0;
}

// Seeds of the fixed-seed replay: the runaway cases every run must survive, then the fixtures kept
// for faults this target found (each file one input).
std::vector<std::string> fuzz_seeds() {
    std::vector<std::string> seeds = guest_program_runaway_seeds();
#ifdef PSX_GUEST_PROGRAM_FIXTURES
    for (const std::string& input : guest_program_fixture_inputs(PSX_GUEST_PROGRAM_FIXTURES)) seeds.push_back(input);
#endif
    return seeds;
}
