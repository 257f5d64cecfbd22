// A test-only stepping loop for the interpreter: loads a raw guest image into RAM and executes it
// one instruction at a time with exec_one_fetched until the program writes its self-check marker,
// leaves RAM, refuses an instruction or runs out of steps. It is not the product's dispatch loop:
// there are no interrupt pumps and no hand-over to native code, and it stops at the first PC it
// cannot run from RAM.
#pragma once

#include <cstdint>
#include <string>

#include "base/guest_cpu_context.h"

enum class GuestStop {
    Marker,       // the program wrote SELFTEST_MARKER; result holds its verdict word
    StepLimit,    // max_steps instructions ran
    Unsupported,  // the interpreter refused a word (g_unsupported_reason says why)
    PcZero,       // control moved with no PC to continue at
    LeftRam,      // the next PC is not in RAM (pc holds it)
};

struct GuestRun {
    GuestStop stop;
    uint32_t pc;      // the PC execution would continue at
    uint32_t result;  // the verdict word when stop is Marker
    uint64_t steps;
};

enum : uint32_t {
    GUEST_SELFTEST_BLOCK = 0x801FFF80,
    GUEST_SELFTEST_MARKER = 0x7E57C0DE,
    GUEST_SELFTEST_PASS = 0x600D600D,
    GUEST_SELFTEST_FAIL = 0xBAD0BAD0,
};

// Copies the file at path into RAM at load_address (any segment); false with the reason in error
// when it cannot be read or does not fit in RAM.
bool guest_runner_load(const std::string& path, uint32_t load_address, std::string* error);
// A context with the bus as its memory callbacks, neutral timing fields, SR 0, and sp set.
void guest_runner_context(GuestCpuContext* ctx, uint32_t sp = 0x801FFF00);
// Clears the self-check block and steps from pc.
GuestRun guest_runner_run(GuestCpuContext* ctx, uint32_t pc, uint64_t max_steps);
// A RAM word as the guest sees it (little-endian), at any segment's address.
uint32_t guest_runner_word(uint32_t address);

const char* guest_stop_name(GuestStop stop);
